// Hostile files through every reader, each in a child process under limits:
// every tests/data/make-hostile-* script writes its files into a fresh
// folder, and each file goes through the thumbnail maker, the preview
// loader, the header summary and the viewer control in hostile_probe. A
// thumbnail, preview or summary must come back within 300 MB over the
// probe's baseline, having read at most 128 MB; the viewer within one
// picture at the side limit beside its working memory, having read the
// file about once; a JPEG reader reads and walks no more than its bounds,
// as it counts them, and a Motion-JPEG frame reaches its decoder only
// within them. Time is only a backstop against a hang: the probe's CPU
// limit is a minute, so a busy machine changes no verdict; only a
// conversion, whose every step is the program's own work on one picture,
// is held to the ten CPU seconds the user is promised. The valid
// pictures among them ("ok-") still show. Then the thumbnail worker with
// all its decoders runs over eight of the heaviest at once, delivering
// every one, stopping when asked, under 1.2 GB together. Large genuine
// pictures still show, and sizes no picture has give no summary.
#include "TestSupport.h"

#include "controls/ImageFile.h"
#include "formats/Images.h"
#include "formats/UniInfo.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace lumi::tests;

namespace {

struct TProbe {
    QString File;
    TToolResult Tool;
    double Cpu = -1;
    long RssMB = -1;
    long long ReadBytes = -1;
    QString Result;
    qint64 WallMs = 0;
    // What the JPEG reader took from the file, by its own count.
    long long JPEGBytesRead = -1;
    long long JPEGSegments = -1;
    // What the checks of Motion-JPEG frames let through to the decoder.
    long long JPEGFrames = 0, JPEGFramesRefused = 0, JPEGFrameScans = 0, JPEGFrameWork = 0;
    // What the GIF readers kept and walked, by their own count.
    long long GIFFrames = -1;
    long long GIFExtensions = -1;
};

// A frame passed to the decoder has at most the scans of a JPEG file and
// the work of a thumbnail's budget.
constexpr long long MaxFrameScans = 1000;
constexpr long long MaxFrameWork = 40'000'000;

// Whatever a JPEG file claims, a reader takes at most its segments' bound
// (64 MB) and what the frame's coded data can be, and walks at most 65536
// segments outside the scans.
constexpr long long MaxJPEGBytesRead = 100LL << 20;
constexpr long long MaxJPEGSegments = 65537;
// A GIF read walks at most its extension bound (one block more is refused),
// and keeps a frame object only for a frame with pixels or a block to keep:
// at most one per block the bound allows, and one without.
constexpr long long MaxGIFExtensionsWalked = (1LL << 18) + 1;
constexpr long long MaxGIFFrames = (1LL << 18) + 1;

// The folder every generator script wrote into, made once per test program.
const QString& HostileFolder() {
    static const QString folder = [] {
        const QString dir = FreshDir(QStringLiteral("hostile"));
        const QStringList scripts =
            QDir(DataFile(QString())).entryList({QStringLiteral("make-hostile-*")}, QDir::Files, QDir::Name);
        EXPECT_FALSE(scripts.isEmpty());
        for (const QString& script : scripts) {
            const TToolResult r = RunTool(QStringLiteral("python3"), {DataFile(script), dir}, 120000);
            EXPECT_EQ(r.ExitCode, 0) << script.toStdString() << ": " << r.Errors.toStdString();
        }
        return dir;
    }();
    return folder;
}

QStringList HostileFiles() {
    QStringList files;
    const QString dir = HostileFolder();
    for (const QString& name :
         QDir(dir).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name))
        files << dir + QLatin1Char('/') + name;
    return files;
}

