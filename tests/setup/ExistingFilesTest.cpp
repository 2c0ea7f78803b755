// What already stands in the install folder: the user's own files at the
// installation's names, an earlier install, links and FIFOs there, and help
// archives that do not give every help file. The install asks before it
// replaces what no install of ours put there, and removal never reaches
// through a link.
#include "setup/InstProcs.h"

#include "WizardTest.h"
#include "platform/HelpArchive.h"
#include "platform/ui/Prompt.h"
#include "setup/HelpFiles.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace lumi::setup;
using namespace lumi::tests;
using lumi::platform::Prompt;

namespace {

// Writes v as four bytes, lowest first, which is how the archives built below give their entry
// count and each entry's size; 3, for example, gives the bytes 03 00 00 00.
QByteArray LE32(std::uint32_t v) {
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
    return b;
}

// One archive entry as these tests build it: the name field from HelpNameField, then the data's
// length through LE32, then the data itself. Entry("help.htm", "page") therefore ends in the
// length 4 and the four bytes of the page.
QByteArray Entry(QLatin1StringView name, const QByteArray& data) {
    return lumi::platform::HelpNameField(name) + LE32(std::uint32_t(data.size())) + data;
}

// Puts a named pipe at path, where the install expects a regular file and where opening it could
// block. Returns true only when mkfifo succeeds.
bool MakeFifo(const QString& path) {
    return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
}

// Makes path a symbolic link to target. The target need not exist, so a dangling link can be made.
// Returns true only when symlink succeeds.
bool MakeSymlink(const QString& target, const QString& path) {
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0;
}

// The steps that put files into the install folder, as the wizard runs them.
bool InstallFiles() {
    // BeginInstall comes first. The steps then run in order, and && stops at the first that fails,
    // so a false result leaves the later steps unrun. InstallError, which the tests print on
    // failure, gives the reason.
    BeginInstall();
    return CreateInstallDirs() && CopyUninstaller() && CopyProgram() && ExtractHelpFiles() && CopyReadme() &&
           WriteInstallRecord();
}

class ExistingFilesTest : public TWizardTest {
protected:
    ExistingFilesTest() : TWizardTest("existing-dist") {}
    // Only the desktop link, so the shortcuts made are easy to look for.
    void ToInstallPage(const QString& target) { OpenAtInstallPage(target, false, false, true); }
    // A folder of the user's that holds files at three of the
    // installation's names and one of its own.
    QString UsersFolder(const QString& name) {
        // FreshDir gives an empty folder. Of the files written here, notes.txt is no installation
        // name, so a question must name the other three and leave it out.
        const QString folder = FreshDir(name);
        WriteFile(folder + "/Readme.txt", "my readme");
        WriteFile(folder + "/Pixorama", "my program");
        WriteFile(folder + "/HELP/help.htm", "my page");
        WriteFile(folder + "/notes.txt", "my notes");
        return folder;
    }
};

} // namespace

