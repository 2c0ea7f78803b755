/*
 * Holds the shared state of setup and the steps an install or uninstall runs. The folder globals
 * are filled by InitFolders; each step reads them together with InstallDir and SetupPath.
 * BeginInstall resets the log before a run, every write goes through MakeLogged, which notes new
 * names in InstallLog.Files and written ones in InstallLog.Written, and UndoInstall removes,
 * newest first, what Files and Folders list. WriteInstallRecord turns Written into a checksummed
 * record, and the removal steps delete only files whose checksum still matches that record.
 */
#include "setup/InstProcs.h"

#include "controls/FileUtils.h"
#include "platform/DesktopEntry.h"
#include "platform/FileNames.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/HelpArchive.h"
#include "platform/InstallRecord.h"
#include "platform/NativeNames.h"
#include "platform/Paths.h"
#include "platform/ProgramFiles.h"
#include "platform/ProgramIcon.h"
#include "platform/Registry.h"
#include "platform/ShellFolders.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <unistd.h>

namespace lumi::setup {

using controls::ConcatPath;
namespace pf = platform;

QString ProgramsFolder;
QString ProgramFilesFolder;
QString TempFolder;
QString DesktopFolder;
QString StartMenuFolder;
// Empty when the writable config location is unknown; CreateProgramGroup then fails and
// RemoveShortcuts skips the menu.
QString MenuMergeFolder;
QString DirectoryEntryFolder;
QString IconThemeFolder;
QString InstallDir;
QString SetupPath;
TInstallLog InstallLog;
QString InstallError;
// Set by CopyReadme; CreateProgramGroup leaves out the readme shortcut while it is false.
bool ReadmeInstalled = false;
// Set by ExtractHelpFiles; CreateProgramGroup leaves out the help shortcut while it is false.
bool HelpInstalled = false;

// The MIME types the program's menu entry declares it can open.
const QStringList ProgramMimeTypes{QStringLiteral("image/jpeg"), QStringLiteral("image/gif"),
                                   QStringLiteral("image/bmp"),  QStringLiteral("image/vnd.microsoft.icon"),
                                   QStringLiteral("image/tiff"), QStringLiteral("video/x-msvideo")};

namespace {

constexpr QLatin1StringView MenuFileName("Lumiscope.menu");
constexpr QLatin1StringView DirectoryFileName("Lumiscope.directory");

void RemoveFile(const QString& path) {
    pf::RemoveFile(path);
}

void RemoveEmptyDir(const QString& path) {
    pf::RemoveEmptyFolder(path);
}

bool Exists(const QString& path) {
    return pf::AnythingNamed(path);
}

bool Fail(const QString& text) {
    InstallError = text;
    return false;
}

// Text for the current errno; several callers set errno on purpose just before calling this.
QString SystemReason() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Runs make, which creates or replaces path, and logs path when it is new.
template <typename F> bool MakeLogged(const QString& path, F make) {
    // Existence is taken before make runs, so a name that was already there never enters Files and
    // an undo never removes it.
    const bool existed = Exists(path);
    const bool ok = make();
    // A failed make that still left a file behind is logged in Files, so an undo removes it; only
    // a successful make counts as Written, and only once.
    if (!existed && Exists(path)) InstallLog.Files << path;
    if (ok && !InstallLog.Written.contains(path)) InstallLog.Written << path;
    return ok;
}

// e.g. size 48 gives IconThemeFolder/48x48/apps/ followed by the icon name and ".png".
QString IconFile(int size) {
    const QString n = QString::number(size);
    return IconThemeFolder + QLatin1Char('/') + n + QLatin1Char('x') + n + QStringLiteral("/apps/") +
           pf::ProgramIconName + QStringLiteral(".png");
}

// Escapes ampersand, angle brackets and double quote for the menu XML.
QString XmlText(const QString& s) {
    return s.toHtmlEscaped();
}

} // namespace

void GetTempFolder() {
    TempFolder = pf::NormalizePath(QDir::tempPath());
    // The trailing slash lets file names be appended directly.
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
    // A standard location may be empty; each folder derived from it is then empty too, and the
    // steps that need it fail or skip.
    const QString config =
        pf::NormalizePath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    const QString data =
        pf::NormalizePath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    MenuMergeFolder = config.isEmpty() ? QString() : config + QStringLiteral("/menus/applications-merged");
    DirectoryEntryFolder = data.isEmpty() ? QString() : data + QStringLiteral("/desktop-directories");
    IconThemeFolder = data.isEmpty() ? QString() : data + QStringLiteral("/icons/hicolor");
}

void InitFolders() {
    GetTempFolder();
    GetProgramsFolder();
    GetProgramFilesFolder();
    GetShellFolders();
}

void ClearFolders() {
    // InstallDir is cleared with the folders, but SetupPath and the log are not.
    for (QString* s : {&ProgramsFolder, &ProgramFilesFolder, &TempFolder, &DesktopFolder, &StartMenuFolder,
                       &MenuMergeFolder, &DirectoryEntryFolder, &IconThemeFolder, &InstallDir})
        s->clear();
}

QString SetupFolder() {
    return pf::ParentPath(SetupPath);
}

bool CopyFileOver(const QString& source, const QString& target) {
    if (source.isEmpty() || target.isEmpty()) return false;
    QFile in;
    // The source is opened as a regular file; if QFile cannot take the descriptor it is closed
    // here, otherwise QFile owns and closes it.
    const int fd = pf::OpenRegularFile(source);
    if (fd < 0) return false;
    if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        pf::CloseDescriptor(fd);
        return false;
    }
    // The status of the descriptor read, so the check binds what is copied.
    const auto from = pf::DescriptorStatus(fd);
    const auto to = pf::FileStatus(target);
    // Fails when the descriptor's status is unavailable or the target is the very file being read;
    // CopyLogged treats that second case as already done before calling.
    if (!from || (to && to->SameFileAs(*from))) return false;
    pf::TReplaceOptions options;
    options.KeepOld = false;
    // The copy gets the source's permission bits and replaces the target as a whole through a
    // temporary file with the setup prefix.
    options.Mode = from->Mode;
    options.Sync = pf::srWhenReplacing;
    options.TempPrefix = QStringLiteral(".lumi-setup-");
    int error = 0;
    const pf::TReplaceResult r = pf::ReplaceFileContents(
        target,
        [&](pf::TNewFile& out) {
            // Copies in 64 KiB blocks; a read error becomes EIO, a write error keeps the errno of
            // the write.
            char block[65536];
            for (;;) {
                const qint64 n = in.read(block, sizeof block);
                if (n < 0) {
                    error = EIO;
                    return false;
                }
                if (n == 0) return true;
                if (!out.Write(block, std::size_t(n))) {
                    error = errno;
                    return false;
                }
            }
        },
        options);
    // The reason goes on to the message the caller shows.
    if (!r.Ok()) errno = r.WriterFailed ? error : r.Error;
    // errno comes from the writer's own failure when there was one, else from the replace, so
    // SystemReason in the caller names the right cause.
    return r.Ok();
}

