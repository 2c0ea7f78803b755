// Installing into a temporary folder step by step and removing it again: the
// copied files, the help folder, the shortcuts and their command lines, the
// settings key, and what removal must leave alone.
#include "setup/InstProcs.h"

#include "SetupTestSupport.h"
#include "platform/HelpArchive.h"
#include "platform/Registry.h"
#include "setup/HelpFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>

using namespace lumi::setup;
using namespace lumi::tests;
using lumi::platform::TRegistry;

namespace {

// The value of a key in a desktop file; empty when it has none.
QString KeyValue(const QString& file, const QByteArray& key) {
    // Reads the whole file and returns the text after "key=" on the first line that starts with
    // it. Matching from the line's start keeps TryExec= from answering for Exec. For
    // Exec="/a/Pixorama" %f it returns "/a/Pixorama" %f.
    for (const QByteArray& line : ReadFile(file).split('\n'))
        if (line.startsWith(key + '=')) return QString::fromUtf8(line.mid(key.size() + 1));
    return {};
}

// The steps that put files into the install folder.
void InstallFiles() {
    // Each step's result is ignored, so a failing step does not stop the later ones; the tests
    // check the files instead. Unlike the wizard's steps, no record is written here.
    BeginInstall();
    CreateInstallDirs();
    CopyUninstaller();
    CopyProgram();
    ExtractHelpFiles();
    CopyReadme();
}

// groupHoldsProgram goes to CreateProgramGroup. The record is written last, after the icons and
// every shortcut.
void InstallAll(bool groupHoldsProgram = true) {
    InstallFiles();
    InstallIcons();
    CreateProgramGroup(groupHoldsProgram);
    CreateStartMenuLink();
    CreateDesktopLink();
    WriteInstallRecord();
}

void WriteSettings() {
    // Writes a value under the program's key, one under its Favorites subkey, and one under an
    // unrelated key. Removal can then be checked to take the program's whole tree and nothing
    // beside it.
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
    // Dist is a member, so it is built when the fixture is constructed, before SetUp runs. Its
    // setup path can therefore be handed to ResetSetupFolders.
    void SetUp() override { ResetSetupFolders(Dist.Folder + "/setup"); }
    // ClearFolders empties the folder globals, so no test sees another's paths.
    void TearDown() override { ClearFolders(); }
    TDistribution Dist{"dist"};
};

} // namespace

TEST_F(InstProcsTest, FoldersComeFromTheDesktopsLocations) {
    // Each folder comes from the test home. The applications folder serves for both the programs
    // and the Start menu, and the temporary folder ends in a slash so names can be appended
    // directly.
    const QString home = TestHome();
    EXPECT_EQ(ProgramsFolder, home + "/.local/share/applications");
    EXPECT_EQ(StartMenuFolder, ProgramsFolder);
    EXPECT_EQ(DesktopFolder, home + "/Desktop");
    EXPECT_EQ(ProgramFilesFolder, home + "/.local/share");
    EXPECT_TRUE(TempFolder.endsWith('/'));
    // ClearFolders empties every one of these globals, InstallDir included.
    ClearFolders();
    for (const QString* s :
         {&ProgramsFolder, &ProgramFilesFolder, &TempFolder, &DesktopFolder, &StartMenuFolder, &InstallDir})
        EXPECT_TRUE(s->isEmpty());
}

