// File-system access over POSIX calls; see FileSystem.h.
#include "platform/FileSystem.h"

#include "platform/NativeNames.h"
#include "platform/Parallel.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace lumi::platform {

namespace {

QByteArray Native(const QString& path) {
    return NativeName(path);
}

TEntryType TypeOfMode(mode_t mode) {
    if (S_ISREG(mode)) return etFile;
    if (S_ISDIR(mode)) return etFolder;
    if (S_ISLNK(mode)) return etLink;
    return etOther;
}

TFileStatus StatusOf(const struct stat& st) {
    TFileStatus s;
    s.Type = TypeOfMode(st.st_mode);
    s.Mode = st.st_mode & 07777;
    s.Size = static_cast<std::int64_t>(st.st_size);
    s.MTime = static_cast<std::int64_t>(st.st_mtime);
    s.MTimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ATimeNs = static_cast<std::int64_t>(st.st_atim.tv_sec) * 1000000000 + st.st_atim.tv_nsec;
    s.Device = st.st_dev;
    s.Inode = st.st_ino;
    s.Links = st.st_nlink;
    s.Owner = st.st_uid;
    s.Group = st.st_gid;
    return s;
}

std::atomic<std::uint64_t> StatusCalls{0};
thread_local std::uint64_t StatusCallsHere = 0;

void CountStatusCall() {
    StatusCalls.fetch_add(1, std::memory_order_relaxed);
    ++StatusCallsHere;
}

int CountedStatAt(int dfd, const char* name, struct stat* st) {
    CountStatusCall();
    return ::fstatat(dfd, name, st, 0);
}

struct TRawEntry {
    QByteArray Name;
    unsigned char Type;
};

// Decides one entry read from the folder dfd; false when it is not listed.
bool ResolveEntry(int dfd, const TRawEntry& raw, const TListing& listing, TFolderEntry& entry) {
    entry.RawName = raw.Name;
    entry.Name = PathFromNative(raw.Name);
    if (listing.AcceptName && !listing.AcceptName(entry.Name)) return false;
    entry.Type = raw.Type == DT_REG ? etFile : raw.Type == DT_DIR ? etFolder : etOther;
    if ((listing.Flags & lfStatus) || raw.Type == DT_LNK || raw.Type == DT_UNKNOWN) {
        struct stat st {};
        if (CountedStatAt(dfd, raw.Name.constData(), &st) != 0) return false; // a dangling link
        entry.Status = StatusOf(st);
        entry.Type = entry.Status->Type;
    }
    if (entry.Type == etFile) return listing.Flags & lfFiles;
    if (entry.Type == etFolder) return listing.Flags & lfFolders;
    return false;
}

// Whether the entry's type, as the folder tells it, may still be listed.
bool MayList(const char* n, unsigned char type, std::uint8_t flags) {
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) return false;
    if (n[0] == '.' && !(flags & lfHidden)) return false;
    switch (type) {
    case DT_REG:
        return flags & lfFiles;
    case DT_DIR:
        return flags & lfFolders;
    case DT_LNK:
    case DT_UNKNOWN:
        return true;
    default:
        return false;
    }
}

// ---- the safe rewrite

// Copies every extended attribute of from onto to; the POSIX ACLs travel as
// the system.posix_acl_* attributes. Attributes the file system or our rights
// do not allow to be set (security labels, trusted.*) are left to the system.
bool CopyAttributes(int from, int to) {
    ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    std::vector<char> names(static_cast<std::size_t>(size) + 1);
    size = ::flistxattr(from, names.data(), names.size());
    if (size < 0) return false;
    std::vector<char> value;
    for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
        const bool required = std::strncmp(name, "user.", 5) == 0 || std::strncmp(name, "system.", 7) == 0;
        ssize_t length = ::fgetxattr(from, name, nullptr, 0);
        if (length >= 0) {
            value.resize(static_cast<std::size_t>(length) + 1);
            length = ::fgetxattr(from, name, value.data(), value.size());
        }
        if (length < 0 || ::fsetxattr(to, name, value.data(), static_cast<std::size_t>(length), 0) != 0) {
            if (required) return false;
        }
    }
    return true;
}

bool IsAclName(const char* name) {
    return std::strncmp(name, "system.posix_acl_", 17) == 0;
}

// The names of from's extended attributes; empty where it has none or the
// file system keeps none.
std::vector<char> AttributeNames(int from) {
    std::vector<char> names;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::flistxattr(from, nullptr, 0);
        if (size <= 0) return {};
        names.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::flistxattr(from, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return names;
        }
        if (errno != ERANGE) return {};
    }
    return {};
}

bool AttributeValue(int from, const char* name, std::vector<char>& value) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t length = ::fgetxattr(from, name, nullptr, 0);
        if (length < 0) return false;
        value.resize(static_cast<std::size_t>(length));
        const ssize_t got = ::fgetxattr(from, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
    return false;
}

// Carries the attributes of from that pass `wanted` onto to. Only what the
// user sees (user.* and the ACLs) counts as lost when the target refuses
// it; security labels and trusted.* are the system's to set.
template <class F> void CarryAttributes(int from, int to, F wanted, bool& lost) {
    const std::vector<char> names = AttributeNames(from);
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.data() + at;
        const std::size_t length = strnlen(name, names.size() - at);
        at += length + 1;
        if (length == 0 || !wanted(name) || !AttributeValue(from, name, value)) continue;
        if (::fsetxattr(to, name, value.data(), value.size(), 0) == 0) continue;
        if (std::strncmp(name, "user.", 5) == 0 || IsAclName(name)) lost = true;
    }
}

