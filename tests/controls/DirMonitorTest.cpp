// The folder change monitor on real temporary folders: which changes each
// option reports, bursts reported once, stopping while changes pour in,
// queue overflow, subfolders, and folders the system will not watch.
#include "controls/DirMonitor.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace lumi::controls;
using lumi::platform::CheckSynchronize;
using lumi::platform::SynchronizePending;
using lumi::tests::FreshDir;

namespace {

const TMonitorOptions BrowserOptions{dmChFileName, dmChAttr, dmChLastWrite};

// Lets messages and synchronised calls through for up to ms milliseconds,
// or until done holds.
void Pump(
    int ms, const std::function<bool()>& done = [] { return false; }) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        CheckSynchronize();
    }
}

// Long enough for a burst to be reported after its last change.
constexpr int Settle = 250;

struct TWatched {
    explicit TWatched(const QString& dir, TMonitorOptions options = BrowserOptions) : Dir(dir) {
        Monitor.SetDirectory(dir);
        Monitor.SetOptions(options);
        Monitor.OnFilesChange = [this](TDirMonitor* sender) {
            EXPECT_EQ(sender, &Monitor);
            ++Reports;
        };
        Monitor.SetActive(true);
    }
    // Waits for the first report, then for any that follow.
    int Count() {
        Pump(5000, [this] { return Reports > 0; });
        Pump(Settle);
        return Reports;
    }
    QString Dir;
    TDirMonitor Monitor;
    int Reports = 0;
};

