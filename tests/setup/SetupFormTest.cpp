// The wizard as a real window driven by clicks and keys: the first page and
// caption of each start mode, an install through every page, the folder
// chooser, the removal with its question, and the help archive packer.
#include "setup/SetupForm.h"

#include "WizardTest.h"
#include "controls/DirTree.h"
#include "controls/FakeMounts.h"
#include "controls/FileUtils.h"
#include "controls/QtPrinters.h"
#include "platform/Registry.h"
#include "platform/ui/Prompt.h"
#include "setup/HelpFiles.h"
#include "setup/SelFldr.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumi::setup;
using namespace lumi::tests;
using lumi::platform::Prompt;

namespace {

// Each test gets a distribution folder named wizard-dist holding setup, the program, the readme
// and the help archive; the fixture's SetUp points setup's folders into the test home and
// SetupPath at that folder's setup, and TearDown closes the form.
class SetupFormTest : public TWizardTest {
protected:
    SetupFormTest() : TWizardTest("wizard-dist") {}
};

} // namespace

// Each case gives a start name, first parameters and the folder setup runs from, and checks the
// caption, the first page, the missing-program warning and the folder taken for removal. For
// example, "PAUNINST" with "/opt/Lumiscope/Uninst" opens on spDeinst1 with InstallDir
// "/opt/Lumiscope", the folder of its parameter.
TEST_F(SetupFormTest, StartModeChoosesCaptionAndFirstPage) {
    // A distribution without the Pixorama file, used only by the case whose warning must show.
    TDistribution bare("wizard-bare", false);
    struct Case {
        const char* Name;
        QString SetupPath;
        QStringList Params;
        QString Caption;
        int Page;
        bool Warning;
        QString InstallDir;
    } cases[] = {
        {"setup", Dist.Folder + "/setup", {}, "Lumiscope Setup", spStart, false, ""},
        {"SETUP.EXE", bare.Folder + "/setup", {}, "Lumiscope Setup", spStart, true, ""},
        {"setup.exe", Dist.Folder + "/setup", {"/c"}, "Form1", spCompile, false, ""},
        {"install.exe", Dist.Folder + "/setup", {}, "Lumiscope - Uninstaller", spDeinst1, false, ""},
        {"PAUNINST",
         Dist.Folder + "/setup",
         {"/opt/Lumiscope/Uninst"},
         "Lumiscope - Uninstaller",
         spDeinst1,
         false,
         "/opt/Lumiscope"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // SetupPath decides which folder setup looks in for the program, and InstallDir is cleared
        // because only the removal case with a parameter is expected to fill it.
        SetupPath = c.SetupPath;
        InstallDir.clear();
        TForm1& f = Open(c.Name, c.Params);
        EXPECT_EQ(f.windowTitle(), c.Caption);
        EXPECT_EQ(Page(), c.Page);
        // The warning is expected only on the start page and only for the bare distribution; the
        // other modes open on other pages, so their expectation is false.
        EXPECT_EQ(f.Warning->isVisibleTo(&f), c.Warning && c.Page == spStart);
        EXPECT_EQ(InstallDir, c.InstallDir);
        // Every mode opens at the same fixed size with no close button in the title bar.
        EXPECT_EQ(f.size(), QSize(396, 191));
        EXPECT_FALSE(f.windowFlags() & Qt::WindowCloseButtonHint);
    }
    // This checks the form still open after the loop, the PAUNINST case, so the warning's text is
    // set there even though it is not shown.
    EXPECT_TRUE(Form->Warning->text().startsWith("Warning: The file \"Pixorama\" was not found."));
}

TEST_F(SetupFormTest, InstallThroughEveryPage) {
    TFolderOpenerPath opener(true);
    TForm1& f = Open("setup");
    EXPECT_EQ(f.DefaultButton(spStart), f.Button(spStart, "Next >"));
    QTest::keyClick(&f, Qt::Key_Return); // the default button
    ASSERT_EQ(Page(), spLicence);
    EXPECT_TRUE(f.Memo1->isReadOnly());
    EXPECT_FALSE(f.Memo1->toPlainText().isEmpty());
    // The licence page's button caption has a mnemonic ampersand and the others do not, and Click
    // looks buttons up by their exact caption.
    Click(spLicence, "&Next >");
    ASSERT_EQ(Page(), spDirectory);
    EXPECT_EQ(f.DirName->text(), ProgramFilesFolder + "/Lumiscope");

    // Back to the licence and forward again brings the default folder back.
    f.DirName->setText("/elsewhere");
    // The "/elsewhere" typed above is dropped when the directory page is reached again.
    Click(spDirectory, "< Back");
    Click(spLicence, "&Next >");
    EXPECT_EQ(f.DirName->text(), ProgramFilesFolder + "/Lumiscope");

    // FreshDir gives an empty folder, so the Lumiscope folder under it does not exist yet and the
    // install has to create it.
    const QString target = FreshDir("wizard-target") + "/Lumiscope";
    f.DirName->setText(target);
    f.DirName->setFocus();
    QTest::keyClick(f.DirName, Qt::Key_Return); // reaches the page's default button
    // InstallDir takes the typed folder when the directory page is left.
    EXPECT_EQ(InstallDir, target);
    ASSERT_EQ(Page(), spGroups);
    // The default choices are a program group and a desktop link with no start menu item, and the
    // shortcut checks after the install follow these.
    EXPECT_TRUE(f.MkGroup->isChecked());
    EXPECT_FALSE(f.MkMenuItem->isChecked());
    EXPECT_TRUE(f.MkLink->isChecked());
    Click(spGroups, "Next >");

    ASSERT_EQ(Page(), spInstall);
    EXPECT_EQ(f.InstAction->text(), "Click Install to start the installation.");
    EXPECT_FALSE(f.ProgressBar->isVisible());
    // One click runs the whole install before returning. Afterwards the same button reads "Next
    // >", and Back and Cancel are disabled.
    QTest::mouseClick(f.DoInstall, Qt::LeftButton);
    EXPECT_EQ(f.InstAction->text(), "Click Next to continue.");
    EXPECT_TRUE(f.ProgressBar->isVisible());
    EXPECT_EQ(f.ProgressBar->value(), 100);
    EXPECT_EQ(f.DoInstall->text(), "Next >");
    EXPECT_TRUE(f.DoInstall->isEnabled());
    EXPECT_FALSE(f.BackBtn4->isEnabled());
    EXPECT_FALSE(f.CancelBtn4->isEnabled());
    // The list is sorted by name and must match exactly: the program, the readme, the HELP folder
    // unpacked from the help archive, and the uninstaller with its log.
    EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{"HELP", "Pixorama", "Readme.txt", "Uninst", "Uninst.log"}));
    EXPECT_TRUE(QFileInfo::exists(target + "/HELP/help.htm"));
    // The shortcuts follow the check boxes: an entry in the group's folder, none in the start
    // menu, and one on the desktop.
    EXPECT_TRUE(QFileInfo::exists(ProgramsFolder + "/Lumiscope/Lumiscope.desktop"));
    EXPECT_FALSE(QFileInfo::exists(StartMenuFolder + "/Lumiscope.desktop"));
    EXPECT_TRUE(QFileInfo::exists(DesktopFolder + "/Lumiscope.desktop"));
    // The new group's folder is opened for the user.
    ASSERT_EQ(Launches.Requests.size(), 1u);
    EXPECT_EQ(Launches.Requests[0].Kind, lumi::platform::lkOpenDocument);
    EXPECT_EQ(Launches.Requests[0].Path, ProgramsFolder + "/Lumiscope");

    // The second click on the same button, now captioned "Next >", moves on to the finish page.
    QTest::mouseClick(f.DoInstall, Qt::LeftButton);
    ASSERT_EQ(Page(), spFinish);
    // Launch starts unchecked. Checking it makes Finish start the installed program with no
    // arguments, as the second recorded request.
    EXPECT_FALSE(f.Launch->isChecked());
    f.Launch->setChecked(true);
    Click(spFinish, "Finish");
    EXPECT_FALSE(f.isVisible());
    ASSERT_EQ(Launches.Requests.size(), 2u);
    EXPECT_EQ(Launches.Requests[1].Kind, lumi::platform::lkStartProgram);
    EXPECT_EQ(Launches.Requests[1].Path, target + "/Pixorama");
    EXPECT_TRUE(Launches.Requests[1].Args.isEmpty());
}