TProbe Probe(const QString& mode, const QString& file, int timeoutMs) {
    TProbe p;
    p.File = file;
    QElapsedTimer clock;
    clock.start();
    p.Tool = RunTool(QStringLiteral(LUMI_HOSTILE_PROBE), {mode, file}, timeoutMs);
    p.WallMs = clock.elapsed();
    static const QRegularExpression last(
        QStringLiteral("cpu=([0-9.]+) rss=(-?[0-9]+) read=(-?[0-9]+) result=(\\S+)"));
    const QRegularExpressionMatch m = last.match(QString::fromUtf8(p.Tool.Output));
    if (m.hasMatch()) {
        p.Cpu = m.captured(1).toDouble();
        p.RssMB = m.captured(2).toLong();
        p.ReadBytes = m.captured(3).toLongLong();
        p.Result = m.captured(4);
    }
    static const QRegularExpression read(QStringLiteral("jpeg-read=([0-9]+) segments=([0-9]+)"));
    const QRegularExpressionMatch r = read.match(QString::fromUtf8(p.Tool.Output));
    if (r.hasMatch()) {
        p.JPEGBytesRead = r.captured(1).toLongLong();
        p.JPEGSegments = r.captured(2).toLongLong();
    }
    static const QRegularExpression frames(
        QStringLiteral("jpeg-frames=([0-9]+) refused=([0-9]+) scans=([0-9]+) work=([0-9]+)"));
    const QRegularExpressionMatch f = frames.match(QString::fromUtf8(p.Tool.Output));
    if (f.hasMatch()) {
        p.JPEGFrames = f.captured(1).toLongLong();
        p.JPEGFramesRefused = f.captured(2).toLongLong();
        p.JPEGFrameScans = f.captured(3).toLongLong();
        p.JPEGFrameWork = f.captured(4).toLongLong();
    }
    static const QRegularExpression gif(QStringLiteral("gif-frames=([0-9]+) extensions=([0-9]+)"));
    const QRegularExpressionMatch g = gif.match(QString::fromUtf8(p.Tool.Output));
    if (g.hasMatch()) {
        p.GIFFrames = g.captured(1).toLongLong();
        p.GIFExtensions = g.captured(2).toLongLong();
    }
    return p;
}

// Every file through one mode, `parallel` children at a time.
std::vector<TProbe> ProbeAll(const QString& mode, int timeoutMs, int parallel) {
    const QStringList files = HostileFiles();
    std::vector<TProbe> results(std::size_t(files.size()));
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> runners;
    for (int i = 0; i < parallel; ++i)
        runners.emplace_back([&] {
            for (std::size_t k; (k = next++) < results.size();)
                results[k] = Probe(mode, files[qsizetype(k)], timeoutMs);
        });
    for (std::thread& t : runners)
        t.join();
    for (const TProbe& p : results)
        std::printf("%s %s: exit=%d cpu=%.3f rss=%ld read=%lld wall=%lld %s\n", qPrintable(mode),
                    qPrintable(QFileInfo(p.File).fileName()), p.Tool.ExitCode, p.Cpu, p.RssMB, p.ReadBytes,
                    static_cast<long long>(p.WallMs), qPrintable(p.Result));
    // The worst of each cost, for the log: how close the readers come.
    const auto worst = [&](auto cost) {
        return std::max_element(results.begin(), results.end(),
                                [&](const TProbe& a, const TProbe& b) { return cost(a) < cost(b); });
    };
    if (!results.empty()) {
        const auto cpu = worst([](const TProbe& p) { return p.Cpu; });
        const auto rss = worst([](const TProbe& p) { return double(p.RssMB); });
        const auto wall = worst([](const TProbe& p) { return double(p.WallMs); });
        std::printf("%s worst: cpu=%.3f s (%s) rss=%ld MB (%s) wall=%lld ms (%s)\n", qPrintable(mode),
                    cpu->Cpu, qPrintable(QFileInfo(cpu->File).fileName()), rss->RssMB,
                    qPrintable(QFileInfo(rss->File).fileName()), static_cast<long long>(wall->WallMs),
                    qPrintable(QFileInfo(wall->File).fileName()));
    }
    return results;
}

// A valid picture ("ok-") gives its picture, or its summary. A TIFF of
// Deflate or JPEG data shows its Photoshop preview as thumbnail and
// preview only: the viewer shows the image itself, which Qt cannot decode.
void ExpectValidShown(const QString& mode, const TProbe& p) {
    const QString name = QFileInfo(p.File).fileName();
    if (!name.startsWith(QLatin1String("ok-"))) return;
    const bool tiff = lumi::formats::GetImageFormatOfFile(name) == lumi::formats::ifTIFF;
    if (mode == QLatin1String("viewer") && tiff) return;
    EXPECT_EQ(p.Result, mode == QLatin1String("summary") ? QStringLiteral("read") : QStringLiteral("shown"));
}

