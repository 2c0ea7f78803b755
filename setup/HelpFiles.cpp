/*
 * Packs and unpacks the help archive for setup. ExtractHelpFiles finds the archive beside the
 * running setup, refuses a help folder that is a symbolic link, unpacks into that folder and notes
 * in InstallLog which help files are new and which were written, so an undo removes only the new
 * ones and the install record lists every written one. Failures set InstallError through Fail.
 */
#include "setup/HelpFiles.h"

#include "controls/FileUtils.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/HelpArchive.h"
#include "platform/ProgramFiles.h"
#include "setup/InstProcs.h"

namespace lumi::setup {

using controls::ConcatPath;

namespace {

// Sets the shared InstallError message and returns false, so a caller can return Fail(...)
// directly.
bool Fail(const QString& text) {
    InstallError = text;
    return false;
}

} // namespace

void CompileHelpDat() {
    platform::WriteHelpArchive(InstallDir, ConcatPath(InstallDir, platform::HelpArchiveFileName));
}

bool ExtractHelpFiles() {
    // Without an install folder nothing is unpacked and no message is set.
    if (InstallDir.isEmpty()) return false;
    const QString archive = ConcatPath(SetupFolder(), platform::HelpArchiveFileName);
    // No archive beside setup counts as success, with HelpInstalled left as it was.
    if (!platform::IsRegularFile(archive)) return true;
    const QString folder = ConcatPath(InstallDir, platform::HelpFolderName);
    // lrNoFollow inspects the help folder's own name, so a link there is seen as a link rather
    // than as its target.
    const auto folderStatus = platform::FileStatus(folder, platform::lrNoFollow);
    if (folderStatus && folderStatus->Type == platform::etLink)
        return Fail(QStringLiteral("The help folder \"%1\" is a link to another place; Setup puts the help "
                                   "files only into a folder of its own.")
                        .arg(folder));
    // The same rule as every other install step: anything already bearing a
    // name, a dangling link too, was there before and is never taken back.
    QStringList fresh;
    // Names are taken before unpacking; only those that gain a file afterwards are put in
    // InstallLog.Files for undo.
    for (QLatin1StringView name : platform::HelpFileTable)
        if (!platform::AnythingNamed(ConcatPath(folder, name))) fresh << ConcatPath(folder, name);
    platform::THelpUnpackReport report;
    platform::UnpackHelpArchive(archive, folder, &report);
    for (const QString& file : fresh)
        if (platform::AnythingNamed(file)) InstallLog.Files << file;
    // Each name the unpacker reports goes into Written once, even a file that existed before, so
    // its checksum enters the install record.
    for (const QString& name : report.Names)
        if (const QString file = ConcatPath(folder, name); !InstallLog.Written.contains(file))
            InstallLog.Written << file;
    // Complete by the names, not by the number of entries unpacked.
    HelpInstalled = report.Complete();
    if (HelpInstalled) return true;
    const QString where =
        QStringLiteral("The help files could not be unpacked from \"%1\" into \"%2\"").arg(archive, folder);
    // A system error is reported in preference to the list of absent names.
    if (report.Error)
        return Fail(where + QStringLiteral(": ") + platform::SystemErrorText(report.Error) + '.');
    QStringList missing;
    // Absent names are quoted and joined with commas into the message.
    for (QLatin1StringView name : platform::HelpFileTable)
        if (!report.Names.contains(name)) missing << QLatin1Char('"') + name + QLatin1Char('"');
    return Fail(where + QStringLiteral(": the archive lacks ") + missing.join(QStringLiteral(", ")) +
                QStringLiteral(" or is damaged."));
}

} // namespace lumi::setup
