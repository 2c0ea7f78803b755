// The one door to the file system for the rest of the program: folder
// listings, file status and rights, making, renaming and removing names,
// links, permissions and times, and the safe rewrite of a file. Opening a
// regular file to read is FileStream.h's; tools/check-file-access keeps
// every other file from calling the system itself. Paths are the program's
// strings and reach the system through the one bytes mapping of
// NativeNames.h, so every name listed opens again.
// The rules every caller shares live here once: lists hold
// regular files and folders only (a link counts as what it leads to, a
// dangling one as nothing; FIFOs, sockets and devices never appear), hidden
// means a leading ".", and a file is replaced by writing a new one beside it
// and renaming it over the old one, so that a reader sees either the old
// contents or the new, never a mix, and a failed writer leaves the old file
// as it was.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace lumi::platform {

// What a name leads to. Anything but a regular file or a folder is etOther;
// a link is etLink only where links are not followed.
enum TEntryType : std::uint8_t { etFile, etFolder, etLink, etOther };

struct TFileStatus {
    TEntryType Type = etOther;
    std::uint32_t Mode = 0; // permission bits, set-id and sticky bits included
    std::int64_t Size = 0;
    std::int64_t MTime = 0;   // last write, seconds since 1970
    std::int64_t MTimeNs = 0; // the exact last write, nanoseconds since 1970
    std::int64_t ATimeNs = 0; // the exact last access, nanoseconds since 1970
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::uint64_t Links = 0;
    std::uint32_t Owner = 0;
    std::uint32_t Group = 0;

    bool IsFile() const { return Type == etFile; }
    bool IsFolder() const { return Type == etFolder; }
    // Read-only on this system means the owner may not write.
    bool OwnerWritable() const { return (Mode & 0200) != 0; }
    bool SameFileAs(const TFileStatus& other) const { return Device == other.Device && Inode == other.Inode; }
};

enum TLinkRule : std::uint8_t { lrFollow, lrNoFollow };

// The status of path, or nothing when there is none to read. error, when
// given, receives the system's reason (0 on success).
std::optional<TFileStatus> FileStatus(const QString& path, TLinkRule rule = lrFollow, int* error = nullptr);
// The last access, last write and birth of what path leads to, nanoseconds
// since 1970; a time the file system does not keep is nothing.
struct TFileTimes {
    std::optional<std::int64_t> Access, Write, Birth;
};
std::optional<TFileTimes> FileTimes(const QString& path);
// The status of an open descriptor, so that a check binds what was opened.
std::optional<TFileStatus> DescriptorStatus(int fd);
// The absolute path without links, "." or ".." that path leads to; "" when
// it leads nowhere.
QString CanonicalPath(const QString& path);
// The process's current folder; "" when it cannot be told.
QString CurrentFolder();
// Whether anything at all has this name, a dangling link included.
bool AnythingNamed(const QString& path);
bool IsFolder(const QString& path);
// Whether the calling user may write to path (its permissions, the
// superuser's rights, a read-only mount).
bool MayWrite(const QString& path);
// 0 when the calling user may list folder, else the system's reason
// (EACCES, ENOENT, ENOTDIR, ...).
int FolderReadError(const QString& folder);
// The system's text for an error number, as the user reads it.
QString SystemErrorText(int error);
// Gives or takes the owner's write permission, leaving the other bits.
bool SetOwnerWritable(const QString& path, bool writable);
// What AccessError asks the calling user's rights for.
enum TAccessRight : std::uint8_t { arWrite = 1, arSearch = 2 };
// 0 when the calling user has all of rights on path, else the system's
// reason (EACCES, EROFS, ENOENT, ...).
int AccessError(const QString& path, std::uint8_t rights);
// Sets path's permission bits, following a link; 0 or the system's reason.
int SetMode(const QString& path, std::uint32_t mode);
// A time that SetTimes and TReplaceOptions::Times leave as the system keeps it.
constexpr std::int64_t KeepTime = std::numeric_limits<std::int64_t>::min();
// Sets the last-access and last-write times of what path leads to,
// nanoseconds since 1970; 0 or the system's reason.
int SetTimes(const QString& path, std::int64_t access, std::int64_t write);
// Sets the last-write time of a regular file that the calling user may write,
// leaving its access time. Only a regular file is opened, and opening never
// waits (a FIFO at the name is refused, not opened); under lrNoFollow a link
// at the name is refused too. 0 or the system's reason (EINVAL for anything
// that is no regular file).
int SetWriteTime(const QString& path, std::int64_t write, TLinkRule rule);
// Whether the file system of folder keeps a folder's link count as 2 plus
// its subfolders, so that a count of 2 tells a folder without any.
bool CountsSubfolderLinks(const QString& folder);
// Whether path, not followed, is where a file system is mounted: another
// file system's root, or a folder mounted a second time (a bind mount) on
// the same one, so that work on a tree can stop there.
bool IsMountPoint(const QString& path);
// The process's file-mode creation mask, read without changing it.
std::uint32_t CreationMask();
// Whether folder lies on a file system where every status is a round trip
// to another machine or process (network shares, FUSE): there a listing
// reads statuses only where they are needed.
bool StatusesAreRoundTrips(const QString& folder);

