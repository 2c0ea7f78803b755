#include "platform/RegistryStore.h"

#include "platform/NativeNames.h"
#include "platform/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace lumi::platform {

namespace {

constexpr qint64 MaxStoreBytes = 64 * 1024 * 1024;

// How long a reading or a save waits for another program that holds the
// store: the program starts, or closes, with the settings as they are
// rather than not at all.
constexpr int LockWaitMs = 2000;

class TStoreLock {
public:
    TStoreLock(const QString& storePath, bool exclusive)
        : FFd(LockFile(storePath + QStringLiteral(".lock"), exclusive, FError, LockWaitMs)) {}
    ~TStoreLock() { CloseDescriptor(FFd); } // closing releases the lock
    TStoreLock(const TStoreLock&) = delete;
    TStoreLock& operator=(const TStoreLock&) = delete;
    bool Held() const { return FFd >= 0; }
    int Error() const { return FError; }

private:
    int FError = 0;
    int FFd = -1;
};

// Where the store is read and written: its own name, or where its links
// lead. The running user's own links are followed (a dotfile manager's);
// another user's are not, so that a superuser run with a user's settings
// folder never reads or writes where that user pointed it. The folders
// that hold the store (its lock is made there) and the file it leads to
// keep the same rule.
struct TStoreName {
    QString Path; // "" when the links go round or are refused
    bool Foreign = false;
    // How the folder of Path is opened when the file is replaced, so that a
    // link put there after this look is not followed either.
    TLinkRule FolderRule = lrNoFollow;
};

TStoreName StoreName(const QString& store) {
    const std::uint32_t me = ::geteuid();
    TStoreName name;
    // False for a folder that is another user's link.
    auto folderRule = [&](const QString& file, TLinkRule& rule) {
        const auto st = FileStatus(ParentPath(file), lrNoFollow);
        rule = st && st->Type == etLink ? lrFollow : lrNoFollow;
        return rule == lrNoFollow || st->Owner == me;
    };
    TLinkRule storeFolder = lrNoFollow;
    if (!folderRule(store, storeFolder)) {
        name.Foreign = true;
        return name;
    }
    QString at = store;
    // The system's own bound on links followed in one lookup.
    for (int hop = 0; hop < 40; ++hop) {
        const auto st = FileStatus(at, lrNoFollow);
        if (!st || st->Type != etLink) {
            name.Foreign = !folderRule(at, name.FolderRule);
            if (!name.Foreign) name.Path = at;
            return name;
        }
        if (st->Owner != me) {
            name.Foreign = true;
            return name;
        }
        QByteArray target;
        if (ReadLink(at, target) != 0 || target.isEmpty()) return name;
        const QString next = PathFromNative(target);
        at = next.startsWith(QLatin1Char('/')) ? next : ParentPath(at) + QLatin1Char('/') + next;
    }
    return name;
}

struct TLoaded {
    TLoadResult Result = TLoadResult::Missing;
    bool Damaged = false;
    // The file read, to tell at a save whether it changed since.
    std::optional<TFileStatus> Source;
};

QByteArray Shown(const QString& path) {
    return NativeName(path);
}

// Says once per process and store what keeps the store from being used.
void SayOnce(const QString& path, TLoadResult why) {
    static QSet<QString> said;
    const QString key = QString::number(int(why)) + path;
    if (why == TLoadResult::Loaded || why == TLoadResult::Missing || said.contains(key)) return;
    said.insert(key);
    const char* reason = why == TLoadResult::NotAFile      ? "is not a regular file"
                         : why == TLoadResult::TooLarge    ? "is larger than 64 MB"
                         : why == TLoadResult::ForeignLink ? "is reached through a link of another user's"
                                                           : "cannot be read";
    std::fprintf(
        stderr,
        "Pixorama: the settings file %s %s; the settings are not read from it and changes are not saved.\n",
        Shown(path).constData(), reason);
}

TLoaded LoadStore(const QString& path, TRegTree& tree) {
    tree = TRegTree{};
    TLoaded loaded;
    int fd = -1;
    auto refuse = [&](TLoadResult why) {
        CloseDescriptor(fd);
        tree = TRegTree{};
        loaded.Result = why;
        SayOnce(path, why);
        return loaded;
    };
    // Opening never waits for a FIFO or a device at the path, and never
    // follows a link that was not looked at: one put at the name since is
    // looked at again.
    int opened = ELOOP;
    for (int attempt = 0; attempt < 3 && opened == ELOOP; ++attempt) {
        const TStoreName name = StoreName(path);
        if (name.Foreign) return refuse(TLoadResult::ForeignLink);
        if (name.Path.isEmpty()) return refuse(TLoadResult::Unreadable);
        opened = OpenToRead(name.Path, lrNoFollow, fd);
    }
    if (opened != 0) return refuse(opened == ENOENT ? TLoadResult::Missing : TLoadResult::Unreadable);
    loaded.Source = DescriptorStatus(fd);
    if (!loaded.Source || !loaded.Source->IsFile()) return refuse(TLoadResult::NotAFile);
    if (loaded.Source->Size > MaxStoreBytes) return refuse(TLoadResult::TooLarge);
    // Whatever size the file claims, no more than the limit is read.
    QByteArray bytes;
    bytes.reserve(qsizetype(loaded.Source->Size) + 1);
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse(TLoadResult::Unreadable);
        if (n == 0) break;
        if (bytes.size() + n > MaxStoreBytes) return refuse(TLoadResult::TooLarge);
        bytes.append(chunk, n);
    }
    CloseDescriptor(fd);
    fd = -1;
    if (!tree.Load(std::move(bytes), loaded.Damaged)) return refuse(TLoadResult::Unreadable);
    loaded.Result = TLoadResult::Loaded;
    return loaded;
}