TEST_F(InstProcsTest, InstallThenRemoveLeavesNothingBehind) {
    InstallDir = FreshDir("programs") + "/Lumiscope";
    InstallAll();

    // Exactly the five entries the install writes.
    EXPECT_EQ(DirEntries(InstallDir),
              (QStringList{"HELP", "Pixorama", "Readme.txt", "Uninst", "Uninst.log"}));
    EXPECT_EQ(ReadFile(InstallDir + "/Uninst"), Dist.Setup);
    EXPECT_EQ(ReadFile(InstallDir + "/Pixorama"), Dist.Program);
    EXPECT_EQ(ReadFile(InstallDir + "/Readme.txt"), Dist.Readme);
    EXPECT_TRUE(QFileInfo(InstallDir + "/Pixorama").isExecutable());
    EXPECT_TRUE(QFileInfo(InstallDir + "/Uninst").isExecutable());
    EXPECT_EQ(DirEntries(InstallDir + "/HELP"), (QStringList{"arrow.gif", "help.htm", "icon.gif"}));
    EXPECT_EQ(ReadFile(InstallDir + "/HELP/help.htm"), Dist.Page);
    // Extracted help files carry the time HelpFileTime gives, not the moment of extraction.
    EXPECT_EQ(QFileInfo(InstallDir + "/HELP/icon.gif").lastModified().toSecsSinceEpoch(),
              lumi::platform::HelpFileTime());

    const QString group = ProgramsFolder + "/Lumiscope";
    EXPECT_EQ(DirEntries(group), (QStringList{"Lumiscope Help.desktop", "Lumiscope.desktop", "Readme.desktop",
                                              "Uninstall Pixorama.desktop"}));
    // Only the desktop link is marked executable; menu entries are not.
    struct Link {
        QString File;
        QString Exec;
        QString Description;
        bool Executable;
    } links[] = {
        {group + "/Lumiscope.desktop", "\"" + InstallDir + "/Pixorama\" %f", "Lumiscope", false},
        {group + "/Readme.desktop", "\"xdg-open\" \"" + InstallDir + "/Readme.txt\"", "Lumiscope Readme",
         false},
        {group + "/Uninstall Pixorama.desktop", "\"" + InstallDir + "/Uninst\"", "Uninstall Pixorama", false},
        {group + "/Lumiscope Help.desktop", "\"xdg-open\" \"" + InstallDir + "/HELP/help.htm\"", "HTML-Help",
         false},
        {StartMenuFolder + "/Lumiscope.desktop", "\"" + InstallDir + "/Pixorama\" %f", "Lumiscope", false},
        {DesktopFolder + "/Lumiscope.desktop", "\"" + InstallDir + "/Pixorama\" %f", "Lumiscope", true},
    };
    for (const Link& l : links) {
        SCOPED_TRACE(l.File.toStdString());
        EXPECT_EQ(KeyValue(l.File, "Exec"), l.Exec);
        // A description that repeats the name is no comment.
        const QString name = QFileInfo(l.File).completeBaseName();
        // A Comment line appears only when the description differs from the file's base name.
        // Readme.desktop, described as Lumiscope Readme, has one; Lumiscope.desktop, described as
        // Lumiscope, has none.
        EXPECT_EQ(ReadFile(l.File).contains("\nComment=" + l.Description.toUtf8() + "\n"),
                  l.Description != name);
        EXPECT_EQ(QFileInfo(l.File).isExecutable(), l.Executable);
    }

    // The settings are written after the install so removal has a key, a subkey and a neighbour to
    // tell apart.
    WriteSettings();
    RemoveRegistryEntries();
    RemoveShortcuts();
    RemoveProgramFiles();

    EXPECT_FALSE(QFileInfo::exists(InstallDir));
    EXPECT_FALSE(QFileInfo::exists(group));
    EXPECT_FALSE(QFileInfo::exists(StartMenuFolder + "/Lumiscope.desktop"));
    EXPECT_FALSE(QFileInfo::exists(DesktopFolder + "/Lumiscope.desktop"));
    // Removal also takes the menu file, the directory entry and the icon theme folder that the
    // install made.
    EXPECT_FALSE(QFileInfo::exists(MenuFilePath()));
    EXPECT_FALSE(QFileInfo::exists(DirectoryFilePath()));
    EXPECT_FALSE(QFileInfo::exists(IconThemeFolder));
    TRegistry reg;
    EXPECT_FALSE(reg.KeyExists("\\Software\\Pixorama"));
    EXPECT_FALSE(reg.KeyExists("\\Software\\Pixorama\\Favorites"));
    // The unrelated key survives.
    EXPECT_TRUE(reg.KeyExists("\\Software\\Other"));
    // The distribution is untouched.
    EXPECT_EQ(DirEntries(Dist.Folder), (QStringList{"Help.dat", "Pixorama", "Readme.txt", "setup"}));
}