// Without a group, ProgramsFolder gets no Lumiscope folder and no folder-open request is made, but
// the start menu item and desktop link are still created.
TEST_F(SetupFormTest, WithoutAGroupOnlyTheChosenShortcutsAreMade) {
    TForm1& f = Open("setup");
    Click(spStart, "Next >");
    Click(spLicence, "&Next >");
    const QString target = FreshDir("wizard-nogroup") + "/Lumiscope";
    f.DirName->setText(target);
    Click(spDirectory, "Next >");
    f.MkGroup->setChecked(false);
    f.MkMenuItem->setChecked(true);
    f.MkLink->setChecked(true);
    Click(spGroups, "Next >");
    QTest::mouseClick(f.DoInstall, Qt::LeftButton);
    EXPECT_TRUE(QFileInfo::exists(StartMenuFolder + "/Lumiscope.desktop"));
    EXPECT_TRUE(QFileInfo::exists(DesktopFolder + "/Lumiscope.desktop"));
    EXPECT_FALSE(QFileInfo::exists(ProgramsFolder + "/Lumiscope"));
    EXPECT_TRUE(Launches.Requests.empty());
    Click(spInstall, "Next >");
    Click(spFinish, "Finish");
    EXPECT_TRUE(Launches.Requests.empty()) << "nothing is launched unless asked";
}

