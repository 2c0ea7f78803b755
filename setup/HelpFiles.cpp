#include "setup/HelpFiles.h"

#include "controls/FileUtils.h"
#include "platform/HelpArchive.h"
#include "platform/ProgramFiles.h"
#include "setup/InstProcs.h"

namespace lumi::setup {

using controls::ConcatPath;

void CompileHelpDat() {
    platform::WriteHelpArchive(InstallDir, ConcatPath(InstallDir, platform::HelpArchiveFileName));
}

void ExtractHelpFiles() {
    if (InstallDir.isEmpty()) return;
    platform::UnpackHelpArchive(ConcatPath(SetupFolder(), platform::HelpArchiveFileName),
                                ConcatPath(InstallDir, platform::HelpFolderName));
}

} // namespace lumi::setup