// Motion-JPEG frames reach the decoder within the bounds of a JPEG file,
// and the scan floods ("mjpeg-" files but the valid ones) not at all.
void ExpectFramesWithinJPEGBounds(const QString& mode, const TProbe& p) {
    const long long passed = p.JPEGFrames - p.JPEGFramesRefused;
    EXPECT_LE(p.JPEGFrameScans, MaxFrameScans * passed);
    EXPECT_LE(p.JPEGFrameWork, MaxFrameWork * passed);
    const QString name = QFileInfo(p.File).fileName();
    if (name.startsWith(QLatin1String("mjpeg-")) && mode != QLatin1String("summary")) {
        EXPECT_GE(p.JPEGFramesRefused, 1) << "a scan flood was checked";
        EXPECT_EQ(passed, 0) << "no frame of a scan flood is decoded";
    }
}

// What a thumbnail, preview or summary may read: a reader that walks a
// sparse gigabyte of segments, zeros or strip offsets reads it all, however
// little memory it keeps, while the largest genuine pictures here need a
// few dozen megabytes.
constexpr long long ReaderReadBytes = 128LL << 20;

void ExpectWithinReaderBudget(const QString& mode) {
    const std::vector<TProbe> results = ProbeAll(mode, 120000, 4);
    ASSERT_FALSE(results.empty());
    for (const TProbe& p : results) {
        SCOPED_TRACE(QFileInfo(p.File).fileName().toStdString() + " via " + mode.toStdString());
        // 0: the reader came back; anything else is a signal (the memory
        // limit, or the CPU backstop against a hang) or a timeout.
        EXPECT_EQ(p.Tool.ExitCode, 0) << p.Tool.Errors.toStdString();
        if (p.Result.isEmpty()) {
            ADD_FAILURE() << "no answer: " << p.Tool.Output.toStdString();
            continue;
        }
        EXPECT_LE(p.RssMB, 300);
        EXPECT_GE(p.ReadBytes, 0);
        EXPECT_LE(p.ReadBytes, ReaderReadBytes);
        EXPECT_LE(p.JPEGBytesRead, MaxJPEGBytesRead);
        EXPECT_LE(p.JPEGSegments, MaxJPEGSegments);
        ExpectFramesWithinJPEGBounds(mode, p);
        EXPECT_LE(p.GIFExtensions, MaxGIFExtensionsWalked);
        // Thumbnails and previews read the first frame only.
        EXPECT_LE(p.GIFFrames, 1);
        ExpectValidShown(mode, p);
    }
}

// Links the named files of the hostile folder into a folder of their own.
QString FolderOf(const QString& name, const std::vector<const char*>& files) {
    const QString dir = FreshDir(name);
    for (const char* file : files) {
        const QByteArray from = QFile::encodeName(HostileFolder() + QLatin1Char('/') + QLatin1String(file));
        const QByteArray to = QFile::encodeName(dir + QLatin1Char('/') + QLatin1String(file));
        EXPECT_EQ(::link(from.constData(), to.constData()), 0) << file;
    }
    return dir;
}

void ExpectWorkerDeliversAll(const QString& dir, int count) {
    const TProbe p = Probe(QStringLiteral("worker"), dir, 120000);
    std::printf("worker over %d: %s", count, p.Tool.Output.constData());
    EXPECT_EQ(p.Tool.ExitCode, 0) << p.Tool.Errors.toStdString();
    EXPECT_TRUE(p.Tool.Output.contains(QStringLiteral("delivered=%1 of %1").arg(count).toUtf8()))
        << p.Tool.Output.toStdString();
    EXPECT_TRUE(p.Tool.Output.contains("stopped after")) << p.Tool.Output.toStdString();
    EXPECT_EQ(p.Result, QStringLiteral("all-delivered"));
    EXPECT_GE(p.RssMB, 0);
    EXPECT_LT(p.RssMB, 1200);
}

} // namespace

TEST(HostileFiles, ThumbnailMakerStaysWithinItsBudget) {
    ExpectWithinReaderBudget(QStringLiteral("thumb"));
}