// ---- the install record

namespace {

bool InsideInstallDir(const QString& path) {
    // The added slash keeps a sibling such as "/opt/lumi2" from counting as inside "/opt/lumi".
    return !InstallDir.isEmpty() && path.startsWith(InstallDir + QLatin1Char('/'));
}

// A file outside the install folder by the folder it really lies in, so that
// a shortcut folder that turns into a link to another folder later leads to
// no recorded file there.
QString RecordedPath(const QString& path) {
    // Files inside the install folder keep their name; others are resolved by their real parent
    // folder. An unresolvable parent gives an empty path, which no record holds.
    if (InsideInstallDir(path)) return path;
    const QString folder = pf::CanonicalPath(pf::ParentPath(path));
    return folder.isEmpty() ? QString() : ConcatPath(folder, pf::FileNamePart(path));
}

// Reads the regular file at path, not through a link at its last name, up
// to limit bytes, into each block of sink.
template <typename F> bool ReadRegularFile(const QString& path, std::int64_t limit, F sink) {
    int fd = -1;
    // lrNoFollow refuses a link at the last name instead of reading its target.
    if (pf::OpenToRead(path, pf::lrNoFollow, fd) != 0) return false;
    QFile in;
    if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        pf::CloseDescriptor(fd);
        return false;
    }
    const auto st = pf::DescriptorStatus(fd);
    // Only regular files no larger than limit are read; the checks use the open descriptor, so
    // they apply to the file actually read.
    if (!st || !st->IsFile() || std::int64_t(st->Size) > limit) return false;
    char block[65536];
    for (;;) {
        const qint64 n = in.read(block, sizeof block);
        if (n < 0) return false;
        if (n == 0) return true;
        // A sink returning false stops the read and makes the whole read fail.
        if (!sink(*st, block, n)) return false;
    }
}

} // namespace

