/*
 * Picks setup's start mode from its own file name and first parameter, and handles the
 * uninstaller's restart from the temporary folder. RestartFromTemp copies the running program into
 * a new private folder and passes its original path along. Once the removal is done,
 * DeleteRunningCopy starts a shell that deletes that copy and the folder. SelfDeleteArgs
 * recognises the folder by the same prefix that RestartFromTemp used to create it.
 */
#include "setup/StartMode.h"

#include "controls/FileUtils.h"
#include "platform/Launch.h"
#include "platform/NativeNames.h"
#include "platform/Paths.h"
#include "platform/ProgramFiles.h"
#include "setup/InstProcs.h"

#include <cstdlib>

namespace lumi::setup {

namespace {
// Shared by RestartFromTemp, which creates the folder, and SelfDeleteArgs, which recognises it so
// that it may be removed.
constexpr QLatin1StringView RestartFolderPrefix("lumiscope-uninst-");
}

bool IsProgramName(const QString& fileName, QLatin1StringView name) {
    if (fileName.compare(name, Qt::CaseInsensitive) == 0) return true;
    // The extra 4 characters are ".exe": for name "setup", "SETUP.EXE" matches, since 9 = 5 + 4
    // and both the prefix and the suffix compare without regard to case.
    return fileName.size() == name.size() + 4 && fileName.startsWith(name, Qt::CaseInsensitive) &&
           fileName.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive);
}

TStartMode DecideStartMode(const QString& ownFileName, const QStringList& params) {
    const QString first = params.value(0);
    // Checked before "/C", so the uninstaller's name wins even when the first parameter is "/C".
    if (IsProgramName(ownFileName, platform::UninstallerFileName) || first == QLatin1String("/R"))
        return smRestart;
    if (first.compare(QLatin1String("/C"), Qt::CaseInsensitive) == 0) return smCompile;
    // "/C" was already handled above, so compile mode works under any file name.
    if (!IsProgramName(ownFileName, platform::SetupFileName)) return smRemove;
    return smInstall;
}

QString RemovalInstallDir(const QStringList& params) {
    if (params.isEmpty() || params.first().isEmpty()) return {};
    // Normalised first, so the parent is taken from a cleaned-up path.
    return platform::ParentPath(platform::NormalizePath(params.first()));
}

bool RestartFromTemp(const QString& ownPath) {
    // A private folder instead of a fixed name in the shared temporary
    // folder: nobody else can put a file there between the copy and its start.
    QByteArray folder = platform::NativeName(TempFolder + RestartFolderPrefix) + "XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, so afterwards folder holds the name of the
    // folder it created.
    if (!::mkdtemp(folder.data())) return false;
    const QString target =
        controls::ConcatPath(platform::PathFromNative(folder), platform::TempUninstallerFileName);
    if (!CopyFileOver(ownPath, target)) return false;
    // The copy receives the original path as its first parameter, and RemovalInstallDir turns that
    // parameter into the install folder.
    return platform::StartProgram(target, {ownPath});
}

QStringList SelfDeleteArgs(const QString& runningPath) {
    const QString folder = platform::ParentPath(runningPath);
    // The folder is only handed to rmdir when it carries the restart prefix and sits directly in
    // TempFolder; otherwise $2 is empty and rmdir is skipped.
    const bool ownFolder = platform::LastPathPart(folder).startsWith(RestartFolderPrefix) &&
                           platform::SamePath(platform::ParentPath(folder), TempFolder);
    // "sh" becomes $0, so runningPath is $1 and the folder is $2. The sleep gives this program a
    // second to exit, and rmdir leaves a non-empty folder in place.
    return {QStringLiteral("-c"),
            QStringLiteral("sleep 1; rm -f -- \"$1\"; [ -z \"$2\" ] || rmdir -- \"$2\""),
            QStringLiteral("sh"), runningPath, ownFolder ? folder : QString()};
}

bool IsTemporaryCopy(const QString& runningPath) {
    return IsProgramName(platform::LastPathPart(runningPath), platform::TempUninstallerFileName);
}

bool DeleteRunningCopy(const QString& runningPath) {
    if (!IsTemporaryCopy(runningPath)) return false;
    return platform::StartProgram(QStringLiteral("/bin/sh"), SelfDeleteArgs(runningPath));
}

} // namespace lumi::setup
