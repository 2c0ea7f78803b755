// File-system access over POSIX calls; see FileSystem.h.
#include "platform/FileSystem.h"

#include "platform/NativeNames.h"
#include "platform/Parallel.h"

#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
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

int LockFile(const QString& path, bool exclusive, int& error) {
    const QByteArray native = Native(path);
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
        int locked;
        do
            locked = ::flock(fd, exclusive ? LOCK_EX : LOCK_SH);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            error = errno;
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
                                         std::atomic<std::size_t>* progress, const std::atomic<bool>* stop) {
    std::vector<TNamedEntry> entries;
    if (folder.isEmpty()) return entries;
    DIR* dir = ::opendir(Native(folder).constData());
    if (!dir) return entries;
    struct TCloser {
        DIR* D;
        ~TCloser() { ::closedir(D); }
    } closer{dir};
    const int dfd = ::dirfd(dir);
    // The names in one block, each ended by a NUL: no allocation per entry
    // until the names are decoded.
    std::vector<char> bytes;
    std::vector<std::uint32_t> starts;
    std::vector<unsigned char> types;
    std::size_t read = 0;
    while (const dirent* e = ::readdir(dir)) {
        if ((++read & 1023) == 0) {
            if (stop && stop->load(std::memory_order_relaxed)) return entries;
            if (progress) progress->store(read, std::memory_order_relaxed);
        }
        if (!MayList(e->d_name, e->d_type, listing.Flags)) continue;
        starts.push_back(static_cast<std::uint32_t>(bytes.size()));
        types.push_back(e->d_type);
        bytes.insert(bytes.end(), e->d_name, e->d_name + std::strlen(e->d_name) + 1);
    }
    if (progress) progress->store(read, std::memory_order_relaxed);
    const std::size_t n = starts.size();
    entries.resize(n);
    std::vector<char> listed(n, 0);
    ParallelFor(n, 8192, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const char* raw = bytes.data() + starts[i];
            TNamedEntry& entry = entries[i];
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
    if (stop && stop->load()) return {};
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (listed[i]) {
            if (kept != i) entries[kept] = std::move(entries[i]);
            ++kept;
        }
    entries.resize(kept);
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

    QByteArray tempName;
    int fd = options.Unnamed ? ::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : -1;
    const bool unnamed = fd >= 0;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        tempName = TempName(prefix);
        fd = ::openat(dirFd, tempName.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        tempName.clear();
        return fail(errno);
    }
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
    } else if (::fchmod(fd, options.Mode & 07777) != 0) {
        return abandon(errno);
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

std::vector<TFolderEntry> TOpenFolder::List(const TListing& listing) const {
    if (FFd < 0) return {};
    // The descriptor's own name in /proc leads the kernel to the folder in
    // one step, whatever its depth; the listing rules stay ListFolder's.
    return ListFolder(QStringLiteral("/proc/self/fd/%1").arg(FFd), listing);
}

} // namespace lumi::platform