TEST_F(InstProcsTest, ShortcutsQuoteAnInstallFolderFullOfReservedCharacters) {
    const QString root = FreshDir("odd");
    // The folder name holds a quote, a dollar, backquotes, a percent and a backslash.
    InstallDir = root + "/Lumi \"scope\" $x `y` 5% a\\b";
    CreateInstallDirs();
    CopyProgram();
    CreateDesktopLink();
    // Inside the double quotes, a quote, dollar, backquote or backslash gets a backslash. Every
    // backslash is then doubled again for the desktop file's string escaping, and percent is
    // doubled. So a quote ends as backslash backslash quote, a backslash as four backslashes, and
    // 5% as 5%%.
    EXPECT_EQ(KeyValue(DesktopFolder + "/Lumiscope.desktop", "Exec"),
              "\"" + root + "/Lumi \\\\\"scope\\\\\" \\\\$x \\\\`y\\\\` 5%% a\\\\\\\\b/Pixorama\" %f");
}

TEST_F(InstProcsTest, RemovalLeavesFilesTheUserAddedAndTheirFolders) {
    InstallDir = FreshDir("user-files") + "/Lumiscope";
    InstallAll();
    // Files the user added, a desktop entry in the program group among them, are not the
    // installation's. Removal leaves them, and with them their folders.
    WriteFile(InstallDir + "/notes.txt", "mine");
    WriteFile(InstallDir + "/HELP/extra.htm", "mine too");
    WriteFile(ProgramsFolder + "/Lumiscope/Other.desktop", "[Desktop Entry]\n");
    RemoveShortcuts();
    RemoveProgramFiles();
    EXPECT_EQ(DirEntries(InstallDir), (QStringList{"HELP", "notes.txt"}));
    EXPECT_EQ(DirEntries(InstallDir + "/HELP"), QStringList{"extra.htm"});
    EXPECT_EQ(DirEntries(ProgramsFolder + "/Lumiscope"), QStringList{"Other.desktop"});
}

TEST_F(InstProcsTest, RemovalOfSettingsLooksThroughADeepStoreOnce) {
    // Another program's key 100,000 levels down, holding one value, keeps the
    // store; looking for it costs the store's size, not its depth squared.
    QByteArray deep = "[Software\\Other";
    // 100,000 levels of \k give a section name of some 200,000 characters.
    for (int i = 0; i < 100000; ++i)
        deep += "\\k";
    // The store holds the program's key with one value and, after a blank line, the deep key with
    // Kept.
    const QByteArray store =
        "[Software\\Pixorama]\n\"Thumb.Size\"=dword:00000002\n\n" + deep + "]\n\"Kept\"=\"yes\"\n";
    const QString path = lumi::platform::RegistryFilePath();
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(WriteFile(path, store));
    // With 60 as the backstop, a removal whose cost grows with the depth squared fails the test by
    // timing out instead of holding it.
    const lumi::tests::TChildResult r = lumi::tests::RunInChild(
        [] {
            RemoveRegistryEntries();
            return QByteArray("removed");
        },
        60);
    ASSERT_TRUE(r.Ran);
    EXPECT_EQ(r.Output, QByteArray("removed"));
    TRegistry reg;
    EXPECT_FALSE(reg.KeyExists("\\Software\\Pixorama"));
    // deep.mid(1) drops the opening bracket, and the prepended backslash makes it a registry path.
    EXPECT_TRUE(reg.OpenKey(QString::fromLatin1(deep.mid(1)).prepend(QLatin1Char('\\')), false));
    EXPECT_EQ(reg.ReadString("Kept"), "yes");
}