TEST(HostileFiles, PreviewLoaderStaysWithinItsBudget) {
    ExpectWithinReaderBudget(QStringLiteral("preview"));
}

TEST(HostileFiles, SummaryStaysWithinItsBudget) {
    ExpectWithinReaderBudget(QStringLiteral("summary"));
}

// The viewer holds at most one picture at the side limit (16384 x 16384 at
// 32 bits is 1 GB) beside its working memory, and reads the file about once.
constexpr long ViewerMemoryMB = 1024 + 384;
constexpr long long ViewerReadSlack = 64LL << 20;

TEST(HostileFiles, ViewerStaysWithinOnePicture) {
    // Two at a time: each may hold a gigabyte.
    const std::vector<TProbe> results = ProbeAll(QStringLiteral("viewer"), 120000, 2);
    ASSERT_FALSE(results.empty());
    for (const TProbe& p : results) {
        SCOPED_TRACE(QFileInfo(p.File).fileName().toStdString() + " in the viewer");
        EXPECT_EQ(p.Tool.ExitCode, 0) << p.Tool.Errors.toStdString();
        if (p.Result.isEmpty()) {
            ADD_FAILURE() << "no answer: " << p.Tool.Output.toStdString();
            continue;
        }
        EXPECT_LE(p.RssMB, ViewerMemoryMB);
        EXPECT_GE(p.ReadBytes, 0);
        EXPECT_LE(p.ReadBytes, QFileInfo(p.File).size() + ViewerReadSlack);
        EXPECT_LE(p.JPEGBytesRead, MaxJPEGBytesRead);
        EXPECT_LE(p.JPEGSegments, MaxJPEGSegments);
        ExpectFramesWithinJPEGBounds(QStringLiteral("viewer"), p);
        EXPECT_LE(p.GIFExtensions, MaxGIFExtensionsWalked);
        EXPECT_LE(p.GIFFrames, MaxGIFFrames);
        ExpectValidShown(QStringLiteral("viewer"), p);
    }
}

// What one conversion may cost: the promise to the user, a picture at the
// side limit and its working memory within 1.2 GB and 10 CPU seconds,
// whatever the source and the target.
constexpr long ConverterMemoryMB = 1200;
constexpr double ConverterCpuSeconds = 10.0;

TEST(HostileFiles, ConverterCostsWhatShowingCosts) {
    // Every file converted to each target: within what the viewer may
    // hold, reading the file about once, a GIF's first frame only (the
    // quantiser reduces a picture where it lies, the writers take its rows
    // as they stand); the valid pictures convert.
    for (const char* target : {"convert-gif", "convert-jpeg", "convert-bmp"}) {
        const QString mode = QLatin1String(target);
        // One at a time, as the converter works: the CPU time of a second
        // gigabyte-sized conversion beside it, sharing the memory bus and
        // the kernel's page clearing, is not this one's.
        const std::vector<TProbe> results = ProbeAll(mode, 150000, 1);
        ASSERT_FALSE(results.empty());
        for (const TProbe& p : results) {
            const QString name = QFileInfo(p.File).fileName();
            SCOPED_TRACE(name.toStdString() + " via " + target);
            EXPECT_EQ(p.Tool.ExitCode, 0) << p.Tool.Errors.toStdString();
            if (p.Result.isEmpty()) {
                ADD_FAILURE() << "no answer: " << p.Tool.Output.toStdString();
                continue;
            }
            EXPECT_LE(p.RssMB, ConverterMemoryMB);
            EXPECT_LE(p.Cpu, ConverterCpuSeconds);
            EXPECT_GE(p.ReadBytes, 0);
            EXPECT_LE(p.ReadBytes, QFileInfo(p.File).size() + ViewerReadSlack);
            EXPECT_LE(p.JPEGBytesRead, MaxJPEGBytesRead);
            EXPECT_LE(p.JPEGSegments, MaxJPEGSegments);
            EXPECT_LE(p.GIFFrames, 1);
            EXPECT_LE(p.GIFExtensions, MaxGIFExtensionsWalked);
            const bool tiff = lumi::formats::GetImageFormatOfFile(name) == lumi::formats::ifTIFF;
            if (name.startsWith(QLatin1String("ok-")) && !tiff) {
                EXPECT_EQ(p.Result, QStringLiteral("converted"));
            }
        }
    }
}

