#include "setup/InstProcs.h"

#include "controls/FileUtils.h"
#include "platform/DesktopEntry.h"
#include "platform/FileStream.h"
#include "platform/HelpArchive.h"
#include "platform/Paths.h"
#include "platform/ProgramFiles.h"
#include "platform/Registry.h"
#include "platform/ShellFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumi::setup {

using controls::ConcatPath;
namespace pf = platform;

QString ProgramsFolder;
QString ProgramFilesFolder;
QString TempFolder;
QString DesktopFolder;
QString StartMenuFolder;
QString InstallDir;
QString SetupPath;

namespace {

QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

bool MakeDir(const QString& path) {
    return !path.isEmpty() && ::mkdir(Native(path).constData(), 0755) == 0;
}

void RemoveFile(const QString& path) {
    ::unlink(Native(path).constData());
}

void RemoveEmptyDir(const QString& path) {
    ::rmdir(Native(path).constData());
}

} // namespace

void GetTempFolder() {
    TempFolder = pf::NormalizePath(QDir::tempPath());
    if (!TempFolder.endsWith(QLatin1Char('/'))) TempFolder += QLatin1Char('/');
}

void GetProgramsFolder() {
    ProgramsFolder = pf::ShellFolderPath(pf::sfPrograms);
}

void GetProgramFilesFolder() {
    ProgramFilesFolder = pf::ProgramFilesPath();
}

void GetShellFolders() {
    DesktopFolder = pf::ShellFolderPath(pf::sfDesktop);
    StartMenuFolder = pf::ShellFolderPath(pf::sfStartMenu);
}

void InitFolders() {
    GetTempFolder();
    GetProgramsFolder();
    GetProgramFilesFolder();
    GetShellFolders();
}

void ClearFolders() {
    for (QString* s :
         {&ProgramsFolder, &ProgramFilesFolder, &TempFolder, &DesktopFolder, &StartMenuFolder, &InstallDir})
        s->clear();
}

QString SetupFolder() {
    return pf::ParentPath(SetupPath);
}

bool CopyFileOver(const QString& source, const QString& target) {
    if (source.isEmpty() || target.isEmpty()) return false;
    const int in = pf::OpenRegularFile(source);
    if (in < 0) return false;
    struct stat from {};
    struct stat to {};
    const bool same = ::fstat(in, &from) != 0 || (::stat(Native(target).constData(), &to) == 0 &&
                                                  to.st_dev == from.st_dev && to.st_ino == from.st_ino);
    if (same) {
        ::close(in);
        return false;
    }
    QByteArray temp = Native(target) + ".XXXXXX";
    const int out = ::mkstemp(temp.data());
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(in, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, block + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0)
                ok = false;
            else
                done += w;
        }
        if (!ok) break;
    }
    ::close(in);
    ok = ::fchmod(out, from.st_mode & 07777) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    if (ok) ok = ::rename(temp.constData(), Native(target).constData()) == 0;
    if (!ok) ::unlink(temp.constData());
    return ok;
}

void CreateInstallDirs() {
    MakeDir(pf::ParentPath(InstallDir));
    MakeDir(InstallDir);
    MakeDir(ConcatPath(InstallDir, pf::HelpFolderName));
}

void CopyUninstaller() {
    CopyFileOver(SetupPath, ConcatPath(InstallDir, pf::UninstallerFileName));
}

void CopyProgram() {
    const QString source = ConcatPath(SetupFolder(), pf::ProgramFileName);
    const QString target = ConcatPath(InstallDir, pf::ProgramFileName);
    if (!pf::SamePath(source, target)) CopyFileOver(source, target);
}

void CopyReadme() {
    CopyFileOver(ConcatPath(SetupFolder(), pf::ReadmeFileName), ConcatPath(InstallDir, pf::ReadmeFileName));
}

QString MainShortcutFileName() {
    return QString(pf::ProgramGroupName) + ShortcutExt;
}

bool CreateLink(const QString& target, const QString& shortcutFile, const QString& description,
                TLinkKind kind) {
    const QString name = QFileInfo(shortcutFile).completeBaseName();
    const pf::TDesktopEntry entry = kind == lkProgram ? pf::ProgramEntry(name, description, target)
                                                      : pf::DocumentEntry(name, description, target);
    auto permissions =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    // Desktops start only executable entries from the desktop folder.
    if (!DesktopFolder.isEmpty() && pf::SamePath(pf::ParentPath(shortcutFile), DesktopFolder))
        permissions |= QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    return pf::WriteDesktopEntry(shortcutFile, entry, permissions);
}

QString ProgramGroupFolder() {
    return ProgramsFolder.isEmpty() ? QString() : ConcatPath(ProgramsFolder, pf::ProgramGroupName);
}

void CreateProgramGroup() {
    const QString group = ProgramGroupFolder();
    if (group.isEmpty()) return;
    // The applications folder is made on demand on freedesktop systems.
    QDir().mkpath(ProgramsFolder);
    MakeDir(group);
    for (const TShortcut& s : GroupShortcuts)
        CreateLink(ConcatPath(InstallDir, s.Target), ConcatPath(group, QString(s.FileName) + ShortcutExt),
                   s.Description, s.Kind);
}

void CreateStartMenuLink() {
    if (StartMenuFolder.isEmpty()) return;
    QDir().mkpath(StartMenuFolder);
    CreateLink(ConcatPath(InstallDir, pf::ProgramFileName),
               ConcatPath(StartMenuFolder, MainShortcutFileName()), QStringLiteral("Lumiscope"), lkProgram);
}

void CreateDesktopLink() {
    if (DesktopFolder.isEmpty()) return;
    CreateLink(ConcatPath(InstallDir, pf::ProgramFileName), ConcatPath(DesktopFolder, MainShortcutFileName()),
               QStringLiteral("Lumiscope"), lkProgram);
}

void RemoveRegistryEntries() {
    pf::TRegistry reg;
    reg.DeleteKey(QStringLiteral("\\") + pf::SettingsKeyPath);
}

void RemoveShortcuts() {
    const QString group = ProgramGroupFolder();
    if (!group.isEmpty()) {
        for (const TShortcut& s : GroupShortcuts)
            RemoveFile(ConcatPath(group, QString(s.FileName) + ShortcutExt));
        RemoveEmptyDir(group);
    }
    if (!StartMenuFolder.isEmpty()) RemoveFile(ConcatPath(StartMenuFolder, MainShortcutFileName()));
    if (!DesktopFolder.isEmpty()) RemoveFile(ConcatPath(DesktopFolder, MainShortcutFileName()));
}

void RemoveProgramFiles() {
    // Without a known install folder the names below would be taken from the
    // root or the working folder.
    if (InstallDir.isEmpty() || !QDir::isAbsolutePath(InstallDir)) return;
    const QString help = ConcatPath(InstallDir, pf::HelpFolderName);
    for (QLatin1StringView name : platform::HelpFileTable)
        RemoveFile(ConcatPath(help, name));
    RemoveEmptyDir(help);
    for (QLatin1StringView name : {pf::ReadmeFileName, pf::ProgramFileName, pf::UninstallerFileName})
        RemoveFile(ConcatPath(InstallDir, name));
    RemoveEmptyDir(InstallDir);
}

} // namespace lumi::setup
