// The names of the files that make up an installation of the browser, shared
// by the browser (its help and uninstall commands) and by setup (which puts
// them there and takes them away again), so both agree on a case-sensitive
// file system.
#pragma once

#include <QLatin1StringView>

namespace lumi::platform {

constexpr QLatin1StringView ProgramFileName("Pixorama");
constexpr QLatin1StringView SetupFileName("setup");
// Setup's copy in the install folder, started to remove the installation.
constexpr QLatin1StringView UninstallerFileName("Uninst");
// The uninstaller's copy in the temporary folder, which removes the installed one.
constexpr QLatin1StringView TempUninstallerFileName("PAUNINST");
constexpr QLatin1StringView ReadmeFileName("Readme.txt");
constexpr QLatin1StringView HelpArchiveFileName("Help.dat");
constexpr QLatin1StringView HelpFolderName("HELP");
constexpr QLatin1StringView HelpPageName("help.htm");
// The help page relative to the program's folder.
constexpr QLatin1StringView HelpPagePath("HELP/help.htm");
// The browser's settings key in the per-user store.
constexpr QLatin1StringView SettingsKeyPath("Software\\Pixorama");
// The program group folder and the shortcuts' base name.
constexpr QLatin1StringView ProgramGroupName("Lumiscope");

} // namespace lumi::platform
