// Installing into a temporary folder step by step and removing it again: the
// copied files, the help folder, the shortcuts and their command lines, the
// settings key, and what removal must leave alone.
#include "setup/InstProcs.h"

#include "SetupTestSupport.h"
#include "platform/HelpArchive.h"
#include "platform/Registry.h"
#include "setup/HelpFiles.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace lumi::setup;
using namespace lumi::tests;
using lumi::platform::TRegistry;

namespace {

QStringList Listing(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

QString ExecLine(const QString& desktopFile) {
    for (const QByteArray& line : ReadFile(desktopFile).split('\n'))
        if (line.startsWith("Exec=")) return QString::fromUtf8(line.mid(5));
    return {};
}

void InstallAll() {
    CreateInstallDirs();
    CopyUninstaller();
    CopyProgram();
    ExtractHelpFiles();
    CopyReadme();
    CreateProgramGroup();
    CreateStartMenuLink();
    CreateDesktopLink();
}

void WriteSettings() {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Pixorama", true));
    reg.WriteInteger("Thumb.Size", 2);
    reg.CloseKey();
    ASSERT_TRUE(reg.OpenKey("\\Software\\Pixorama\\Favorites", true));
    reg.WriteString("0", "/home/u/Pictures");
    reg.CloseKey();
    ASSERT_TRUE(reg.OpenKey("\\Software\\Other", true));
    reg.WriteInteger("Keep", 1);
    reg.CloseKey();
}

class InstProcsTest : public ::testing::Test {
protected:
    void SetUp() override { ResetSetupFolders(Dist.Folder + "/setup"); }
    void TearDown() override { ClearFolders(); }
    TDistribution Dist{"dist"};
};

} // namespace

TEST_F(InstProcsTest, FoldersComeFromTheDesktopsLocations) {
    const QString home = TestHome();
    EXPECT_EQ(ProgramsFolder, home + "/.local/share/applications");
    EXPECT_EQ(StartMenuFolder, ProgramsFolder);
    EXPECT_EQ(DesktopFolder, home + "/Desktop");
    EXPECT_EQ(ProgramFilesFolder, home + "/.local/share");
    EXPECT_TRUE(TempFolder.endsWith('/'));
    ClearFolders();
    for (const QString* s :
         {&ProgramsFolder, &ProgramFilesFolder, &TempFolder, &DesktopFolder, &StartMenuFolder, &InstallDir})
        EXPECT_TRUE(s->isEmpty());
}

TEST_F(InstProcsTest, InstallThenRemoveLeavesNothingBehind) {
    InstallDir = FreshDir("programs") + "/Lumiscope";
    InstallAll();

    EXPECT_EQ(Listing(InstallDir), (QStringList{"HELP", "Pixorama", "Readme.txt", "Uninst"}));
    EXPECT_EQ(ReadFile(InstallDir + "/Uninst"), Dist.Setup);
    EXPECT_EQ(ReadFile(InstallDir + "/Pixorama"), Dist.Program);
    EXPECT_EQ(ReadFile(InstallDir + "/Readme.txt"), Dist.Readme);
    EXPECT_TRUE(QFileInfo(InstallDir + "/Pixorama").isExecutable());
    EXPECT_TRUE(QFileInfo(InstallDir + "/Uninst").isExecutable());
    EXPECT_EQ(Listing(InstallDir + "/HELP"), (QStringList{"arrow.gif", "help.htm", "icon.gif"}));
    EXPECT_EQ(ReadFile(InstallDir + "/HELP/help.htm"), Dist.Page);
    EXPECT_EQ(QFileInfo(InstallDir + "/HELP/icon.gif").lastModified().toSecsSinceEpoch(),
              lumi::platform::HelpFileTime());

    const QString group = ProgramsFolder + "/Lumiscope";
    EXPECT_EQ(Listing(group), (QStringList{"Lumiscope Help.desktop", "Lumiscope.desktop", "Readme.desktop",
                                           "Uninstall Pixorama.desktop"}));
    struct Link {
        QString File;
        QString Exec;
        QString Description;
        bool Executable;
    } links[] = {
        {group + "/Lumiscope.desktop", "\"" + InstallDir + "/Pixorama\"", "Lumiscope", false},
        {group + "/Readme.desktop", "\"xdg-open\" \"" + InstallDir + "/Readme.txt\"", "Lumiscope Readme",
         false},
        {group + "/Uninstall Pixorama.desktop", "\"" + InstallDir + "/Uninst\"", "Uninstall Pixorama", false},
        {group + "/Lumiscope Help.desktop", "\"xdg-open\" \"" + InstallDir + "/HELP/help.htm\"", "HTML-Help",
         false},
        {StartMenuFolder + "/Lumiscope.desktop", "\"" + InstallDir + "/Pixorama\"", "Lumiscope", false},
        {DesktopFolder + "/Lumiscope.desktop", "\"" + InstallDir + "/Pixorama\"", "Lumiscope", true},
    };
    for (const Link& l : links) {
        SCOPED_TRACE(l.File.toStdString());
        EXPECT_EQ(ExecLine(l.File), l.Exec);
        EXPECT_TRUE(ReadFile(l.File).contains("\nComment=" + l.Description.toUtf8() + "\n"));
        EXPECT_EQ(QFileInfo(l.File).isExecutable(), l.Executable);
    }

    WriteSettings();
    RemoveRegistryEntries();
    RemoveShortcuts();
    RemoveProgramFiles();

    EXPECT_FALSE(QFileInfo::exists(InstallDir));
    EXPECT_FALSE(QFileInfo::exists(group));
    EXPECT_FALSE(QFileInfo::exists(StartMenuFolder + "/Lumiscope.desktop"));
    EXPECT_FALSE(QFileInfo::exists(DesktopFolder + "/Lumiscope.desktop"));
    TRegistry reg;
    EXPECT_FALSE(reg.KeyExists("\\Software\\Pixorama"));
    EXPECT_FALSE(reg.KeyExists("\\Software\\Pixorama\\Favorites"));
    EXPECT_TRUE(reg.KeyExists("\\Software\\Other"));
    // The distribution is untouched.
    EXPECT_EQ(Listing(Dist.Folder), (QStringList{"Help.dat", "Pixorama", "Readme.txt", "setup"}));
}

TEST_F(InstProcsTest, ShortcutsQuoteAnInstallFolderFullOfReservedCharacters) {
    const QString root = FreshDir("odd");
    InstallDir = root + "/Lumi \"scope\" $x `y` 5% a\\b";
    CreateInstallDirs();
    CopyProgram();
    CreateDesktopLink();
    EXPECT_EQ(ExecLine(DesktopFolder + "/Lumiscope.desktop"),
              "\"" + root + "/Lumi \\\\\"scope\\\\\" \\\\$x \\\\`y\\\\` 5%% a\\\\\\\\b/Pixorama\"");
}

TEST_F(InstProcsTest, RemovalLeavesFilesTheUserAddedAndTheirFolders) {
    InstallDir = FreshDir("user-files") + "/Lumiscope";
    InstallAll();
    WriteFile(InstallDir + "/notes.txt", "mine");
    WriteFile(InstallDir + "/HELP/extra.htm", "mine too");
    WriteFile(ProgramsFolder + "/Lumiscope/Other.desktop", "[Desktop Entry]\n");
    RemoveShortcuts();
    RemoveProgramFiles();
    EXPECT_EQ(Listing(InstallDir), (QStringList{"HELP", "notes.txt"}));
    EXPECT_EQ(Listing(InstallDir + "/HELP"), QStringList{"extra.htm"});
    EXPECT_EQ(Listing(ProgramsFolder + "/Lumiscope"), QStringList{"Other.desktop"});
}

TEST_F(InstProcsTest, RemovalWithoutAnInstallFolderDeletesNothing) {
    // Files of the installation's names in the working folder and at a root
    // that an empty or relative folder would point to.
    const QString cwd = FreshDir("cwd");
    WriteFile(cwd + "/Pixorama", "x");
    WriteFile(cwd + "/HELP/help.htm", "x");
    const QString old = QDir::currentPath();
    QDir::setCurrent(cwd);
    for (const QString& dir : {QString(), QStringLiteral("."), QStringLiteral("HELP/..")}) {
        InstallDir = dir;
        RemoveProgramFiles();
    }
    QDir::setCurrent(old);
    EXPECT_EQ(Listing(cwd), (QStringList{"HELP", "Pixorama"}));
    EXPECT_TRUE(QFileInfo::exists(cwd + "/HELP/help.htm"));
    // Removing shortcuts that were never made is harmless.
    RemoveShortcuts();
    RemoveRegistryEntries();
}

TEST_F(InstProcsTest, InstallingIntoSetupsOwnFolderKeepsEveryFile) {
    InstallDir = Dist.Folder;
    CreateInstallDirs();
    CopyUninstaller();
    CopyProgram();
    ExtractHelpFiles();
    CopyReadme();
    EXPECT_EQ(ReadFile(Dist.Folder + "/Pixorama"), Dist.Program);
    EXPECT_EQ(ReadFile(Dist.Folder + "/Readme.txt"), Dist.Readme);
    EXPECT_EQ(ReadFile(Dist.Folder + "/Uninst"), Dist.Setup);
    EXPECT_EQ(Listing(Dist.Folder),
              (QStringList{"HELP", "Help.dat", "Pixorama", "Readme.txt", "Uninst", "setup"}));
}

TEST_F(InstProcsTest, CopyOverKeepsTheOldTargetWhenItCannotCopy) {
    const QString root = FreshDir("copy-over");
    WriteFile(root + "/target", "old");
    struct Case {
        const char* Name;
        QString Source;
    } cases[] = {
        {"missing source", root + "/missing"},
        {"source is a folder", root},
        {"source is the target", root + "/target"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_FALSE(CopyFileOver(c.Source, root + "/target"));
        EXPECT_EQ(ReadFile(root + "/target"), "old");
    }
    EXPECT_FALSE(CopyFileOver(root + "/target", root + "/no-such-folder/target"));
    EXPECT_EQ(Listing(root), QStringList{"target"});
    // A link at the target is replaced, not written through.
    WriteFile(root + "/elsewhere", "keep");
    ASSERT_TRUE(QFile::link(root + "/elsewhere", root + "/link"));
    EXPECT_TRUE(CopyFileOver(root + "/target", root + "/link"));
    EXPECT_EQ(ReadFile(root + "/elsewhere"), "keep");
    EXPECT_EQ(ReadFile(root + "/link"), "old");
    EXPECT_FALSE(QFileInfo(root + "/link").isSymLink());
}

TEST_F(InstProcsTest, MissingSourcesLeaveTheirFilesOut) {
    TDistribution bare("dist-bare", false);
    QFile::remove(bare.Folder + "/Help.dat");
    SetupPath = bare.Folder + "/setup";
    InstallDir = FreshDir("bare") + "/Lumiscope";
    InstallAll();
    EXPECT_EQ(Listing(InstallDir), (QStringList{"HELP", "Readme.txt", "Uninst"}));
    EXPECT_TRUE(Listing(InstallDir + "/HELP").isEmpty());
}

TEST_F(InstProcsTest, CompileHelpDatPacksTheHelpFolder) {
    InstallDir = FreshDir("compile");
    WriteFile(InstallDir + "/help.htm", Dist.Page);
    WriteFile(InstallDir + "/icon.gif", Dist.Icon);
    WriteFile(InstallDir + "/arrow.gif", Dist.Arrow);
    CompileHelpDat();
    EXPECT_EQ(ReadFile(InstallDir + "/Help.dat"), ReadFile(Dist.Folder + "/Help.dat"));
    QFile::remove(InstallDir + "/arrow.gif");
    EXPECT_THROW(CompileHelpDat(), lumi::platform::EInOutError);
}