// Pages from spInstall onward are not covered. The shared prompt history stays empty across all
// cases, so no confirmation is asked on any of them.
TEST_F(SetupFormTest, CancelAndEscapeCloseWithoutAQuestion) {
    struct Case {
        int Page;
        bool ByEscape;
    } cases[] = {
        {spStart, false}, {spStart, true}, {spLicence, false}, {spDirectory, true}, {spGroups, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Page);
        TForm1& f = Open("setup");
        // The page is chosen by index rather than by clicking through, because only the closing is
        // under test.
        f.Pages->setCurrentIndex(c.Page);
        if (c.ByEscape)
            QTest::keyClick(&f, Qt::Key_Escape);
        else
            Click(c.Page, "Cancel");
        EXPECT_FALSE(f.isVisible());
    }
    EXPECT_TRUE(Prompt::History().empty());
}

TEST_F(SetupFormTest, FolderChooserStartsAtTheTypedFolderAndHandsBackItsChoice) {
    const QString root = FreshDir("chooser");
    QDir().mkpath(root + "/apps/old");
    TFakeComputer fake({Mount(root)});
    TForm1& f = Open("setup");
    f.Pages->setCurrentIndex(spDirectory);
    // SelFolder gives the same dialog that the scripted handler below receives when "..." is
    // clicked.
    TSelFolder* sel = f.SelFolder();
    EXPECT_EQ(sel->windowTitle(), "Choose Directory");
    EXPECT_EQ(sel->size(), QSize(293, 376));

    // Typed is DirName before "..." is clicked; TreeStart and NameStart are the chooser's starting
    // tree folder and name; Choose acts inside the dialog; Result ends it; Expected is DirName
    // afterwards. In the first case "Lumi?scope" is typed, the "?" is dropped, and
    // root/apps/Lumiscope comes back.
    struct Case {
        const char* Name;
        QString Typed;
        QString TreeStart, NameStart;
        std::function<void()> Choose;
        int Result;
        QString Expected;
    } cases[] = {
        {"existing folder, new subfolder typed", root + "/apps", root + "/apps", "",
         [&] { QTest::keyClicks(sel->NameEdit, "Lumi?scope"); }, QDialog::Accepted, root + "/apps/Lumiscope"},
        {"missing folder splits into tree and name", root + "/apps/Lumiscope", root + "/apps", "Lumiscope",
         [] {}, QDialog::Accepted, root + "/apps/Lumiscope"},
        {"name cleared: the tree's folder", root + "/apps/New", root + "/apps", "New",
         [&] {
             // With the name empty, the result is the tree's folder itself, here root/apps/old,
             // and no subfolder is added.
             sel->NameEdit->clear();
             sel->DirTree->SetDirectory(root + "/apps/old");
         },
         QDialog::Accepted, root + "/apps/old"},
        {"cancel keeps the text", root + "/apps/x", root + "/apps", "x", [] {}, QDialog::Rejected,
         root + "/apps/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        f.DirName->setText(c.Typed);
        // The handler's return value is taken as the dialog's result, so Rejected leaves DirName
        // as typed.
        Prompt::ScriptDialog([&](QDialog* d) {
            EXPECT_EQ(d, sel);
            EXPECT_EQ(sel->DirTree->GetDirectory(), c.TreeStart);
            EXPECT_EQ(sel->NameEdit->text(), c.NameStart);
            c.Choose();
            // The chooser's own DirName label and its tooltip must both show the tree folder
            // joined with the name after Choose has acted.
            const QString shown =
                lumi::controls::ConcatPath(sel->DirTree->GetDirectory(), sel->NameEdit->text());
            EXPECT_EQ(sel->DirName->text(), shown);
            EXPECT_EQ(sel->DirName->toolTip(), shown);
            return c.Result;
        });
        QTest::mouseClick(f.Button(spDirectory, "..."), Qt::LeftButton);
        EXPECT_EQ(f.DirName->text(), c.Expected);
    }
}

TEST_F(SetupFormTest, NewFolderEditDropsCharactersAFolderNameCannotHold) {
    TSelFolder sel;
    sel.show();
    QTest::keyClicks(sel.NameEdit, "a*b?c\\d/e:f\"g<h>i|j");
    EXPECT_EQ(sel.NameEdit->text(), "abcdefghij");
}

// The install steps run directly in order to build an installed copy with a group and a desktop
// link. The registry value gives the removal an entry to delete.
TEST_F(SetupFormTest, RemovalAsksThenRemovesEverythingAndDeletesItsCopy) {
    InstallDir = FreshDir("wizard-remove") + "/Lumiscope";
    const QString installed = InstallDir;
    BeginInstall();
    CreateInstallDirs();
    CopyUninstaller();
    CopyProgram();
    ExtractHelpFiles();
    CopyReadme();
    CreateProgramGroup();
    CreateDesktopLink();
    // InstallError holds the reason when the install record cannot be written.
    ASSERT_TRUE(WriteInstallRecord()) << InstallError.toStdString();
    {
        lumi::platform::TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\Software\\Pixorama", true));
        reg.WriteInteger("ViewMode", 1);
    }

    // No: the window closes and nothing is touched.
    InstallDir.clear();
    Open("PAUNINST", {installed + "/Uninst"});
    Prompt::ScriptAnswer(QMessageBox::No);
    Click(spDeinst1, "Next >");
    EXPECT_FALSE(Form->isVisible());
    EXPECT_TRUE(QFileInfo::exists(installed + "/Pixorama"));

    // Yes: every step runs and is marked.
    SetupPath = TempFolder + "lumiscope-uninst-test/PAUNINST";
    TForm1& f = Open("PAUNINST", {installed + "/Uninst"});
    Prompt::ScriptAnswer(QMessageBox::Yes);
    Click(spDeinst1, "Next >");
    // The history still holds the first form's question, so this run's question is at index 1.
    ASSERT_EQ(Prompt::History().size(), 2u);
    EXPECT_EQ(Prompt::History()[1].Text, "Remove the Lumiscope ?");
    EXPECT_EQ(Prompt::History()[1].Caption, "Warning");
    EXPECT_EQ(Prompt::History()[1].Buttons, QMessageBox::Yes | QMessageBox::No);
    ASSERT_EQ(Page(), spDeinst2);
    EXPECT_EQ(f.RegRem->text(), "Removing registry entries - OK");
    EXPECT_EQ(f.LinkRem->text(), "Removing shortcuts - OK");
    EXPECT_EQ(f.ProgRem->text(), "Removing program files - OK");
    EXPECT_TRUE(f.LastStep->isVisible());
    EXPECT_TRUE(f.DosBox->isVisible());
    EXPECT_FALSE(QFileInfo::exists(installed));
    EXPECT_FALSE(QFileInfo::exists(ProgramsFolder + "/Lumiscope"));
    EXPECT_FALSE(QFileInfo::exists(DesktopFolder + "/Lumiscope.desktop"));
    EXPECT_FALSE(lumi::platform::TRegistry().KeyExists("\\Software\\Pixorama"));

    Click(spDeinst2, "OK");
    EXPECT_FALSE(f.isVisible());
    ASSERT_EQ(Launches.Requests.size(), 1u);
    EXPECT_EQ(Launches.Requests[0].Path, "/bin/sh");
    // From the fourth argument on, the shell gets the running copy and its folder, in the form
    // SelfDeleteArgs builds.
    EXPECT_EQ(Launches.Requests[0].Args.mid(3),
              (QStringList{SetupPath, TempFolder + "lumiscope-uninst-test"}));
}

// The first Compile lacks arrow.gif, shows the error and keeps the form open. Once the file is
// written, Compile closes the form, and the packed archive must equal the one TDistribution packed
// from the same three files.
TEST_F(SetupFormTest, CompilePagePacksTheFolderOrShowsTheError) {
    const QString src = FreshDir("wizard-compile");
    WriteFile(src + "/help.htm", Dist.Page);
    WriteFile(src + "/icon.gif", Dist.Icon);
    // The uppercase "/C" selects compile mode just as "/c" does.
    TForm1& f = Open("setup", {"/C"});
    f.JD->setText(src);

    Prompt::ScriptAnswer(QMessageBox::Ok);
    Click(spCompile, "Compile");
    ASSERT_EQ(Prompt::History().size(), 1u);
    EXPECT_EQ(Prompt::History()[0].Text, "Datei nicht gefunden");
    EXPECT_TRUE(f.isVisible());
    // The folder typed in JD becomes InstallDir even though packing failed.
    EXPECT_EQ(InstallDir, src);

    WriteFile(src + "/arrow.gif", Dist.Arrow);
    Click(spCompile, "Compile");
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(ReadFile(src + "/Help.dat"), ReadFile(Dist.Folder + "/Help.dat"));
}

// "install.exe" with no parameter is removal with an empty InstallDir. The removal still reports
// OK but leaves the current folder's files alone.
TEST_F(SetupFormTest, RemovalWithoutAKnownFolderTouchesNoProgramFiles) {
    const QString cwd = FreshDir("wizard-unknown");
    WriteFile(cwd + "/Pixorama", "x");
    WriteFile(cwd + "/Readme.txt", "x");
    const QString old = QDir::currentPath();
    // The working folder holds files named like the program and readme, so a removal that fell
    // back to the current folder would delete them.
    QDir::setCurrent(cwd);
    TForm1& f = Open("install.exe");
    EXPECT_TRUE(InstallDir.isEmpty());
    Prompt::ScriptAnswer(QMessageBox::Yes);
    Click(spDeinst1, "Next >");
    // The old folder is restored before the checks so that the following tests do not run inside
    // this one's folder.
    QDir::setCurrent(old);
    EXPECT_EQ(f.ProgRem->text(), "Removing program files - OK");
    EXPECT_TRUE(QFileInfo::exists(cwd + "/Pixorama"));
    EXPECT_TRUE(QFileInfo::exists(cwd + "/Readme.txt"));
    // A setup started under another name keeps its own file.
    Click(spDeinst2, "OK");
    // This copy does not lie in a lumiscope-uninst folder, so OK launches no self-deletion.
    EXPECT_TRUE(Launches.Requests.empty());
}
