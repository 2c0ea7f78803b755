// Folder change notification over inotify; see DirWatch.h.
#include "platform/DirWatch.h"

#include "platform/NativeNames.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace lumi::platform {

namespace {

// Reads per drain before the stop is looked at again, so a folder that
// never stops changing cannot keep the waiter from being stopped.
constexpr int MaxReadsPerDrain = 64;
// Beyond this many names a stretch of changes counts as the whole folder.
constexpr int MaxChangedNames = 1024;

constexpr std::uint32_t NameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t SelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

std::uint32_t KernelMask(std::uint32_t filter, bool subTree) {
    std::uint32_t mask = IN_ONLYDIR | SelfEvents;
    if (filter & (WatchFileName | WatchDirName)) mask |= NameEvents;
    if (filter & (WatchAttributes | WatchSecurity)) mask |= IN_ATTRIB;
    if (filter & (WatchSize | WatchLastWrite)) mask |= IN_MODIFY | IN_CLOSE_WRITE;
    // New subfolders must be seen to be watched in turn.
    if (subTree) mask |= IN_CREATE | IN_MOVED_TO;
    return mask;
}

} // namespace

struct TDirWatch::TWatches {
    std::unordered_map<int, QString> Paths; // watch descriptor -> folder
};

TDirWatch::TDirWatch(const QString& folder, bool subTree, std::uint32_t filter, bool armNow)
    : FPath(folder), FSubTree(subTree), FFilter(filter), FWatches(std::make_unique<TWatches>()) {
    FStopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FStopEvent < 0) throw std::system_error(errno, std::generic_category(), "stop event");
    FNotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (!armNow && FNotify >= 0 && !folder.isEmpty()) {
        FArmPending.store(true);
        return;
    }
    Arm();
}

bool TDirWatch::Arm() {
    if (FNotify >= 0 && !FPath.isEmpty() && FRootWatch.load() < 0) {
        const int wd =
            inotify_add_watch(FNotify, NativeName(FPath).constData(), KernelMask(FFilter, FSubTree));
        if (wd >= 0) FWatches->Paths[wd] = FPath;
        FRootWatch.store(wd);
    }
    FArmPending.store(false);
    if (FRootWatch.load() < 0) Close();
    return FRootWatch.load() >= 0;
}

TDirWatch::~TDirWatch() {
    Close();
    if (FStopEvent >= 0) ::close(FStopEvent);
}

void TDirWatch::Close() {
    if (FNotify >= 0) ::close(FNotify);
    FNotify = -1;
}

void TDirWatch::Stop() {
    FStopped.store(true);
    // Manual reset: the event is never read, so every later wait sees it.
    const std::uint64_t one = 1;
    if (FStopEvent >= 0) (void)!::write(FStopEvent, &one, sizeof one);
}

TDirWatch::TWaitResult TDirWatch::Wait(int timeoutMs) {
    pollfd fds[2] = {{FStopEvent, POLLIN, 0}, {FNotify, POLLIN, 0}};
    const nfds_t count = FNotify >= 0 ? 2 : 1;
    for (;;) {
        const int n = ::poll(fds, count, timeoutMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            return wrFailed;
        }
        if (n == 0) return wrTimeout;
        if (fds[0].revents != 0) return wrStop;
        if (count == 2 && (fds[1].revents & POLLIN)) return wrChange;
        return wrFailed;
    }
}

void TDirWatch::WaitForStop() {
    // Nothing to wait for but the stop: sleep on it alone, so the waiter
    // costs nothing and still ends at once when told.
    pollfd fd = {FStopEvent, POLLIN, 0};
    while (!Stopped()) {
        const int n = ::poll(&fd, 1, -1);
        if (n > 0 || (n < 0 && errno != EINTR)) break;
    }
}

void TDirWatch::WatchSubTree() {
    if (FNotify >= 0 && FSubTree) AddSubTree(FPath);
}