// Waits, without letting the report through, until the watcher is blocked
// handing it to the interface thread.
void WaitForPendingReport() {
    QElapsedTimer t;
    t.start();
    while (!SynchronizePending() && t.elapsed() < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void Touch(const QString& path, const char* text = "x") {
    std::ofstream(QFile::encodeName(path).constData(), std::ios::app) << text;
}

} // namespace

TEST(DirMonitor, FilterIsTheUnionOfTheOptionBits) {
    EXPECT_EQ(MonitorFilter({}), 0u);
    EXPECT_EQ(MonitorFilter(BrowserOptions), 0x1u | 0x4u | 0x10u);
    EXPECT_EQ(MonitorFilter({dmChDirName, dmChSize, dmChSecurtity}), 0x2u | 0x8u | 0x100u);
}

TEST(DirMonitor, EachKindOfChangeIsReported) {
    struct Case {
        const char* name;
        TMonitorOptions options;
        std::function<void(const QString& dir)> change;
        bool reported;
    };
    const Case cases[] = {
        {"create", BrowserOptions, [](const QString& d) { Touch(d + "/new.jpg"); }, true},
        {"rename", BrowserOptions, [](const QString& d) { QFile::rename(d + "/a.jpg", d + "/b.jpg"); }, true},
        {"delete", BrowserOptions, [](const QString& d) { QFile::remove(d + "/a.jpg"); }, true},
        {"attributes",
         {dmChAttr},
         [](const QString& d) { ::chmod(QFile::encodeName(d + "/a.jpg"), 0444); },
         true},
        {"write", {dmChLastWrite}, [](const QString& d) { Touch(d + "/a.jpg", "more"); }, true},
        {"size", {dmChSize}, [](const QString& d) { QFile(d + "/a.jpg").resize(1000); }, true},
        {"rename seen only by names",
         {dmChLastWrite},
         [](const QString& d) { QFile::rename(d + "/a.jpg", d + "/b.jpg"); },
         false},
        {"file names ignore folders", {dmChFileName}, [](const QString& d) { QDir(d).mkdir("sub"); }, false},
        {"folder names", {dmChDirName}, [](const QString& d) { QDir(d).mkdir("sub"); }, true},
        {"folder names ignore files", {dmChDirName}, [](const QString& d) { Touch(d + "/new.jpg"); }, false},
        {"security",
         {dmChSecurtity},
         [](const QString& d) { ::chmod(QFile::encodeName(d + "/a.jpg"), 0600); },
         true},
        {"the folder's own attributes",
         {dmChAttr},
         [](const QString& d) { ::chmod(QFile::encodeName(d), 0750); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = FreshDir("monitor-kinds");
        Touch(dir + "/a.jpg");
        TWatched w(dir, c.options);
        ASSERT_TRUE(w.Monitor.Active());
        ASSERT_TRUE(w.Monitor.Thread()->Watching());
        c.change(dir);
        if (c.reported) {
            EXPECT_EQ(w.Count(), 1);
        } else {
            Pump(Settle);
            EXPECT_EQ(w.Reports, 0);
        }
    }
}

TEST(DirMonitor, ABurstOfFiftyFilesIsReportedOnce) {
    const QString dir = FreshDir("monitor-burst");
    TWatched w(dir);
    // A copy of 50 files, a little apart as a real copy is, by another
    // thread while this one handles the reports.
    std::atomic<bool> copied{false};
    std::thread copier([&] {
        for (int i = 0; i < 50; ++i) {
            Touch(dir + QString("/copy%1.jpg").arg(i), "some image bytes");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        copied = true;
    });
    Pump(10000, [&] { return copied.load(); });
    copier.join();
    // One report, or a few if the machine paused the copy for over 100 ms.
    const int n = w.Count();
    EXPECT_GE(n, 1);
    EXPECT_LE(n, 3);

    // Changes made while a report is being handled start the next burst.
    w.Reports = 0;
    w.Monitor.OnFilesChange = [&](TDirMonitor*) {
        if (++w.Reports == 1) Touch(dir + "/during.jpg");
    };
    Touch(dir + "/first.jpg");
    Pump(5000, [&] { return w.Reports >= 2; });
    EXPECT_EQ(w.Reports, 2);
}

TEST(DirMonitor, SwitchedOffMonitorsReportNothing) {
    const QString dir = FreshDir("monitor-off");
    TWatched w(dir);
    w.Monitor.SetActive(false);
    EXPECT_EQ(w.Monitor.Thread(), nullptr);
    Touch(dir + "/a.jpg");
    Pump(Settle);
    EXPECT_EQ(w.Reports, 0);

    // A change whose report is already waiting for the interface thread is
    // dropped when the monitor goes off before it runs.
    w.Monitor.SetActive(true);
    Touch(dir + "/b.jpg");
    WaitForPendingReport();
    ASSERT_TRUE(SynchronizePending());
    w.Monitor.SetActive(false);
    Pump(Settle);
    EXPECT_EQ(w.Reports, 0);
}

TEST(DirMonitor, AnotherFolderReplacesTheWatcherAndNamesCompareExactly) {
    const QString base = FreshDir("monitor-case");
    QDir(base).mkdir("Pics");
    QDir(base).mkdir("pics");
    TWatched w(base + "/Pics");
    TFileMon* first = w.Monitor.Thread();
    w.Monitor.SetDirectory(base + "/Pics"); // the same folder: kept
    EXPECT_EQ(w.Monitor.Thread(), first);
    w.Monitor.SetDirectory(base + "/pics"); // another folder on Linux
    EXPECT_NE(w.Monitor.Thread(), first);
    EXPECT_NE(w.Monitor.Thread(), nullptr);
    EXPECT_TRUE(w.Monitor.Active());
    Touch(base + "/Pics/a.jpg");
    Pump(Settle);
    EXPECT_EQ(w.Reports, 0);
    Touch(base + "/pics/a.jpg");
    EXPECT_EQ(w.Count(), 1);
}

TEST(DirMonitor, FreeingAnActiveMonitorEndsItsWatcherAtOnce) {
    const QString dir = FreshDir("monitor-free");
    std::shared_ptr<std::atomic<bool>> ended;
    int reports = 0;
    {
        TDirMonitor m;
        m.SetDirectory(dir);
        m.SetOptions(BrowserOptions);
        m.OnFilesChange = [&](TDirMonitor*) { ++reports; };
        m.SetActive(true);
        ended = m.Thread()->Ended();
        Touch(dir + "/a.jpg");
    }
    EXPECT_TRUE(ended->load());
    Pump(Settle);
    EXPECT_EQ(reports, 0);
}

TEST(DirMonitor, StopsWhileChangesPourIn) {
    const QString dir = FreshDir("monitor-pour");
    std::atomic<bool> pouring{true};
    std::thread writer([&] {
        for (int i = 0; pouring; ++i) {
            const QString f = dir + QString("/p%1.jpg").arg(i % 20);
            Touch(f);
            QFile::remove(f);
        }
    });
    auto w = std::make_unique<TWatched>(dir);
    // A stream that never pauses is not reported at every change: the
    // first report comes only half a second into it.
    Pump(300);
    EXPECT_EQ(w->Reports, 0);
    auto ended = w->Monitor.Thread()->Ended();
    w->Monitor.SetActive(false);
    Pump(5000, [&] { return ended->load(); });
    EXPECT_TRUE(ended->load());
    Pump(200);
    EXPECT_EQ(w->Reports, 0);

    // And freed while they pour in, with a report possibly waiting.
    w->Monitor.SetActive(true);
    ended = w->Monitor.Thread()->Ended();
    w.reset();
    EXPECT_TRUE(ended->load());
    pouring = false;
    writer.join();
}

// A stream of new folders that never pauses for 100 ms is still reported
// while it lasts, so each folder is shown within a second of its making.
TEST(DirMonitor, AStreamThatNeverPausesIsReportedWhileItLasts) {
    const QString dir = FreshDir("monitor-stream");
    TWatched w(dir, {dmChDirName});
    std::atomic<bool> streaming{true};
    std::atomic<int> made{0};
    std::thread maker([&] {
        for (int i = 0; streaming; ++i) {
            QDir().mkdir(dir + QString("/f%1").arg(i));
            made = i + 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // Reports while folders keep coming: at least one for each stretch of
    // folders, not one at the end.
    std::vector<int> madeAtReport;
    w.Monitor.OnFilesChange = [&](TDirMonitor*) { madeAtReport.push_back(made.load()); };
    Pump(60000, [&] { return madeAtReport.size() >= 3; });
    streaming = false;
    maker.join();
    ASSERT_GE(madeAtReport.size(), 3u);
    EXPECT_LT(madeAtReport[0], made.load());
    EXPECT_LT(madeAtReport[1], madeAtReport[2]);
}

TEST(DirMonitor, QueueOverflowCountsAsAChange) {
    int maxQueued = 0;
    {
        QFile f("/proc/sys/fs/inotify/max_queued_events");
        if (f.open(QIODevice::ReadOnly)) maxQueued = f.readAll().trimmed().toInt();
    }
    if (maxQueued <= 0 || maxQueued > 65536) GTEST_SKIP() << "inotify queue limit " << maxQueued;
    const QString dir = FreshDir("monitor-overflow");
    // Only folder names count; the flood of file events only fills the queue.
    TWatched w(dir, {dmChDirName});
    QDir(dir).mkdir("sub");
    WaitForPendingReport();
    ASSERT_TRUE(SynchronizePending()) << "the watcher waits to hand over its report";
    for (int i = 0; i < maxQueued / 2 + 100; ++i) {
        Touch(dir + "/f.jpg");
        QFile::remove(dir + "/f.jpg");
    }
    EXPECT_EQ(w.Count(), 2) << "the first report, then the overflow";
}

TEST(DirMonitor, SubfoldersAreWatchedOnlyWhenAsked) {
    const QString dir = FreshDir("monitor-tree");
    QDir(dir).mkpath("a/b");
    TWatched flat(dir);
    Touch(dir + "/a/b/x.jpg");
    Pump(Settle);
    EXPECT_EQ(flat.Reports, 0);

    TWatched tree(dir);
    tree.Monitor.SetWatchSubTree(true);
    ASSERT_TRUE(tree.Monitor.Active());
    Pump(50); // the walk of the existing subfolders runs on the watcher
    Touch(dir + "/a/b/y.jpg");
    EXPECT_EQ(tree.Count(), 1);

    // A folder made later is followed too.
    QDir(dir).mkpath("c/d");
    Pump(Settle);
    tree.Reports = 0;
    Touch(dir + "/c/d/z.jpg");
    EXPECT_EQ(tree.Count(), 1);
}

TEST(DirMonitor, FoldersThatCannotBeWatchedReportNothingAndStop) {
    const QString base = FreshDir("monitor-missing");
    Touch(base + "/plain.jpg");
    for (const QString& path : {base + "/gone", base + "/plain.jpg", QString()}) {
        SCOPED_TRACE(path.toStdString());
        TWatched w(path);
        ASSERT_TRUE(w.Monitor.Active()) << "a watcher exists, waiting to be stopped";
        EXPECT_FALSE(w.Monitor.Thread()->Watching());
        Touch(base + "/other.jpg");
        Pump(200);
        EXPECT_EQ(w.Reports, 0);
        auto ended = w.Monitor.Thread()->Ended();
        w.Monitor.SetActive(false);
        Pump(5000, [&] { return ended->load(); });
        EXPECT_TRUE(ended->load());
    }
}

// When the kernel drops the watch of the folder itself, that is reported
// whatever the options, and the watcher stops claiming to watch: nothing
// made later at that path (or in the moved folder) could reach it.
TEST(DirMonitor, LosingTheFolderIsReportedOnceAndEndsTheWatch) {
    struct Case {
        const char* name;
        TMonitorOptions options;
        bool move; // moved away instead of deleted
    };
    const Case cases[] = {
        {"deleted", {dmChFileName}, false},
        {"deleted, only write times watched", {dmChLastWrite}, false},
        {"moved away", BrowserOptions, true},
        {"moved away, only attributes watched", {dmChAttr}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString base = FreshDir("monitor-lost");
        const QString dir = base + "/watched";
        QDir().mkpath(dir);
        TWatched w(dir, c.options);
        ASSERT_TRUE(w.Monitor.Watching());
        if (c.move)
            ASSERT_TRUE(QDir().rename(dir, base + "/moved"));
        else
            ASSERT_TRUE(QDir(dir).removeRecursively());
        EXPECT_EQ(w.Count(), 1);
        EXPECT_FALSE(w.Monitor.Watching());
        EXPECT_FALSE(w.Monitor.Thread() && w.Monitor.Thread()->Watching());
        EXPECT_TRUE(w.Monitor.Active()) << "the watcher waits to be stopped";
        QDir().mkpath(dir);
        Touch(dir + "/again.jpg");
        if (c.move) Touch(base + "/moved/elsewhere.jpg");
        Pump(Settle);
        EXPECT_EQ(w.Reports, 1);

        // Watched anew, the folder at that path reports again.
        w.Monitor.SetActive(false);
        w.Monitor.SetActive(true);
        ASSERT_TRUE(w.Monitor.Watching());
        w.Reports = 0;
        Touch(dir + "/third.jpg", "more");
        if (c.options.Contains(dmChAttr)) ::chmod(QFile::encodeName(dir + "/third.jpg"), 0600);
        EXPECT_EQ(w.Count(), 1);
    }
}

// Armed by the watcher, the monitor never waits for the folder's path: a
// folder it can watch reports its changes once the watch holds, and one it
// cannot is told through OnWatchFailed, on the interface thread.
TEST(DirMonitor, WatchArmedByTheWatcherReportsOrTellsItFailed) {
    const QString base = FreshDir("monitor-armed-later");
    const QString dir = base + "/watched";
    QDir().mkpath(dir);
    struct Case {
        const char* name;
        QString folder;
        bool watchable;
    };
    const Case cases[] = {{"a folder", dir, true}, {"a missing folder", base + "/gone", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDirMonitor monitor;
        int reports = 0;
        int failures = 0;
        monitor.SetArmOnWorker(true);
        monitor.SetDirectory(c.folder);
        monitor.SetOptions(BrowserOptions);
        monitor.OnFilesChange = [&](TDirMonitor*) { ++reports; };
        monitor.OnWatchFailed = [&](TDirMonitor* sender) {
            EXPECT_EQ(sender, &monitor);
            ++failures;
        };
        monitor.SetActive(true);
        ASSERT_TRUE(monitor.Active());
        if (!c.watchable) {
            Pump(5000, [&] { return failures > 0; });
            EXPECT_EQ(failures, 1);
            EXPECT_FALSE(monitor.Watching());
            continue;
        }
        // The watch holds once the watcher has armed it: a change made
        // from then on is reported.
        int touched = 0;
        Pump(5000, [&] {
            Touch(dir + QStringLiteral("/new%1.jpg").arg(++touched));
            return reports > 0;
        });
        EXPECT_GE(reports, 1);
        EXPECT_EQ(failures, 0);
        EXPECT_TRUE(monitor.Watching());
    }
}
