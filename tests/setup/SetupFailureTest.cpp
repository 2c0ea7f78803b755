// The wizard when an install cannot be done as asked: folders that are not
// full paths, steps that fail (a folder, the program copy, the help archive,
// a shortcut, a full disk), a distribution without its help or readme, a
// missing desktop folder, and what the last page may start.
#include "setup/SetupForm.h"

#include "WizardTest.h"
#include "platform/NativeNames.h"
#include "platform/ui/Prompt.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/mount.h>

using namespace lumi::setup;
using namespace lumi::tests;
using lumi::platform::Prompt;

namespace {

// Each test drives the wizard that TWizardTest opens over a distribution folder named
// "failure-dist"; the helpers check what a failed install must leave behind.
class SetupFailureTest : public TWizardTest {
protected:
    SetupFailureTest() : TWizardTest("failure-dist") {}
    // Through the pages up to the install page with every shortcut chosen.
    void ToInstallPage(const QString& target) { OpenAtInstallPage(target, true, true, true); }
    // No shortcut, menu file or icon of the installation anywhere.
    void ExpectNoShortcuts() {
        // Checks the group folder, the Start menu and desktop entries, the merged menu file, its
        // directory entry and the hicolor icon tree under the test home; any one of them left
        // means a step was not taken back.
        const QString home = TestHome();
        EXPECT_FALSE(QFileInfo::exists(ProgramsFolder + "/Lumiscope"));
        EXPECT_FALSE(QFileInfo::exists(StartMenuFolder + "/Lumiscope.desktop"));
        EXPECT_FALSE(QFileInfo::exists(DesktopFolder + "/Lumiscope.desktop"));
        EXPECT_FALSE(QFileInfo::exists(home + "/.config/menus/applications-merged/Lumiscope.menu"));
        EXPECT_FALSE(QFileInfo::exists(home + "/.local/share/desktop-directories/Lumiscope.directory"));
        EXPECT_FALSE(QFileInfo::exists(home + "/.local/share/icons/hicolor"));
    }
    // The wizard shows the failure and stays on the install page, with no
    // way on to the finish page and its Launch.
    void ExpectFailureShown() {
        EXPECT_EQ(Page(), spInstall);
        EXPECT_EQ(Form->InstAction->text(), "Setup failed. Nothing was installed.");
        EXPECT_EQ(Form->DoInstall->text(), "Install");
        // ASSERT stops the check when no prompt was shown, because the lines below call back() on
        // the history.
        ASSERT_FALSE(Prompt::History().empty());
        EXPECT_EQ(Prompt::History().back().Icon, QMessageBox::Critical);
        EXPECT_TRUE(Prompt::History().back().Text.startsWith("Setup failed: "))
            << Prompt::History().back().Text.toStdString();
        // Cancel stays enabled, so the user can still leave the wizard after the failure.
        EXPECT_TRUE(Form->CancelBtn4->isEnabled());
    }
};

} // namespace

