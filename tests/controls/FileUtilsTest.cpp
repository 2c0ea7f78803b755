// Path functions of FileUtils, and DriveReady's answers for drives that are
// missing their medium, fail, or hang.
#include "controls/FileUtils.h"

#include "FakeMounts.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <string>
#include <unistd.h>

using namespace lumi::controls;
using namespace lumi::tests;

TEST(FileUtils, IllegalCharactersAndAcceptableNames) {
    struct Case {
        QString name;
        bool illegal;
        bool acceptable;
    } cases[] = {
        {"a*b", true, false},        {"a?b", true, false},
        {"a/b", true, false},        {"a\\b", true, false},
        {"a:b", true, false},        {"a\"b", true, false},
        {"a<b", true, false},        {"a>b", true, false},
        {"a|b", true, false},        {QString("a") + QChar(0) + "b", true, false},
        {"Ölbild.jpg", false, true}, {"", false, false},
        {".", false, false},         {"..", false, false},
        {"...", false, true},        {".hidden", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(HasIllegalChars(c.name), c.illegal);
        EXPECT_EQ(IsAcceptableName(c.name), c.acceptable);
    }
}

// The one join of every folder and name: the tree's node paths, the file
// list's full names, the file operations' targets and setup's install paths.
TEST(FileUtils, ConcatPathJoinsWithOneSlash) {
    struct Case {
        const char* folder;
        const char* name;
        const char* joined;
    } cases[] = {
        {"/", "Bilder", "/Bilder"},
        {"/home/u/Daten", "x.jpg", "/home/u/Daten/x.jpg"},
        {"/home/u/Daten/", "x.jpg", "/home/u/Daten/x.jpg"},
        {"", "x.jpg", "x.jpg"},
        {"/pics", "a.jpg", "/pics/a.jpg"},
        {"/pics/", "a.jpg", "/pics/a.jpg"},
        // Only the folder's own end is looked at: nothing is taken from the name.
        {"/pics", "/a.jpg", "/pics//a.jpg"},
        {"/pics//", "a.jpg", "/pics//a.jpg"},
        {"/pics", "", "/pics/"},
        {"rel", "a.jpg", "rel/a.jpg"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " + " + c.name);
        EXPECT_EQ(ConcatPath(c.folder, c.name), c.joined);
    }
}

TEST(FileUtils, DirectoryExists) {
    const QString dir = FreshDir("fileutils-dirs");
    QDir().mkpath(dir + "/sub");
    ASSERT_TRUE(WriteFile(dir + "/file", "x"));
    ::symlink("sub", QFile::encodeName(dir + "/link").constData());
    ::symlink("missing", QFile::encodeName(dir + "/dangling").constData());
    EXPECT_TRUE(DirectoryExists(dir));
    EXPECT_TRUE(DirectoryExists(dir + "/sub"));
    EXPECT_TRUE(DirectoryExists(dir + "/link"));
    EXPECT_FALSE(DirectoryExists(dir + "/file"));
    EXPECT_FALSE(DirectoryExists(dir + "/dangling"));
    EXPECT_FALSE(DirectoryExists(dir + "/none"));
    EXPECT_FALSE(DirectoryExists(""));
}

class DriveReadyTest : public ::testing::Test {
protected:
    void TearDown() override {
        SetDriveProbe({});
        SetDriveReadyTimeout(2000);
    }
};

TEST_F(DriveReadyTest, MediumAndErrors) {
    const QString dir = FreshDir("driveready");
    TFakeComputer fake({Mount("/"), Mount(dir + "/cd", "iso9660", false, "", "/dev/sr0")});
    QDir().mkpath(dir + "/cd");
    EXPECT_FALSE(DriveReady(dir + "/cd")); // an fstab mount point with nothing mounted
    EXPECT_TRUE(DriveReady(dir + "/no such drive"));
    EXPECT_TRUE(DriveReady(dir));

    struct Case {
        int error;
        bool ready;
    } cases[] = {{ENOMEDIUM, false}, {EIO, false},   {ENOTCONN, false}, {ESTALE, false},
                 {ENOENT, true},     {EACCES, true}, {0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        SetDriveProbe([&](const QByteArray&) { return c.error; });
        EXPECT_EQ(DriveReady(dir), c.ready);
    }
}

TEST_F(DriveReadyTest, AHangingDriveIsNotReadyAndIsProbedOnce) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto calls = std::make_shared<std::atomic<int>>(0);
    SetDriveProbe([released, calls](const QByteArray&) {
        ++*calls;
        released.wait(); // a dead network mount
        return 0;
    });
    SetDriveReadyTimeout(50);
    EXPECT_FALSE(DriveReady("/mnt/dead"));
    EXPECT_FALSE(DriveReady("/mnt/dead")); // Retry waits on the probe already running
    EXPECT_EQ(calls->load(), 1);
    release.set_value();
    SetDriveReadyTimeout(2000);
    // Once it answers, the next call gets a fresh probe.
    for (int i = 0; i < 100 && !DriveReady("/mnt/dead"); ++i)
        usleep(10000);
    EXPECT_TRUE(DriveReady("/mnt/dead"));
}