// Makes one folder; 0 or the system's reason (EEXIST when the name is taken).
int MakeFolder(const QString& path, std::uint32_t mode = 0755);
// Makes a folder and its missing parents; 0 or the system's reason.
int MakePath(const QString& folder, std::uint32_t mode = 0777);
// Renames from to to unless something already has that name (EEXIST);
// 0 or the system's reason.
int RenameNoReplace(const QString& from, const QString& to);
// Renames from to to, replacing what has that name, as one step that no
// reader sees half done; 0 or the system's reason.
int RenameReplacing(const QString& from, const QString& to);
// Removes a file or link, or an empty folder; 0 or the system's reason.
// Under lrNoFollow a link at the name of path's folder is not followed
// (ENOTDIR), so nothing is removed in the folder it leads to.
int RemoveFile(const QString& path, TLinkRule folderRule = lrFollow);
int RemoveEmptyFolder(const QString& path);

// The bytes a link holds, as the system keeps them (they need not name
// anything); 0 or the system's reason (EINVAL for what is no link).
int ReadLink(const QString& path, QByteArray& target);
// The name that path leads to through its last component's links, whether
// or not anything has that name yet: path itself when it is no link. A save
// through a link replaces this name and keeps the link. "" when the links
// go round or run too deep.
QString LinkDestination(const QString& path);
// Makes a link at path holding target's bytes; 0 or the system's reason
// (EEXIST when the name is taken).
int MakeLink(const QByteArray& target, const QString& path);
// Makes path holding contents unless something already has that name
// (EEXIST), so that making it reserves the name; 0 or the system's reason.
// A file that could not be written in full is removed again (EIO). With
// sync the contents are on the disk before it returns.
int CreateNewFile(const QString& path, const QByteArray& contents, std::uint32_t mode = 0600,
                  bool sync = false);
// Opens path for reading into fd; 0 or the system's reason (ELOOP for a link
// under lrNoFollow). Opening never waits for a FIFO's writer; the
// descriptor then blocks as any other. The caller checks what it opened
// with DescriptorStatus and closes it with CloseDescriptor.
int OpenToRead(const QString& path, TLinkRule rule, int& fd);

// Opens path for writing into fd, emptying the regular file of that name or
// creating one (mode, less the umask), for a file written in place as a
// stream. Anything at the name but a regular file or a link to one is refused
// (EINVAL) before it is opened, and opening never waits. 0 or the system's
// reason; the caller closes fd with CloseDescriptor.
int OpenToOverwrite(const QString& path, int& fd, std::uint32_t mode = 0644);

// Takes an advisory lock (flock) on the lock file path, made with mode 0600
// when missing, waiting for other holders; closing the descriptor releases
// it. A link at path is never followed, so that nothing is made or locked
// where it leads: the link is removed and a file made in its place. Anything
// else that is no regular file is refused (EINVAL). The descriptor, or -1
// with the system's reason in error. A waitMs of 0 or more bounds the wait
// to that many milliseconds; then it fails with EWOULDBLOCK.
int LockFile(const QString& path, bool exclusive, int& error, int waitMs = -1);

// Writes all of data to a descriptor, past short writes and interrupts.
bool WriteAll(int fd, const char* data, std::size_t size);
// Closes a descriptor that no object owns any more.
void CloseDescriptor(int fd);

// ------------------------------------------------------------------ listing

enum TListFlag : std::uint8_t {
    lfFiles = 1,   // regular files and links to them
    lfFolders = 2, // folders and links to them
    lfHidden = 4,  // names starting with "."
    lfStatus = 8,  // every entry with its status (links followed)
};

struct TFolderEntry {
    QByteArray RawName; // the name's bytes as the folder holds them
    QString Name;       // the program's string for those bytes (NativeNames.h)
    TEntryType Type = etOther;
    // Always there with lfStatus; otherwise only where the type had to be
    // read from it.
    std::optional<TFileStatus> Status;
};

constexpr std::size_t NoLimit = std::numeric_limits<std::size_t>::max();

struct TListing {
    TListing(std::uint8_t flags = lfFiles | lfFolders, std::size_t limit = NoLimit,
             std::function<bool(const QString& name)> acceptName = {})
        : Flags(flags), Limit(limit), AcceptName(std::move(acceptName)) {}
    std::uint8_t Flags;
    // Reading stops once this many entries are listed.
    std::size_t Limit;
    // Asked about each decoded name before its status is read, maybe from
    // several threads at once; an empty one accepts all.
    std::function<bool(const QString& name)> AcceptName;
};