// A desktop entry is UTF-8 text: a folder whose name is not could not be
// named in one, and its menu entry would start nothing. The folder page says
// so and keeps the wizard there; nothing is made.
TEST_F(SetupFailureTest, AFolderWhoseNameIsNotUtf8IsRefusedOnTheFolderPage) {
    // The root is kept as native bytes, so each case's folder can be appended as raw bytes,
    // including bytes that are not valid UTF-8.
    const QByteArray root = QFile::encodeName(FreshDir("non-utf8-target"));
    struct Case {
        const char* Name;
        QByteArray Folder; // below root, as the kernel's bytes
        bool Refused;
    };
    const Case cases[] = {
        {"Latin-1 letter in the last name", "/caf\xe9-photos", true},
        {"Latin-1 letter above it", "/caf\xe9/Lumiscope", true},
        {"a lone continuation byte", "/x\x80y", true},
        {"UTF-8 letters", "/caf\xc3\xa9-photos", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Prompt::ClearHistory();
        // Each case reopens the wizard and walks past the start and licence pages, so it begins on
        // the folder page with an empty prompt history.
        Open();
        Click(spStart, "Next >");
        Click(spLicence, "&Next >");
        const QString before = InstallDir;
        const QString folder = lumi::platform::PathFromNative(root + c.Folder);
        Form->DirName->setText(folder);
        // A refused folder brings up one modal warning; its OK is scripted before the click so
        // that the click can return.
        if (c.Refused) Prompt::ScriptAnswer(QMessageBox::Ok);
        Click(spDirectory, "Next >");
        if (!c.Refused) {
            EXPECT_EQ(Page(), spGroups);
            EXPECT_EQ(InstallDir, folder);
            EXPECT_TRUE(Prompt::History().empty());
            // An accepted UTF-8 name moves on to the groups page with no prompt; the checks after
            // this point apply only to refused folders.
            continue;
        }
        EXPECT_EQ(Page(), spDirectory);
        EXPECT_EQ(InstallDir, before);
        ASSERT_EQ(Prompt::History().size(), 1u);
        const QString text = Prompt::History()[0].Text;
        EXPECT_TRUE(text.contains("not UTF-8")) << text.toStdString();
        // The message names the folder in the form ShownName gives, not as the raw bytes.
        EXPECT_TRUE(text.contains(lumi::platform::ShownName(folder))) << text.toStdString();
        EXPECT_EQ(Prompt::History()[0].Icon, QMessageBox::Warning);
        // The step itself refuses it too, so nothing is made there.
        InstallDir = folder;
        // Setting InstallDir directly skips the folder page, so this checks that CreateInstallDirs
        // refuses the name by itself and leaves root with no entries.
        EXPECT_FALSE(CreateInstallDirs());
        EXPECT_TRUE(InstallError.contains("not UTF-8"));
        EXPECT_EQ(DirEntries(QFile::decodeName(root)), QStringList{});
    }
}

// An empty name, a blank one, a bare name, a relative path and a tilde path must each bring up
// exactly one prompt that mentions "full path", and must keep both the page and InstallDir
// unchanged.
TEST_F(SetupFailureTest, OnlyAFullPathIsTakenAsTheInstallFolder) {
    for (const QString& typed : {QString(), QString("   "), QString("Lumiscope"),
                                 QString("./programs/Lumiscope"), QString("~/Lumiscope")}) {
        SCOPED_TRACE(typed.toStdString());
        Prompt::ClearHistory();
        Open();
        Click(spStart, "Next >");
        Click(spLicence, "&Next >");
        const QString before = InstallDir;
        Form->DirName->setText(typed);
        Prompt::ScriptAnswer(QMessageBox::Ok);
        Click(spDirectory, "Next >");
        EXPECT_EQ(Page(), spDirectory);
        EXPECT_EQ(InstallDir, before);
        ASSERT_EQ(Prompt::History().size(), 1u);
        EXPECT_TRUE(Prompt::History()[0].Text.contains("full path"))
            << Prompt::History()[0].Text.toStdString();
    }
}

// Three levels between the fresh root and the target do not exist yet; all of them must be made,
// the install must finish with its five entries and a desktop link, and Next must reach the finish
// page.
TEST_F(SetupFailureTest, EveryMissingLevelOfTheFolderIsMade) {
    const QString root = FreshDir("deep-wizard");
    const QString target = root + "/one/two/three/Lumiscope";
    ToInstallPage(target);
    QTest::mouseClick(Form->DoInstall, Qt::LeftButton);
    EXPECT_EQ(Form->InstAction->text(), "Click Next to continue.");
    EXPECT_EQ(DirEntries(target), (QStringList{"HELP", "Pixorama", "Readme.txt", "Uninst", "Uninst.log"}));
    EXPECT_TRUE(QFileInfo::exists(DesktopFolder + "/Lumiscope.desktop"));
    Click(spInstall, "Next >");
    EXPECT_EQ(Page(), spFinish);
}

// Every target lies below one root whose only entry is "file"; after each failure the root must
// still hold only that entry, so every folder level the install made was removed as well.
TEST_F(SetupFailureTest, AFailedStepTakesBackTheWholeInstall) {
    const QString root = FreshDir("failing");
    WriteFile(root + "/file", "x");
    struct Case {
        const char* Name;
        QString Target;
        std::function<void()> Break;
    } cases[] = {
        {"a level of the folder is a file", root + "/file/Lumiscope", [] {}},
        {"the program is not beside setup", root + "/a/Lumiscope",
         [this] { QFile::remove(Dist.Folder + "/Pixorama"); }},
        {"the help archive is cut off", root + "/b/Lumiscope",
         [this] {
             // Dropping the last five bytes truncates the archive, so extracting it fails after
             // the earlier steps have already written their files.
             const QByteArray dat = ReadFile(Dist.Folder + "/Help.dat");
             WriteFile(Dist.Folder + "/Help.dat", dat.left(dat.size() - 5));
         }},
        {"a shortcut cannot be written", root + "/c/Lumiscope",
         [] {
             // The group folder's place is taken by a file.
             WriteFile(ProgramsFolder + "/Lumiscope", "not a folder");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets a fresh distribution, so the damage one case did to Pixorama or Help.dat
        // does not carry into the next.
        Dist = TDistribution("failure-dist");
        ResetSetupFolders(Dist.Folder + "/setup");
        Prompt::ClearHistory();
        ToInstallPage(c.Target);
        c.Break();
        Prompt::ScriptAnswer(QMessageBox::Ok);
        QTest::mouseClick(Form->DoInstall, Qt::LeftButton);
        ExpectFailureShown();
        EXPECT_EQ(DirEntries(root), QStringList{"file"});
        // The shortcut case put a file at the group folder's name; it is removed here so that
        // ExpectNoShortcuts checks only what the install itself made.
        QFile::remove(ProgramsFolder + "/Lumiscope");
        ExpectNoShortcuts();
    }
    // No case reached the finish page, so nothing was ever asked to launch.
    EXPECT_TRUE(Launches.Requests.empty());
}

TEST_F(SetupFailureTest, AFullDiskInstallsNothing) {
    // A 4 MiB tmpfs gives a disk that fills when the test wants it to; mounting one needs root, so
    // without root the test is skipped.
    const TSmallTmpfs disk("small-disk", "4m");
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.Error()
                     << "); the full-disk case needs root";
    const QString mountPoint = disk.Path();
    struct Case {
        const char* Name;
        int ProgramSize;
        int HelpPageSize;
    } cases[] = {
        {"the program does not fit", 6 << 20, 100},
        {"the help does not fit", 2 << 20, 3 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Dist = TDistribution("full-dist");
        MakeExecutable(Dist.Folder + "/Pixorama", QByteArray(c.ProgramSize, 'p'));
        // The help archive is rebuilt from a fresh source folder that holds the case's page size
        // and the distribution's two pictures.
        const QString src = FreshDir("full-help");
        WriteFile(src + "/help.htm", QByteArray(c.HelpPageSize, 'h'));
        WriteFile(src + "/icon.gif", Dist.Icon);
        WriteFile(src + "/arrow.gif", Dist.Arrow);
        lumi::platform::WriteHelpArchive(src, Dist.Folder + "/Help.dat");
        ResetSetupFolders(Dist.Folder + "/setup");
        Prompt::ClearHistory();
        ToInstallPage(mountPoint + "/Lumiscope");
        Prompt::ScriptAnswer(QMessageBox::Ok);
        QTest::mouseClick(Form->DoInstall, Qt::LeftButton);
        ExpectFailureShown();
        // The mount point must end up empty, so even the Lumiscope folder was taken back.
        EXPECT_EQ(DirEntries(mountPoint), QStringList());
        ExpectNoShortcuts();
    }
}

// A missing help archive or readme does not fail the install: the group leaves out the shortcut to
// what was not installed, and a single prompt names each part that was skipped.
TEST_F(SetupFailureTest, NoShortcutToAFileThatWasNotInstalled) {
    struct Case {
        const char* Name;
        bool Help, Readme;
        QStringList Group;
        QStringList Told;
    } cases[] = {
        {"without Help.dat",
         false,
         true,
         {"Lumiscope.desktop", "Readme.desktop", "Uninstall Pixorama.desktop"},
         {"The help was not installed"}},
        {"without the readme",
         true,
         false,
         {"Lumiscope Help.desktop", "Lumiscope.desktop", "Uninstall Pixorama.desktop"},
         {"The readme was not installed"}},
        {"without either",
         false,
         false,
         {"Lumiscope.desktop", "Uninstall Pixorama.desktop"},
         {"The help was not installed", "The readme was not installed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Dist = TDistribution("partial-dist");
        if (!c.Help) QFile::remove(Dist.Folder + "/Help.dat");
        if (!c.Readme) QFile::remove(Dist.Folder + "/Readme.txt");
        ResetSetupFolders(Dist.Folder + "/setup");
        Prompt::ClearHistory();
        const QString target = FreshDir("partial") + "/Lumiscope";
        ToInstallPage(target);
        Form->MkMenuItem->setChecked(false);
        Prompt::ScriptAnswer(QMessageBox::Ok);
        QTest::mouseClick(Form->DoInstall, Qt::LeftButton);
        EXPECT_EQ(Form->InstAction->text(), "Click Next to continue.");
        // The group's entries are compared in sorted order; with neither file present, only the
        // program entry and the uninstall entry remain.
        EXPECT_EQ(DirEntries(ProgramsFolder + "/Lumiscope"), c.Group);
        // When both are missing, both are reported in the same single prompt.
        ASSERT_EQ(Prompt::History().size(), 1u);
        for (const QString& told : c.Told)
            EXPECT_TRUE(Prompt::History()[0].Text.contains(told)) << Prompt::History()[0].Text.toStdString();
        Click(spInstall, "Next >");
        EXPECT_EQ(Page(), spFinish);
    }
}

TEST_F(SetupFailureTest, AMissingDesktopFolderIsMadeForTheLink) {
    // With the desktop folder gone, the install must still make the link, and make it executable.
    ASSERT_TRUE(QDir(DesktopFolder).removeRecursively());
    const QString target = FreshDir("no-desktop") + "/Lumiscope";
    ToInstallPage(target);
    QTest::mouseClick(Form->DoInstall, Qt::LeftButton);
    EXPECT_TRUE(QFileInfo(DesktopFolder + "/Lumiscope.desktop").isExecutable());
    // mkpath puts back the folder this test removed; it does nothing if the install already made
    // it.
    QDir().mkpath(DesktopFolder);
}

// TFolderOpenerPath decides whether xdg-open can be found. With it, the install makes exactly one
// launch request to open the group folder; without it, none is made. Neither case shows a prompt.
TEST_F(SetupFailureTest, TheGroupFolderIsOpenedOnlyWhereSomethingCanOpenIt) {
    for (const bool opener : {false, true}) {
        SCOPED_TRACE(opener ? "xdg-open present" : "no xdg-open");
        ResetSetupFolders(Dist.Folder + "/setup");
        Launches.Requests.clear();
        TFolderOpenerPath path(opener);
        ToInstallPage(FreshDir("opener") + "/Lumiscope");
        QTest::mouseClick(Form->DoInstall, Qt::LeftButton);
        EXPECT_EQ(Form->InstAction->text(), "Click Next to continue.");
        EXPECT_EQ(Launches.Requests.size(), opener ? 1u : 0u);
        EXPECT_TRUE(Prompt::History().empty());
    }
}

// Finish with Launch checked and an empty or relative InstallDir closes the wizard without any
// launch request.
TEST_F(SetupFailureTest, LaunchStartsOnlyTheInstalledProgramsFullPath) {
    for (const QString& dir : {QString(), QString("relative/Lumiscope")}) {
        SCOPED_TRACE(dir.toStdString());
        Open();
        // Jumping straight to the finish page means no install ran before Finish is clicked.
        Form->Pages->setCurrentIndex(spFinish);
        InstallDir = dir;
        Form->Launch->setChecked(true);
        Click(spFinish, "Finish");
        EXPECT_FALSE(Form->isVisible());
    }
    EXPECT_TRUE(Launches.Requests.empty());
}
