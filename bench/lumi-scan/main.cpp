// lumi-scan DIR: the detail view's header scan over every image file of DIR,
// one line per file (name, type text, image size), then files per second of
// our summary readers and of ImageMagick's `identify -ping` over the same
// files, and the time the file list takes to list and sort a folder of
// 100,000 empty files. Of the detail-view scan it also prints what the
// switch to the detail view itself takes and the interface thread's CPU
// time, which another load on the machine does not stretch.
#include "bench/Timing.h"
#include "controls/FileListView.h"
#include "formats/Images.h"
#include "formats/UniInfo.h"
#include "platform/Thread.h"
#include "platform/ui/Application.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace lumi;
using lumi::bench::Median;

namespace {

struct TFile {
    QString Path;
    QString Name;
    formats::TImageFormat Kind;
};

QString SummaryLine(const TFile& f, const formats::TUniInfoRec& info) {
    const QString type = formats::ColorModeName(info.Valid ? info.ColorMode : formats::cmNone) +
                         QLatin1Char(' ') + formats::SubtypeName(f.Kind, info.Valid ? info.SubType : 0);
    return f.Name + QLatin1Char('\t') + type + QLatin1Char('\t') +
           QString::number(info.Valid ? info.Width : 0) + QStringLiteral(" x ") +
           QString::number(info.Valid ? info.Height : 0);
}

double ThreadCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    const auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// Our reader loop, as the worker runs it: a cleared record, the kind's reader.
double ScanOurs(const std::vector<TFile>& files, QStringList* lines) {
    QElapsedTimer t;
    t.start();
    for (const TFile& f : files) {
        formats::TUniInfoRec info;
        formats::GetUniInfo(f.Kind, f.Path, info);
        if (lines) lines->push_back(SummaryLine(f, info));
    }
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

struct TListScan {
    double Seconds = 0;
    double SwitchSeconds = 0; // the call that shows the detail view and starts the scan
    double InterfaceCpuSeconds = 0;
};

// The whole detail-view scan: list, worker thread, results handed over in
// batches, the cells updated.
TListScan ScanWithList(const QString& dir) {
    controls::TJPEGFileListView list;
    list.SetImageFormats(formats::TImageFormats::All());
    list.SetDirectory(dir);
    list.SetAutoScan(true);
    TListScan scan;
    QElapsedTimer t;
    const double cpu = ThreadCpuSeconds();
    t.start();
    list.SetViewStyle(controls::vsReport);
    scan.SwitchSeconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
    platform::PumpUntil([&] { return !list.ThreadRunning(); });
    scan.Seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
    scan.InterfaceCpuSeconds = ThreadCpuSeconds() - cpu;
    return scan;
}

double ScanIdentify(const std::vector<TFile>& files) {
    QElapsedTimer t;
    t.start();
    constexpr std::size_t Batch = 400;
    for (std::size_t i = 0; i < files.size(); i += Batch) {
        QStringList args = {QStringLiteral("-ping"), QStringLiteral("-format"),
                            QStringLiteral("%f\t%w x %h\n")};
        for (std::size_t j = i; j < std::min(files.size(), i + Batch); ++j)
            // [0]: the first frame only, as our summary does.
            args << files[j].Path + QStringLiteral("[0]");
        QProcess p;
        p.start(QStringLiteral("identify"), args);
        p.waitForFinished(-1);
    }
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

void ListAndSortTiming() {
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    constexpr int N = 100000;
    auto* rng = QRandomGenerator::global();
    static const char* const exts[] = {".jpg", ".JPG", ".gif", ".bmp", ".png"};
    for (int i = 0; i < N; ++i) {
        const QString name = QStringLiteral("%1_%2%3")
                                 .arg(i % 3 ? QStringLiteral("img") : QStringLiteral("IMG"))
                                 .arg(rng->bounded(1000000000u))
                                 .arg(QLatin1String(exts[i % 5]));
        const int fd = ::open(QFile::encodeName(dir + QLatin1Char('/') + name).constData(),
                              O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd >= 0) {
            // A few sizes, so that the size order has ties and differences.
            if (i % 7 == 0 && ::ftruncate(fd, i % 5000) != 0) std::perror("ftruncate");
            ::close(fd);
        }
    }
    controls::TJPEGFileListView list;
    list.resize(800, 600);
    list.show();
    std::vector<double> fill, bySize, byTime, byName, refresh;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer t;
        list.SetForceReload(true);
        t.start();
        list.SetDirectory(dir);
        QCoreApplication::processEvents(); // the view's layout and first paint
        fill.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        list.SetSortType(controls::stSize);
        QCoreApplication::processEvents();
        bySize.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        list.SetSortType(controls::stTime);
        QCoreApplication::processEvents();
        byTime.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        list.SetSortType(controls::stName);
        QCoreApplication::processEvents();
        byName.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        list.UpdateFileList();
        QCoreApplication::processEvents();
        refresh.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("list %d empty files (%d listed): fill %.0f ms, sort by size %.0f ms, by time %.0f ms, "
                "by name %.0f ms, unchanged refresh %.0f ms (medians of 3, each including the view update)\n",
                N, list.Count(), Median(fill), Median(bySize), Median(byTime), Median(byName),
                Median(refresh));
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    platform::TApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: lumi-scan DIR [--quiet]\n");
        return 2;
    }
    const QString dir = QDir(args[1]).absolutePath();
    const bool quiet = args.contains(QStringLiteral("--quiet"));

    std::vector<TFile> files;
    for (const QString& name : QDir(dir).entryList(QDir::Files, QDir::Name)) {
        const formats::TImageFormat kind = formats::GetImageFormatOfFile(name);
        if (kind != formats::ifUnknown) files.push_back({dir + QLatin1Char('/') + name, name, kind});
    }
    if (files.empty()) {
        std::fprintf(stderr, "lumi-scan: no image files in %s\n", qPrintable(dir));
        return 1;
    }

    QStringList lines;
    ScanOurs(files, &lines); // also warms the page cache
    ScanIdentify(files);
    if (!quiet)
        for (const QString& l : lines)
            std::printf("%s\n", qPrintable(l));

    std::vector<double> ours, list, peer, listSwitch, listCpu;
    for (int run = 0; run < 3; ++run) {
        ours.push_back(ScanOurs(files, nullptr));
        const TListScan scan = ScanWithList(dir);
        list.push_back(scan.Seconds);
        listSwitch.push_back(scan.SwitchSeconds);
        listCpu.push_back(scan.InterfaceCpuSeconds);
        peer.push_back(ScanIdentify(files));
    }
    const double n = static_cast<double>(files.size());
    const double oursRate = n / Median(ours), listRate = n / Median(list), peerRate = n / Median(peer);
    std::printf("files %zu\n", files.size());
    std::printf("ours: summary readers %.0f files/s\n", oursRate);
    std::printf("ours: detail-view scan (worker, batched hand-over) %.0f files/s, %.2f of the readers' rate "
                "(target 0.5)\n",
                listRate, listRate / oursRate);
    std::printf("ours: of the scan, the switch to the detail view %.1f ms; interface thread CPU %.1f ms, "
                "%.2f us a file\n",
                Median(listSwitch) * 1e3, Median(listCpu) * 1e3, Median(listCpu) * 1e6 / n);
    std::printf("identify -ping: %.0f files/s\n", peerRate);
    ListAndSortTiming();
    // Time for the same work, reading every file's summary: ours against identify.
    std::printf("ratio identify %.4f\n", peerRate / oursRate);
    return 0;
}