TEST_F(InstProcsTest, RemovalWithoutAnInstallFolderDeletesNothing) {
    // Files of the installation's names in the working folder and at a root
    // that an empty or relative folder would point to.
    const QString cwd = FreshDir("cwd");
    WriteFile(cwd + "/Pixorama", "x");
    WriteFile(cwd + "/HELP/help.htm", "x");
    const QString old = QDir::currentPath();
    QDir::setCurrent(cwd);
    // An empty InstallDir, "." and HELP/.. all lead to the working folder, which holds files at
    // the installation's names. Removal must touch none of them.
    for (const QString& dir : {QString(), QStringLiteral("."), QStringLiteral("HELP/..")}) {
        InstallDir = dir;
        RemoveProgramFiles();
    }
    // The working folder is restored before the checks.
    QDir::setCurrent(old);
    EXPECT_EQ(DirEntries(cwd), (QStringList{"HELP", "Pixorama"}));
    EXPECT_TRUE(QFileInfo::exists(cwd + "/HELP/help.htm"));
    // Removing shortcuts that were never made is harmless.
    RemoveShortcuts();
    // Neither call has anything to find. The test only needs both to return.
    RemoveRegistryEntries();
}

TEST_F(InstProcsTest, InstallingIntoSetupsOwnFolderKeepsEveryFile) {
    // Every source and its target are the same file here.
    InstallDir = Dist.Folder;
    CreateInstallDirs();
    CopyUninstaller();
    CopyProgram();
    ExtractHelpFiles();
    CopyReadme();
    // Each file keeps its content. HELP and Uninst are added beside the sources, and setup itself
    // stays.
    EXPECT_EQ(ReadFile(Dist.Folder + "/Pixorama"), Dist.Program);
    EXPECT_EQ(ReadFile(Dist.Folder + "/Readme.txt"), Dist.Readme);
    EXPECT_EQ(ReadFile(Dist.Folder + "/Uninst"), Dist.Setup);
    EXPECT_EQ(DirEntries(Dist.Folder),
              (QStringList{"HELP", "Help.dat", "Pixorama", "Readme.txt", "Uninst", "setup"}));
}

TEST_F(InstProcsTest, InstallingIntoSetupsFolderUnderAnotherNameKeepsEveryFile) {
    InstallDir = FreshDir("link-to-dist") + "/dist";
    // InstallDir is a link to the distribution folder, so each target is its own source under a
    // different path.
    ASSERT_TRUE(QFile::link(Dist.Folder, InstallDir));
    BeginInstall();
    EXPECT_TRUE(CreateInstallDirs());
    EXPECT_TRUE(CopyProgram()) << InstallError.toStdString();
    EXPECT_TRUE(CopyReadme()) << InstallError.toStdString();
    // ReadmeInstalled is set even though the readme is the very file it would be copied onto.
    EXPECT_TRUE(ReadmeInstalled);
    EXPECT_EQ(ReadFile(Dist.Folder + "/Pixorama"), Dist.Program);
    EXPECT_EQ(ReadFile(Dist.Folder + "/Readme.txt"), Dist.Readme);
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
        // Each copy fails and leaves the target as it was. The third case asks to copy a file onto
        // itself.
        EXPECT_FALSE(CopyFileOver(c.Source, root + "/target"));
        EXPECT_EQ(ReadFile(root + "/target"), "old");
    }
    // A target in a missing folder fails too, and root shows that no file or temporary was left
    // behind.
    EXPECT_FALSE(CopyFileOver(root + "/target", root + "/no-such-folder/target"));
    EXPECT_EQ(DirEntries(root), QStringList{"target"});
    // A link at the target is replaced, not written through.
    WriteFile(root + "/elsewhere", "keep");
    ASSERT_TRUE(QFile::link(root + "/elsewhere", root + "/link"));
    // Copying onto a link succeeds and puts a regular file with the source's content in the link's
    // place.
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
    // This distribution, built with false and without Help.dat, gives no Pixorama. The install
    // still writes the readme, the uninstaller and the record, and makes an empty HELP.
    EXPECT_EQ(DirEntries(InstallDir), (QStringList{"HELP", "Readme.txt", "Uninst", "Uninst.log"}));
    EXPECT_TRUE(DirEntries(InstallDir + "/HELP").isEmpty());
}

