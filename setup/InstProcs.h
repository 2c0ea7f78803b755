// The folders setup works with and the single steps of installing and
// removing the browser: copying the uninstaller, the program and the readme,
// creating the shortcuts, the program group's submenu and the icons, and
// removing the settings key, the shortcuts and the installed files again.
// Every install step says whether it worked and logs what it created, so a
// failed install takes back what it made; a readme or help archive missing
// from the distribution is left out, together with its shortcut. Removal
// touches only the files and folders an installation consists of, and
// folders only when they are empty.
#pragma once

#include "platform/ProgramFiles.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <map>

namespace lumi::setup {

// The menu's program folder (the freedesktop applications folder).
extern QString ProgramsFolder;
// Where programs are installed for this user: ${XDG_DATA_HOME:-~/.local/share}.
extern QString ProgramFilesFolder;
// The temporary folder, with its trailing "/".
extern QString TempFolder;
extern QString DesktopFolder;
// The Start menu (the applications folder as well).
extern QString StartMenuFolder;
// Where merged menu files go: ${XDG_CONFIG_HOME}/menus/applications-merged.
extern QString MenuMergeFolder;
// Where menu folders' directory entries go: ${XDG_DATA_HOME}/desktop-directories.
extern QString DirectoryEntryFolder;
// The user's hicolor icon theme: ${XDG_DATA_HOME}/icons/hicolor.
extern QString IconThemeFolder;
// The install folder: chosen in the wizard; in removal mode the folder of the
// uninstaller that was started; in the compile mode the help source folder.
extern QString InstallDir;
// The running setup program's full path (the source of the uninstaller copy;
// its folder holds the program, the readme and the help archive).
extern QString SetupPath;

// Reads the system folders (the temporary, program, Program Files and shell folders).
void InitFolders();
// Clears every folder string and InstallDir.
void ClearFolders();
void GetTempFolder();
void GetProgramsFolder();
void GetProgramFilesFolder();
void GetShellFolders();
// The folder that holds the running setup.
QString SetupFolder();

// Copies source over target through a temporary file in the target's folder,
// keeping the permissions; false when the source is no regular file, both
// name the same file, or anything fails (the old target then stays).
bool CopyFileOver(const QString& source, const QString& target);

// What the current install run created, oldest first; what was there
// before is never in it. Written holds every file the run wrote, new or
// replaced: what its install record will name.
struct TInstallLog {
    QStringList Files;
    QStringList Folders;
    QStringList Written;
};
extern TInstallLog InstallLog;
// Why the last install step failed, in words for the user.
extern QString InstallError;
// Whether this run installed the readme and the help files.
extern bool ReadmeInstalled;
extern bool HelpInstalled;

// Starts a run: empties the log and the error, nothing counts as installed.
void BeginInstall();
// Removes the logged files, newest first, then the logged folders that are
// empty, and empties the log.
void UndoInstall();
// Creates every missing level of the absolute path and logs it; false with
// InstallError set when a level cannot be made or is no folder.
bool MakeFolders(const QString& path);

// The install record in the install folder: every file an install wrote,
// inside the folder by its name relative to it and elsewhere (shortcuts, menu
// files, icons) by its full path, each with the SHA-256 of what was written.
// An earlier install is known by its record, and removal takes only the
// files that are still what was written; a name alone proves nothing.
constexpr QLatin1StringView InstallRecordFileName("Uninst.log");
QString InstallRecordPath();

class TInstallRecord {
public:
    // Reads InstallDir's record. False, with the record empty, when there is
    // none, it is a link or no regular file, another user owns it, or it is
    // no record of ours (damaged, or larger than any record is).
    bool Read();
    // The recorded checksum of the full path; empty when not recorded.
    QByteArray Checksum(const QString& path) const;
    // Whether path, reached without a link at its last name, is a regular
    // file whose contents are what the record says was written there.
    bool Holds(const QString& path) const;
    // Every recorded full path with its checksum.
    const std::map<QString, QByteArray>& Files() const { return FFiles; }
    void Add(const QString& path, const QByteArray& checksum) { FFiles[path] = checksum; }
    // The record's text for InstallDir.
    QByteArray Text() const;

private:
    std::map<QString, QByteArray> FFiles;
};

// The SHA-256 (hex) of the regular file at path, reached without a link at
// its last name; empty when it is anything else or cannot be read.
QByteArray FileChecksum(const QString& path);
// Writes InstallDir's record of the files this run wrote, keeping an
// earlier record's files that still hold what it wrote; false with
// InstallError set on failure.
bool WriteInstallRecord();

// What the install would replace in InstallDir, by names relative to it, in
// install order, that no install of ours is known to have put there. Files
// an earlier install's record names and that still hold what it wrote are
// not listed; anything else at a name the install writes (the user's own
// file, a link, a FIFO, a file of ours the user changed) is. A file the
// install would copy onto itself is not replaced and not listed, nor a
// folder at a file's name, where the copy fails and says so.
QStringList FilesToReplace();

// Why folder cannot be the install folder, in words for the user; empty when
// it can. A name that is not UTF-8 cannot be written into a desktop entry,
// so no shortcut or menu entry could start the program from there.
QString InstallDirProblem(const QString& folder);
// Creates InstallDir with every missing level above it, and its "HELP"
// folder. Only an absolute InstallDir without a problem is accepted.
bool CreateInstallDirs();
bool CopyUninstaller();
// The program must be beside setup; installing into setup's folder keeps it.
bool CopyProgram();
// A distribution without a readme installs without one (ReadmeInstalled).
bool CopyReadme();
// Writes the program's icon as PNG files in the hicolor theme's sizes.
bool InstallIcons();

// The browser, another program (the uninstaller), or a document to open.
enum TLinkKind : std::uint8_t { lkProgram, lkTool, lkDocument };

struct TShortcut {
    QLatin1StringView FileName; // without the ".desktop" extension
    QLatin1StringView Target;   // the file in the install folder
    QLatin1StringView Description;
    TLinkKind Kind;
};

constexpr QLatin1StringView ShortcutExt(".desktop");
// The program group's shortcuts in the order they are made and removed.
constexpr std::array<TShortcut, 4> GroupShortcuts{{
    {QLatin1StringView("Lumiscope"), platform::ProgramFileName, QLatin1StringView("Lumiscope"), lkProgram},
    {QLatin1StringView("Readme"), platform::ReadmeFileName, QLatin1StringView("Lumiscope Readme"),
     lkDocument},
    {QLatin1StringView("Uninstall Pixorama"), platform::UninstallerFileName,
     QLatin1StringView("Uninstall Pixorama"), lkTool},
    {QLatin1StringView("Lumiscope Help"), platform::HelpPagePath, QLatin1StringView("HTML-Help"), lkDocument},
}};
// The Start-menu and desktop shortcut's file name.
QString MainShortcutFileName();

// The kinds of file the browser opens, as the entries' MimeType= lists them.
extern const QStringList ProgramMimeTypes;

// Writes a desktop entry at shortcutFile that starts the program or opens the
// document target, and logs it when it is new; the browser's entry carries
// its icon, menu categories, the kinds it opens and the file to open.
// Desktop shortcuts are made executable. False on failure.
bool CreateLink(const QString& target, const QString& shortcutFile, const QString& description,
                TLinkKind kind);
QString ProgramGroupFolder();
// The group's desktop-file id: its path below the applications folder with
// "/" written as "-".
QString GroupEntryId(const TShortcut& shortcut);
QString MenuFilePath();
QString DirectoryFilePath();
// The merged menu that makes the group a submenu of the applications menu,
// holding the entries of ids.
QByteArray GroupMenuText(const QStringList& ids);
// The group folder with its shortcuts (only to installed files), its
// directory entry and merged menu. Without withProgram the group leaves out
// its own browser entry and takes the Start-menu entry into the submenu
// instead, so no two entries share one name.
bool CreateProgramGroup(bool withProgram = true);
bool CreateStartMenuLink();
// Creates the desktop folder when it is missing; false with InstallError
// when the desktop knows no such folder.
bool CreateDesktopLink();

// Deletes the settings key; the store's files and folder go with it when
// nothing else is left in them.
void RemoveRegistryEntries();
// The shortcuts, the group's menu files and the installed icons that the
// install record names and that are still what was written.
void RemoveShortcuts();
// Deletes the installed files that the record names and that are still what
// was written, then the record, and then the "HELP" folder and InstallDir
// when they are empty. Nothing at all without an absolute InstallDir or
// without a record.
void RemoveProgramFiles();

} // namespace lumi::setup