TEST_F(ExistingFilesTest, OnlyWhatNoInstallOfOursPutThereIsToBeAskedAbout) {
    struct Case {
        const char* Name;
        std::function<void(const QString& folder)> Prepare;
        // Expected is compared as an ordered list. As the cases show, the order runs uninstaller,
        // program, readme, help files, then the record.
        QStringList Expected;
    } cases[] = {
        {"a new folder", [](const QString&) {}, {}},
        {"the user's files",
         [](const QString& f) {
             WriteFile(f + "/Readme.txt", "mine");
             WriteFile(f + "/Pixorama", "mine");
             WriteFile(f + "/HELP/help.htm", "mine");
             WriteFile(f + "/HELP/arrow.gif", "mine");
             // other.txt is no installation name, so it stays off the list. No HELP/icon.gif is
             // written, so it is not listed either.
             WriteFile(f + "/other.txt", "not one of ours");
         },
         {"Pixorama", "Readme.txt", "HELP/help.htm", "HELP/arrow.gif"}},
        {"a file at the uninstaller's name only",
         [](const QString& f) { WriteFile(f + "/Uninst", "mine"); },
         {"Uninst"}},
        // A name proves nothing: the user's own "Uninst" beside the user's
        // files makes no earlier install.
        {"the installation's names without a record",
         [](const QString& f) {
             // Without Uninst.log nothing marks these as an earlier install, so each one is
             // listed, Uninst first.
             for (const char* name : {"Uninst", "Pixorama", "Readme.txt", "HELP/help.htm", "HELP/icon.gif"})
                 WriteFile(f + "/" + name, "the user's");
         },
         {"Uninst", "Pixorama", "Readme.txt", "HELP/help.htm", "HELP/icon.gif"}},
        {"an earlier install", [](const QString&) { ASSERT_TRUE(InstallFiles()); }, {}},
        {"an earlier install's files the user changed",
         [](const QString& f) {
             ASSERT_TRUE(InstallFiles());
             // Only the two changed files are listed. Uninst, Pixorama and HELP/help.htm still
             // match what the install wrote.
             WriteFile(f + "/Readme.txt", "my own notes now");
             WriteFile(f + "/HELP/icon.gif", "my picture");
         },
         {"Readme.txt", "HELP/icon.gif"}},
        {"an earlier install whose record is damaged",
         [](const QString& f) {
             ASSERT_TRUE(InstallFiles());
             // Splitting one name across two lines leaves a record that no longer reads whole. The
             // install can then claim no file, and every installed name is listed, Uninst.log
             // included.
             WriteFile(f + "/Uninst.log", ReadFile(f + "/Uninst.log").replace("Pixorama", "Pixo\nrama"));
         },
         {"Uninst", "Pixorama", "Readme.txt", "HELP/help.htm", "HELP/icon.gif", "HELP/arrow.gif",
          "Uninst.log"}},
        {"a record that is a link",
         [](const QString& f) {
             ASSERT_TRUE(InstallFiles());
             // The record is moved aside and a link is put at its name. A linked record is not
             // taken as the record, so every file is listed as in the damaged case.
             ASSERT_TRUE(QFile::rename(f + "/Uninst.log", f + "/saved.log"));
             MakeSymlink(f + "/saved.log", f + "/Uninst.log");
         },
         {"Uninst", "Pixorama", "Readme.txt", "HELP/help.htm", "HELP/icon.gif", "HELP/arrow.gif",
          "Uninst.log"}},
        {"links and a FIFO beside an earlier install",
         [](const QString& f) {
             ASSERT_TRUE(InstallFiles());
             WriteFile(f + "/elsewhere.txt", "the user's");
             // Three recorded names become things the earlier install did not write: a link to a
             // user file, a FIFO, and a link to nothing. Each is listed even though the record
             // names it.
             QFile::remove(f + "/Readme.txt");
             MakeSymlink(f + "/elsewhere.txt", f + "/Readme.txt");
             QFile::remove(f + "/HELP/icon.gif");
             MakeFifo(f + "/HELP/icon.gif");
             QFile::remove(f + "/HELP/arrow.gif");
             MakeSymlink("missing", f + "/HELP/arrow.gif");
         },
         {"Readme.txt", "HELP/icon.gif", "HELP/arrow.gif"}},
        {"an uninstaller that is a link",
         [](const QString& f) {
             // A linked Uninst is listed, and so is the user's Pixorama, with no record beside
             // them.
             WriteFile(f + "/real-uninst", "x");
             MakeSymlink(f + "/real-uninst", f + "/Uninst");
             WriteFile(f + "/Pixorama", "mine");
         },
         {"Uninst", "Pixorama"}},
        {"a folder at a file's name", [](const QString& f) { QDir().mkpath(f + "/Pixorama"); }, {}},
        {"files inside a HELP that is a link",
         [](const QString& f) {
             // HELP itself is a link to a folder outside. The help.htm reached through it is not
             // listed, so the list does not look through a linked HELP.
             WriteFile(f + "-outside/help.htm", "the user's");
             MakeSymlink(f + "-outside", f + "/HELP");
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets its own fresh parent folder. InstallDir is what FilesToReplace and
        // InstallFiles read, so setting it here points both at this case's folder.
        InstallDir = FreshDir("to-replace") + "/Lumiscope";
        QDir().mkpath(InstallDir);
        // An ASSERT_TRUE inside Prepare ends only that lambda and records the failure. The
        // comparison below still runs.
        c.Prepare(InstallDir);
        EXPECT_EQ(FilesToReplace(), c.Expected);
    }

    // Installing into setup's own folder copies nothing onto itself.
    InstallDir = Dist.Folder;
    EXPECT_EQ(FilesToReplace(), QStringList());
    // Without the readme or help in the distribution they are not written.
    InstallDir = FreshDir("to-replace-bare") + "/Lumiscope";
    WriteFile(InstallDir + "/Readme.txt", "mine");
    WriteFile(InstallDir + "/HELP/help.htm", "mine");
    // Both sources leave the distribution after the user's files are placed. FilesToReplace
    // therefore decides by what the distribution holds, not by the names alone.
    QFile::remove(Dist.Folder + "/Readme.txt");
    QFile::remove(Dist.Folder + "/Help.dat");
    EXPECT_EQ(FilesToReplace(), QStringList());
}

TEST_F(ExistingFilesTest, TheUsersFilesAreReplacedOnlyAfterYes) {
    const QString folder = UsersFolder("users-folder");
    ToInstallPage(folder);

    // No: nothing is made, copied or replaced, and the user may choose again.
    Prompt::ScriptAnswer(QMessageBox::No);
    // ScriptAnswer has already answered with No the question this click raises. History keeps each
    // question asked, so a size of one shows that exactly one was shown.
    QTest::mouseClick(Form->DoInstall, Qt::LeftButton);
    ASSERT_EQ(Prompt::History().size(), 1u);
    const auto question = Prompt::History()[0];
    EXPECT_EQ(question.Buttons, QMessageBox::Yes | QMessageBox::No);
    // No is the default, so accepting the question without choosing declines the replacement.
    EXPECT_EQ(question.DefaultButton, QMessageBox::No);
    for (const char* name : {"Pixorama", "Readme.txt", "HELP/help.htm"})
        EXPECT_TRUE(question.Text.contains(name)) << name << ": " << question.Text.toStdString();
    EXPECT_FALSE(question.Text.contains("notes.txt"));
    EXPECT_TRUE(question.Text.contains(folder));
    // Nothing new appears: no Uninst and no Uninst.log, and HELP holds only the user's page.
    EXPECT_EQ(DirEntries(folder), (QStringList{"HELP", "Pixorama", "Readme.txt", "notes.txt"}));
    EXPECT_EQ(DirEntries(folder + "/HELP"), QStringList{"help.htm"});
    EXPECT_EQ(ReadFile(folder + "/Readme.txt"), "my readme");
    EXPECT_EQ(ReadFile(folder + "/Pixorama"), "my program");
    EXPECT_EQ(ReadFile(folder + "/HELP/help.htm"), "my page");
    // Neither the desktop link nor the icon theme folder exists, so declining stops the run before
    // any shortcut or icon step.
    EXPECT_FALSE(QFileInfo::exists(DesktopFolder + "/Lumiscope.desktop"));
    EXPECT_FALSE(QFileInfo::exists(IconThemeFolder));
    // The wizard stays on the install page with Install, Back and Cancel enabled, so the user may
    // pick another folder or try again.
    EXPECT_EQ(Page(), spInstall);
    EXPECT_EQ(Form->InstAction->text(), "Setup stopped. Nothing was installed.");
    EXPECT_EQ(Form->DoInstall->text(), "Install");
    EXPECT_TRUE(Form->DoInstall->isEnabled());
    EXPECT_TRUE(Form->BackBtn4->isEnabled());
    EXPECT_TRUE(Form->CancelBtn4->isEnabled());

    // Yes: the one question, then the install.
    Prompt::ClearHistory();
    Prompt::ScriptAnswer(QMessageBox::Yes);
    QTest::mouseClick(Form->DoInstall, Qt::LeftButton);
    // Again exactly one question: Yes leads straight into the install with no second prompt.
    ASSERT_EQ(Prompt::History().size(), 1u);
    EXPECT_EQ(Form->InstAction->text(), "Click Next to continue.");
    EXPECT_EQ(ReadFile(folder + "/Readme.txt"), Dist.Readme);
    EXPECT_EQ(ReadFile(folder + "/Pixorama"), Dist.Program);
    EXPECT_EQ(ReadFile(folder + "/HELP/help.htm"), Dist.Page);
    // Even after Yes, notes.txt keeps the user's text, since it is no installation name.
    EXPECT_EQ(ReadFile(folder + "/notes.txt"), "my notes");
    EXPECT_TRUE(QFileInfo::exists(DesktopFolder + "/Lumiscope.desktop"));
}

TEST_F(ExistingFilesTest, AnEarlierInstallIsReplacedWithoutAQuestion) {
    // The earlier install came from an older distribution.
    TDistribution older("existing-dist-older");
    // The older program differs from Dist.Program, so the earlier install holds a file unlike the
    // one about to be written.
    MakeExecutable(older.Folder + "/Pixorama", "an older version");
    // SetupPath chooses the distribution the install copies from. It points at the older one for
    // the earlier install and is set back afterwards.
    SetupPath = older.Folder + "/setup";
    InstallDir = FreshDir("earlier") + "/Lumiscope";
    ASSERT_TRUE(InstallFiles()) << InstallError.toStdString();
    SetupPath = Dist.Folder + "/setup";
    const QString folder = InstallDir;

    ToInstallPage(folder);
    QTest::mouseClick(Form->DoInstall, Qt::LeftButton);
    // No question at all. Files that still match the earlier install's record are replaced
    // silently, even though their content differs from the new distribution.
    EXPECT_TRUE(Prompt::History().empty());
    EXPECT_EQ(Form->InstAction->text(), "Click Next to continue.");
    EXPECT_EQ(ReadFile(folder + "/Pixorama"), Dist.Program);
    EXPECT_EQ(ReadFile(folder + "/HELP/help.htm"), Dist.Page);
}

TEST_F(ExistingFilesTest, ALinkBesideAnEarlierInstallIsAskedAboutAndNeverWrittenThrough) {
    InstallDir = FreshDir("earlier-link") + "/Lumiscope";
    ASSERT_TRUE(InstallFiles()) << InstallError.toStdString();
    const QString folder = InstallDir;
    const QString outside = FreshDir("earlier-link-outside");
    WriteFile(outside + "/readme.txt", "the user's text");
    QFile::remove(folder + "/Readme.txt");
    // Readme.txt becomes a link to a file outside the install folder, so it is no longer the file
    // the earlier install wrote.
    ASSERT_TRUE(MakeSymlink(outside + "/readme.txt", folder + "/Readme.txt"));

    ToInstallPage(folder);
    Prompt::ScriptAnswer(QMessageBox::No);
    QTest::mouseClick(Form->DoInstall, Qt::LeftButton);
    ASSERT_EQ(Prompt::History().size(), 1u);
    EXPECT_TRUE(Prompt::History()[0].Text.contains("Readme.txt"));
    // Pixorama still matches the record, so only the linked readme is named.
    EXPECT_FALSE(Prompt::History()[0].Text.contains("Pixorama"));
    EXPECT_TRUE(QFileInfo(folder + "/Readme.txt").isSymLink());

    // The history is not cleared here, and only the outcome of this second click is checked.
    Prompt::ScriptAnswer(QMessageBox::Yes);
    QTest::mouseClick(Form->DoInstall, Qt::LeftButton);
    EXPECT_EQ(Form->InstAction->text(), "Click Next to continue.");
    // Yes puts a regular file in place of the link instead of writing through it, so the file
    // outside keeps the user's text.
    EXPECT_FALSE(QFileInfo(folder + "/Readme.txt").isSymLink());
    EXPECT_EQ(ReadFile(folder + "/Readme.txt"), Dist.Readme);
    EXPECT_EQ(ReadFile(outside + "/readme.txt"), "the user's text");
}

// Three entries are no complete help when they are one page three times.
TEST_F(ExistingFilesTest, HelpIsCompleteByTheNamesNotTheCount) {
    // The archive's first four bytes give the entry count and the entries follow. Each archive
    // below is LE32(count) followed by that many entries.
    const QByteArray page = Entry(QLatin1StringView("help.htm"), "page");
    struct Case {
        const char* Name;
        QByteArray Archive;
        bool Complete;
    } cases[] = {
        {"the page three times", LE32(3) + page + page + page, false},
        {"the page and one picture twice",
         LE32(3) + page + Entry(QLatin1StringView("icon.gif"), "i") +
             Entry(QLatin1StringView("icon.gif"), "j"),
         false},
        {"every file, one twice",
         LE32(4) + page + Entry(QLatin1StringView("icon.gif"), "i") + page +
             Entry(QLatin1StringView("arrow.gif"), "a"),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case overwrites the distribution's Help.dat, so ExtractHelpFiles reads this case's
        // archive.
        WriteFile(Dist.Folder + "/Help.dat", c.Archive);
        InstallDir = FreshDir("help-names") + "/Lumiscope";
        BeginInstall();
        ASSERT_TRUE(CreateInstallDirs());
        // In the first case the three entries meet the count, but only help.htm arrives, so the
        // result is false. In the third, the count is four with help.htm twice, yet all three
        // names arrive, so the result is true.
        EXPECT_EQ(ExtractHelpFiles(), c.Complete);
        EXPECT_EQ(HelpInstalled, c.Complete);
        if (!c.Complete) {
            // Both failing cases lack arrow.gif and both hold help.htm. The error names the
            // missing file and not the present one.
            EXPECT_TRUE(InstallError.contains("arrow.gif")) << InstallError.toStdString();
            EXPECT_FALSE(InstallError.contains("help.htm")) << InstallError.toStdString();
        }
        // UndoInstall takes away what CreateInstallDirs made, InstallDir included, so the next
        // case starts from nothing.
        UndoInstall();
        EXPECT_FALSE(QFileInfo::exists(InstallDir));
    }
}

TEST_F(ExistingFilesTest, TheWizardTakesBackAnInstallWithoutEveryHelpFile) {
    const QByteArray page = Entry(QLatin1StringView("help.htm"), "page");
    WriteFile(Dist.Folder + "/Help.dat", LE32(3) + page + page + page);
    const QString root = FreshDir("help-thrice");
    ToInstallPage(root + "/Lumiscope");
    // Ok answers the failure message, the one prompt this install raises.
    Prompt::ScriptAnswer(QMessageBox::Ok);
    QTest::mouseClick(Form->DoInstall, Qt::LeftButton);
    EXPECT_EQ(Form->InstAction->text(), "Setup failed. Nothing was installed.");
    ASSERT_EQ(Prompt::History().size(), 1u);
    // The message names icon.gif, one of the files the archive never gave.
    EXPECT_TRUE(Prompt::History()[0].Text.contains("icon.gif")) << Prompt::History()[0].Text.toStdString();
    // Even the Lumiscope folder the install made is gone.
    EXPECT_EQ(DirEntries(root), QStringList());
    EXPECT_FALSE(QFileInfo::exists(DesktopFolder + "/Lumiscope.desktop"));
}

TEST_F(ExistingFilesTest, RemovalNeverReachesThroughAHelpLink) {
    InstallDir = FreshDir("removal-link") + "/Lumiscope";
    ASSERT_TRUE(InstallFiles()) << InstallError.toStdString();
    const QString outside = FreshDir("removal-link-outside");
    for (const char* name : {"help.htm", "icon.gif", "arrow.gif"})
        WriteFile(outside + "/" + name, "the user's");
    // HELP is swapped for a link to an outside folder that holds files at every help name. A
    // removal that followed the link would delete them.
    ASSERT_TRUE(QDir(InstallDir + "/HELP").removeRecursively());
    ASSERT_TRUE(MakeSymlink(outside, InstallDir + "/HELP"));

    // RemoveProgramFiles works from the install folder, and nothing outside it may change.
    RemoveProgramFiles();
    EXPECT_EQ(DirEntries(outside), (QStringList{"arrow.gif", "help.htm", "icon.gif"}));
    for (const char* name : {"help.htm", "icon.gif", "arrow.gif"})
        EXPECT_EQ(ReadFile(outside + "/" + name), "the user's");
    // The link is not the installation's either; the folder stays for it.
    EXPECT_EQ(DirEntries(InstallDir), QStringList{"HELP"});
    EXPECT_TRUE(QFileInfo(InstallDir + "/HELP").isSymLink());
}

TEST_F(ExistingFilesTest, AHelpFolderThatIsALinkFailsTheInstallAndIsSaid) {
    const QString outside = FreshDir("help-link-outside");
    InstallDir = FreshDir("help-link") + "/Lumiscope";
    // The install folder exists before BeginInstall, and its HELP is a link to an empty outside
    // folder.
    QDir().mkpath(InstallDir);
    ASSERT_TRUE(MakeSymlink(outside, InstallDir + "/HELP"));
    // The install refuses the linked HELP rather than extracting into the folder it leads to.
    EXPECT_FALSE(InstallFiles());
    EXPECT_TRUE(InstallError.contains("link")) << InstallError.toStdString();
    // Undoing removes nothing through the link. The outside folder stays empty and the install
    // folder keeps only the link.
    UndoInstall();
    EXPECT_EQ(DirEntries(outside), QStringList());
    EXPECT_EQ(DirEntries(InstallDir), QStringList{"HELP"});
}

// A FIFO at a help file's name holds neither the unpacking nor the time
// stamp; the child is killed at the backstop should it hang.
TEST_F(ExistingFilesTest, AFifoAtAHelpFilesNameNeverBlocksTheInstall) {
    InstallDir = FreshDir("help-fifo") + "/Lumiscope";
    // HELP exists before the install, with FIFOs at two of the three help names.
    QDir().mkpath(InstallDir + "/HELP");
    for (const char* name : {"help.htm", "arrow.gif"})
        ASSERT_TRUE(MakeFifo(InstallDir + "/HELP/" + name));
    // RunInChild runs the install in a child process with 60 as the backstop. A hang on a FIFO
    // then shows as Ran being false instead of stalling the test run.
    const auto child = RunInChild(
        [] {
            const bool ok = InstallFiles();
            // The output is "installed" only when InstallFiles succeeds and HelpInstalled is set.
            // Otherwise it is "failed: " followed by InstallError.
            return QByteArray(ok && HelpInstalled ? "installed" : "failed: ") + InstallError.toUtf8();
        },
        60);
    ASSERT_TRUE(child.Ran) << "the install hung on a FIFO";
    EXPECT_EQ(child.Output, "installed");
    // Both FIFOs have been replaced by regular files, and help.htm holds the distribution's page.
    for (const char* name : {"help.htm", "arrow.gif"})
        EXPECT_TRUE(QFileInfo(InstallDir + "/HELP/" + name).isFile()) << name;
    EXPECT_EQ(ReadFile(InstallDir + "/HELP/help.htm"), Dist.Page);
}