// The mode with the owning group's bits as its access ACL grants them: a
// file with named entries shows the ACL mask in its group bits, which is
// more than the owning group may do. Unchanged without such an ACL.
mode_t OwnGroupMode(int fd, mode_t mode) {
    std::vector<char> acl;
    if (!AttributeValue(fd, "system.posix_acl_access", acl) || acl.size() < 4) return mode;
    // The kernel's form: a 32-bit version (2), then 8-byte entries of a
    // 16-bit tag, 16-bit rights and a 32-bit id, little-endian.
    auto u16 = [&](std::size_t at) {
        return unsigned(static_cast<unsigned char>(acl[at])) |
               unsigned(static_cast<unsigned char>(acl[at + 1])) << 8;
    };
    constexpr unsigned GroupObj = 0x04, Mask = 0x10;
    int group = -1, mask = -1;
    for (std::size_t at = 4; at + 8 <= acl.size(); at += 8) {
        if (u16(at) == GroupObj) group = int(u16(at + 2) & 7);
        if (u16(at) == Mask) mask = int(u16(at + 2) & 7);
    }
    if (group < 0 || mask < 0) return mode;
    return (mode & ~mode_t(070)) | mode_t((group & mask) << 3);
}

// Gives the new file or folder `to` (made by us, still 0600 or 0700) what
// it takes from `from` by rule. finalMode: the permissions a copy ends
// with, or -1 to leave them.
int CarryOnto(int from, const struct stat& st, int to, TCarryRule rule, mode_t finalMode, bool& lost) {
    if (rule == crCopy) {
        CarryAttributes(
            from, to, [](const char* n) { return std::strncmp(n, "user.", 5) == 0; }, lost);
        if (finalMode == static_cast<mode_t>(-1)) return 0;
        return ::fchmod(to, finalMode) == 0 ? 0 : errno;
    }
    mode_t mode = st.st_mode & 07777;
    // Owner first: changing it may clear set-id bits that the mode then
    // restores; where the owner cannot be given, neither are set-id rights.
    if (::fchown(to, st.st_uid, st.st_gid) != 0) {
        mode &= ~mode_t(S_ISUID);
        if (::fchown(to, static_cast<uid_t>(-1), st.st_gid) != 0) mode &= ~mode_t(S_ISGID);
    }
    // Attributes while we may still write the file (user.* needs that),
    // the mode, then the ACL, which the mode would otherwise narrow.
    CarryAttributes(
        from, to, [](const char* n) { return !IsAclName(n); }, lost);
    if (::fchmod(to, mode) != 0) return errno;
    bool aclLost = false;
    CarryAttributes(from, to, IsAclName, aclLost);
    if (aclLost) {
        lost = true;
        // Without its ACL the file must not let its owning group do more
        // than the ACL allowed it.
        if (::fchmod(to, OwnGroupMode(from, mode)) != 0) return errno;
    }
    return 0;
}

// A time before 1970 still needs a fraction in [0, 1 s): -1.5 s is -2 s
// and 0.5 s, where plain division would give a fraction the system refuses.
struct timespec TimeSpecOf(std::int64_t ns) {
    if (ns == KeepTime) return {0, UTIME_OMIT};
    std::int64_t seconds = ns / 1000000000;
    std::int64_t fraction = ns % 1000000000;
    if (fraction < 0) {
        --seconds;
        fraction += 1000000000;
    }
    return {static_cast<time_t>(seconds), static_cast<long>(fraction)};
}

// A temporary file's name, without its folder.
QByteArray TempName(const QByteArray& prefix) {
    return prefix + QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0') +
           ".part";
}

// Gives the finished unnamed file a name in the folder dirFd: through its
// /proc link, or by its descriptor where /proc is not mounted (that needs
// privileges).
int LinkUnnamed(int fd, int dirFd, const QByteArray& prefix, QByteArray& name) {
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        name = TempName(prefix);
        if (::linkat(AT_FDCWD, proc.constData(), dirFd, name.constData(), AT_SYMLINK_FOLLOW) == 0 ||
            (errno != EEXIST && ::linkat(fd, "", dirFd, name.constData(), AT_EMPTY_PATH) == 0))
            return 0;
        error = errno;
    }
    name.clear(); // never a name that someone else's file holds
    return error;
}

int RenameNoReplaceAt(int fromDir, const QByteArray& from, int toDir, const QByteArray& to) {
    if (::renameat2(fromDir, from.constData(), toDir, to.constData(), RENAME_NOREPLACE) == 0) return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) return error;
    // File systems without the flag: refuse an existing target ourselves.
    struct stat st;
    if (::fstatat(toDir, to.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(fromDir, from.constData(), toDir, to.constData()) == 0 ? 0 : errno;
}

int RenameNoReplaceNative(const QByteArray& from, const QByteArray& to) {
    return RenameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to);
}

QByteArray FolderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

QByteArray LeafOf(const QByteArray& path) {
    return path.mid(path.lastIndexOf('/') + 1);
}

// The folder that holds path, opened only to work in (search permission is
// enough); under lrNoFollow a link at the folder's own name is refused.
int OpenFolderOf(const QByteArray& path, TLinkRule folderRule) {
    return ::open(FolderOf(path).constData(),
                  O_PATH | O_DIRECTORY | O_CLOEXEC | (folderRule == lrNoFollow ? O_NOFOLLOW : 0));
}

struct TFdCloser {
    int& Fd;
    ~TFdCloser() {
        if (Fd >= 0) ::close(Fd);
    }
};

} // namespace

