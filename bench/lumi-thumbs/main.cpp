// lumi-thumbs DIR --size N [--out DIR] [--options N] [--gray] [--runs N]:
// makes the thumbnail of every image file in DIR exactly as the thumbnail
// worker does (same scale choice, fitting and options, one thread), optionally
// writes them as PNG, and in the same run times vipsthumbnail (one thread)
// and djpeg -scale 1/8 over the JPEG files of DIR. Prints thumbnails per
// second of each and our time relative to each peer.
#include "bench/Timing.h"
#include "controls/DJPEGThread.h"
#include "formats/Images.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace lumi::controls;
using lumi::bench::Median;

namespace {

// Counts as success only when the program finished within 600,000 ms, exited normally and returned
// 0; a program that cannot start, times out or crashes gives false.
bool RunTool(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

int main(int argc, char** argv) {
    // Must be set before the application object is built, because the platform plugin is chosen
    // then; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr,
                     "usage: lumi-thumbs DIR --size N [--out DIR] [--options N] [--gray] [--runs N]\n");
        return 2;
    }
    int size = 156, runs = 3;
    QString out;
    TThumbSettings settings;
    // Options start at index 2, since args[1] is DIR. An option whose value is missing is ignored,
    // and so is any unknown word. A non-numeric --size becomes 0, --runs below 1 becomes 1 so the
    // medians have a value, and --options keeps only the low 8 bits, so 300 gives 44.
    for (int i = 2; i < args.size(); ++i) {
        if (args[i] == "--size" && i + 1 < args.size())
            size = args[++i].toInt();
        else if (args[i] == "--out" && i + 1 < args.size())
            out = args[++i];
        else if (args[i] == "--options" && i + 1 < args.size())
            settings.Options = std::uint8_t(args[++i].toInt());
        else if (args[i] == "--gray")
            settings.Grayscale = true;
        else if (args[i] == "--runs" && i + 1 < args.size())
            runs = std::max(args[++i].toInt(), 1);
    }
    QDir dir(args[1]);
    std::vector<QString> files, jpegs;
    // Entries come sorted by name and are classed only by their suffix with a dot put in front; a
    // JPEG file is listed twice, among all files and among the peers' files.
    for (const QFileInfo& fi : dir.entryInfoList(QDir::Files, QDir::Name)) {
        const auto kind = lumi::formats::GetImageFormat("." + fi.suffix());
        if (kind == lumi::formats::ifUnknown) continue;
        files.push_back(fi.absoluteFilePath());
        if (kind == lumi::formats::ifJPEG) jpegs.push_back(fi.absoluteFilePath());
    }
    if (files.empty()) {
        std::fprintf(stderr, "no image files in %s\n", qPrintable(args[1]));
        return 1;
    }
    if (!out.isEmpty()) QDir().mkpath(out);

    QTemporaryDir work;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VIPS_CONCURRENCY", "1");
    // The cost of starting djpeg at all, taken off its figure: a 16 x 16 file.
    const QString tiny = work.path() + "/tiny.jpg";
    {
        QImage t(16, 16, QImage::Format_RGB32);
        t.fill(Qt::gray);
        t.save(tiny, "JPEG");
    }

    std::vector<double> ours, vips, djpeg;
    int made = 0, failed = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        // Built inside the timed span, so each run also pays for setting up the maker.
        TThumbMaker maker(size, settings, QColor(240, 240, 240));
        made = failed = 0;
        for (const QString& f : files) {
            QPoint imageSize, fitted;
            bool ok = false;
            // An exception counts as a failed file, so one bad file does not end the run.
            try {
                ok = maker.Make(f, imageSize, fitted);
            } catch (const std::exception&) {
                ok = false;
            }
            if (!ok) {
                ++failed;
                continue;
            }
            ++made;
            // Written only on the first run and inside the timed span, so --out slows that run;
            // the bitmap is cut to the fitted width and height from its top left.
            if (!out.isEmpty() && run == 0)
                maker.Bitmap()
                    .copy(0, 0, fitted.x(), fitted.y())
                    .save(out + "/" + QFileInfo(f).completeBaseName() + ".png");
        }
        ours.push_back(double(timer.nsecsElapsed()) / 1e9);
        if (jpegs.empty()) continue;

        // One vipsthumbnail process takes every JPEG file and writes into the temporary folder.
        QStringList vargs{"--size", QString::number(size), "-o", work.path() + "/%s-vips.jpg"};
        for (const QString& f : jpegs)
            vargs << f;
        timer.restart();
        if (!RunTool("vipsthumbnail", vargs, env)) std::fprintf(stderr, "vipsthumbnail failed\n");
        vips.push_back(double(timer.nsecsElapsed()) / 1e9);

        timer.restart();
        for (const QString& f : jpegs)
            RunTool("djpeg", {"-scale", "1/8", "-outfile", work.path() + "/peer.ppm", f}, env);
        const double djpegAll = double(timer.nsecsElapsed()) / 1e9;
        timer.restart();
        // Starting djpeg as many times on the 16 x 16 file measures the cost of the processes
        // alone, which is subtracted; the floor of 1e-6 s keeps the figure positive, so 2.0 s
        // against a start cost of 2.1 s gives 1e-6.
        for (std::size_t i = 0; i < jpegs.size(); ++i)
            RunTool("djpeg", {"-scale", "1/8", "-outfile", work.path() + "/tiny.ppm", tiny}, env);
        const double startCost = double(timer.nsecsElapsed()) / 1e9;
        djpeg.push_back(std::max(djpegAll - startCost, 1e-6));
    }

    const double t = Median(ours);
    std::printf("files %zu (made %d, failed %d), size %d, runs %d\n", files.size(), made, failed, size, runs);
    std::printf("lumi-thumbs    %8.1f thumbnails/s\n", double(files.size()) / t);
    // Peers are timed whenever a JPEG exists but printed only when every image file is a JPEG, so
    // both rates cover the same files; a folder of 10 files with 8 JPEGs stops here.
    if (jpegs.empty() || jpegs.size() != files.size()) {
        std::printf("peers need a folder of JPEG files only\n");
        return 0;
    }
    const double v = Median(vips), d = Median(djpeg);
    std::printf("vipsthumbnail  %8.1f thumbnails/s (one thread)\n", double(jpegs.size()) / v);
    std::printf("djpeg 1/8      %8.1f decodes/s (process start taken off)\n", double(jpegs.size()) / d);
    // Our median time over the peer's: 0.5 means we took half its time.
    std::printf("ratio vipsthumbnail %.3f\n", t / v);
    std::printf("ratio djpeg %.3f\n", t / d);
    return 0;
}