// Every name in folder but "." and "..", whatever it names (dangling links,
// FIFOs and devices included), for work that must reach each entry; 0 or the
// system's reason why the folder cannot be read.
int FolderNames(const QString& folder, QStringList& names);
// The entries of folder that pass the listing's rules, in directory order,
// never "." and "..". An unreadable folder lists nothing.
std::vector<TFolderEntry> ListFolder(const QString& folder, const TListing& listing = {});

struct TNamedEntry {
    QString Name; // the program's string for the name's bytes (NativeNames.h)
    TEntryType Type = etOther;
};
// Where a listing hands over its entries while it reads: Take gets, on the
// reading thread, the entries listed since the last hand-over, once Interval
// has passed since it, and after every read from a folder whose reads take
// SlowRead or longer (a share: its next read may keep them waiting long).
// What was handed over is not in the listing's result.
struct TListingBatches {
    std::function<void(std::vector<TNamedEntry>&& entries)> Take;
    std::chrono::milliseconds Interval{100};
    std::chrono::microseconds SlowRead{2000};
};
// What ListFolder lists, for folders of very many entries: names and types
// only, with a status read just where the folder does not tell an entry's
// type (links, some file systems); lfStatus and the limit are not used.
// Names are decoded and judged on several threads. progress, when given,
// counts the entries read so far; a raised stop, when given, ends the
// reading early and lists nothing more; batches, when given, takes the
// entries as they are read.
std::vector<TNamedEntry> ListFolderNames(const QString& folder, const TListing& listing,
                                         std::atomic<std::size_t>* progress = nullptr,
                                         const std::atomic<bool>* stop = nullptr,
                                         const TListingBatches* batches = nullptr);
// The statuses of folder's entries names (links followed), read relative to
// the folder opened once, with up to StatusThreads calls in flight; none
// where an entry is gone or stop was raised first. Each is one status call.
constexpr std::size_t StatusThreads = 16;
std::vector<std::optional<TFileStatus>> FolderStatuses(const QString& folder,
                                                       const std::vector<QString>& names,
                                                       const std::atomic<bool>* stop = nullptr);
// How many status calls FileStatus and the listings have made, on any
// thread: what a listing costs, for tests.
std::uint64_t StatusCallCount();
// The same, made on the calling thread only: what the interface thread
// itself waited for.
std::uint64_t StatusCallCountHere();

// ------------------------------------------------------------ safe rewrite

// The new file a content writer fills. Its descriptor is there for the
// kernel's own copying (copy_file_range).
class TNewFile {
public:
    explicit TNewFile(int fd) : FFd(fd) {}
    int Handle() const { return FFd; }
    bool Write(const char* data, std::size_t size) { return WriteAll(FFd, data, size); }
    bool Write(const QByteArray& data) { return Write(data.constData(), std::size_t(data.size())); }
    // Writes data at a given offset, leaving the file's position alone.
    bool WriteAt(const char* data, std::size_t size, std::int64_t offset);
    // Makes the file size bytes long; what was never written reads as zeros
    // and takes no room where the file system keeps holes.
    bool Resize(std::int64_t size);

private:
    int FFd;
};

enum TSyncRule : std::uint8_t {
    srNone,          // writing back is left to the system
    srWhenReplacing, // the data reaches the disk before it replaces a file
    srAlways,        // the data before the rename, and the rename itself after it
};

// What a new file takes from TReplaceOptions::CarryFrom.
enum TCarryRule : std::uint8_t {
    // A copy: a new file of the caller's, with the source's permissions as
    // far as the umask allows (the owning group's rights as its ACL gives
    // them, never the wider ACL mask) and its user.* attributes.
    crCopy,
    // The same file in a new place, as a move across file systems: owner
    // (where the caller may give it), exact permissions and every extended
    // attribute the target accepts, POSIX ACLs among them. Where the target
    // cannot hold the ACL, the owning group keeps only its own ACL rights.
    crMove,
};

