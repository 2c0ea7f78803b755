// Folder change monitor over inotify. The filter bits of the options choose
// which kernel events are asked for and which of them count: names of files
// and of folders are told apart by IN_ISDIR, attributes and security are
// IN_ATTRIB, size and last-write time are IN_MODIFY and IN_CLOSE_WRITE, and
// a queue overflow always counts, since changes were lost. When the kernel
// drops the watch of the folder itself (deleted, moved, unmounted), that
// counts too, and the watcher, now deaf, says so and only waits to be
// stopped: its owner must watch the folder at that path anew. The watcher
// waits with poll() on the inotify descriptor and an eventfd that stops it;
// a burst ends when 100 ms pass without a counted change.
#include "controls/DirMonitor.h"

#include <QDirIterator>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <system_error>
#include <unistd.h>
#include <unordered_map>

namespace lumi::controls {

namespace {

constexpr int BurstQuietMs = 100;
// Reads per drain before the stop event is looked at again, so a folder
// that never stops changing cannot keep the watcher from being stopped.
constexpr int MaxReadsPerDrain = 64;

constexpr std::uint32_t NameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t SelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

std::uint32_t KernelMask(std::uint32_t filter, bool subTree) {
    std::uint32_t mask = IN_ONLYDIR | SelfEvents;
    if (filter & (FilterFileName | FilterDirName)) mask |= NameEvents;
    if (filter & (FilterAttributes | FilterSecurity)) mask |= IN_ATTRIB;
    if (filter & (FilterSize | FilterLastWrite)) mask |= IN_MODIFY | IN_CLOSE_WRITE;
    // New subfolders must be seen to be watched in turn.
    if (subTree) mask |= IN_CREATE | IN_MOVED_TO;
    return mask;
}

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(left.count());
}

} // namespace

std::uint32_t MonitorFilter(TMonitorOptions options) {
    std::uint32_t filter = 0;
    for (int i = 0; i < MonitorOptionCount; ++i)
        if (options.Contains(static_cast<TMonitorOption>(i)))
            filter |= MonitorFilters[static_cast<std::size_t>(i)];
    return filter;
}

// ------------------------------------------------------------------ TFileMon

struct TFileMon::TWatches {
    std::unordered_map<int, QString> Paths; // watch descriptor -> folder
};

TFileMon::TFileMon(const QString& directory, bool watchSubTree, std::uint32_t filter, TMethod onChange,
                   TMethod onStop)
    : TThread(platform::tcSuspended), FOnChange(std::move(onChange)), FOnStop(std::move(onStop)),
      FPath(directory), FWatchSubTree(watchSubTree), FFilter(filter), FWatches(std::make_unique<TWatches>()),
      FEnded(std::make_shared<std::atomic<bool>>(false)) {
    FStopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FStopEvent < 0) throw std::system_error(errno, std::generic_category(), "stop event");
    // The watch is armed here rather than in the body, so that a change made
    // right after the monitor is switched on is not missed.
    FNotifyHandle = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (FNotifyHandle >= 0 && !directory.isEmpty()) {
        FRootWatch = inotify_add_watch(FNotifyHandle, QFile::encodeName(directory).constData(),
                                       KernelMask(filter, watchSubTree));
        if (FRootWatch >= 0) FWatches->Paths[FRootWatch] = directory;
    }
    if (FRootWatch < 0 && FNotifyHandle >= 0) {
        ::close(FNotifyHandle);
        FNotifyHandle = -1;
    }
    // A watcher that ends by any other way than Stop (program end) still
    // detaches its owner, on the interface thread.
    OnTerminate = [this](platform::TThread*) {
        FOnChange = nullptr;
        if (FOnStop) {
            TMethod gone = std::move(FOnStop);
            FOnStop = nullptr;
            gone();
        }
    };
    SetFreeOnTerminate(true);
    SetPriority(platform::tpLower);
    try {
        Start();
    } catch (...) {
        // No thread: the destructor will not run, so the handles go here.
        if (FNotifyHandle >= 0) ::close(FNotifyHandle);
        ::close(FStopEvent);
        throw;
    }
}

TFileMon::~TFileMon() {
    if (FNotifyHandle >= 0) ::close(FNotifyHandle);
    FNotifyHandle = -1;
    if (FStopEvent >= 0) ::close(FStopEvent);
    FStopEvent = -1;
    FEnded->store(true);
}

void TFileMon::Stop() {
    if (FOnStop) {
        TMethod gone = std::move(FOnStop);
        FOnStop = nullptr;
        gone();
    }
    FOnChange = nullptr;
    Terminate();
}

void TFileMon::TerminatedSet() {
    // Manual reset: the event is never read, so every later wait sees it.
    const std::uint64_t one = 1;
    if (FStopEvent >= 0) (void)!::write(FStopEvent, &one, sizeof one);
}

TFileMon::TWaitResult TFileMon::WaitForChange(int timeoutMs) {
    pollfd fds[2] = {{FStopEvent, POLLIN, 0}, {FNotifyHandle, POLLIN, 0}};
    const nfds_t count = FNotifyHandle >= 0 ? 2 : 1;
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

void TFileMon::WaitForStopOnly() {
    // No notification to wait for: sleep on the stop event alone, so the
    // watcher costs nothing and still ends at once when told.
    pollfd fd = {FStopEvent, POLLIN, 0};
    while (!Terminated()) {
        const int n = ::poll(&fd, 1, -1);
        if (n > 0 || (n < 0 && errno != EINTR)) break;
    }
}

void TFileMon::AddSubTree(const QString& folder) {
    const std::uint32_t mask = KernelMask(FFilter, true) | IN_DONT_FOLLOW;
    auto add = [&](const QString& path) {
        const int wd = inotify_add_watch(FNotifyHandle, QFile::encodeName(path).constData(), mask);
        if (wd >= 0) FWatches->Paths[wd] = path;
        return wd >= 0 || errno != ENOSPC;
    };
    if (folder != FPath && !add(folder)) return;
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext() && !Terminated())
        if (!add(it.next())) return; // out of watches: the rest goes unwatched
}