TEST(HostileFiles, GIFBlocksThatHoldNothingCostNoFrames) {
    // Millions of blocks of a label no reader knows, and of frames that
    // cover nothing: the viewer keeps no frame for them beyond the first of
    // a run, and no reader walks more blocks than an image may hold.
    struct Case {
        const char* file;
        const char* viewer;     // the viewer's verdict
        long long viewerFrames; // frame objects it kept, at most
        bool thumb;             // whether the thumbnail shows
    } cases[] = {
        {"gif-unknown-extensions-10m.gif", "not-shown", 0, false},
        {"gif-unknown-label-99-4m-subblocks.gif", "not-shown", 0, false},
        {"gif-frame-then-unknown-extensions-5m.gif", "not-shown", 1, true},
        {"gif-0x0-frames-1m-on-16384.gif", "shown", 1, true},
        {"gif-small-then-100x0-frames-1m-on-16384.gif", "shown", 2, true},
        {"gif-0x0-frames-300k-with-control-on-16384.gif", "not-shown", MaxGIFFrames, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = HostileFolder() + QLatin1Char('/') + QLatin1String(c.file);
        const TProbe viewer = Probe(QStringLiteral("viewer"), file, 120000);
        EXPECT_EQ(viewer.Result, QLatin1String(c.viewer)) << viewer.Tool.Output.toStdString();
        EXPECT_LE(viewer.GIFFrames, c.viewerFrames);
        EXPECT_GE(viewer.GIFFrames, 0);
        EXPECT_LE(viewer.GIFExtensions, MaxGIFExtensionsWalked);
        const TProbe thumb = Probe(QStringLiteral("thumb"), file, 120000);
        EXPECT_EQ(thumb.Result == QLatin1String("shown"), c.thumb) << thumb.Tool.Output.toStdString();
        EXPECT_LE(thumb.GIFFrames, 1);
        EXPECT_LE(thumb.GIFExtensions, MaxGIFExtensionsWalked);
    }
}

TEST(HostileFiles, PainterComposesWhatChangesWithinItsBudget) {
    // Every GIF played in the viewer control (640 x 480) for up to 16
    // frames: each frame costs the pixels it changes on the control (drawn,
    // shown, and for a restore saved and given back) and the rows of its
    // data that land there, whatever the frames claim; memory stays put.
    constexpr std::uint64_t Shown = 640 * 480;
    QStringList gifs;
    for (const QString& file : HostileFiles())
        if (lumi::formats::GetImageFormatOfFile(file) == lumi::formats::ifGIF) gifs << file;
    ASSERT_FALSE(gifs.isEmpty());
    std::vector<TProbe> results(std::size_t(gifs.size()));
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> runners;
    for (int i = 0; i < 2; ++i)
        runners.emplace_back([&] {
            for (std::size_t k; (k = next++) < results.size();)
                results[k] = Probe(QStringLiteral("painter"), gifs[qsizetype(k)], 150000);
        });
    for (std::thread& t : runners)
        t.join();
    static const QRegularExpression work(
        QStringLiteral("frames=([0-9]+) of ([0-9]+) pixels=([0-9]+) rows=([0-9]+) growth=(-?[0-9]+)"));
    int played = 0;
    for (const TProbe& p : results) {
        const QString name = QFileInfo(p.File).fileName();
        SCOPED_TRACE(name.toStdString() + " played");
        std::printf("painter %s: %s", qPrintable(name), p.Tool.Output.constData());
        EXPECT_EQ(p.Tool.ExitCode, 0) << p.Tool.Errors.toStdString();
        ASSERT_FALSE(p.Result.isEmpty()) << p.Tool.Output.toStdString();
        EXPECT_NE(p.Result, QStringLiteral("stalled"));
        if (p.Result != QStringLiteral("played")) continue;
        ++played;
        const QRegularExpressionMatch m = work.match(QString::fromUtf8(p.Tool.Output));
        ASSERT_TRUE(m.hasMatch()) << p.Tool.Output.toStdString();
        const std::uint64_t frames = m.captured(1).toULongLong();
        EXPECT_GE(frames, 1u);
        EXPECT_LE(m.captured(3).toULongLong(), (frames + 1) * 4 * Shown);
        EXPECT_LE(m.captured(4).toULongLong(), frames * 480);
        EXPECT_LE(m.captured(5).toLong(), 300);
    }
    EXPECT_GE(played, 6);
}

TEST(HostileFiles, SummarySizeAgreesWithLibjpeg) {
    // A standalone marker has no length word: the frame header behind it is
    // the one libjpeg decodes.
    const TProbe p =
        Probe(QStringLiteral("summary"), HostileFolder() + QStringLiteral("/rst-hides-frame.jpg"), 120000);
    EXPECT_TRUE(p.Tool.Output.contains("size=16384x16384")) << p.Tool.Output.toStdString();
}

TEST(HostileFiles, WorkerDeliversEightAtOnceAndStops) {
    // The eight that cost a reader most, of every kind: one per decoder.
    const QString dir =
        FolderOf(QStringLiteral("hostile-eight"),
                 {"gif-frame-16384-full-data-transparent.gif", "bmp-16bit-16384.bmp",
                  "tiff-lzw-16384-strips-same-8mb.tif", "tiff-lzw-16384-single-strip-full.tif",
                  "ico-64-pictures-2048.ico", "prog-100-scans-16384.jpg", "prog-tiny-16384.jpg",
                  "small-header-huge-frame.avi"});
    ExpectWorkerDeliversAll(dir, 8);
}

TEST(HostileFiles, WorkerPassesFifosNamedAsPictures) {
    // A decoder that opened one would block for ever, and the worker's stop
    // with it.
    const QString dir =
        FolderOf(QStringLiteral("hostile-fifos"), {"photo.ico", "x.jpg", "x.gif", "x.bmp", "x.tif", "x.avi",
                                                   "tail-after-eoi.jpg", "ok-gif-unknown-extension.gif"});
    ExpectWorkerDeliversAll(dir, 8);
}

TEST(HostileFiles, SummariesOfImpossibleSizes) {
    // Sizes are read at their full width; one no picture has gives no
    // summary at all.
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
        const QString file = HostileFolder() + QLatin1Char('/') + QLatin1String(c.file);
        lumi::formats::TUniInfoRec info;
        EXPECT_EQ(lumi::formats::GetUniInfo(lumi::formats::GetImageFormatOfFile(file), file, info), c.valid);
        EXPECT_EQ(info.Valid, c.valid);
        if (c.valid) {
            EXPECT_EQ(info.Width, c.width);
            EXPECT_EQ(info.Height, c.height);
        } else {
            EXPECT_EQ(info.SubType, -1);
        }
    }
}