void TDirWatch::AddSubTree(const QString& folder) {
    const std::uint32_t mask = KernelMask(FFilter, true) | IN_DONT_FOLLOW;
    auto add = [&](const QByteArray& path) {
        const int wd = inotify_add_watch(FNotify, path.constData(), mask);
        if (wd >= 0) FWatches->Paths[wd] = PathFromNative(path);
        return wd >= 0 || errno != ENOSPC;
    };
    // The walk goes by the names' bytes, so that no folder is lost to a name
    // that is not UTF-8; links are not followed.
    std::vector<QByteArray> pending{NativeName(folder)};
    if (folder != FPath && !add(pending.back())) return;
    while (!pending.empty() && !Stopped()) {
        const QByteArray dirPath = std::move(pending.back());
        pending.pop_back();
        DIR* dir = ::opendir(dirPath.constData());
        if (!dir) continue;
        while (const dirent* e = ::readdir(dir)) {
            const char* n = e->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
            bool isDir = e->d_type == DT_DIR;
            if (e->d_type == DT_UNKNOWN) {
                struct stat st {};
                isDir = ::fstatat(::dirfd(dir), n, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            if (!isDir) continue;
            QByteArray sub = dirPath.endsWith('/') ? dirPath + n : dirPath + '/' + n;
            if (!add(sub)) { // out of watches: the rest goes unwatched
                ::closedir(dir);
                return;
            }
            pending.push_back(std::move(sub));
        }
        ::closedir(dir);
    }
}

void TDirWatch::LoseRootWatch() {
    // A moved folder keeps its watch, but under another path.
    const int root = FRootWatch.exchange(-1);
    if (root >= 0 && FWatches->Paths.count(root)) inotify_rm_watch(FNotify, root);
}

TChangedNames TDirWatch::TakeNames() {
    TChangedNames taken = std::move(FChanged);
    FChanged = TChangedNames{};
    return taken;
}

bool TDirWatch::Drain() {
    alignas(inotify_event) char buffer[16384];
    bool counted = false;
    // Notes what a counted change was about.
    const auto note = [this](const inotify_event* ev) {
        if (FChanged.Whole) return;
        if (ev->len == 0 || ev->wd != FRootWatch.load() || FChanged.Names.size() >= MaxChangedNames) {
            FChanged.Whole = true;
            FChanged.Names.clear();
            return;
        }
        FChanged.Names.insert(PathFromNative(static_cast<const char*>(ev->name)));
        if (ev->mask & IN_ISDIR) FChanged.Folders = true;
    };
    for (int reads = 0; FNotify >= 0 && reads < MaxReadsPerDrain && !Stopped(); ++reads) {
        const ssize_t len = ::read(FNotify, buffer, sizeof buffer);
        if (len < 0 && errno == EINTR) continue;
        if (len <= 0) break; // drained (EAGAIN) or nothing more to read
        const char* p = buffer;
        const char* end = buffer + len;
        while (end - p >= static_cast<std::ptrdiff_t>(sizeof(inotify_event))) {
            const auto* ev = reinterpret_cast<const inotify_event*>(p);
            if (end - p < static_cast<std::ptrdiff_t>(sizeof(inotify_event) + ev->len)) break;
            p += sizeof(inotify_event) + ev->len;
            const std::uint32_t m = ev->mask;
            if (m & IN_Q_OVERFLOW) {
                counted = true;
                FChanged.Whole = true;
                FChanged.Names.clear();
                continue;
            }
            if (m & (IN_IGNORED | SelfEvents)) {
                // A subfolder's going is seen by its parent's watch; the
                // folder's own going ends the watch, whatever the filter.
                if (m & IN_IGNORED) FWatches->Paths.erase(ev->wd);
                if (ev->wd == FRootWatch.load()) {
                    LoseRootWatch();
                    counted = true;
                    FChanged.Whole = true;
                    FChanged.Names.clear();
                }
                continue;
            }
            const bool isDir = (m & IN_ISDIR) != 0;
            if (m & NameEvents) {
                if (isDir && FSubTree && (m & (IN_CREATE | IN_MOVED_TO)) && ev->len > 0) {
                    const auto at = FWatches->Paths.find(ev->wd);
                    if (at != FWatches->Paths.end())
                        AddSubTree(at->second + QLatin1Char('/') +
                                   PathFromNative(static_cast<const char*>(ev->name)));
                }
                if (FFilter & (isDir ? WatchDirName : WatchFileName)) {
                    counted = true;
                    note(ev);
                }
                continue;
            }
            // A folder's own attribute change (no name) is not a change in
            // it; its entry in the parent reports it there.
            bool changed = (m & IN_ATTRIB) && ev->len > 0 && (FFilter & (WatchAttributes | WatchSecurity));
            changed =
                changed || ((m & (IN_MODIFY | IN_CLOSE_WRITE)) && (FFilter & (WatchSize | WatchLastWrite)));
            if (changed) {
                counted = true;
                note(ev);
            }
        }
    }
    return counted;
}

} // namespace lumi::platform
