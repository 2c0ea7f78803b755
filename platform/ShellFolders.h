// The user's shell folders as the programs know them from the desktop's
// registry of folders: the desktop, the personal documents, the menu's
// program folder and the Start menu (both the freedesktop applications
// folder), and the folder programs are installed into.
#pragma once

#include <QString>
#include <cstdint>

namespace lumi::platform {

enum TShellFolder : std::uint8_t { sfDesktop, sfPersonal, sfPrograms, sfStartMenu };

// The folder, without a trailing "/"; empty when the desktop does not know it.
QString ShellFolderPath(TShellFolder folder);
// "Program Files": ${XDG_DATA_HOME:-~/.local/share}. A relative
// XDG_DATA_HOME is ignored, as the base directory rules say; without a home
// the answer is the root "/".
QString ProgramFilesPath();

} // namespace lumi::platform
