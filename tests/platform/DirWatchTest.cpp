// The folder change notification on real folders: each filter counts its
// own kind of change and no other, the folder's own going always counts and
// leaves the watch deaf, subfolders are watched when asked, and the stop
// event ends every wait at once, from any thread.
#include "platform/DirWatch.h"

#include "TestSupport.h"
#include "platform/NativeNames.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <sys/stat.h>

using namespace lumi::platform;
using lumi::tests::FreshDir;
using lumi::tests::WriteFile;

namespace {

// Whether a counted change arrives within ms.
bool Counted(TDirWatch& watch, int ms) {
    // The deadline is fixed once, and each Wait gets only the milliseconds still left, so the
    // whole call never waits longer than ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const int left = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        if (left <= 0) return false;
        const auto r = watch.Wait(left);
        // A timeout or a stop ends the call with false.
        if (r != TDirWatch::wrChange) return false;
        // A change that Drain does not count, because the filter leaves it out, sends the loop
        // back to wait for the rest of the time.
        if (watch.Drain()) return true;
    }
}

void Chmod(const QString& path, mode_t mode) {
    // ASSERT_EQ in a void helper returns only from the helper, and gtest records the failure
    // against the running test.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

} // namespace

TEST(DirWatch, EachFilterCountsItsOwnChanges) {
    struct Case {
        const char* Name;
        std::uint32_t Filter;
        bool SubTree;
        std::function<void(const QString& dir)> Change;
        bool Expected;
    };
    // Each lambda makes one kind of change in the watched folder, and the case table pairs it with
    // a filter and with whether it should count.
    auto newFile = [](const QString& d) { WriteFile(d + QStringLiteral("/new.jpg"), "x"); };
    auto newFolder = [](const QString& d) { QDir(d).mkdir(QStringLiteral("newdir")); };
    auto append = [](const QString& d) {
        QFile f(d + QStringLiteral("/old.jpg"));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("more");
    };
    // chmodFile changes the file's mode but not its size, so the size filter must stay silent.
    auto chmodFile = [](const QString& d) { Chmod(d + QStringLiteral("/old.jpg"), 0600); };
    // chmodSelf changes the mode of the watched folder itself. The "folder's own mode" case
    // expects this not to count even with the attribute and security filters.
    auto chmodSelf = [](const QString& d) { Chmod(d, 0750); };
    auto inSub = [](const QString& d) { WriteFile(d + QStringLiteral("/sub/deep.jpg"), "x"); };
    const std::vector<Case> cases = {
        {"file created, names of files", WatchFileName, false, newFile, true},
        {"file created, names of folders", WatchDirName, false, newFile, false},
        {"folder created, names of folders", WatchDirName, false, newFolder, true},
        {"folder created, names of files", WatchFileName, false, newFolder, false},
        {"file written, size", WatchSize, false, append, true},
        {"file written, last write", WatchLastWrite, false, append, true},
        {"file written, names", WatchFileName | WatchDirName, false, append, false},
        {"file mode, attributes", WatchAttributes, false, chmodFile, true},
        {"file mode, security", WatchSecurity, false, chmodFile, true},
        {"file mode, size", WatchSize, false, chmodFile, false},
        {"folder's own mode", WatchAttributes | WatchSecurity, false, chmodSelf, false},
        {"file in a subfolder, tree", WatchFileName, true, inSub, true},
        {"file in a subfolder, folder only", WatchFileName, false, inSub, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Every case gets a new folder holding old.jpg, to append to and chmod, and sub/keep.jpg,
        // so that a subfolder exists before the watch begins.
        const QString dir = FreshDir(QStringLiteral("dirwatch"));
        ASSERT_TRUE(WriteFile(dir + QStringLiteral("/old.jpg"), "old"));
        ASSERT_TRUE(WriteFile(dir + QStringLiteral("/sub/keep.jpg"), "k"));
        TDirWatch watch(dir, c.SubTree, c.Filter);
        ASSERT_TRUE(watch.Watching());
        // WatchSubTree is called in every case. The "folder only" case shows that it adds no
        // subfolder watch when the watch was made without SubTree.
        watch.WatchSubTree();
        c.Change(dir);
        // A change that should count gets 2000 ms to arrive, and one that should not is given 300
        // ms to show that nothing turns up.
        EXPECT_EQ(Counted(watch, c.Expected ? 2000 : 300), c.Expected);
    }
}

TEST(DirWatch, NewSubfoldersAreWatchedInTurn) {
    const QString dir = FreshDir(QStringLiteral("dirwatch-tree"));
    // The watch covers the subtree and counts only names of files.
    TDirWatch watch(dir, true, WatchFileName);
    watch.WatchSubTree();
    ASSERT_TRUE(QDir(dir).mkpath(QStringLiteral("fresh")));
    // A folder's name is not a file's: not counted, but the drain watches it.
    EXPECT_FALSE(Counted(watch, 300));
    WriteFile(dir + QStringLiteral("/fresh/deep.jpg"), "x");
    // The file inside the new folder counts, which shows the earlier drain put a watch on that
    // folder.
    EXPECT_TRUE(Counted(watch, 2000));
}

// Folders named in bytes that are not UTF-8 are watched under those bytes:
// the folder itself, a subfolder that was there and one that comes.
TEST(DirWatch, FoldersNamedInBytesAreWatched) {
    // The test works with the folder's native bytes so it can build names that are not valid
    // UTF-8.
    const QByteArray base = NativeName(FreshDir(QStringLiteral("dirwatch-bytes")));
    const QByteArray dir = base + "/Sommer_\xe9t\xe9";
    ASSERT_TRUE(lumi::tests::MakeRawFolder(dir));
    ASSERT_TRUE(lumi::tests::MakeRawFolder(dir + "/alt\xff"));
    {
        TDirWatch watch(PathFromNative(dir), false, WatchFileName);
        ASSERT_TRUE(watch.Watching());
        ASSERT_TRUE(lumi::tests::WriteRawFile(dir + "/caf\xe9.jpg", "x"));
        EXPECT_TRUE(Counted(watch, 2000));
    }
    TDirWatch watch(PathFromNative(dir), true, WatchFileName);
    watch.WatchSubTree();
    // alt\xff existed before the watch, so WatchSubTree must have added it.
    ASSERT_TRUE(lumi::tests::WriteRawFile(dir + "/alt\xff/deep.jpg", "x"));
    EXPECT_TRUE(Counted(watch, 2000));
    ASSERT_TRUE(lumi::tests::MakeRawFolder(dir + "/neu\xe9"));
    // The new subfolder does not count under a filter for file names, but the next step shows it
    // is now watched.
    EXPECT_FALSE(Counted(watch, 300));
    ASSERT_TRUE(lumi::tests::WriteRawFile(dir + "/neu\xe9/deeper.jpg", "x"));
    EXPECT_TRUE(Counted(watch, 2000));
}

TEST(DirWatch, TheFolderGoingAlwaysCountsAndEndsTheWatch) {
    struct Case {
        const char* Name;
        std::function<void(const QString& dir)> Away;
    };
    const std::vector<Case> cases = {
        {"deleted", [](const QString& d) { QDir(d).removeRecursively(); }},
        {"moved", [](const QString& d) { QDir().rename(d, d + QStringLiteral("-moved")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString dir = FreshDir(QStringLiteral("dirwatch-away"));
        // Clears any "-moved" folder left by an earlier run so that the rename in the "moved" case
        // can succeed.
        QDir(dir + QStringLiteral("-moved")).removeRecursively();
        // WatchSize ignores names, so the folder's deletion or move counts only because its own
        // going always does.
        TDirWatch watch(dir, false, WatchSize); // a filter that asks for neither
        ASSERT_TRUE(watch.Watching());
        c.Away(dir);
        EXPECT_TRUE(Counted(watch, 2000));
        // After the folder has gone, the watch reports that it is no longer watching.
        EXPECT_FALSE(watch.Watching());
    }
}

TEST(DirWatch, StopEndsEveryWaitFromAnyThread) {
    const QString dir = FreshDir(QStringLiteral("dirwatch-stop"));
    TDirWatch watch(dir, false, WatchFileName);
    // With no change and no stop, a short wait ends in wrTimeout.
    EXPECT_EQ(watch.Wait(20), TDirWatch::wrTimeout);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Stop is called from another thread 50 ms after the main thread has begun an endless
        // wait.
        watch.Stop();
    });
    // The endless wait returns wrStop instead of blocking forever.
    EXPECT_EQ(watch.Wait(-1), TDirWatch::wrStop);
    stopper.join();
    EXPECT_TRUE(watch.Stopped());
    // It stays signalled: later waits end at once.
    EXPECT_EQ(watch.Wait(-1), TDirWatch::wrStop);
    // WaitForStop returns here because Stop has already run.
    watch.WaitForStop();
    // A stopped watch drains nothing, even with changes queued.
    WriteFile(dir + QStringLiteral("/late.jpg"), "x");
    EXPECT_FALSE(watch.Drain());
}

TEST(DirWatch, AFolderThatCannotBeWatchedOnlyWaitsForTheStop) {
    // Three folders are tried: an empty path, a path that does not exist, and a data folder that
    // does exist. Only the last is watchable.
    for (const QString& folder :
         {QString(), FreshDir(QStringLiteral("dirwatch-none")) + QStringLiteral("/gone"),
          lumi::tests::DataFile(QStringLiteral("headers"))}) {
        SCOPED_TRACE(folder.toStdString());
        TDirWatch watch(folder, true, WatchFileName);
        const bool watchable = !folder.isEmpty() && QDir(folder).exists();
        // Both Armed and Watching are false for the first two folders.
        EXPECT_EQ(watch.Armed(), watchable);
        EXPECT_EQ(watch.Watching(), watchable);
        if (watchable) continue;
        // On a watch that was never armed, WatchSubTree and Drain do nothing, and WaitForStop
        // returns once another thread calls Stop.
        watch.WatchSubTree();
        EXPECT_FALSE(watch.Drain());
        std::thread stopper([&] { watch.Stop(); });
        watch.WaitForStop();
        stopper.join();
        // The stop stays signalled here too, so a later endless wait ends at once.
        EXPECT_EQ(watch.Wait(-1), TDirWatch::wrStop);
    }
}

// What the counted changes were about: the names of the folder's own
// entries, or the whole folder when a change names none of them; and
// whether a named entry is a folder.
TEST(DirWatch, CountedChangesTellTheirNames) {
    // Each case records the names expected, whether the whole folder is reported, and whether a
    // named entry is a folder.
    struct Case {
        const char* name;
        std::function<void(const QString& folder)> change;
        QSet<QString> names;
        bool whole;
        bool folders;
    } const cases[] = {
        {"a rename",
         [](const QString& d) { QFile::rename(d + "/a.jpg", d + "/b.jpg"); },
         {"a.jpg", "b.jpg"},
         false,
         false},
        {"a rename and a new file",
         [](const QString& d) {
             QFile::rename(d + "/a.jpg", d + "/b.jpg");
             WriteFile(d + "/c.jpg", "c");
         },
         {"a.jpg", "b.jpg", "c.jpg"},
         false,
         false},
        {"a new folder", [](const QString& d) { QDir().mkdir(d + "/new"); }, {"new"}, false, true},
        {"a new file and a folder renamed",
         [](const QString& d) {
             WriteFile(d + "/c.jpg", "c");
             QDir().rename(d + "/sub", d + "/sub2");
         },
         {"c.jpg", "sub", "sub2"},
         false,
         true},
        {"a change below a subfolder",
         [](const QString& d) { WriteFile(d + "/sub/x.jpg", "x"); },
         {},
         true,
         false},
        {"the folder's own going", [](const QString& d) { QDir(d).removeRecursively(); }, {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = FreshDir("dirwatch-names");
        // The folder starts with sub and a.jpg, so there is a file to rename and a subfolder to
        // rename or write into.
        QDir().mkpath(folder + "/sub");
        WriteFile(folder + "/a.jpg", "a");
        // The filter takes names of files and folders and last writes, and the watch covers the
        // subtree.
        TDirWatch watch(folder, true, WatchFileName | WatchDirName | WatchLastWrite);
        watch.WatchSubTree();
        c.change(folder);
        ASSERT_TRUE(Counted(watch, 2000));
        // The rest of the stretch, if the kernel handed it over in parts.
        while (Counted(watch, 100)) {
        }
        // A rename reports both its old and new names. A write inside sub names none of the
        // folder's own entries, so it marks the whole folder, and so does the folder's own
        // removal.
        const TChangedNames changed = watch.TakeNames();
        EXPECT_EQ(changed.Whole, c.whole);
        EXPECT_EQ(changed.Names, c.names);
        // Folders is checked only when the change names entries, since a whole-folder change
        // carries no names.
        if (!c.whole) EXPECT_EQ(changed.Folders, c.folders);
        // TakeNames empties what it returns, so a second call gives an empty, default value.
        EXPECT_EQ(watch.TakeNames(), TChangedNames{}) << "taken once";
    }
}