TEST_F(InstProcsTest, CompileHelpDatPacksTheHelpFolder) {
    InstallDir = FreshDir("compile");
    WriteFile(InstallDir + "/help.htm", Dist.Page);
    WriteFile(InstallDir + "/icon.gif", Dist.Icon);
    WriteFile(InstallDir + "/arrow.gif", Dist.Arrow);
    // CompileHelpDat packs the three help files in InstallDir into a Help.dat there, matching the
    // distribution's archive byte for byte.
    CompileHelpDat();
    EXPECT_EQ(ReadFile(InstallDir + "/Help.dat"), ReadFile(Dist.Folder + "/Help.dat"));
    QFile::remove(InstallDir + "/arrow.gif");
    // With one help file gone, it throws EInOutError.
    EXPECT_THROW(CompileHelpDat(), lumi::platform::EInOutError);
}

namespace {

// Every file below folder whose name ends in suffix, with its path.
QStringList FilesBelow(const QString& folder, const QString& suffix) {
    // Walks folder and all its subfolders and keeps the full paths that end in suffix. The result
    // is sorted so it does not depend on directory order.
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        if (f.endsWith(suffix)) files << f;
    }
    files.sort();
    return files;
}

// The submenus of the merged menu file: name -> (directory, included ids).
struct TSubmenu {
    QString Directory;
    QStringList Ids;
};
// depth counts the open Menu elements. The Name at depth 1 is the top menu's; Name, Directory and
// Filename at depth 2 belong to a submenu, a Filename inside Include included, since only Menu
// changes depth. Read from
// <Menu><Name>Applications</Name><Menu><Name>Lumiscope</Name><Directory>d</Directory><Include><Filename>x</Filename></Include></Menu></Menu>,
// topName is Applications and menus holds Lumiscope with d and x.
std::map<QString, TSubmenu> ReadMergedMenu(const QString& file, QString& topName) {
    std::map<QString, TSubmenu> menus;
    QXmlStreamReader xml(ReadFile(file));
    int depth = 0;
    QString current;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QString tag = xml.name().toString();
            if (tag == "Menu")
                ++depth;
            else if (tag == "Name" && depth == 1)
                topName = xml.readElementText();
            else if (tag == "Name" && depth == 2)
                current = xml.readElementText();
            else if (tag == "Directory" && depth == 2)
                menus[current].Directory = xml.readElementText();
            else if (tag == "Filename" && depth == 2)
                menus[current].Ids << xml.readElementText();
        } else if (xml.isEndElement() && xml.name() == QLatin1String("Menu")) {
            --depth;
        }
    }
    // Malformed XML fails the test, but whatever was read before the error is still returned.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return menus;
}

} // namespace