// Keeps a damaged store's bytes beside it before it is written over.
bool KeepDamaged(const QString& path, const QByteArray& bytes) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = path + QStringLiteral(".damaged-") + stamp;
        if (attempt) name += QStringLiteral("-%1").arg(attempt);
        const int made = CreateNewFile(name, bytes, 0600, true);
        if (made == EEXIST) continue;
        if (made != 0) {
            errno = made;
            return false;
        }
        std::fprintf(stderr,
                     "Pixorama: the settings file %s had lines that could not be read; the lines that could "
                     "are kept, and the original file is saved as %s.\n",
                     Shown(path).constData(), Shown(name).constData());
        return true;
    }
    return false;
}

bool Refused(TLoadResult result) {
    return result != TLoadResult::Loaded && result != TLoadResult::Missing;
}

// Why a save does not write over a store it cannot use.
QString RefusalReason(TLoadResult result) {
    switch (result) {
    case TLoadResult::ForeignLink:
        return QStringLiteral("the settings file is reached through a link of another user's");
    case TLoadResult::NotAFile:
        return QStringLiteral("the settings file is not a regular file");
    case TLoadResult::TooLarge:
        return QStringLiteral("the settings file is larger than 64 MB");
    default:
        return QStringLiteral("the settings file cannot be read");
    }
}

QString InUseReason() {
    return QStringLiteral("the settings are in use by another program");
}

// Whether two looks at the store saw the same file, unchanged.
bool SameFile(const std::optional<TFileStatus>& a, const std::optional<TFileStatus>& b) {
    if (!a || !b) return !a && !b;
    return a->SameFileAs(*b) && a->Size == b->Size && a->MTimeNs == b->MTimeNs;
}

std::mutex GReportLock;
TSaveFailureReport GSaveFailureReport; // under GReportLock
bool GSaveFailureReported = false;     // under GReportLock

void ReportSaveFailure(const QString& reason) {
    TSaveFailureReport report;
    {
        const std::lock_guard<std::mutex> hold(GReportLock);
        if (GSaveFailureReported) return;
        GSaveFailureReported = true;
        report = GSaveFailureReport;
    }
    // Without a report the failure stays the caller's to see (Flush's result).
    if (report) report(reason);
}

} // namespace

void SetSaveFailureReport(TSaveFailureReport report) {
    const std::lock_guard<std::mutex> hold(GReportLock);
    GSaveFailureReport = std::move(report);
    GSaveFailureReported = false;
}

QString RegistryFilePath() {
    // By the bytes mapping of paths, so that a folder whose name is not
    // UTF-8 is the folder opened.
    QString base = PathFromNative(qgetenv("XDG_CONFIG_HOME"));
    if (!base.startsWith(QLatin1Char('/'))) {
        QString home = PathFromNative(qgetenv("HOME"));
        if (!home.startsWith(QLatin1Char('/'))) home = QDir::homePath();
        base = home + QStringLiteral("/.config");
    }
    return base + QStringLiteral("/Pixorama/registry.reg");
}

void ApplyOp(TRegTree& tree, const TRegOp& op) {
    switch (op.Kind) {
    case TRegOp::SetValue:
        tree.SetValue(tree.Create(op.Key), op.Value);
        break;
    case TRegOp::RemoveValue: {
        const std::uint32_t key = tree.Find(op.Key);
        if (key == NoRecord) break;
        const std::uint32_t value = tree.FindValue(key, op.Value.Name);
        if (value != NoRecord) tree.RemoveValue(key, value);
        break;
    }
    case TRegOp::CreateKey:
        tree.Create(op.Key);
        break;
    case TRegOp::RemoveKey:
        if (!op.Key.isEmpty()) tree.Delete(tree.Find(op.Key));
        break;
    }
}