struct TReplaceOptions {
    // The owner, permissions and extended attributes (POSIX ACLs among them)
    // of the file replaced carry over to the new one. A link at the name
    // fails (ELOOP); what is neither a file nor a link (a FIFO, a device) is
    // never opened and has nothing to carry over.
    bool KeepOld = true;
    // The new file's permissions where none carry over, less the umask (or
    // as the folder's default ACL says), as every program creates files.
    std::uint32_t Mode = 0644;
    // An open file whose permissions and attributes a new file takes by
    // Carry, where nothing carries over from a file replaced; -1 for none.
    int CarryFrom = -1;
    TCarryRule Carry = crCopy;
    TSyncRule Sync = srAlways;
    // The new file has no name until it is complete, so a process killed
    // midway leaves nothing behind; where the file system cannot make such
    // files, a hidden named one takes its place. A named temporary is held
    // under an exclusive flock until it is renamed or removed, so that
    // RemoveStaleTemporaries tells a dead writer's leftover from a live one.
    bool Unnamed = true;
    // The start of the temporary file's name, beside the target; it ends in
    // ".part".
    QString TempPrefix = QStringLiteral(".lumi-replace-");
    // Last-access and last-write times of the new file, nanoseconds since
    // 1970 or KeepTime; set after the writer has run.
    std::optional<std::pair<std::int64_t, std::int64_t>> Times;
    // Whether a link at the name of the target's folder is followed. Under
    // lrNoFollow such a folder is refused (ENOTDIR) and nothing is made in
    // the folder it leads to. Either way every step works in the folder
    // opened at the start, whatever happens to the names leading to it.
    TLinkRule FolderRule = lrFollow;
    // The last look at the complete, closed temporary file before it
    // replaces the target; false abandons it.
    std::function<bool(const QString& tempPath)> Check;
};

struct TReplaceResult {
    int Error = 0;             // the system's reason when a step of ours failed
    bool WriterFailed = false; // the writer or the check said no
    bool Replaced = false;     // an existing file was replaced, rather than a new one made
    // Under crMove: an extended attribute or ACL that the target's file
    // system refused to hold.
    bool AttributesLost = false;
    bool Ok() const { return Error == 0 && !WriterFailed; }
};

// Gives path the contents the writer produces, as a new file renamed over
// the name, so that no other name of the old file (a hard link) sees the new
// contents. On any failure the temporary file goes and the old file, if any,
// is untouched. A file that appears at
// path while the writer runs, where there was none, is never replaced
// (EEXIST).
TReplaceResult ReplaceFileContents(const QString& path, const std::function<bool(TNewFile&)>& writer,
                                   const TReplaceOptions& options = {});

// Gives the folder `to`, just made by the caller, what a new file takes
// from the folder `from` by rule (TCarryRule); under crCopy the umask
// limits its permissions. A link at from is followed (a folder given by
// its link is copied as the folder), one at to is refused. 0 or the
// system's reason; lost as TReplaceResult::AttributesLost.
int CarryToFolder(const QString& from, const QString& to, TCarryRule rule, bool& lost);

// Removes the temporaries (prefix...".part") that a writer killed midway
// left in folder: regular files of the calling user's whose flock can be
// taken, so that a writer still running keeps its own. The number removed.
int RemoveStaleTemporaries(const QString& folder, const QStringList& prefixes);

// Removes path and, for a folder, everything below it, working from the
// open folders down so that a folder replaced by a link meanwhile leads
// nowhere outside. A folder below path where a file system is mounted is
// not entered or removed (it lands in stayed, and the folders holding it
// stay). step is asked before each entry and false stops (ECANCELED).
// 0, or the system's reason with failedAt naming the entry.
int RemoveTree(const QString& path, const std::function<bool(const QString& entry)>& step,
               QStringList& stayed, QString& failedAt);

// ------------------------------------------------------ walking down paths

// A folder held open, so that the folders below it are opened by name from
// it: walking a long path down then costs its depth, where opening each
// level by its whole path costs the kernel a lookup of every part above it
// each time. Links are followed, as in a path. Move-only; the descriptor
// closes with the object.
class TOpenFolder {
public:
    TOpenFolder() = default;
    explicit TOpenFolder(const QString& path);
    TOpenFolder(TOpenFolder&& other) noexcept;
    TOpenFolder& operator=(TOpenFolder&& other) noexcept;
    TOpenFolder(const TOpenFolder&) = delete;
    TOpenFolder& operator=(const TOpenFolder&) = delete;
    ~TOpenFolder();

    // The folder `name` inside this one, as the path of this one joined
    // with name would open.
    TOpenFolder Child(const QString& name) const;
    bool IsOpen() const { return FFd >= 0; }
    // 0, or the system's reason why the folder could not be opened.
    int Error() const { return FError; }
    // The folder's entries as ListFolder gives them; nothing when not open.
    std::vector<TFolderEntry> List(const TListing& listing = {}) const;
    // Opens the file at relative (below this folder) to read into fd, with
    // no link anywhere on the way from here, the last name included (ELOOP),
    // and without waiting for a FIFO; 0 or the system's reason. The caller
    // closes fd with CloseDescriptor.
    int OpenToRead(const QString& relative, int& fd) const;

private:
    int FFd = -1;
    int FError = EBADF;
};

} // namespace lumi::platform