QString InstallRecordPath() {
    // A relative or empty InstallDir gives no record path, so every step that reads the record
    // does nothing and writing it fails.
    if (InstallDir.isEmpty() || !QDir::isAbsolutePath(InstallDir)) return {};
    return ConcatPath(InstallDir, InstallRecordFileName);
}

QByteArray FileChecksum(const QString& path) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const bool read = ReadRegularFile(path, std::numeric_limits<std::int64_t>::max(),
                                      [&](const pf::TFileStatus&, const char* data, qint64 n) {
                                          hash.addData(QByteArrayView(data, n));
                                          return true;
                                      });
    // An unreadable, linked or non-regular file gives an empty checksum, which never matches a
    // recorded one.
    return read ? hash.result().toHex() : QByteArray();
}

bool TInstallRecord::Read() {
    // Cleared first, so a failed read leaves a record that holds nothing.
    FFiles.clear();
    const QString path = InstallRecordPath();
    if (path.isEmpty()) return false;
    QByteArray text;
    bool ours = true;
    const bool read = ReadRegularFile(path, pf::InstallRecordSizeLimit,
                                      [&](const pf::TFileStatus& st, const char* data, qint64 n) {
                                          // Another user's file could name the user's own files as ours.
                                          ours = st.Owner == ::geteuid();
                                          text.append(data, n);
                                          return ours;
                                      });
    pf::TRecordedFiles names;
    if (!read || !ours || !pf::ParseInstallRecord(text, names)) return false;
    for (const auto& [name, sum] : names)
        FFiles[QDir::isAbsolutePath(name) ? name : ConcatPath(InstallDir, name)] = sum;
    return true;
}

QByteArray TInstallRecord::Checksum(const QString& path) const {
    const auto it = FFiles.find(path);
    return it == FFiles.end() ? QByteArray() : it->second;
}

bool TInstallRecord::Holds(const QString& path) const {
    // Looks up the file by its RecordedPath and rehashes it there: true only for a file recorded
    // with a non-empty sum and unchanged since.
    const QString recorded = RecordedPath(path);
    const QByteArray sum = Checksum(recorded);
    return !sum.isEmpty() && FileChecksum(recorded) == sum;
}

QByteArray TInstallRecord::Text() const {
    pf::TRecordedFiles names;
    // Inside the install folder by the name in it, so the record holds
    // wherever the folder is moved.
    for (const auto& [path, sum] : FFiles)
        names[InsideInstallDir(path) ? path.mid(InstallDir.size() + 1) : path] = sum;
    return pf::InstallRecordText(names);
}

bool WriteInstallRecord() {
    const QString path = InstallRecordPath();
    if (path.isEmpty())
        return Fail(QStringLiteral("The install folder must be a full path starting with \"/\"."));
    TInstallRecord earlier;
    // A missing or rejected earlier record simply leaves earlier empty.
    earlier.Read();
    TInstallRecord record;
    for (const QString& file : InstallLog.Written) {
        const QString recorded = RecordedPath(file);
        const QByteArray sum = recorded.isEmpty() ? QByteArray() : FileChecksum(recorded);
        // Each file this run wrote must hash now, or no record is written at all.
        if (sum.isEmpty())
            return Fail(QStringLiteral("The file \"%1\" that Setup wrote could not be read back.").arg(file));
        record.Add(recorded, sum);
    }
    // What an earlier install wrote and this one did not stays removable
    // while it is unchanged.
    for (const auto& [file, sum] : earlier.Files())
        if (record.Checksum(file).isEmpty() && earlier.Holds(file)) record.Add(file, sum);
    const QByteArray text = record.Text();
    const bool existed = Exists(path);
    pf::TReplaceOptions options;
    options.KeepOld = false;
    options.Mode = 0644;
    options.Sync = pf::srWhenReplacing;
    options.TempPrefix = QStringLiteral(".lumi-setup-");
    const pf::TReplaceResult r = pf::ReplaceFileContents(
        path, [&](pf::TNewFile& out) { return out.Write(text); }, options);
    // Logged in Files only when new, so an undo removes a record this run created but keeps an
    // earlier one.
    if (!existed && Exists(path)) InstallLog.Files << path;
    if (r.Ok()) return true;
    // EIO stands in for the reason when the replace reports no error code.
    errno = r.Error ? r.Error : EIO;
    return Fail(
        QStringLiteral("The install record \"%1\" could not be written: %2.").arg(path, SystemReason()));
}