TRegStore::TRegStore(QString path) : FPath(std::move(path)) {}

const TRegTree& TRegStore::Tree() {
    EnsureLoaded();
    return FTree;
}

void TRegStore::EnsureLoaded() {
    if (FLoaded) return;
    // Nothing is locked in a folder another user's link leads to.
    std::optional<TStoreLock> lock;
    if (!StoreName(FPath).Foreign) lock.emplace(FPath, false);
    const TLoaded loaded = LoadStore(FPath, FTree);
    FSource = loaded.Source;
    FResult = loaded.Result;
    // Read without the lock, the store may be in the middle of another
    // program's change of several steps; nothing is written over it.
    FInUse = lock && lock->Error() == EWOULDBLOCK;
    FClean = lock && lock->Held() && !loaded.Damaged &&
             (loaded.Result == TLoadResult::Loaded || loaded.Result == TLoadResult::Missing);
    FLoaded = true;
}

void TRegStore::Do(const TRegOp& op) {
    EnsureLoaded();
    if (FAsRead && (op.Kind == TRegOp::RemoveValue || op.Kind == TRegOp::RemoveKey)) return;
    ApplyOp(FTree, op);
    if (!FAsRead) FPending.push_back(op);
}

void TRegStore::SetAsRead(bool asRead) {
    EnsureLoaded();
    FAsRead = asRead;
}

QString TRegStore::Write() {
    if (FPending.isEmpty()) return {};
    auto failed = [](int error) { return SystemErrorText(error ? error : EIO); };
    if (FInUse) return InUseReason();
    // Nothing is made or locked in a folder another user's link leads to.
    if (StoreName(FPath).Foreign) return RefusalReason(TLoadResult::ForeignLink);
    const qsizetype slash = FPath.lastIndexOf(QLatin1Char('/'));
    if (slash > 0)
        if (const int made = MakePath(FPath.left(slash)); made != 0) return failed(made);
    TStoreLock lock(FPath, true);
    if (lock.Error() == EWOULDBLOCK) return InUseReason();
    if (!lock.Held()) return failed(lock.Error());
    // A store kept elsewhere through a link (a dotfile manager's) is
    // replaced where it is, and the link stays.
    const TStoreName target = StoreName(FPath);
    if (target.Foreign) return RefusalReason(TLoadResult::ForeignLink);
    if (target.Path.isEmpty()) return failed(ELOOP);
    // Merge into what is on disk now, so keys written by another program
    // since we read survive. When the file is still the one the tree was
    // read from, the tree with our changes is that merge.
    const bool same = SameFile(FSource, FileStatus(FPath));
    const bool unchanged = FClean && same;
    // A file refused when the tree was read is not read again.
    if (same && FSource && Refused(FResult)) return RefusalReason(FResult);
    TRegTree onDisk;
    if (!unchanged) {
        const TLoaded loaded = LoadStore(FPath, onDisk);
        if (Refused(loaded.Result)) return RefusalReason(loaded.Result);
        if (loaded.Damaged && !KeepDamaged(FPath, onDisk.FileBytes())) return failed(errno);
        for (const TRegOp& op : FPending)
            ApplyOp(onDisk, op);
    }
    // Written through the shared safe rewrite, which sees a short write
    // (a full disk, a file-size limit) that QSaveFile lets pass as a
    // truncated store.
    const QByteArray bytes = (unchanged ? FTree : onDisk).Serialize();
    int writeError = 0;
    TReplaceOptions options;
    options.FolderRule = target.FolderRule;
    // A new store is made as any program makes a file: 0666 through the umask.
    options.Mode = 0666;
    const TReplaceResult written = ReplaceFileContents(
        target.Path,
        [&](TNewFile& file) {
            if (file.Write(bytes)) return true;
            writeError = errno;
            return false;
        },
        options);
    if (!written.Ok()) return failed(written.Error ? written.Error : writeError);
    FPending.clear();
    // The tree stays what this object read with its own changes, so that
    // what it writes next is still measured against that and not against
    // what another program wrote meanwhile; it is then no longer the file.
    FSource = FileStatus(FPath);
    FClean = unchanged && FSource.has_value();
    return {};
}

bool TRegStore::Commit() {
    const QString reason = Write();
    if (reason.isEmpty()) return true;
    // Whoever uses a store read without its lock has been told already.
    if (!FInUse) ReportSaveFailure(reason);
    return false;
}

bool TRegStore::InUse() {
    EnsureLoaded();
    return FInUse;
}

} // namespace lumi::platform