std::optional<TFileStatus> FileStatus(const QString& path, TLinkRule rule, int* error) {
    CountStatusCall();
    struct stat st {};
    const QByteArray native = Native(path);
    const int r = path.isEmpty()     ? (errno = ENOENT, -1)
                  : rule == lrFollow ? ::stat(native.constData(), &st)
                                     : ::lstat(native.constData(), &st);
    if (error) *error = r == 0 ? 0 : errno;
    if (r != 0) return std::nullopt;
    return StatusOf(st);
}

std::optional<TFileTimes> FileTimes(const QString& path) {
    struct statx st {};
    if (path.isEmpty() ||
        ::statx(AT_FDCWD, Native(path).constData(), 0, STATX_ATIME | STATX_MTIME | STATX_BTIME, &st) != 0)
        return std::nullopt;
    auto ns = [](const struct statx_timestamp& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
    TFileTimes times;
    if (st.stx_mask & STATX_ATIME) times.Access = ns(st.stx_atime);
    if (st.stx_mask & STATX_MTIME) times.Write = ns(st.stx_mtime);
    if (st.stx_mask & STATX_BTIME) times.Birth = ns(st.stx_btime);
    return times;
}

std::optional<TFileStatus> DescriptorStatus(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
    return StatusOf(st);
}

QString CanonicalPath(const QString& path) {
    if (path.isEmpty()) return QString();
    char* resolved = ::realpath(Native(path).constData(), nullptr);
    if (!resolved) return QString();
    const QString result = PathFromNative(resolved);
    std::free(resolved);
    return result;
}

QString CurrentFolder() {
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return QString();
    const QString result = PathFromNative(cwd);
    std::free(cwd);
    return result;
}

bool AnythingNamed(const QString& path) {
    return FileStatus(path, lrNoFollow).has_value();
}

bool IsFolder(const QString& path) {
    const auto st = FileStatus(path);
    return st && st->IsFolder();
}

bool MayWrite(const QString& path) {
    return !path.isEmpty() && ::access(Native(path).constData(), W_OK) == 0;
}

int FolderReadError(const QString& folder) {
    if (folder.isEmpty()) return ENOENT;
    DIR* dir = ::opendir(Native(folder).constData());
    if (!dir) return errno;
    ::closedir(dir);
    return 0;
}

QString SystemErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

bool SetOwnerWritable(const QString& path, bool writable) {
    const auto st = FileStatus(path);
    if (!st) return false;
    const mode_t mode = writable ? (st->Mode | S_IWUSR) : (st->Mode & ~mode_t(S_IWUSR));
    return ::chmod(Native(path).constData(), mode) == 0;
}

int AccessError(const QString& path, std::uint8_t rights) {
    const int mode = ((rights & arWrite) ? W_OK : 0) | ((rights & arSearch) ? X_OK : 0);
    return ::access(Native(path).constData(), mode) == 0 ? 0 : errno;
}

int SetMode(const QString& path, std::uint32_t mode) {
    return ::chmod(Native(path).constData(), mode) == 0 ? 0 : errno;
}

int SetWriteTime(const QString& path, std::int64_t write, TLinkRule rule) {
    const QByteArray native = Native(path);
    struct stat st {};
    const int found = rule == lrFollow ? ::stat(native.constData(), &st) : ::lstat(native.constData(), &st);
    if (found != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    // Non-blocking and checked again on the descriptor: the name may have
    // been given to a FIFO since the look at it.
    int fd = ::open(native.constData(),
                    O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (rule == lrNoFollow ? O_NOFOLLOW : 0));
    if (fd < 0) return errno;
    TFdCloser closer{fd};
    if (::fstat(fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    const struct timespec times[2] = {{0, UTIME_OMIT}, TimeSpecOf(write)};
    return ::futimens(fd, times) == 0 ? 0 : errno;
}

int SetTimes(const QString& path, std::int64_t access, std::int64_t write) {
    const struct timespec times[2] = {TimeSpecOf(access), TimeSpecOf(write)};
    return ::utimensat(AT_FDCWD, Native(path).constData(), times, 0) == 0 ? 0 : errno;
}

bool CountsSubfolderLinks(const QString& folder) {
    // ext2, ext3 and ext4 (one magic number), xfs and tmpfs count subfolders
    // in a folder's links; btrfs keeps 1, and others are not relied on.
    struct statfs fs;
    if (::statfs(Native(folder).constData(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
        return true;
    default:
        return false;
    }
}

bool IsMountPoint(const QString& path) {
    const QByteArray native = Native(path);
    struct statx st {};
    if (native.isEmpty() || ::statx(AT_FDCWD, native.constData(), AT_SYMLINK_NOFOLLOW,
                                    STATX_BASIC_STATS | STATX_MNT_ID, &st) != 0)
        return false;
    if (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        return (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // Older kernels: another device or another mount than the folder above.
    struct statx up {};
    const QByteArray parent = native + "/..";
    if (::statx(AT_FDCWD, parent.constData(), 0, STATX_BASIC_STATS | STATX_MNT_ID, &up) != 0) return false;
    if (st.stx_dev_major != up.stx_dev_major || st.stx_dev_minor != up.stx_dev_minor) return true;
    return (st.stx_mask & STATX_MNT_ID) && (up.stx_mask & STATX_MNT_ID) && st.stx_mnt_id != up.stx_mnt_id;
}

std::uint32_t CreationMask() {
    // The kernel tells it (Linux 4.7 and later); asking umask(2) would have
    // to change it for a moment under every other thread.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok) return mask & 0777;
            }
    }
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return mask & 0777;
}

bool StatusesAreRoundTrips(const QString& folder) {
    struct statfs fs;
    if (::statfs(Native(folder).constData(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x65735546: // FUSE (sshfs and the like)
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFE534D42: // SMB2
    case 0xFF534D42: // CIFS
    case CODA_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case 0x00C36400: // Ceph
    case V9FS_MAGIC:
        return true;
    default:
        return false;
    }
}

int MakeFolder(const QString& path, std::uint32_t mode) {
    return ::mkdir(Native(path).constData(), mode) == 0 ? 0 : errno;
}

int MakePath(const QString& folder, std::uint32_t mode) {
    if (const auto st = FileStatus(folder)) return st->IsFolder() ? 0 : ENOTDIR;
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    if (slash > 0) {
        const int parent = MakePath(folder.left(slash), 0777);
        if (parent != 0) return parent;
    }
    const int error = MakeFolder(folder, mode);
    return error == EEXIST ? 0 : error;
}

int RenameNoReplace(const QString& from, const QString& to) {
    return RenameNoReplaceNative(Native(from), Native(to));
}

int RenameReplacing(const QString& from, const QString& to) {
    return ::rename(Native(from).constData(), Native(to).constData()) == 0 ? 0 : errno;
}

int RemoveFile(const QString& path, TLinkRule folderRule) {
    if (folderRule == lrFollow) return ::unlink(Native(path).constData()) == 0 ? 0 : errno;
    const QByteArray native = Native(path);
    int dirFd = OpenFolderOf(native, lrNoFollow);
    if (dirFd < 0) return errno;
    TFdCloser closer{dirFd};
    return ::unlinkat(dirFd, LeafOf(native).constData(), 0) == 0 ? 0 : errno;
}

int RemoveEmptyFolder(const QString& path) {
    return ::rmdir(Native(path).constData()) == 0 ? 0 : errno;
}

int ReadLink(const QString& path, QByteArray& target) {
    QByteArray link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(Native(path).constData(), link.data(), std::size_t(link.size()));
    if (n < 0) return errno;
    link.truncate(n);
    target = link;
    return 0;
}

QString LinkDestination(const QString& path) {
    QByteArray name = Native(path);
    // The system's own bound on links followed in one lookup.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (name.isEmpty() || ::lstat(name.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return PathFromNative(name);
        QByteArray link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(name.constData(), link.data(), std::size_t(link.size()));
        if (n <= 0) return QString();
        link.truncate(n);
        name = link.startsWith('/') ? link : FolderOf(name) + '/' + link;
    }
    return QString();
}

int MakeLink(const QByteArray& target, const QString& path) {
    return ::symlink(target.constData(), Native(path).constData()) == 0 ? 0 : errno;
}

int CreateNewFile(const QString& path, const QByteArray& contents, std::uint32_t mode, bool sync) {
    const QByteArray native = Native(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    bool written = WriteAll(fd, contents.constData(), std::size_t(contents.size()));
    if (sync) written = ::fsync(fd) == 0 && written;
    const bool closed = ::close(fd) == 0;
    if (written && closed) return 0;
    ::unlink(native.constData());
    return EIO;
}

int OpenToRead(const QString& path, TLinkRule rule, int& fd) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (rule == lrNoFollow ? O_NOFOLLOW : 0);
    fd = ::open(Native(path).constData(), flags);
    if (fd < 0) return errno;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return 0;
}

int OpenToOverwrite(const QString& path, int& fd, std::uint32_t mode) {
    fd = -1;
    const QByteArray native = Native(path);
    if (native.isEmpty()) return ENOENT;
    struct stat st {};
    if (::stat(native.constData(), &st) == 0 && !S_ISREG(st.st_mode)) return EINVAL;
    const int opened =
        ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
               static_cast<mode_t>(mode));
    if (opened < 0) return errno;
    // Checked again on the descriptor: the name may have changed hands since.
    const int error = ::fstat(opened, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (error != 0) {
        ::close(opened);
        return error;
    }
    // O_NONBLOCK means nothing to a regular file, so it can stay.
    fd = opened;
    return 0;
}

int LockFile(const QString& path, bool exclusive, int& error, int waitMs) {
    const QByteArray native = Native(path);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    error = EAGAIN;
    // A few rounds, for a lock file that others replace or remove meanwhile.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Non-blocking, so that a FIFO where the lock should be cannot hold us.
        const int fd = ::open(native.constData(),
                              O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
        if (fd < 0) {
            error = errno;
            struct stat st {};
            if (error == ELOOP && ::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
                if (::unlink(native.constData()) != 0 && errno != ENOENT) {
                    error = errno;
                    return -1;
                }
                continue;
            }
            return -1;
        }
        struct stat held {};
        const int status = ::fstat(fd, &held) == 0 ? 0 : errno;
        if (status != 0 || !S_ISREG(held.st_mode)) {
            error = status != 0 ? status : EINVAL;
            ::close(fd);
            return -1;
        }
        int locked = 0;
        for (;;) {
            locked =
                ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | (waitMs >= 0 ? LOCK_NB : 0)) == 0 ? 0 : errno;
            if (locked != EINTR && locked != EWOULDBLOCK) break;
            // flock waits without a limit or not at all: a limited wait asks again now and then.
            if (locked == EWOULDBLOCK) {
                if (std::chrono::steady_clock::now() >= deadline) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (locked != 0) {
            error = locked;
            ::close(fd);
            return -1;
        }
        // The lock binds only while the name still leads to the file locked.
        struct stat now {};
        if (::lstat(native.constData(), &now) == 0 && now.st_dev == held.st_dev &&
            now.st_ino == held.st_ino) {
            error = 0;
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void CloseDescriptor(int fd) {
    if (fd >= 0) ::close(fd);
}

int FolderNames(const QString& folder, QStringList& names) {
    DIR* dir = ::opendir(Native(folder).constData());
    if (!dir) return errno;
    while (const dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names << PathFromNative(e->d_name);
    ::closedir(dir);
    return 0;
}

std::vector<TFolderEntry> ListFolder(const QString& folder, const TListing& listing) {
    std::vector<TFolderEntry> entries;
    if (folder.isEmpty() || listing.Limit == 0) return entries;
    DIR* dir = ::opendir(Native(folder).constData());
    if (!dir) return entries;
    const int dfd = ::dirfd(dir);
    std::vector<TRawEntry> raw;
    const bool limited = listing.Limit != NoLimit;
    while (const dirent* e = ::readdir(dir)) {
        if (!MayList(e->d_name, e->d_type, listing.Flags)) continue;
        if (!limited) {
            raw.push_back({QByteArray(e->d_name), e->d_type});
            continue;
        }
        // A limited listing decides as it reads, to stop reading early.
        TFolderEntry entry;
        if (!ResolveEntry(dfd, {QByteArray(e->d_name), e->d_type}, listing, entry)) continue;
        entries.push_back(std::move(entry));
        if (entries.size() >= listing.Limit) break;
    }
    if (!limited) {
        entries.resize(raw.size());
        std::vector<char> listed(raw.size(), 0);
        // Status calls do not depend on each other: a large folder spends
        // most of its listing time in them.
        ParallelFor(
            raw.size(), 2048,
            [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i)
                    listed[i] = ResolveEntry(dfd, raw[i], listing, entries[i]);
            },
            4);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (listed[i]) {
                if (kept != i) entries[kept] = std::move(entries[i]);
                ++kept;
            }
        entries.resize(kept);
    }
    ::closedir(dir);
    return entries;
}

std::vector<TNamedEntry> ListFolderNames(const QString& folder, const TListing& listing,
                                         std::atomic<std::size_t>* progress, const std::atomic<bool>* stop,
                                         const TListingBatches* batches) {
    using TClock = std::chrono::steady_clock;
    std::vector<TNamedEntry> entries;
    if (folder.isEmpty()) return entries;
    const int dfd = ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return entries;
    struct TCloser {
        int Fd;
        ~TCloser() { ::close(Fd); }
    } closer{dfd};
    // The names in one block, each ended by a NUL: no allocation per entry
    // until the names are decoded. A hand-over empties it.
    std::vector<char> bytes;
    std::vector<std::uint32_t> starts;
    std::vector<unsigned char> types;
    // Decodes and judges the names in the block, on several threads.
    const auto decode = [&] {
        const std::size_t n = starts.size();
        std::vector<TNamedEntry> decoded(n);
        std::vector<char> listed(n, 0);
        ParallelFor(n, 8192, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                const char* raw = bytes.data() + starts[i];
                TNamedEntry& entry = decoded[i];
                entry.Name = PathFromNative(QByteArrayView(raw, qsizetype(std::strlen(raw))));
                if (listing.AcceptName && !listing.AcceptName(entry.Name)) continue;
                entry.Type = types[i] == DT_REG ? etFile : types[i] == DT_DIR ? etFolder : etOther;
                if (types[i] == DT_LNK || types[i] == DT_UNKNOWN) {
                    struct stat st {};
                    if (CountedStatAt(dfd, raw, &st) != 0) continue; // a dangling link
                    entry.Type = TypeOfMode(st.st_mode);
                }
                listed[i] = entry.Type == etFile     ? (listing.Flags & lfFiles) != 0
                            : entry.Type == etFolder ? (listing.Flags & lfFolders) != 0
                                                     : false;
            }
        });
        std::size_t kept = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (listed[i]) {
                if (kept != i) decoded[kept] = std::move(decoded[i]);
                ++kept;
            }
        decoded.resize(kept);
        bytes.clear();
        starts.clear();
        types.clear();
        return decoded;
    };
    // A buffer at a time, so that a hand-over can come between two reads.
    alignas(dirent64) char buffer[32768];
    std::size_t read = 0;
    TClock::time_point handedAt = TClock::now();
    for (;;) {
        const TClock::time_point before = batches ? TClock::now() : TClock::time_point{};
        const ssize_t got = ::getdents64(dfd, buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
            at += e->d_reclen;
            ++read;
            if (!MayList(e->d_name, e->d_type, listing.Flags)) continue;
            starts.push_back(static_cast<std::uint32_t>(bytes.size()));
            types.push_back(e->d_type);
            bytes.insert(bytes.end(), e->d_name, e->d_name + std::strlen(e->d_name) + 1);
        }
        if (stop && stop->load(std::memory_order_relaxed)) return {};
        if (progress) progress->store(read, std::memory_order_relaxed);
        if (!batches || starts.empty()) continue;
        const TClock::time_point now = TClock::now();
        if (now - before >= batches->SlowRead || now - handedAt >= batches->Interval) {
            std::vector<TNamedEntry> batch = decode();
            handedAt = now;
            if (!batch.empty()) batches->Take(std::move(batch));
        }
    }
    if (progress) progress->store(read, std::memory_order_relaxed);
    entries = decode();
    if (stop && stop->load()) return {};
    return entries;
}

namespace {

TFileStatus StatusOfStatx(const struct statx& st) {
    TFileStatus s;
    s.Type = TypeOfMode(st.stx_mode);
    s.Mode = st.stx_mode & 07777;
    s.Size = static_cast<std::int64_t>(st.stx_size);
    s.MTime = static_cast<std::int64_t>(st.stx_mtime.tv_sec);
    s.MTimeNs = static_cast<std::int64_t>(st.stx_mtime.tv_sec) * 1000000000 + st.stx_mtime.tv_nsec;
    s.ATimeNs = static_cast<std::int64_t>(st.stx_atime.tv_sec) * 1000000000 + st.stx_atime.tv_nsec;
    s.Device = makedev(st.stx_dev_major, st.stx_dev_minor);
    s.Inode = st.stx_ino;
    s.Links = st.stx_nlink;
    s.Owner = st.stx_uid;
    s.Group = st.stx_gid;
    return s;
}

} // namespace

std::vector<std::optional<TFileStatus>>
FolderStatuses(const QString& folder, const std::vector<QString>& names, const std::atomic<bool>* stop) {
    std::vector<std::optional<TFileStatus>> found(names.size());
    if (names.empty() || folder.isEmpty()) return found;
    int dfd = ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return found;
    TFdCloser closer{dfd};
    // Relative to the open folder, a status costs the file's own look-up
    // and not one per folder on the path; the attributes that look-up
    // brought are taken as they are, not asked for a second time.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (;;) {
            if (stop && stop->load(std::memory_order_relaxed)) return;
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= names.size()) return;
            CountStatusCall();
            struct statx st {};
            const QByteArray name = Native(names[i]);
            if (!name.isEmpty() &&
                ::statx(dfd, name.constData(), AT_STATX_DONT_SYNC, STATX_BASIC_STATS, &st) == 0)
                found[i] = StatusOfStatx(st);
        }
    };
    // A share answers many calls at once, each after its delay: more calls
    // in flight than cores.
    const std::size_t threads = std::min<std::size_t>(StatusThreads, (names.size() + 15) / 16);
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (auto& t : pool)
        t.join();
    return found;
}

std::uint64_t StatusCallCount() {
    return StatusCalls.load(std::memory_order_relaxed);
}

std::uint64_t StatusCallCountHere() {
    return StatusCallsHere;
}

TReplaceResult ReplaceFileContents(const QString& path, const std::function<bool(TNewFile&)>& writer,
                                   const TReplaceOptions& options) {
    TReplaceResult result;
    const QByteArray target = Native(path);
    auto fail = [&](int error) {
        result.Error = error ? error : EIO;
        return result;
    };
    if (target.isEmpty()) return fail(ENOENT);
    const QByteArray name = LeafOf(target);
    if (name.isEmpty()) return fail(EISDIR);
    const QByteArray prefix = Native(options.TempPrefix);
    // Every step below names its file relative to this folder, so the new
    // file lands where the old one was looked at.
    int dirFd = OpenFolderOf(target, options.FolderRule);
    if (dirFd < 0) return fail(errno);
    TFdCloser closeDir{dirFd};

    // What carries over is read from the old file itself, never from what a
    // link at its name leads to: the name is what gets replaced. Only a
    // regular file is opened; a FIFO or a device is not, so that nothing
    // waits or wakes a device.
    int old = -1;
    struct stat oldStat {};
    if (options.KeepOld) {
        const int looked = ::fstatat(dirFd, name.constData(), &oldStat, AT_SYMLINK_NOFOLLOW);
        if (looked != 0 && errno != ENOENT) return fail(errno);
        if (looked == 0 && S_ISLNK(oldStat.st_mode)) return fail(ELOOP);
        if (looked == 0 && S_ISREG(oldStat.st_mode)) {
            old =
                ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (old < 0 && errno != ENOENT) return fail(errno);
            if (old >= 0 && (::fstat(old, &oldStat) != 0 || !S_ISREG(oldStat.st_mode))) {
                const int error = S_ISREG(oldStat.st_mode) ? errno : ELOOP;
                ::close(old);
                return fail(error);
            }
        }
    }
    TFdCloser closeOld{old};

    // Only a file that was there when the rewrite began may be replaced.
    struct stat atStart;
    const bool existed = old >= 0 || ::fstatat(dirFd, name.constData(), &atStart, AT_SYMLINK_NOFOLLOW) == 0;

    // A new file is created with its mode through the umask (or the
    // folder's default ACL), as every program makes files; one that takes
    // its rights from another file starts private and gets them once made.
    const bool carry = old < 0 && options.CarryFrom >= 0;
    struct stat carryStat {};
    if (carry && ::fstat(options.CarryFrom, &carryStat) != 0) return fail(errno);
    mode_t copyMode = 0;
    mode_t createMode = old >= 0 ? 0600 : static_cast<mode_t>(options.Mode & 07777);
    if (carry && options.Carry == crMove) createMode = 0600;
    if (carry && options.Carry == crCopy) {
        // A copy's own new file: the source's rights, never set-id ones,
        // with the owner's read and write for as long as we fill it.
        copyMode = OwnGroupMode(options.CarryFrom, carryStat.st_mode) & 01777;
        createMode = copyMode | 0600;
    }

    QByteArray tempName;
    int fd = options.Unnamed ? ::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, createMode) : -1;
    const bool unnamed = fd >= 0;
    if (unnamed) ::flock(fd, LOCK_EX | LOCK_NB);
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        tempName = TempName(prefix);
        fd = ::openat(dirFd, tempName.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
        if (fd < 0 && errno != EEXIST) break;
        if (fd < 0) continue;
        // The lock tells RemoveStaleTemporaries that this writer lives. One
        // that took the new name's lock first has removed it: start again.
        int locked;
        do
            locked = ::flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        struct stat made {};
        if (locked != 0 || (::fstat(fd, &made) == 0 && made.st_nlink > 0)) break;
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        tempName.clear();
        return fail(errno);
    }
    // The lock lasts until the temporary is renamed or removed, past the
    // close of fd that reports the last write errors.
    int lockFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    TFdCloser closeLock{lockFd};
    auto removeTemp = [&] {
        if (!tempName.isEmpty()) ::unlinkat(dirFd, tempName.constData(), 0);
    };
    auto abandon = [&](int error) {
        ::close(fd);
        removeTemp();
        if (error) result.Error = error;
        return result;
    };

    if (old >= 0) {
        // Owner first: changing it may clear set-id bits that the mode then
        // restores. Another user's file keeps our ownership where we may not
        // give it away.
        if (::fchown(fd, oldStat.st_uid, oldStat.st_gid) != 0)
            (void)!::fchown(fd, static_cast<uid_t>(-1), oldStat.st_gid);
        if (::fchmod(fd, oldStat.st_mode & 07777) != 0) return abandon(errno);
        // The ACL comes after the mode, which it would otherwise be narrowed by.
        if (!CopyAttributes(old, fd)) return abandon(errno ? errno : EIO);
    } else if (carry) {
        mode_t finalMode = static_cast<mode_t>(-1);
        if (options.Carry == crCopy) {
            // What the umask left of the rights asked for, less the owner's
            // rights that were added only for the filling.
            struct stat made {};
            if (::fstat(fd, &made) != 0) return abandon(errno);
            const mode_t created = made.st_mode & 07777;
            const mode_t wanted = created & ~(mode_t(0600) & ~copyMode);
            if (wanted != created) finalMode = wanted;
        }
        if (const int error =
                CarryOnto(options.CarryFrom, carryStat, fd, options.Carry, finalMode, result.AttributesLost))
            return abandon(error);
    }

    TNewFile file(fd);
    if (!writer(file)) {
        result.WriterFailed = true;
        return abandon(0);
    }
    if (options.Times) {
        const struct timespec times[2] = {TimeSpecOf(options.Times->first),
                                          TimeSpecOf(options.Times->second)};
        ::futimens(fd, times);
    }
    struct stat existing;
    result.Replaced = existed && ::fstatat(dirFd, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    const bool sync = options.Sync == srAlways || (options.Sync == srWhenReplacing && existed) ||
                      static_cast<bool>(options.Check);
    if (sync && ::fsync(fd) != 0) return abandon(errno);
    if (unnamed) {
        const int error = LinkUnnamed(fd, dirFd, prefix, tempName);
        if (error) return abandon(error);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        removeTemp();
        return fail(error);
    }
    if (options.Check && !options.Check(PathFromNative(FolderOf(target) + '/' + tempName))) {
        result.WriterFailed = true;
        removeTemp();
        return result;
    }
    const int renamed =
        existed ? (::renameat(dirFd, tempName.constData(), dirFd, name.constData()) == 0 ? 0 : errno)
                : RenameNoReplaceAt(dirFd, tempName, dirFd, name);
    if (renamed != 0) {
        removeTemp();
        return fail(renamed);
    }
    if (options.Sync == srAlways) {
        // Make the rename itself durable; the new contents are already on disk.
        const int syncFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (syncFd >= 0) {
            ::fsync(syncFd);
            ::close(syncFd);
        }
    }
    return result;
}

int CarryToFolder(const QString& from, const QString& to, TCarryRule rule, bool& lost) {
    int fromFd = ::open(Native(from).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fromFd < 0) return errno;
    TFdCloser closeFrom{fromFd};
    int toFd = ::open(Native(to).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (toFd < 0) return errno;
    TFdCloser closeTo{toFd};
    struct stat st {};
    if (::fstat(fromFd, &st) != 0) return errno;
    const mode_t copyMode = OwnGroupMode(fromFd, st.st_mode) & 01777 & ~mode_t(CreationMask());
    return CarryOnto(fromFd, st, toFd, rule, copyMode, lost);
}

int RemoveStaleTemporaries(const QString& folder, const QStringList& prefixes) {
    std::vector<QByteArray> starts;
    for (const QString& p : prefixes)
        starts.push_back(Native(p));
    DIR* dir = ::opendir(Native(folder).constData());
    if (!dir) return 0;
    const int dfd = ::dirfd(dir);
    const uid_t me = ::geteuid();
    int removed = 0;
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (!name.endsWith(".part") || std::none_of(starts.begin(), starts.end(),
                                                    [&](const QByteArray& p) { return name.startsWith(p); }))
            continue;
        const int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {
        }, now{};
        // A writer that still runs holds the lock; the name must still lead
        // to the file whose lock was taken.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == me &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dfd, e->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == held.st_dev &&
            now.st_ino == held.st_ino && ::unlinkat(dfd, e->d_name, 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

namespace {

// Whether the folder name in dfd (status st, not followed) is where a file
// system is mounted, seen from the folder dfd.
bool MountedAt(int dfd, const char* name, const struct stat& st, const struct stat& parent) {
    if (st.st_dev != parent.st_dev) return true;
    struct statx x {};
    if (::statx(dfd, name, AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &x) != 0) return false;
    if (x.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return (x.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct statx up {};
    return (x.stx_mask & STATX_MNT_ID) && ::statx(dfd, "", AT_EMPTY_PATH, STATX_MNT_ID, &up) == 0 &&
           (up.stx_mask & STATX_MNT_ID) && up.stx_mnt_id != x.stx_mnt_id;
}

struct TTreeRemover {
    const std::function<bool(const QString&)>& Step;
    QStringList& Stayed;
    QString& FailedAt;

    int Fail(const QByteArray& path, int error) {
        FailedAt = PathFromNative(path);
        return error;
    }

    // Empties the open folder dfd (which it closes); kept tells that
    // something stays in it.
    int Folder(int dfd, const QByteArray& path, bool& kept) {
        DIR* dir = ::fdopendir(dfd);
        if (!dir) {
            const int error = errno;
            ::close(dfd);
            return Fail(path, error);
        }
        struct TCloser {
            DIR* D;
            ~TCloser() { ::closedir(D); }
        } closer{dir};
        struct stat self {};
        if (::fstat(dfd, &self) != 0) return Fail(path, errno);
        std::vector<QByteArray> names;
        errno = 0;
        while (const dirent* e = ::readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        if (errno != 0) return Fail(path, errno);
        for (const QByteArray& name : names) {
            const QByteArray child = path + '/' + name;
            if (Step && !Step(PathFromNative(child))) return ECANCELED;
            struct stat st {};
            if (::fstatat(dfd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;
                return Fail(child, errno);
            }
            if (!S_ISDIR(st.st_mode)) {
                if (::unlinkat(dfd, name.constData(), 0) != 0 && errno != ENOENT) return Fail(child, errno);
                continue;
            }
            if (MountedAt(dfd, name.constData(), st, self)) {
                Stayed << PathFromNative(child);
                kept = true;
                continue;
            }
            const int sub = ::openat(dfd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) return Fail(child, errno);
            struct stat opened {};
            if (::fstat(sub, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
                ::close(sub);
                return Fail(child, EAGAIN);
            }
            bool subKept = false;
            if (const int error = Folder(sub, child, subKept)) return error;
            if (subKept) {
                kept = true;
                continue;
            }
            if (::unlinkat(dfd, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                return Fail(child, errno);
        }
        return 0;
    }
};

} // namespace

int RemoveTree(const QString& path, const std::function<bool(const QString& entry)>& step,
               QStringList& stayed, QString& failedAt) {
    const QByteArray native = Native(path);
    TTreeRemover remover{step, stayed, failedAt};
    struct stat st {};
    if (native.isEmpty()) return remover.Fail(native, ENOENT);
    if (::lstat(native.constData(), &st) != 0) return remover.Fail(native, errno);
    if (!S_ISDIR(st.st_mode)) return ::unlink(native.constData()) == 0 ? 0 : remover.Fail(native, errno);
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return remover.Fail(native, errno);
    bool kept = false;
    if (const int error = remover.Folder(fd, native, kept)) return error;
    if (kept) return 0;
    return ::rmdir(native.constData()) == 0 ? 0 : remover.Fail(native, errno);
}

bool TNewFile::WriteAt(const char* data, std::size_t size, std::int64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(FFd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

bool TNewFile::Resize(std::int64_t size) {
    return ::ftruncate(FFd, static_cast<off_t>(size)) == 0;
}

// ------------------------------------------------------ walking down paths

TOpenFolder::TOpenFolder(const QString& path) {
    if (path.isEmpty()) {
        FError = ENOENT;
        return;
    }
    FFd = ::open(Native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FError = FFd < 0 ? errno : 0;
}

TOpenFolder::TOpenFolder(TOpenFolder&& other) noexcept : FFd(other.FFd), FError(other.FError) {
    other.FFd = -1;
    other.FError = EBADF;
}

TOpenFolder& TOpenFolder::operator=(TOpenFolder&& other) noexcept {
    if (this != &other) {
        if (FFd >= 0) ::close(FFd);
        FFd = other.FFd;
        FError = other.FError;
        other.FFd = -1;
        other.FError = EBADF;
    }
    return *this;
}

TOpenFolder::~TOpenFolder() {
    if (FFd >= 0) ::close(FFd);
}

TOpenFolder TOpenFolder::Child(const QString& name) const {
    TOpenFolder child;
    if (FFd < 0) {
        child.FError = FError ? FError : EBADF;
        return child;
    }
    const QByteArray n = Native(name);
    if (n.isEmpty() || n.contains('/')) {
        child.FError = ENOENT;
        return child;
    }
    child.FFd = ::openat(FFd, n.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    child.FError = child.FFd < 0 ? errno : 0;
    return child;
}

int TOpenFolder::OpenToRead(const QString& relative, int& fd) const {
    fd = -1;
    if (FFd < 0) return FError ? FError : EBADF;
    const QByteArray rel = Native(relative);
    if (rel.isEmpty() || rel.startsWith('/')) return ENOENT;
    constexpr int Flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    struct open_how how {};
    how.flags = Flags;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int opened = static_cast<int>(::syscall(SYS_openat2, FFd, rel.constData(), &how, sizeof how));
    if (opened < 0 && (errno == ENOSYS || errno == E2BIG)) {
        // Kernels before 5.6: one folder at a time, none of them a link.
        int at = FFd;
        opened = -1;
        const QList<QByteArray> parts = rel.split('/');
        for (qsizetype i = 0; i < parts.size(); ++i) {
            const bool last = i + 1 == parts.size();
            if (parts[i] == "..") {
                errno = EXDEV;
                opened = -1;
                break;
            }
            const int next = ::openat(at, parts[i].isEmpty() ? "." : parts[i].constData(),
                                      last ? Flags : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const int error = errno;
            if (at != FFd) ::close(at);
            errno = error;
            if (next < 0) break;
            if (last)
                opened = next;
            else
                at = next;
        }
    }
    if (opened < 0) return errno;
    ::fcntl(opened, F_SETFL, ::fcntl(opened, F_GETFL) & ~O_NONBLOCK);
    fd = opened;
    return 0;
}

std::vector<TFolderEntry> TOpenFolder::List(const TListing& listing) const {
    if (FFd < 0) return {};
    // The descriptor's own name in /proc leads the kernel to the folder in
    // one step, whatever its depth; the listing rules stay ListFolder's.
    return ListFolder(QStringLiteral("/proc/self/fd/%1").arg(FFd), listing);
}

} // namespace lumi::platform