TEST_F(InstProcsTest, EntriesOpenImagesShowTheIconAndPassTheValidator) {
    InstallDir = FreshDir("entries") + "/Lumiscope";
    InstallAll();
    const QString group = ProgramsFolder + "/Lumiscope";
    struct Case {
        QString File;
        bool Browser; // the browser itself: categories, kinds and the file to open
        bool Icon;
    } cases[] = {
        {group + "/Lumiscope.desktop", true, true},
        {group + "/Readme.desktop", false, false},
        {group + "/Uninstall Pixorama.desktop", false, true},
        {group + "/Lumiscope Help.desktop", false, false},
        {StartMenuFolder + "/Lumiscope.desktop", true, true},
        {DesktopFolder + "/Lumiscope.desktop", true, true},
        {DirectoryFilePath(), false, true},
    };
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    // The test fails rather than skips when desktop-file-validate is not installed.
    ASSERT_FALSE(validator.isEmpty()) << "desktop-file-validate (desktop-file-utils) is not installed";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File.toStdString());
        ASSERT_TRUE(QFileInfo::exists(c.File));
        QProcess run;
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(validator, {c.File});
        ASSERT_TRUE(run.waitForFinished(30000));
        const QString out = QString::fromUtf8(run.readAll());
        EXPECT_EQ(run.exitCode(), 0) << out.toStdString();
        // Besides a zero exit code, the output must mention neither errors nor warnings.
        EXPECT_FALSE(out.contains("error")) << out.toStdString();
        EXPECT_FALSE(out.contains("warning")) << out.toStdString();
        // Only the browser entries carry categories, image types and the %f that takes the file to
        // open. The readme and help entries carry no icon.
        EXPECT_EQ(KeyValue(c.File, "Icon"), c.Icon ? "lumiscope" : "");
        EXPECT_EQ(KeyValue(c.File, "Categories"), c.Browser ? "Graphics;Viewer;" : "");
        EXPECT_EQ(KeyValue(c.File, "MimeType"),
                  c.Browser
                      ? "image/jpeg;image/gif;image/bmp;image/vnd.microsoft.icon;image/tiff;video/x-msvideo;"
                      : "");
        EXPECT_EQ(KeyValue(c.File, "Exec").endsWith(" %f"), c.Browser);
    }
    // One icon for each theme size, each a square of that size with an alpha channel.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        const QString png = IconThemeFolder + QString("/%1x%1/apps/lumiscope.png").arg(size);
        // The file starts with the PNG signature.
        EXPECT_TRUE(ReadFile(png).startsWith("\x89PNG"));
        const QImage icon(png);
        EXPECT_EQ(icon.size(), QSize(size, size));
        EXPECT_TRUE(icon.hasAlphaChannel());
    }
    EXPECT_EQ(IconThemeFolder, TestHome() + "/.local/share/icons/hicolor");
}

TEST_F(InstProcsTest, GroupIsOneSubmenuAndNoTwoEntriesShareAName) {
    // Both layouts must give four entries. Without a Start menu item the group holds all four.
    // With one, the group leaves out the program, and the Start menu link at the top of the
    // applications folder takes its place.
    for (const bool withStartMenuItem : {false, true}) {
        SCOPED_TRACE(withStartMenuItem ? "group and Start menu item" : "group only");
        // ResetSetupFolders clears the previous pass's folders, so each pass starts empty.
        ResetSetupFolders(Dist.Folder + "/setup");
        InstallDir = FreshDir("submenu") + "/Lumiscope";
        InstallFiles();
        ASSERT_TRUE(CreateProgramGroup(!withStartMenuItem));
        if (withStartMenuItem) {
            ASSERT_TRUE(CreateStartMenuLink());
        }

        // Desktop-file ids are the paths below the applications folder with "/" as "-".
        QStringList ids;
        QStringList names;
        for (const QString& f : FilesBelow(ProgramsFolder, ".desktop")) {
            // A path below ProgramsFolder such as Lumiscope/Readme.desktop gives the id
            // Lumiscope-Readme.desktop.
            ids << QString(f).mid(ProgramsFolder.size() + 1).replace('/', '-');
            names << KeyValue(f, "Name");
        }
        // removeDuplicates returns how many names it removed, so zero means each Name is unique.
        EXPECT_EQ(names.removeDuplicates(), 0) << names.join(", ").toStdString();
        EXPECT_EQ(ids.size(), 4);

        QString top;
        const auto menus = ReadMergedMenu(MenuFilePath(), top);
        EXPECT_EQ(MenuFilePath(), TestHome() + "/.config/menus/applications-merged/Lumiscope.menu");
        EXPECT_EQ(top, "Applications");
        ASSERT_EQ(menus.size(), 1u);
        const TSubmenu& sub = menus.begin()->second;
        EXPECT_EQ(menus.begin()->first, "Lumiscope");
        // The submenu's Directory is a name below DirectoryEntryFolder that leads to the directory
        // file.
        EXPECT_EQ(DirectoryEntryFolder + "/" + sub.Directory, DirectoryFilePath());
        EXPECT_EQ(KeyValue(DirectoryFilePath(), "Type"), "Directory");
        EXPECT_EQ(KeyValue(DirectoryFilePath(), "Name"), "Lumiscope");
        QStringList included = sub.Ids;
        included.sort();
        ids.sort();
        EXPECT_EQ(included, ids) << "every entry sits in the submenu, and only those";
    }
}

