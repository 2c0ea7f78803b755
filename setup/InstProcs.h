// The folders setup works with and the single steps of installing and
// removing the browser: copying the uninstaller, the program and the readme,
// creating the shortcuts and the program group, and removing the settings
// key, the shortcuts and the installed files again. The steps report nothing;
// a missing source or folder simply leaves its file or shortcut out. Removal
// touches only the files and folders an installation consists of, and
// folders only when they are empty.
#pragma once

#include "platform/ProgramFiles.h"

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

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

// Creates the parent of InstallDir, InstallDir and its "HELP" folder, one
// level each; results are not looked at.
void CreateInstallDirs();
void CopyUninstaller();
void CopyProgram();
void CopyReadme();

enum TLinkKind : std::uint8_t { lkProgram, lkDocument };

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
     QLatin1StringView("Uninstall Pixorama"), lkProgram},
    {QLatin1StringView("Lumiscope Help"), platform::HelpPagePath, QLatin1StringView("HTML-Help"), lkDocument},
}};
// The Start-menu and desktop shortcut's file name.
QString MainShortcutFileName();

// Writes a desktop entry at shortcutFile that starts the program or opens the
// document target; desktop shortcuts are made executable. False on failure.
bool CreateLink(const QString& target, const QString& shortcutFile, const QString& description,
                TLinkKind kind);
QString ProgramGroupFolder();
void CreateProgramGroup();
void CreateStartMenuLink();
void CreateDesktopLink();

void RemoveRegistryEntries();
void RemoveShortcuts();
// Deletes the installed files and then the "HELP" folder and InstallDir when
// they are empty. Nothing at all without an absolute InstallDir.
void RemoveProgramFiles();

} // namespace lumi::setup