void BeginInstall() {
    // Run before an install, so UndoInstall and WriteInstallRecord see only this run's files and
    // folders.
    InstallLog = {};
    InstallError.clear();
    ReadmeInstalled = false;
    HelpInstalled = false;
}

void UndoInstall() {
    // Newest first, files before folders, so each folder is tried after the files put in it are
    // gone.
    for (auto it = InstallLog.Files.crbegin(); it != InstallLog.Files.crend(); ++it)
        RemoveFile(*it);
    for (auto it = InstallLog.Folders.crbegin(); it != InstallLog.Folders.crend(); ++it)
        RemoveEmptyDir(*it);
    InstallLog = {};
}

bool MakeFolders(const QString& path) {
    if (!QDir::isAbsolutePath(path))
        return Fail(QStringLiteral("The folder \"%1\" is not a full path.").arg(path));
    // Builds the path level by level from the root: "/a/b" makes "/a", then "/a/b"; only the
    // levels this call created go into Folders.
    const QStringList parts = pf::NormalizePath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString level;
    for (const QString& part : parts) {
        level += QLatin1Char('/') + part;
        const int error = pf::MakeFolder(level, 0755);
        if (error == 0) {
            InstallLog.Folders << level;
            continue;
        }
        // An existing folder is accepted; an existing name that is not a folder is reported as
        // ENOTDIR.
        if (error == EEXIST && pf::IsFolder(level)) continue;
        errno = error == EEXIST ? ENOTDIR : error;
        return Fail(QStringLiteral("The folder \"%1\" could not be created: %2.").arg(level, SystemReason()));
    }
    return true;
}

// Empty when the folder is acceptable, otherwise the message to show; a folder name that is not
// UTF-8 is refused.
QString InstallDirProblem(const QString& folder) {
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return QStringLiteral("The install folder must be a full path starting with \"/\".");
    if (pf::HasRawBytes(folder))
        return QStringLiteral("The folder \"%1\" cannot be the install folder: its name is not UTF-8 text "
                              "(shown here with \"\uFFFD\"), and menu entries and shortcuts can only start "
                              "a program whose path is. Please choose or type another folder.")
            .arg(pf::ShownName(folder));
    return {};
}

bool CreateInstallDirs() {
    if (const QString problem = InstallDirProblem(InstallDir); !problem.isEmpty()) return Fail(problem);
    // The install folder first, then its help folder inside it.
    return MakeFolders(InstallDir) && MakeFolders(ConcatPath(InstallDir, pf::HelpFolderName));
}

namespace {

// A target that is the source itself, reached through any name (installing
// into setup's own folder), is already in place.
bool CopyLogged(const QString& source, const QString& target, const QString& what) {
    const auto from = pf::FileStatus(source);
    const auto to = pf::FileStatus(target);
    if (from && to && from->SameFileAs(*to)) return true;
    // A failed copy is reported with the errno CopyFileOver left.
    if (MakeLogged(target, [&] { return CopyFileOver(source, target); })) return true;
    return Fail(QStringLiteral("%1 could not be copied to \"%2\": %3.").arg(what, target, SystemReason()));
}

} // namespace

