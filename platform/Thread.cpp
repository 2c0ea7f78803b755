// One hub holds the queue of calls for the interface thread (synchronised
// and posted ones) and the list of native threads. Everything the interface
// thread may wait for (a queued call, a thread that ended) bumps a generation
// counter and wakes it, so its waits need no polling; a short timeout only
// covers conditions outside the hub.
#include "platform/Thread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <list>
#include <optional>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace lumi::platform {

struct TThreadControl {
    std::atomic<bool> Finished{false};
    std::atomic<pid_t> Tid{0};
    TThread* Owner = nullptr; // guarded by the hub mutex; null once the object is gone
    // Held by Terminate: a self-freeing thread may end as soon as it sees the
    // flag, and takes this before freeing itself, so a Terminate on another
    // thread is over before the object goes.
    std::mutex Ending;
};

namespace {

using namespace std::chrono_literals;

struct TSyncCall {
    std::function<void()> Fn;
    std::exception_ptr Error;
    bool Done = false;
};

// A queue entry: a synchronised call (its worker waits for it) or a posted
// one (nobody waits; dropped when its context has gone).
struct TQueued {
    TSyncCall* Sync = nullptr;
    QPointer<QObject> Context;
    std::function<void()> Fn;
};

struct TNative {
    std::thread Thread;
    std::shared_ptr<TThreadControl> Control;
};

struct THub {
    std::mutex Mutex;
    std::condition_variable InterfaceWake; // a call was queued or a thread ended
    std::condition_variable CallDone;      // a synchronised call has run
    std::deque<TQueued> Queue;
    int SyncQueued = 0; // synchronised calls in Queue
    std::list<TNative> Natives;
    std::uint64_t Generation = 0;
    bool PostRoutineInstalled = false;
};

THub& Hub() {
    // Never destroyed: threads may still touch it while statics go away.
    static THub* hub = new THub;
    return *hub;
}

const std::thread::id MainThreadId = std::this_thread::get_id();
thread_local TThread* CurrentThread = nullptr;

void Bump() {
    THub& h = Hub();
    {
        std::lock_guard<std::mutex> lock(h.Mutex);
        ++h.Generation;
    }
    h.InterfaceWake.notify_all();
}

// Wakes the interface thread's event loop so it runs the queued calls or
// joins ended threads even while it sits in a modal loop: workers add to an
// eventfd that a socket notifier on the interface thread watches. No Qt
// object crosses threads (a posted event or queued functor would be shared
// by the worker and the interface thread and ordered only inside Qt, where
// ThreadSanitizer cannot see it), and the hub's mutex orders every hand-over.
void RunWakes();

int WakeFd() {
    static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

// Made on the interface thread only (the first thread is started there), as
// a child of the application object.
std::atomic<QSocketNotifier*> WakeNotifier{nullptr};

void WatchWakes() {
    QCoreApplication* app = QCoreApplication::instance();
    if (WakeNotifier.load() || !app || QThread::currentThread() != app->thread() || WakeFd() < 0) return;
    auto* notifier = new QSocketNotifier(WakeFd(), QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { RunWakes(); });
    QObject::connect(notifier, &QObject::destroyed, [] { WakeNotifier.store(nullptr); });
    WakeNotifier.store(notifier);
}

void WakeInterface() {
    const std::uint64_t one = 1;
    while (::write(WakeFd(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void ReapFinished() {
    std::list<TNative> done;
    {
        THub& h = Hub();
        std::lock_guard<std::mutex> lock(h.Mutex);
        for (auto it = h.Natives.begin(); it != h.Natives.end();) {
            auto next = std::next(it);
            if (it->Control->Finished.load() && it->Thread.joinable()) done.splice(done.end(), h.Natives, it);
            it = next;
        }
    }
    // A thread marks itself finished as its very last step, so these joins
    // return at once.
    for (auto& n : done)
        n.Thread.join();
}

// Runs one synchronised call taken from the queue and hands it back.
void RunSynchronised(TSyncCall* call) {
    try {
        call->Fn();
    } catch (...) {
        // Handed back to the worker that asked for the call.
        call->Error = std::current_exception();
    }
    THub& h = Hub();
    {
        std::lock_guard<std::mutex> lock(h.Mutex);
        call->Done = true;
    }
    h.CallDone.notify_all();
}

// The interface thread's side of a wake: every queued call in order, then
// the ended threads.
void RunWakes() {
    std::uint64_t count;
    while (::read(WakeFd(), &count, sizeof count) < 0 && errno == EINTR) {
    }
    THub& h = Hub();
    for (;;) {
        TQueued next;
        {
            std::lock_guard<std::mutex> lock(h.Mutex);
            if (h.Queue.empty()) break;
            next = std::move(h.Queue.front());
            h.Queue.pop_front();
            if (next.Sync) --h.SyncQueued;
        }
        if (next.Sync) {
            RunSynchronised(next.Sync);
        } else if (next.Context) {
            try {
                next.Fn();
            } catch (...) {
                // Shown by the event loop like any window message's error,
                // raised from a queued call of its own rather than through
                // the notifier's dispatch; the calls behind it still run.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [error = std::current_exception()] { std::rethrow_exception(error); },
                    Qt::QueuedConnection);
            }
        }
    }
    ReapFinished();
}

int NiceOffset(TThreadPriority p) {
    switch (p) {
    case tpIdle:
        return 19;
    case tpLowest:
        return 10;
    case tpLower:
        return 4;
    case tpNormal:
        return 0;
    case tpHigher:
        return -2;
    case tpHighest:
        return -5;
    case tpTimeCritical:
        return -10;
    }
    return 0;
}

const int BaseNice = getpriority(PRIO_PROCESS, 0);

// Linux keeps a nice value per thread; raising a priority above the
// process's needs privileges and then silently stays where it is.
void ApplyPriority(pid_t tid, TThreadPriority p) {
    if (tid == 0) return;
    const int nice = std::clamp(BaseNice + NiceOffset(p), -20, 19);
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

} // namespace

bool IsInterfaceThread() {
    if (QCoreApplication* app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    return std::this_thread::get_id() == MainThreadId;
}

void Synchronize(const std::function<void()>& fn) {
    if (IsInterfaceThread()) {
        fn();
        return;
    }
    THub& h = Hub();
    TSyncCall call{fn, nullptr, false};
    {
        std::lock_guard<std::mutex> lock(h.Mutex);
        h.Queue.push_back(TQueued{&call, {}, {}});
        ++h.SyncQueued;
        ++h.Generation;
    }
    h.InterfaceWake.notify_all();
    WakeInterface();
    {
        std::unique_lock<std::mutex> lock(h.Mutex);
        h.CallDone.wait(lock, [&] { return call.Done; });
    }
    if (call.Error) std::rethrow_exception(call.Error);
}

void PostToInterface(QObject* context, std::function<void()> fn) {
    THub& h = Hub();
    {
        std::lock_guard<std::mutex> lock(h.Mutex);
        h.Queue.push_back(TQueued{nullptr, QPointer<QObject>(context), std::move(fn)});
    }
    WakeInterface();
}

bool CheckSynchronize() {
    if (!IsInterfaceThread()) return false;
    WatchWakes();
    THub& h = Hub();
    bool any = false;
    for (;;) {
        TSyncCall* call = nullptr;
        {
            // Posted calls stay queued, in their order.
            std::lock_guard<std::mutex> lock(h.Mutex);
            if (h.SyncQueued == 0) break;
            const auto it =
                std::find_if(h.Queue.begin(), h.Queue.end(), [](const TQueued& q) { return q.Sync; });
            call = it->Sync;
            h.Queue.erase(it);
            --h.SyncQueued;
        }
        RunSynchronised(call);
        any = true;
    }
    return any;
}

bool SynchronizePending() {
    THub& h = Hub();
    std::lock_guard<std::mutex> lock(h.Mutex);
    return h.SyncQueued > 0;
}

void WaitSynchronizedUntil(const std::function<bool()>& pred) {
    THub& h = Hub();
    const bool onInterface = IsInterfaceThread();
    for (;;) {
        std::uint64_t seen;
        {
            std::lock_guard<std::mutex> lock(h.Mutex);
            seen = h.Generation;
        }
        if (onInterface) CheckSynchronize();
        if (pred()) return;
        std::unique_lock<std::mutex> lock(h.Mutex);
        h.InterfaceWake.wait_for(lock, 50ms,
                                 [&] { return h.Generation != seen || (onInterface && h.SyncQueued > 0); });
    }
}

void PumpUntil(const std::function<bool()>& pred) {
    if (!IsInterfaceThread() || !QCoreApplication::instance()) {
        WaitSynchronizedUntil(pred);
        return;
    }
    // The timer bounds each wait for events, for conditions that change
    // without an event being posted.
    QTimer tick;
    tick.start(20);
    while (!pred()) {
        CheckSynchronize();
        if (pred()) break;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

bool PumpUntil(const std::function<bool()>& pred, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool late = false;
    PumpUntil([&] {
        if (pred()) return true;
        late = std::chrono::steady_clock::now() >= deadline;
        return late;
    });
    return !late || pred();
}

int LiveThreadCount() {
    THub& h = Hub();
    std::lock_guard<std::mutex> lock(h.Mutex);
    int n = 0;
    for (auto& native : h.Natives)
        if (native.Thread.joinable()) ++n;
    return n;
}

namespace {

// Tells every running thread to stop and waits until all have ended or the
// deadline (none: without end) has passed; true when all ended.
bool StopAllThreads(std::optional<std::chrono::steady_clock::time_point> deadline) {
    THub& h = Hub();
    {
        std::lock_guard<std::mutex> lock(h.Mutex);
        for (auto& n : h.Natives)
            if (n.Control->Owner && !n.Control->Finished.load()) n.Control->Owner->Terminate();
    }
    const auto allEnded = [&] {
        std::lock_guard<std::mutex> lock(h.Mutex);
        for (auto& n : h.Natives)
            if (!n.Control->Finished.load()) return false;
        return true;
    };
    bool ended = false;
    WaitSynchronizedUntil([&] {
        ended = allEnded();
        return ended || (deadline && std::chrono::steady_clock::now() >= *deadline);
    });
    ReapFinished();
    return ended;
}

} // namespace

void ShutdownThreads() {
    StopAllThreads(std::nullopt);
}

bool ShutdownThreadsWithin(int timeoutMs) {
    return StopAllThreads(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
}

void EndProcessNow(int code) {
    std::fflush(nullptr);
    ::_exit(code);
}

void EndProcessAfter(int timeoutMs, int code) {
    static std::atomic<bool> armed{false};
    if (armed.exchange(true)) return;
    // A plain native thread, not a TThread: nothing waits for it or stops
    // it, and the process ending normally takes it along.
    std::thread([timeoutMs, code] {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        EndProcessNow(code);
    }).detach();
}

TThread::TThread(TThreadCreate create) : FControl(std::make_shared<TThreadControl>()) {
    FControl->Owner = this;
    (void)create; // both modes start with Start(); see the header
}

TThread::~TThread() {
    if (CurrentThread != this && FStarted && !FControl->Finished.load()) TerminateAndWait();
    std::lock_guard<std::mutex> lock(Hub().Mutex);
    FControl->Owner = nullptr;
}

void TThread::Terminate() {
    std::lock_guard<std::mutex> lock(FControl->Ending);
    FTerminated.store(true);
    TerminatedSet();
}

bool TThread::Finished() const {
    return FControl->Finished.load();
}

void TThread::Start() {
    if (FStarted) return;
    FStarted = true;
    WatchWakes();
    ReapFinished();
    THub& h = Hub();
    std::lock_guard<std::mutex> lock(h.Mutex);
    if (!h.PostRoutineInstalled && QCoreApplication::instance()) {
        // Backstop for programs whose application object is not ours.
        qAddPostRoutine([] { ShutdownThreads(); });
        h.PostRoutineInstalled = true;
    }
    auto control = FControl;
    // Created under the hub lock, so the entry holds its handle before the
    // thread can mark itself finished.
    h.Natives.push_back(TNative{std::thread([this, control] {
                                    control->Tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
                                    ApplyPriority(control->Tid.load(), FPriority);
                                    CurrentThread = this;
                                    Run(); // may delete this
                                    CurrentThread = nullptr;
                                    control->Finished.store(true);
                                    Bump();
                                    WakeInterface();
                                }),
                                control});
}

void TThread::Run() {
    try {
        if (!Terminated()) Execute();
    } catch (...) {
        FFatal = std::current_exception();
    }
    const bool freeIt = FFreeOnTerminate;
    if (OnTerminate) {
        try {
            Synchronize([this] { OnTerminate(this); });
        } catch (...) {
            if (!FFatal) FFatal = std::current_exception();
        }
    }
    if (freeIt) {
        {
            // Shutdown must no longer reach an object that is going away.
            std::lock_guard<std::mutex> lock(Hub().Mutex);
            FControl->Owner = nullptr;
        }
        { std::lock_guard<std::mutex> lock(FControl->Ending); }
        delete this;
    }
}

void TThread::SetPriority(TThreadPriority priority) {
    FPriority = priority;
    if (FStarted && !FControl->Finished.load()) ApplyPriority(FControl->Tid.load(), priority);
}

void TThread::WaitFor() {
    if (!FStarted || CurrentThread == this) return;
    auto control = FControl;
    WaitSynchronizedUntil([control] { return control->Finished.load(); });
}

void TThread::TerminateAndWait() {
    Terminate();
    WaitFor();
}

void TThread::Synchronize(const std::function<void()>& fn) {
    platform::Synchronize(fn);
}

void TAutoResetEvent::Set() {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FSignalled = true;
    }
    FCond.notify_one();
}

bool TAutoResetEvent::Wait(int timeoutMs) {
    std::unique_lock<std::mutex> lock(FMutex);
    if (timeoutMs < 0)
        FCond.wait(lock, [&] { return FSignalled; });
    else if (!FCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return FSignalled; }))
        return false;
    FSignalled = false;
    return true;
}

} // namespace lumi::platform
