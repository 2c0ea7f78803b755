// How setup decides what to be when it starts, from its own file name and its
// first parameter, and the two process starts around the removal: the
// restart of the uninstaller from a copy in the temporary folder (so the
// installed uninstaller can be deleted), and the deletion of that running
// copy after the removal has finished.
#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace lumi::setup {

enum TStartMode : std::uint8_t {
    smRestart, // started as the uninstaller (or with "/R"): copy to the temporary folder and start the copy
    smCompile, // "/C": the developer's help archive packer
    smRemove,  // any other name: the removal wizard
    smInstall  // started as setup: the install wizard
};

// True when fileName is name in any letter case, with or without ".exe".
bool IsProgramName(const QString& fileName, QLatin1StringView name);
// The mode for the program's own file name (without its folder) and its
// parameters (without the program). "/R" counts in exact case only, "/C" in any.
TStartMode DecideStartMode(const QString& ownFileName, const QStringList& params);
// The install folder of the removal wizard: the folder of the first
// parameter, or empty without one.
QString RemovalInstallDir(const QStringList& params);

// Copies ownPath into a new private folder in TempFolder as "PAUNINST" and
// starts the copy with ownPath as its one parameter. False when the copy or
// the start failed.
bool RestartFromTemp(const QString& ownPath);

// The arguments of /bin/sh that delete runningPath once this program had a
// moment to end, and the restart's private folder with it when it is empty;
// the paths travel as separate arguments, never inside the command text.
QStringList SelfDeleteArgs(const QString& runningPath);
// True for the temporary copy that RestartFromTemp makes.
bool IsTemporaryCopy(const QString& runningPath);
// Starts the deletion of runningPath when it is the temporary copy; a setup
// started under another name leaves its own file alone.
bool DeleteRunningCopy(const QString& runningPath);

} // namespace lumi::setup
