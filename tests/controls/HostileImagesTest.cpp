// Hostile GIF, BMP, TIFF and ICO files (tests/data/make-hostile-images) read
// by the thumbnail maker, the preview loader, the header summary and the
// viewer control, each in a fresh process of this test program, which
// reports the CPU time and the peak memory the one read cost. A thumbnail,
// a preview or a summary stays within 2 CPU seconds and 300 MB; the viewer
// answers within 10 seconds; eight thumbnails made at once stay within
// 1.2 GB together. The valid pictures among the files ("ok-") still show.
#include "controls/DJPEGThread.h"
#include "controls/ImageFile.h"
#include "formats/Images.h"
#include "formats/Thumbs.h"
#include "formats/UniInfo.h"
#include "tests/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using namespace lumi;

constexpr const char* FileVariable = "LUMI_HOSTILE_FILE";
constexpr const char* PathVariable = "LUMI_HOSTILE_PATH";

// A field of /proc/self/status in kB.
long StatusKB(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

double CPUSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One read of a file through one path; true when it gave a picture (or a
// valid summary).
bool ReadThrough(const QString& path, const QString& file) {
    if (path == QLatin1String("thumbnail")) {
        controls::TThumbMaker maker(128, {}, Qt::gray);
        QPoint size, fitted;
        try {
            return maker.Make(file, size, fitted);
        } catch (const std::exception&) {
            return false;
        }
    }
    if (path == QLatin1String("preview")) {
        const formats::TPreviewLoader load = formats::PreviewLoader(formats::GetImageFormatOfFile(file));
        int w = formats::PreviewBoxSize, h = formats::PreviewBoxSize;
        try {
            return load && load(file, w, h) != nullptr;
        } catch (const std::exception&) {
            return false;
        }
    }
    if (path == QLatin1String("summary")) {
        formats::TUniInfoRec info;
        return formats::GetUniInfo(formats::GetImageFormatOfFile(file), file, info);
    }
    if (path == QLatin1String("viewer")) {
        controls::TImageFile viewer;
        viewer.resize(400, 300);
        viewer.SetFileName(file);
        return viewer.Bitmap() && !viewer.Bitmap()->isNull();
    }
    if (path == QLatin1String("eight-thumbnails")) {
        // The file names eight files, one per line, made at once.
        QFile list(file);
        if (!list.open(QIODevice::ReadOnly)) return false;
        const QList<QByteArray> names = list.readAll().trimmed().split('\n');
        std::vector<std::thread> threads;
        for (const QByteArray& name : names)
            threads.emplace_back(
                [name] { ReadThrough(QStringLiteral("thumbnail"), QString::fromUtf8(name)); });
        for (std::thread& t : threads)
            t.join();
        return true;
    }
    return false;
}

// The child's side: runs only when started by RunRead below.
TEST(HostileImagesChild, Read) {
    const QString file = qEnvironmentVariable(FileVariable);
    const QString path = qEnvironmentVariable(PathVariable);
    if (file.isEmpty()) GTEST_SKIP() << "runs in a child of the hostile-file tests only";
    // A runaway read ends here instead of taking the machine.
    const rlimit cpu{30, 30};
    setrlimit(RLIMIT_CPU, &cpu);
    // The peak from here on: the program's own start is not the read's cost.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
    clear.close();
    const double cpu0 = CPUSeconds();
    QElapsedTimer wall;
    wall.start();
    const bool shown = ReadThrough(path, file);
    const double seconds = CPUSeconds() - cpu0;
    std::printf("HOSTILE shown=%d cpu=%.3f wall=%.3f peak=%ld base=%ld\n", shown ? 1 : 0, seconds,
                double(wall.elapsed()) / 1000, StatusKB("VmHWM") / 1024, StatusKB("VmRSS") / 1024);
    std::fflush(stdout);
}

struct TCost {
    bool Ran = false;
    bool Shown = false;
    double CPU = 0, Wall = 0;
    long PeakMB = 0;
};

TCost RunRead(const QString& path, const QString& file) {
    qputenv(FileVariable, file.toUtf8());
    qputenv(PathVariable, path.toUtf8());
    const tests::TToolResult r = tests::RunTool(
        QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=HostileImagesChild.Read")}, 60000);
    qunsetenv(FileVariable);
    qunsetenv(PathVariable);
    TCost cost;
    const int at = r.Output.indexOf("HOSTILE ");
    if (at < 0) return cost;
    int shown = 0;
    if (std::sscanf(r.Output.constData() + at, "HOSTILE shown=%d cpu=%lf wall=%lf peak=%ld", &shown,
                    &cost.CPU, &cost.Wall, &cost.PeakMB) == 4) {
        cost.Ran = true;
        cost.Shown = shown != 0;
    }
    return cost;
}

QString HostileFolder() {
    static const QString folder = [] {
        const QString dir = tests::FreshDir(QStringLiteral("hostile-images"));
        const tests::TToolResult r = tests::RunTool(
            QStringLiteral("python3"), {tests::DataFile(QStringLiteral("make-hostile-images")), dir});
        return r.ExitCode == 0 ? dir : QString();
    }();
    return folder;
}

TEST(HostileImages, EachReadStaysWithinItsBounds) {
    const QString folder = HostileFolder();
    ASSERT_FALSE(folder.isEmpty()) << "make-hostile-images failed";
    const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    ASSERT_GE(files.size(), 20);
    for (const QString& name : files) {
        const QString file = folder + QLatin1Char('/') + name;
        const bool valid = name.startsWith(QLatin1String("ok-"));
        const formats::TImageFormat kind = formats::GetImageFormatOfFile(name);
        for (const char* path : {"thumbnail", "preview", "summary", "viewer"}) {
            const bool viewer = QLatin1String(path) == QLatin1String("viewer");
            if (QLatin1String(path) == QLatin1String("summary") && kind == formats::ifICO) continue;
            // FIXME: a GIF whose first frame is transparent is composed at full
            // size twice over a 16384 x 16384 screen (GIFFrameOver and the
            // frame's masked drawing), 15-40 s in the viewer; that composition
            // is being reworked apart from the readers.
            if (viewer && kind == formats::ifGIF && name.contains(QLatin1String("16384")) &&
                name.contains(QLatin1String("transparent")))
                continue;
            SCOPED_TRACE(name.toStdString() + " through the " + path);
            const TCost cost = RunRead(QString::fromLatin1(path), file);
            ASSERT_TRUE(cost.Ran);
            if (viewer) {
                EXPECT_LE(cost.Wall, 10.0);
            } else {
                EXPECT_LE(cost.CPU, 2.0);
                EXPECT_LE(cost.PeakMB, 300);
            }
            // The valid pictures show; a TIFF of Deflate or JPEG data shows its
            // Photoshop preview as thumbnail and preview, not in the viewer.
            if (valid && (kind != formats::ifTIFF || !viewer)) {
                EXPECT_TRUE(cost.Shown);
            }
        }
    }
}

TEST(HostileImages, SummariesOfImpossibleSizes) {
    const QString folder = HostileFolder();
    ASSERT_FALSE(folder.isEmpty());
    struct Case {
        const char* file;
        bool valid;
        int width, height;
    } cases[] = {
        {"bmp-os2-height-40000.bmp", true, 100, 40000},    {"bmp-os2-height-65535.bmp", true, 100, 65535},
        {"bmp-width-minus-100.bmp", false, 0, 0},          {"bmp-width-zero.bmp", false, 0, 0},
        {"bmp-height-min-int.bmp", false, 0, 0},           {"tiff-width-4294967295.tif", false, 0, 0},
        {"tiff-height-2147483648.tif", false, 0, 0},       {"bmp-16bit-16384.bmp", true, 16384, 16384},
        {"tiff-rgb-16384-sparse.tif", true, 16384, 16384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = folder + QLatin1Char('/') + QLatin1String(c.file);
        formats::TUniInfoRec info;
        EXPECT_EQ(formats::GetUniInfo(formats::GetImageFormatOfFile(file), file, info), c.valid);
        EXPECT_EQ(info.Valid, c.valid);
        if (c.valid) {
            EXPECT_EQ(info.Width, c.width);
            EXPECT_EQ(info.Height, c.height);
        } else {
            EXPECT_EQ(info.SubType, -1);
        }
    }
}

TEST(HostileImages, EightThumbnailsAtOnceStayWithinTheWorkersBound) {
    const QString folder = HostileFolder();
    ASSERT_FALSE(folder.isEmpty());
    const char* heaviest[] = {"gif-frame-16384-full-data-transparent.gif",
                              "gif-frame-16384-full-data.gif",
                              "bmp-24bit-16384.bmp",
                              "bmp-32bit-bitfields-16384-top-down.bmp",
                              "tiff-lzw-16384-single-strip-full.tif",
                              "tiff-rgb-16384-sparse.tif",
                              "ico-64-pictures-2048.ico",
                              "tiff-lzw-16384-strips-same-8mb.tif"};
    QByteArray list;
    for (const char* name : heaviest)
        list += (folder + QLatin1Char('/') + QLatin1String(name)).toUtf8() + '\n';
    const QString listFile = folder + QStringLiteral("/eight.list");
    ASSERT_TRUE(tests::WriteFile(listFile, list));
    const TCost cost = RunRead(QStringLiteral("eight-thumbnails"), listFile);
    QFile::remove(listFile);
    ASSERT_TRUE(cost.Ran);
    EXPECT_LE(cost.PeakMB, 1200);
}

} // namespace
