#include "setup/HelpFiles.h"

#include "controls/FileUtils.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/HelpArchive.h"
#include "platform/ProgramFiles.h"
#include "setup/InstProcs.h"

namespace lumi::setup {

using controls::ConcatPath;

void CompileHelpDat() {
    platform::WriteHelpArchive(InstallDir, ConcatPath(InstallDir, platform::HelpArchiveFileName));
}

bool ExtractHelpFiles() {
    if (InstallDir.isEmpty()) return false;
    const QString archive = ConcatPath(SetupFolder(), platform::HelpArchiveFileName);
    if (!platform::IsRegularFile(archive)) return true;
    const QString folder = ConcatPath(InstallDir, platform::HelpFolderName);
    // The same rule as every other install step: anything already bearing a
    // name, a dangling link too, was there before and is never taken back.
    QStringList fresh;
    for (QLatin1StringView name : platform::HelpFileTable)
        if (!platform::AnythingNamed(ConcatPath(folder, name))) fresh << ConcatPath(folder, name);
    const int unpacked = platform::UnpackHelpArchive(archive, folder);
    for (const QString& file : fresh)
        if (platform::AnythingNamed(file)) InstallLog.Files << file;
    HelpInstalled = unpacked == int(platform::HelpFileTable.size());
    if (!HelpInstalled)
        InstallError = QStringLiteral("The help files could not be unpacked from \"%1\" into \"%2\".")
                           .arg(archive, folder);
    return HelpInstalled;
}

} // namespace lumi::setup