QStringList FilesToReplace() {
    QStringList found;
    if (InstallDir.isEmpty() || !QDir::isAbsolutePath(InstallDir)) return found;
    // An earlier install is known by its record, and only the files that
    // are still what it wrote are its own.
    TInstallRecord earlier;
    const bool recorded = earlier.Read();
    // A target is listed unless it is absent, a folder, unchanged from the earlier record or the
    // very source file; lrNoFollow lists a link at the name too.
    const auto look = [&](const QString& relative, const QString& source) {
        const QString target = ConcatPath(InstallDir, relative);
        const auto st = pf::FileStatus(target, pf::lrNoFollow);
        if (!st || st->IsFolder() || earlier.Holds(target)) return;
        if (!source.isEmpty()) {
            const auto from = pf::FileStatus(source);
            const auto to = pf::FileStatus(target);
            if (from && to && from->SameFileAs(*to)) return;
        }
        found << relative;
    };
    // The uninstaller is a copy of the running setup, so setup itself is its source.
    look(pf::UninstallerFileName, SetupPath);
    for (QLatin1StringView name : {pf::ProgramFileName, pf::ReadmeFileName}) {
        const QString source = ConcatPath(SetupFolder(), name);
        // The program and readme are checked only when present beside setup, since only then are
        // they copied.
        if (pf::IsRegularFile(source)) look(name, source);
    }
    const auto help = pf::FileStatus(ConcatPath(InstallDir, pf::HelpFolderName), pf::lrNoFollow);
    // Help names are checked only when the help folder is a real folder and an archive beside
    // setup will be unpacked into it.
    if (help && help->IsFolder() && pf::IsRegularFile(ConcatPath(SetupFolder(), pf::HelpArchiveFileName)))
        for (QLatin1StringView name : pf::HelpFileTable)
            look(ConcatPath(pf::HelpFolderName, name), QString());
    // The record is written last, over whatever bears its name but is none.
    if (!recorded && Exists(InstallRecordPath())) found << InstallRecordFileName;
    // Names are relative to InstallDir, e.g. a help file as the help folder name joined with its
    // file name.
    return found;
}

bool CopyUninstaller() {
    return CopyLogged(SetupPath, ConcatPath(InstallDir, pf::UninstallerFileName),
                      QStringLiteral("The uninstaller"));
}

bool CopyProgram() {
    const QString source = ConcatPath(SetupFolder(), pf::ProgramFileName);
    const QString target = ConcatPath(InstallDir, pf::ProgramFileName);
    if (!pf::IsRegularFile(source))
        return Fail(QStringLiteral("The file \"%1\" was not found beside setup.").arg(pf::ProgramFileName));
    return CopyLogged(source, target, QStringLiteral("The program"));
}

bool CopyReadme() {
    const QString source = ConcatPath(SetupFolder(), pf::ReadmeFileName);
    const QString target = ConcatPath(InstallDir, pf::ReadmeFileName);
    // A readme missing beside setup is no error, and ReadmeInstalled stays false.
    if (!pf::IsRegularFile(source)) return true;
    ReadmeInstalled = CopyLogged(source, target, QStringLiteral("The readme"));
    return ReadmeInstalled;
}

bool InstallIcons() {
    if (IconThemeFolder.isEmpty()) return Fail(QStringLiteral("There is no folder for icons."));
    for (int size : pf::ProgramIconSizes) {
        const QString file = IconFile(size);
        if (!MakeFolders(pf::ParentPath(file))) return false;
        // Each size is rendered to PNG bytes in memory and then written as one file.
        const QByteArray png = [size] {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            pf::ProgramIconImage(size).save(&buffer, "PNG");
            return bytes;
        }();
        if (!MakeLogged(file, [&] { return pf::WriteEntryFile(file, png); }))
            return Fail(QStringLiteral("The icon \"%1\" could not be written.").arg(file));
    }
    return true;
}

QString MainShortcutFileName() {
    return QString(pf::ProgramGroupName) + ShortcutExt;
}

bool CreateLink(const QString& target, const QString& shortcutFile, const QString& description,
                TLinkKind kind) {
    // The entry's name is the shortcut file name without its extension.
    const QString name = pf::WithoutExtension(pf::FileNamePart(shortcutFile));
    pf::TDesktopEntry entry = kind == lkDocument ? pf::DocumentEntry(name, description, target)
                                                 : pf::ProgramEntry(name, description, target);
    // Documents get no program icon; only lkProgram entries get categories, MIME types and a file
    // argument.
    if (kind != lkDocument) entry.Icon = pf::ProgramIconName;
    if (kind == lkProgram) {
        entry.Categories = QStringList{QStringLiteral("Graphics"), QStringLiteral("Viewer")};
        entry.MimeTypes = ProgramMimeTypes;
        entry.TakesFile = true;
    }
    auto permissions =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    // Desktops start only executable entries from the desktop folder.
    if (!DesktopFolder.isEmpty() && pf::SamePath(pf::ParentPath(shortcutFile), DesktopFolder))
        permissions |= QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    if (MakeLogged(shortcutFile, [&] { return pf::WriteDesktopEntry(shortcutFile, entry, permissions); }))
        return true;
    return Fail(QStringLiteral("The shortcut \"%1\" could not be written.").arg(shortcutFile));
}