TEST_F(InstProcsTest, InstallFolderIsMadeWithEveryMissingLevel) {
    const QString root = FreshDir("deep");
    InstallDir = root + "/a/b c/d/Lumiscope";
    BeginInstall();
    ASSERT_TRUE(CreateInstallDirs()) << InstallError.toStdString();
    EXPECT_TRUE(QFileInfo(InstallDir + "/HELP").isDir());
    // Each level the install creates is logged top down, from the first missing one to HELP, so
    // UndoInstall can take them back.
    EXPECT_EQ(InstallLog.Folders, (QStringList{root + "/a", root + "/a/b c", root + "/a/b c/d", InstallDir,
                                               InstallDir + "/HELP"}));
    ASSERT_TRUE(CopyProgram());
    // UndoInstall removes the copied program and every logged folder, leaving root empty.
    UndoInstall();
    EXPECT_EQ(DirEntries(root), QStringList());

    // A level that is a file, and folders that are not full paths.
    WriteFile(root + "/file", "x");
    // A path through a file, an empty path and a relative path each fail with an error and create
    // nothing.
    for (const QString& dir : {root + "/file/Lumiscope", QString(), QString("relative/Lumiscope")}) {
        SCOPED_TRACE(dir.toStdString());
        InstallDir = dir;
        BeginInstall();
        EXPECT_FALSE(CreateInstallDirs());
        EXPECT_FALSE(InstallError.isEmpty());
    }
    EXPECT_EQ(DirEntries(root), QStringList{"file"});
}

TEST_F(InstProcsTest, RemovingTheSettingsKeyRemovesAStoreWithNothingElse) {
    const QString store = lumi::platform::RegistryFilePath();
    const QString folder = QFileInfo(store).path();
    struct Case {
        const char* Name;
        bool OtherValue;
        bool OtherFileInFolder;
        bool StoreKept, FolderKept;
    } cases[] = {
        {"only the program's settings", false, false, false, false},
        {"another key's value", true, false, true, true},
        {"another file in the folder", false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Removing the store's folder first gives each case a new store.
        QDir(folder).removeRecursively();
        {
            TRegistry reg;
            ASSERT_TRUE(reg.OpenKey("\\Software\\Pixorama\\Favorites", true));
            reg.WriteString("0", "/home/u/Pictures");
            reg.CloseKey();
            if (c.OtherValue) {
                ASSERT_TRUE(reg.OpenKey("\\Software\\Other", true));
                reg.WriteInteger("Keep", 1);
                reg.CloseKey();
            }
        }
        if (c.OtherFileInFolder) WriteFile(folder + "/other.conf", "x");
        ASSERT_TRUE(QFileInfo::exists(store));
        RemoveRegistryEntries();
        // The store and its .lock go together. The store is deleted only when nothing but the
        // program's settings remained, and the folder only when it is then empty.
        EXPECT_EQ(QFileInfo::exists(store), c.StoreKept);
        EXPECT_EQ(QFileInfo::exists(store + ".lock"), c.StoreKept);
        EXPECT_EQ(QFileInfo::exists(folder), c.FolderKept);
        if (c.StoreKept) {
            EXPECT_TRUE(TRegistry().KeyExists("\\Software\\Other"));
        }
    }
    QDir(folder).removeRecursively();
}