void TFileMon::LoseRootWatch() {
    // A moved folder keeps its watch, but under another path.
    const int root = FRootWatch.exchange(-1);
    if (root >= 0 && FWatches->Paths.count(root)) inotify_rm_watch(FNotifyHandle, root);
}

bool TFileMon::DrainEvents() {
    alignas(inotify_event) char buffer[16384];
    bool counted = false;
    for (int reads = 0; reads < MaxReadsPerDrain && !Terminated(); ++reads) {
        const ssize_t len = ::read(FNotifyHandle, buffer, sizeof buffer);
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
                continue;
            }
            if (m & (IN_IGNORED | SelfEvents)) {
                // A subfolder's going is seen by its parent's watch; the
                // folder's own going ends the watch, whatever the filter.
                if (m & IN_IGNORED) FWatches->Paths.erase(ev->wd);
                if (ev->wd == FRootWatch.load()) {
                    LoseRootWatch();
                    counted = true;
                }
                continue;
            }
            const bool isDir = (m & IN_ISDIR) != 0;
            if (m & NameEvents) {
                if (isDir && FWatchSubTree && (m & (IN_CREATE | IN_MOVED_TO)) && ev->len > 0) {
                    const auto at = FWatches->Paths.find(ev->wd);
                    if (at != FWatches->Paths.end())
                        AddSubTree(at->second + QLatin1Char('/') + QFile::decodeName(ev->name));
                }
                if (FFilter & (isDir ? FilterDirName : FilterFileName)) counted = true;
                continue;
            }
            // A folder's own attribute change (no name) is not a change in
            // it; its entry in the parent reports it there.
            if ((m & IN_ATTRIB) && ev->len > 0 && (FFilter & (FilterAttributes | FilterSecurity)))
                counted = true;
            if ((m & (IN_MODIFY | IN_CLOSE_WRITE)) && (FFilter & (FilterSize | FilterLastWrite)))
                counted = true;
        }
    }
    return counted;
}

void TFileMon::Execute() {
    if (FNotifyHandle < 0) {
        WaitForStopOnly();
        return;
    }
    if (FWatchSubTree) AddSubTree(FPath);
    while (!Terminated()) {
        TWaitResult r = WaitForChange(-1);
        if (r == wrStop) break;
        if (r == wrFailed) {
            WaitForStopOnly();
            break;
        }
        if (!DrainEvents()) continue;
        // Let the burst settle: each counted change moves the end 100 ms on.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BurstQuietMs);
        for (;;) {
            const int left = RemainingMs(deadline);
            if (left <= 0) break;
            r = WaitForChange(left);
            if (r != wrChange) break;
            if (DrainEvents())
                deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BurstQuietMs);
        }
        if (Terminated()) break;
        // Changes made while the report runs stay queued in the descriptor
        // and start the next burst. The report may stop this watcher, which
        // clears FOnChange, so it runs from a copy.
        Synchronize([this] {
            if (Terminated() || !FOnChange) return;
            const TMethod report = FOnChange;
            report();
        });
        if (FRootWatch.load() < 0) {
            WaitForStopOnly();
            break;
        }
    }
    ::close(FNotifyHandle);
    FNotifyHandle = -1;
}

// --------------------------------------------------------------- TDirMonitor

TDirMonitor::TDirMonitor(QObject* owner) : QObject(owner) {}

TDirMonitor::~TDirMonitor() {
    FActive = false;
    const std::shared_ptr<std::atomic<bool>> ended = FThread ? FThreadEnded : nullptr;
    Stop();
    // The stop event has woken the watcher; a report it may still be
    // waiting to hand over finds nothing to call.
    if (ended) platform::WaitSynchronizedUntil([ended] { return ended->load(); });
}

void TDirMonitor::SetActive(bool value) {
    if (value == FActive) return;
    FActive = value;
    if (value)
        FActive = Start();
    else
        Stop();
}

void TDirMonitor::SetDirectory(const QString& value) {
    if (value == FDirectory) return;
    FDirectory = value;
    if (FActive) FActive = Start();
}

void TDirMonitor::SetOptions(TMonitorOptions value) {
    if (value == FOptions) return;
    FOptions = value;
    if (FActive) FActive = Start();
}

void TDirMonitor::SetWatchSubTree(bool value) {
    if (value == FWatchSubTree) return;
    FWatchSubTree = value;
    if (FActive) FActive = Start();
}

bool TDirMonitor::Start() {
    Stop();
    try {
        FThread = new TFileMon(
            FDirectory, FWatchSubTree, MonitorFilter(FOptions), [this] { DoChange(); },
            [this] { ThreadGone(); });
        FThreadEnded = FThread->Ended();
    } catch (const std::system_error&) {
        // Out of descriptors: no watcher, and the monitor reads inactive.
        FThread = nullptr;
    }
    return FThread != nullptr;
}

void TDirMonitor::Stop() {
    if (!FThread) return;
    TFileMon* watcher = FThread;
    FThread = nullptr;
    watcher->Stop();
}

void TDirMonitor::DoChange() {
    if (FActive && OnFilesChange) OnFilesChange(this);
}

void TDirMonitor::ThreadGone() {
    FThread = nullptr;
}

} // namespace lumi::controls
