// Folder change monitor: a watcher thread waits on the folder's change
// notification (platform's TDirWatch) and turns each burst of counted
// changes into one report on the interface thread; a burst ends when 100 ms
// pass without a counted change, and a burst that goes on is reported every
// half second, so nothing made waits longer for the window to show it
// while a long copy or a tool keeps writing. A watcher whose folder went away says so
// and only waits to be stopped: its owner must watch the folder anew.
#include "controls/DirMonitor.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace lumi::controls {

namespace {

constexpr int BurstQuietMs = 100;
constexpr int BurstLongestMs = 500;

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

TFileMon::TFileMon(const QString& directory, bool watchSubTree, std::uint32_t filter, TReport onChange,
                   TMethod onStop, bool armOnWorker, TMethod onFailed)
    : TThread(platform::tcSuspended),
      // The watch is armed here rather than in the body, so that a change
      // made right after the monitor is switched on is not missed; unless
      // the owner would rather not wait for the folder's path.
      FWatch(std::make_unique<platform::TDirWatch>(directory, watchSubTree, filter, !armOnWorker)),
      FOnChange(std::move(onChange)), FOnStop(std::move(onStop)), FOnFailed(std::move(onFailed)),
      FArmOnWorker(armOnWorker), FEnded(std::make_shared<std::atomic<bool>>(false)) {
    // A watcher that ends by any other way than Stop (program end) still
    // detaches its owner, on the interface thread.
    OnTerminate = [this](platform::TThread*) {
        FOnChange = nullptr;
        FOnFailed = nullptr;
        if (FOnStop) {
            TMethod gone = std::move(FOnStop);
            FOnStop = nullptr;
            gone();
        }
    };
    SetFreeOnTerminate(true);
    SetPriority(platform::tpLower);
    Start();
}

TFileMon::~TFileMon() {
    // The descriptors are gone before anyone learns that the watcher is.
    FWatch.reset();
    FEnded->store(true);
}

void TFileMon::Stop() {
    if (FOnStop) {
        TMethod gone = std::move(FOnStop);
        FOnStop = nullptr;
        gone();
    }
    FOnChange = nullptr;
    FOnFailed = nullptr;
    Terminate();
}

void TFileMon::TerminatedSet() {
    if (FWatch) FWatch->Stop();
}

void TFileMon::Execute() {
    using platform::TDirWatch;
    if (FArmOnWorker && !FWatch->Arm() && !Terminated()) {
        Synchronize([this] {
            if (Terminated() || !FOnFailed) return;
            const TMethod failed = FOnFailed;
            failed();
        });
    }
    if (!FWatch->Armed()) {
        FWatch->WaitForStop();
        return;
    }
    FWatch->WatchSubTree();
    while (!Terminated()) {
        TDirWatch::TWaitResult r = FWatch->Wait(-1);
        if (r == TDirWatch::wrStop) break;
        if (r == TDirWatch::wrFailed) {
            FWatch->WaitForStop();
            break;
        }
        if (!FWatch->Drain()) continue;
        // Let the burst settle: each counted change moves the end 100 ms on,
        // but not past half a second from its first change.
        const auto latest = std::chrono::steady_clock::now() + std::chrono::milliseconds(BurstLongestMs);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BurstQuietMs);
        for (;;) {
            const int left = RemainingMs(std::min(deadline, latest));
            if (left <= 0) break;
            r = FWatch->Wait(left);
            if (r != TDirWatch::wrChange) break;
            if (FWatch->Drain())
                deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BurstQuietMs);
        }
        if (Terminated()) break;
        // Changes made while the report runs stay queued in the descriptor
        // and start the next burst. The report may stop this watcher, which
        // clears FOnChange, so it runs from a copy.
        const platform::TChangedNames names = FWatch->TakeNames();
        Synchronize([this, &names] {
            if (Terminated() || !FOnChange) return;
            const TReport report = FOnChange;
            report(names);
        });
        if (!FWatch->Watching()) {
            FWatch->WaitForStop();
            break;
        }
    }
    FWatch->Close();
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
            FDirectory, FWatchSubTree, MonitorFilter(FOptions),
            [this](const platform::TChangedNames& names) { DoChange(names); }, [this] { ThreadGone(); },
            FArmOnWorker, [this] { WatchFailed(); });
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

void TDirMonitor::DoChange(const platform::TChangedNames& names) {
    if (!FActive || !OnFilesChange) return;
    FChangedNames = names;
    OnFilesChange(this);
    FChangedNames = platform::TChangedNames{};
}

void TDirMonitor::WatchFailed() {
    if (FActive && OnWatchFailed) OnWatchFailed(this);
}

void TDirMonitor::ThreadGone() {
    FThread = nullptr;
}

} // namespace lumi::controls