QString ProgramGroupFolder() {
    return ProgramsFolder.isEmpty() ? QString() : ConcatPath(ProgramsFolder, pf::ProgramGroupName);
}

// e.g. group "G" and shortcut file name "Readme" give "G-Readme" followed by ShortcutExt.
QString GroupEntryId(const TShortcut& shortcut) {
    return QString(pf::ProgramGroupName) + QLatin1Char('-') + shortcut.FileName + ShortcutExt;
}

QString MenuFilePath() {
    return MenuMergeFolder.isEmpty() ? QString() : ConcatPath(MenuMergeFolder, MenuFileName);
}

QString DirectoryFilePath() {
    return DirectoryEntryFolder.isEmpty() ? QString() : ConcatPath(DirectoryEntryFolder, DirectoryFileName);
}

// A menu merge file naming the group, its directory entry and each included entry id, as UTF-8.
QByteArray GroupMenuText(const QStringList& ids) {
    QString text = QStringLiteral("<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
                                  " \"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">\n"
                                  "<Menu>\n  <Name>Applications</Name>\n  <Menu>\n");
    text += QStringLiteral("    <Name>") + XmlText(pf::ProgramGroupName) + QStringLiteral("</Name>\n");
    text += QStringLiteral("    <Directory>") + XmlText(DirectoryFileName) + QStringLiteral("</Directory>\n");
    text += QStringLiteral("    <Include>\n");
    for (const QString& id : ids)
        text += QStringLiteral("      <Filename>") + XmlText(id) + QStringLiteral("</Filename>\n");
    text += QStringLiteral("    </Include>\n  </Menu>\n</Menu>\n");
    return text.toUtf8();
}

bool CreateProgramGroup(bool withProgram) {
    const QString group = ProgramGroupFolder();
    if (group.isEmpty() || MenuFilePath().isEmpty() || DirectoryFilePath().isEmpty())
        return Fail(QStringLiteral("There is no folder for the program group."));
    if (!MakeFolders(group)) return false;
    QStringList ids;
    // Without the program in the group, the main shortcut's name is listed as an id instead.
    if (!withProgram) ids << MainShortcutFileName();
    for (const TShortcut& s : GroupShortcuts) {
        const QString target = ConcatPath(InstallDir, s.Target);
        // Shortcuts to files this install did not put in place are skipped, so no entry points at
        // a missing file and no id for it enters the menu.
        if (s.Target == pf::ProgramFileName && !withProgram) continue;
        if (s.Target == pf::ReadmeFileName && !ReadmeInstalled) continue;
        if (s.Target == pf::HelpPagePath && !HelpInstalled) continue;
        if (!CreateLink(target, ConcatPath(group, QString(s.FileName) + ShortcutExt), s.Description, s.Kind))
            return false;
        ids << GroupEntryId(s);
    }
    const QString directory = DirectoryFilePath();
    const QByteArray directoryText =
        pf::DirectoryEntryText(pf::ProgramGroupName, QStringLiteral("Lumiscope"), pf::ProgramIconName);
    // The directory entry and the menu are written after the shortcuts, each logged like any other
    // written file.
    if (!MakeFolders(DirectoryEntryFolder) ||
        !MakeLogged(directory, [&] { return pf::WriteEntryFile(directory, directoryText); }))
        return Fail(QStringLiteral("The menu folder \"%1\" could not be written.").arg(directory));
    const QString menu = MenuFilePath();
    if (!MakeFolders(MenuMergeFolder) ||
        !MakeLogged(menu, [&] { return pf::WriteEntryFile(menu, GroupMenuText(ids)); }))
        return Fail(QStringLiteral("The menu \"%1\" could not be written.").arg(menu));
    return true;
}

bool CreateStartMenuLink() {
    if (StartMenuFolder.isEmpty()) return Fail(QStringLiteral("There is no Start menu folder."));
    // MakeFolders logs any folder it creates, so an undo removes it again.
    return MakeFolders(StartMenuFolder) && CreateLink(ConcatPath(InstallDir, pf::ProgramFileName),
                                                      ConcatPath(StartMenuFolder, MainShortcutFileName()),
                                                      QStringLiteral("Lumiscope"), lkProgram);
}

