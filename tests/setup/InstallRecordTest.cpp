// The install record: removal takes away only what the install wrote and
// what is still as it was written, whatever else bears the installation's
// names: the user's own files, files the user changed, files a distribution
// without them never wrote, and shortcut folders that became links. The
// record is trusted only when the user removing owns it.
#include "setup/InstProcs.h"

#include "SetupTestSupport.h"
#include "platform/ProgramFiles.h"
#include "platform/ProgramIcon.h"
#include "setup/HelpFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace lumi::setup;
using namespace lumi::tests;

namespace {

bool MakeSymlink(const QString& target, const QString& path) {
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0;
}

// Every step of an install with all its shortcuts, as the wizard runs them.
bool InstallAll() {
    BeginInstall();
    return CreateInstallDirs() && CopyUninstaller() && CopyProgram() && ExtractHelpFiles() && CopyReadme() &&
           InstallIcons() && CreateProgramGroup() && CreateStartMenuLink() && CreateDesktopLink() &&
           WriteInstallRecord();
}

void RemoveAll() {
    RemoveShortcuts();
    RemoveProgramFiles();
}

class InstallRecordTest : public ::testing::Test {
protected:
    void SetUp() override { ResetSetupFolders(Dist.Folder + "/setup"); }
    void TearDown() override { ClearFolders(); }
    TDistribution Dist{"record-dist"};
};

} // namespace

TEST_F(InstallRecordTest, TheRecordNamesEveryFileWrittenWithItsChecksum) {
    InstallDir = FreshDir("record-names") + "/Lumiscope";
    ASSERT_TRUE(InstallAll()) << InstallError.toStdString();
    TInstallRecord record;
    ASSERT_TRUE(record.Read());
    QStringList inside;
    int outside = 0;
    for (const auto& [path, sum] : record.Files()) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(sum.size(), 64);
        EXPECT_EQ(FileChecksum(path), sum);
        if (path.startsWith(InstallDir + "/"))
            inside << path.mid(InstallDir.size() + 1);
        else
            ++outside;
    }
    inside.sort();
    EXPECT_EQ(inside, (QStringList{"HELP/arrow.gif", "HELP/help.htm", "HELP/icon.gif", "Pixorama",
                                   "Readme.txt", "Uninst"}));
    // Four group entries, the Start menu's and the desktop's, the menu and
    // its directory entry, and the icons.
    EXPECT_EQ(outside, 4 + 2 + 2 + int(lumi::platform::ProgramIconSizes.size()));
    // Inside the folder by the names in it, so the record moves with it.
    const QByteArray text = ReadFile(InstallRecordPath());
    EXPECT_TRUE(text.startsWith("# Lumiscope install record 1\n"));
    EXPECT_TRUE(text.contains(" HELP/help.htm\n"));
    EXPECT_FALSE(text.contains(" " + QFile::encodeName(InstallDir) + "/Pixorama"));
}

