// File-system access over POSIX calls; see FileSystem.h.
#include "platform/FileSystem.h"

#include "platform/NativeNames.h"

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
#include <sys/stat.h>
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

// Splits [0, n) into chunks run on a few short-lived threads; a large folder
// spends most of its listing time in status calls, which do not depend on
// each other.
template <class Fn> void ParallelFor(std::size_t n, Fn&& fn) {
    const std::size_t hw = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t workers = n < 4096 ? 1 : std::min<std::size_t>({hw, 4, n / 2048});
    if (workers <= 1) {
        fn(std::size_t{0}, n);
        return;
    }
    const std::size_t chunk = (n + workers - 1) / workers;
    std::vector<std::thread> threads;
    for (std::size_t w = 1; w < workers; ++w)
        threads.emplace_back([&fn, w, chunk, n] { fn(w * chunk, std::min(n, (w + 1) * chunk)); });
    fn(std::size_t{0}, std::min(n, chunk));
    for (auto& t : threads)
        t.join();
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
        if (::fstatat(dfd, raw.Name.constData(), &st, 0) != 0) return false; // a dangling link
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
    std::int64_t seconds = ns / 1000000000;
    std::int64_t fraction = ns % 1000000000;
    if (fraction < 0) {
        --seconds;
        fraction += 1000000000;
    }
    return {static_cast<time_t>(seconds), static_cast<long>(fraction)};
}

QByteArray TempName(const QByteArray& dir, const QByteArray& prefix) {
    return dir + '/' + prefix +
           QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0') + ".part";
}

// Gives the finished unnamed file a name beside the target: through its
// /proc link, or by its descriptor where /proc is not mounted (that needs
// privileges).
int LinkUnnamed(int fd, const QByteArray& dir, const QByteArray& prefix, QByteArray& name) {
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        name = TempName(dir, prefix);
        if (::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0 ||
            (errno != EEXIST && ::linkat(fd, "", AT_FDCWD, name.constData(), AT_EMPTY_PATH) == 0))
            return 0;
        error = errno;
    }
    name.clear(); // never a name that someone else's file holds
    return error;
}

int RenameNoReplaceNative(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) return error;
    // File systems without the flag: refuse an existing target ourselves.
    struct stat st;
    if (::lstat(to.constData(), &st) == 0) return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

QByteArray FolderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

} // namespace

std::optional<TFileStatus> FileStatus(const QString& path, TLinkRule rule, int* error) {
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

int MakeFolder(const QString& path, std::uint32_t mode) {
    return ::mkdir(Native(path).constData(), mode) == 0 ? 0 : errno;
}

int RenameNoReplace(const QString& from, const QString& to) {
    return RenameNoReplaceNative(Native(from), Native(to));
}

int RenameReplacing(const QString& from, const QString& to) {
    return ::rename(Native(from).constData(), Native(to).constData()) == 0 ? 0 : errno;
}

int RemoveFile(const QString& path) {
    return ::unlink(Native(path).constData()) == 0 ? 0 : errno;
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

int MakeLink(const QByteArray& target, const QString& path) {
    return ::symlink(target.constData(), Native(path).constData()) == 0 ? 0 : errno;
}

int CreateNewFile(const QString& path, const QByteArray& contents, std::uint32_t mode) {
    const QByteArray native = Native(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    const bool written = WriteAll(fd, contents.constData(), std::size_t(contents.size()));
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
        ParallelFor(raw.size(), [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i)
                listed[i] = ResolveEntry(dfd, raw[i], listing, entries[i]);
        });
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

TReplaceResult ReplaceFileContents(const QString& path, const std::function<bool(TNewFile&)>& writer,
                                   const TReplaceOptions& options) {
    TReplaceResult result;
    const QByteArray target = Native(path);
    if (target.isEmpty()) {
        result.Error = ENOENT;
        return result;
    }
    const QByteArray dir = FolderOf(target);
    const QByteArray prefix = Native(options.TempPrefix);
    auto fail = [&](int error) {
        result.Error = error ? error : EIO;
        return result;
    };

    // What carries over is read from the old file itself, never from what a
    // link at its name leads to: the name is what gets replaced.
    int old = -1;
    struct stat oldStat {};
    if (options.KeepOld) {
        old = ::open(target.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (old < 0 && errno != ENOENT) return fail(errno);
        if (old >= 0 && ::fstat(old, &oldStat) != 0) {
            const int error = errno;
            ::close(old);
            return fail(error);
        }
    }
    struct TCloser {
        int& Fd;
        ~TCloser() {
            if (Fd >= 0) ::close(Fd);
        }
    } closeOld{old};

    // Only a file that was there when the rewrite began may be replaced.
    struct stat atStart;
    const bool existed = old >= 0 || ::lstat(target.constData(), &atStart) == 0;

    QByteArray tempName;
    int fd = options.Unnamed ? ::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : -1;
    const bool unnamed = fd >= 0;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        tempName = TempName(dir, prefix);
        fd = ::open(tempName.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        tempName.clear();
        return fail(errno);
    }
    auto abandon = [&](int error) {
        ::close(fd);
        if (!tempName.isEmpty()) ::unlink(tempName.constData());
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
    result.Replaced = existed && ::lstat(target.constData(), &existing) == 0;
    const bool sync = options.Sync == srAlways || (options.Sync == srWhenReplacing && existed) ||
                      static_cast<bool>(options.Check);
    if (sync && ::fsync(fd) != 0) return abandon(errno);
    if (unnamed) {
        const int error = LinkUnnamed(fd, dir, prefix, tempName);
        if (error) return abandon(error);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(tempName.constData());
        return fail(error);
    }
    if (options.Check && !options.Check(PathFromNative(tempName))) {
        result.WriterFailed = true;
        ::unlink(tempName.constData());
        return result;
    }
    const int renamed = existed ? (::rename(tempName.constData(), target.constData()) == 0 ? 0 : errno)
                                : RenameNoReplaceNative(tempName, target);
    if (renamed != 0) {
        ::unlink(tempName.constData());
        return fail(renamed);
    }
    if (options.Sync == srAlways) {
        // Make the rename itself durable; the new contents are already on disk.
        const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            ::fsync(dirFd);
            ::close(dirFd);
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