bool CreateDesktopLink() {
    if (DesktopFolder.isEmpty())
        return Fail(QStringLiteral("There is no desktop folder, so no link was put on the desktop."));
    return MakeFolders(DesktopFolder) && CreateLink(ConcatPath(InstallDir, pf::ProgramFileName),
                                                    ConcatPath(DesktopFolder, MainShortcutFileName()),
                                                    QStringLiteral("Lumiscope"), lkProgram);
}

void RemoveRegistryEntries() {
    bool empty = false;
    {
        // The registry object lives in this block, so it is closed before the store's files are
        // removed.
        pf::TRegistry reg;
        reg.DeleteKey(QStringLiteral("\\") + pf::SettingsKeyPath);
        // The store goes only when nothing is left in it, at any depth.
        empty = reg.OpenKey(QStringLiteral("\\"), false) && !reg.HoldsValues();
        reg.CloseKey();
    }
    // The store file, its lock file and their folder go only when the store holds nothing any
    // more.
    if (!empty) return;
    const QString store = pf::RegistryFilePath();
    RemoveFile(store);
    RemoveFile(store + QStringLiteral(".lock"));
    RemoveEmptyDir(pf::ParentPath(store));
}

void RemoveShortcuts() {
    // Only what the install wrote and nobody changed since; without a record
    // nothing at these names is known to be ours.
    TInstallRecord record;
    if (!record.Read()) return;
    const auto take = [&record](const QString& file) {
        if (!record.Holds(file)) return;
        // By the folder it was written in: a folder that became a link since
        // leads to files that are not the installation's.
        RemoveFile(RecordedPath(file));
    };
    const QString group = ProgramGroupFolder();
    if (!group.isEmpty()) {
        for (const TShortcut& s : GroupShortcuts)
            take(ConcatPath(group, QString(s.FileName) + ShortcutExt));
        // The group folder is tried after its entries are gone.
        RemoveEmptyDir(group);
    }
    if (!StartMenuFolder.isEmpty()) take(ConcatPath(StartMenuFolder, MainShortcutFileName()));
    if (!DesktopFolder.isEmpty()) take(ConcatPath(DesktopFolder, MainShortcutFileName()));
    if (!MenuMergeFolder.isEmpty()) {
        take(MenuFilePath());
        RemoveEmptyDir(MenuMergeFolder);
    }
    if (!DirectoryEntryFolder.isEmpty()) {
        take(DirectoryFilePath());
        RemoveEmptyDir(DirectoryEntryFolder);
    }
    if (!IconThemeFolder.isEmpty()) {
        for (int size : pf::ProgramIconSizes) {
            const QString file = IconFile(size);
            take(file);
            // The size's "apps" folder, then the size folder, then, after all sizes, the theme
            // folder itself.
            RemoveEmptyDir(pf::ParentPath(file));
            RemoveEmptyDir(pf::ParentPath(pf::ParentPath(file)));
        }
        RemoveEmptyDir(IconThemeFolder);
    }
}

void RemoveProgramFiles() {
    // Without a known install folder the names below would be taken from the
    // root or the working folder; without its record nothing in it is known
    // to be the installation's.
    TInstallRecord record;
    if (!record.Read()) return;
    // A "HELP" that is a link leads out of the install folder: nothing in
    // the folder it points to is the installation's.
    const QString help = ConcatPath(InstallDir, pf::HelpFolderName);
    for (QLatin1StringView name : platform::HelpFileTable) {
        const QString file = ConcatPath(help, name);
        // lrNoFollow removes a link standing at the name rather than what it points to.
        if (record.Holds(file)) pf::RemoveFile(file, pf::lrNoFollow);
    }
    RemoveEmptyDir(help);
    for (QLatin1StringView name : {pf::ReadmeFileName, pf::ProgramFileName, pf::UninstallerFileName}) {
        const QString file = ConcatPath(InstallDir, name);
        // The readme, the program and then the uninstaller, each only when still as recorded.
        if (record.Holds(file)) RemoveFile(file);
    }
    // The record itself goes once it was read, and then the install folder if nothing is left in
    // it.
    RemoveFile(InstallRecordPath());
    RemoveEmptyDir(InstallDir);
}

} // namespace lumi::setup