TEST_F(InstallRecordTest, RemovalTakesOnlyWhatIsStillAsWritten) {
    struct Case {
        const char* Name;
        std::function<void(const QString& folder)> Change; // after the install
        QStringList Left;                                  // in the install folder afterwards
        QStringList LeftInHelp;
    } cases[] = {
        {"nothing changed", [](const QString&) {}, {}, {}},
        {"the readme and a help page edited by the user",
         [](const QString& f) {
             WriteFile(f + "/Readme.txt", "my notes in the readme");
             WriteFile(f + "/HELP/help.htm", "my page");
         },
         {"HELP", "Readme.txt"},
         {"help.htm"}},
        {"the program replaced by the user's own",
         [](const QString& f) {
             QFile::remove(f + "/Pixorama");
             WriteFile(f + "/Pixorama", "my program");
         },
         {"Pixorama"},
         {}},
        {"a file turned into a link to an identical copy",
         [](const QString& f) {
             QFile::copy(f + "/Readme.txt", f + "-copy.txt");
             QFile::remove(f + "/Readme.txt");
             MakeSymlink(f + "-copy.txt", f + "/Readme.txt");
         },
         {"Readme.txt"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ResetSetupFolders(Dist.Folder + "/setup");
        InstallDir = FreshDir("record-removal") + "/Lumiscope";
        ASSERT_TRUE(InstallAll()) << InstallError.toStdString();
        c.Change(InstallDir);
        RemoveAll();
        EXPECT_EQ(DirEntries(InstallDir), c.Left);
        if (!c.LeftInHelp.isEmpty()) {
            EXPECT_EQ(DirEntries(InstallDir + "/HELP"), c.LeftInHelp);
        }
        // What stays is the user's, as the user left it.
        for (const QString& name : c.Left)
            if (name != "HELP")
                EXPECT_FALSE(ReadFile(InstallDir + "/" + name).isEmpty()) << name.toStdString();
        for (const QString& name : c.LeftInHelp)
            EXPECT_EQ(ReadFile(InstallDir + "/HELP/" + name), "my page");
        EXPECT_FALSE(QFileInfo::exists(DesktopFolder + "/Lumiscope.desktop"));
        EXPECT_FALSE(QFileInfo::exists(ProgramsFolder + "/Lumiscope"));
    }
}

// A distribution without a readme or help archive writes neither, so the
// user's files of those names are never the installation's.
TEST_F(InstallRecordTest, FilesADistributionDidNotHoldAreNeverRemoved) {
    QFile::remove(Dist.Folder + "/Readme.txt");
    QFile::remove(Dist.Folder + "/Help.dat");
    InstallDir = FreshDir("record-bare") + "/Lumiscope";
    WriteFile(InstallDir + "/Readme.txt", "the user's readme");
    WriteFile(InstallDir + "/HELP/help.htm", "the user's page");
    WriteFile(InstallDir + "/HELP/icon.gif", "the user's picture");
    ASSERT_TRUE(InstallAll()) << InstallError.toStdString();
    EXPECT_FALSE(ReadmeInstalled);
    EXPECT_FALSE(HelpInstalled);
    RemoveAll();
    EXPECT_EQ(DirEntries(InstallDir), (QStringList{"HELP", "Readme.txt"}));
    EXPECT_EQ(DirEntries(InstallDir + "/HELP"), (QStringList{"help.htm", "icon.gif"}));
    EXPECT_EQ(ReadFile(InstallDir + "/Readme.txt"), "the user's readme");
    EXPECT_EQ(ReadFile(InstallDir + "/HELP/help.htm"), "the user's page");
}

// The user's own "Uninst" beside the user's files makes no installation:
// removal there takes nothing.
TEST_F(InstallRecordTest, WithoutARecordNothingIsRemoved) {
    InstallDir = FreshDir("record-none") + "/Lumiscope";
    const QStringList names{"HELP/help.htm", "Pixorama", "Readme.txt", "Uninst"};
    for (const QString& name : names)
        WriteFile(InstallDir + "/" + name, "the user's " + name.toUtf8());
    WriteFile(DesktopFolder + "/Lumiscope.desktop", "[Desktop Entry]\nName=mine\n");
    RemoveAll();
    EXPECT_EQ(DirEntries(InstallDir), (QStringList{"HELP", "Pixorama", "Readme.txt", "Uninst"}));
    EXPECT_EQ(ReadFile(InstallDir + "/HELP/help.htm"), "the user's HELP/help.htm");
    EXPECT_EQ(ReadFile(DesktopFolder + "/Lumiscope.desktop"), "[Desktop Entry]\nName=mine\n");
}

// A program group or desktop folder that became a link since the install
// leads to the user's own entries, even to copies of ours: they stay.
TEST_F(InstallRecordTest, ShortcutFoldersThatBecameLinksKeepTheUsersEntries) {
    struct Case {
        const char* Name;
        bool Group;
    } cases[] = {{"the program group", true}, {"the desktop", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ResetSetupFolders(Dist.Folder + "/setup");
        InstallDir = FreshDir("record-links") + "/Lumiscope";
        ASSERT_TRUE(InstallAll()) << InstallError.toStdString();
        const QString folder = c.Group ? ProgramGroupFolder() : DesktopFolder;
        const QString mine = FreshDir(c.Group ? "record-links-group" : "record-links-desktop");
        // At our names: the user's own entry, and an exact copy of ours.
        const QString copied = c.Group ? "Readme.desktop" : "Lumiscope.desktop";
        const QString own = c.Group ? "Lumiscope.desktop" : "Other.desktop";
        ASSERT_TRUE(QFile::copy(folder + "/" + copied, mine + "/" + copied));
        WriteFile(mine + "/" + own, "[Desktop Entry]\nName=mine\n");
        const QStringList before = DirEntries(mine);
        ASSERT_TRUE(QDir(folder).removeRecursively());
        ASSERT_TRUE(MakeSymlink(mine, folder));
        RemoveAll();
        EXPECT_EQ(DirEntries(mine), before);
        EXPECT_TRUE(QFileInfo(folder).isSymLink());
        // What did not move is gone as usual.
        EXPECT_FALSE(QFileInfo::exists(InstallDir));
        QFile::remove(folder);
    }
}

// As nobody: a record of another user's could name the user's own files as
// the installation's, so it is not taken; the user's own record is.
TEST_F(InstallRecordTest, ARecordAnotherUserWroteIsNotTaken) {
    struct Case {
        const char* Name;
        bool RecordHandedOver;
        QStringList Left;
    } cases[] = {
        {"another user's record", false, {"HELP", "Pixorama", "Readme.txt", "Uninst", "Uninst.log"}},
        {"the user's own record", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ResetSetupFolders(Dist.Folder + "/setup");
        const QString root = FreshDir("record-owner");
        InstallDir = root + "/Lumiscope";
        ASSERT_TRUE(InstallAll()) << InstallError.toStdString();
        ::chmod(QFile::encodeName(InstallDir).constData(), 0777);
        QStringList handOver;
        for (const QString& name : DirEntries(InstallDir))
            if (name != "Uninst.log" || c.RecordHandedOver) handOver << InstallDir + "/" + name;
        const auto child = RunAsNobody(handOver, [] {
            RemoveProgramFiles();
            return DirEntries(InstallDir).join(' ').toUtf8();
        });
        ASSERT_TRUE(child.Ran);
        EXPECT_EQ(child.Output, c.Left.join(' ').toUtf8());
    }
}
