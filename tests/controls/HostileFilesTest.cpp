// Hostile files through every reader, each in a child process under limits:
// every tests/data/make-hostile-* script writes its files into a fresh
// folder, and each file goes through the thumbnail maker, the preview
// loader, the header summary and the viewer control in hostile_probe. A
// thumbnail, preview or summary must come back within 2 CPU seconds and
// 300 MB over the probe's baseline; the viewer within 10 s. Then the
// thumbnail worker with all its decoders runs over eight of them at once,
// delivering every one, stopping when asked, under 1.2 GB together. Large
// genuine pictures still show.
#include "TestSupport.h"

#include "controls/ImageFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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
    QString Result;
    qint64 WallMs = 0;
};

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
    static const QRegularExpression last(QStringLiteral("cpu=([0-9.]+) rss=(-?[0-9]+) result=(\\S+)"));
    const QRegularExpressionMatch m = last.match(QString::fromUtf8(p.Tool.Output));
    if (m.hasMatch()) {
        p.Cpu = m.captured(1).toDouble();
        p.RssMB = m.captured(2).toLong();
        p.Result = m.captured(3);
    }
    return p;
}

// Every file through one mode, a few children at a time.
std::vector<TProbe> ProbeAll(const QString& mode, int timeoutMs) {
    const QStringList files = HostileFiles();
    std::vector<TProbe> results(std::size_t(files.size()));
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> runners;
    for (int i = 0; i < 4; ++i)
        runners.emplace_back([&] {
            for (std::size_t k; (k = next++) < results.size();)
                results[k] = Probe(mode, files[qsizetype(k)], timeoutMs);
        });
    for (std::thread& t : runners)
        t.join();
    return results;
}

void ExpectWithinReaderBudget(const QString& mode) {
    const std::vector<TProbe> results = ProbeAll(mode, 30000);
    ASSERT_FALSE(results.empty());
    for (const TProbe& p : results) {
        SCOPED_TRACE(QFileInfo(p.File).fileName().toStdString() + " via " + mode.toStdString());
        // 0: the reader came back; anything else is a signal (CPU or
        // memory limit) or a timeout.
        EXPECT_EQ(p.Tool.ExitCode, 0) << p.Tool.Errors.toStdString();
        ASSERT_FALSE(p.Result.isEmpty()) << p.Tool.Output.toStdString();
        EXPECT_LE(p.Cpu, 2.0);
        EXPECT_LE(p.RssMB, 300);
    }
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

TEST(HostileFiles, ViewerAnswersWithinTenSeconds) {
    const std::vector<TProbe> results = ProbeAll(QStringLiteral("viewer"), 30000);
    ASSERT_FALSE(results.empty());
    for (const TProbe& p : results) {
        SCOPED_TRACE(QFileInfo(p.File).fileName().toStdString() + " in the viewer");
        EXPECT_EQ(p.Tool.ExitCode, 0) << p.Tool.Errors.toStdString();
        ASSERT_FALSE(p.Result.isEmpty()) << p.Tool.Output.toStdString();
        EXPECT_LT(p.WallMs, 10000);
    }
}

TEST(HostileFiles, SummarySizeAgreesWithLibjpeg) {
    // A standalone marker has no length word: the frame header behind it is
    // the one libjpeg decodes.
    const TProbe p =
        Probe(QStringLiteral("summary"), HostileFolder() + QStringLiteral("/rst-hides-frame.jpg"), 30000);
    EXPECT_TRUE(p.Tool.Output.contains("size=16384x16384")) << p.Tool.Output.toStdString();
}

TEST(HostileFiles, WorkerDeliversEightAtOnceAndStops) {
    // Eight of the worst in one folder, a FIFO among them.
    const QString dir = FreshDir(QStringLiteral("hostile-eight"));
    const char* const names[] = {
        "photo.ico",           "prog-100-scans-16384.jpg",    "prog-empty-refinements.jpg",
        "prog-tiny-16384.jpg", "arith-prog-16384.jpg",        "rst-hides-frame.jpg",
        "tail-no-eoi.jpg",     "small-header-huge-frame.avi",
    };
    for (const char* name : names) {
        const QByteArray from = QFile::encodeName(HostileFolder() + QLatin1Char('/') + QLatin1String(name));
        const QByteArray to = QFile::encodeName(dir + QLatin1Char('/') + QLatin1String(name));
        ASSERT_EQ(::link(from.constData(), to.constData()), 0) << name;
    }
    const TProbe p = Probe(QStringLiteral("worker"), dir, 120000);
    EXPECT_EQ(p.Tool.ExitCode, 0) << p.Tool.Errors.toStdString();
    EXPECT_TRUE(p.Tool.Output.contains("delivered=8 of 8")) << p.Tool.Output.toStdString();
    EXPECT_TRUE(p.Tool.Output.contains("stopped after")) << p.Tool.Output.toStdString();
    EXPECT_EQ(p.Result, QStringLiteral("all-delivered"));
    EXPECT_GE(p.RssMB, 0);
    EXPECT_LT(p.RssMB, 1200);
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