TEST(LargePictures, QtReadsUpToTheProgramsOwnSideLimit) {
    // Qt's default of 128 MB would refuse a 6000 x 6000 picture (144 MB as
    // 32-bit pixels); the program allows what a 16384-pixel side needs.
    EXPECT_EQ(QImageReader::allocationLimit(), 1024);
    const QString dir = FreshDir(QStringLiteral("large-pictures"));
    const QString path = dir + QStringLiteral("/large.bmp");
    {
        // A 24-bit bitmap of 6000 x 6000 black pixels, its rows left sparse.
        QByteArray header("BM", 2);
        const auto put32 = [&](quint32 v) { header.append(reinterpret_cast<const char*>(&v), 4); };
        const auto put16 = [&](quint16 v) { header.append(reinterpret_cast<const char*>(&v), 2); };
        const quint32 pixels = 6000u * 18000u;
        put32(54 + pixels), put32(0), put32(54);
        put32(40), put32(6000), put32(6000), put16(1), put16(24), put32(0), put32(pixels);
        put32(2835), put32(2835), put32(0), put32(0);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(header), 54);
        ASSERT_TRUE(f.resize(54 + pixels));
    }
    lumi::controls::TImageFile view;
    view.SetFileName(path);
    ASSERT_FALSE(view.Empty());
    ASSERT_TRUE(view.Bitmap());
    EXPECT_EQ(view.Bitmap()->size(), QSize(6000, 6000));
}
