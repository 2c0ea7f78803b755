// One hub holds the queue of synchronised calls and the list of native
// threads. Everything the interface thread may wait for (a queued call, a
// thread that ended) bumps a generation counter and wakes it, so its waits
// need no polling; a short timeout only covers conditions outside the hub.
#include "platform/Thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <deque>
#include <list>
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

struct TNative {
    std::thread Thread;
    std::shared_ptr<TThreadControl> Control;
};

struct THub {
    std::mutex Mutex;
    std::condition_variable InterfaceWake; // a call was queued or a thread ended
    std::condition_variable CallDone;      // a synchronised call has run
    std::deque<TSyncCall*> Queue;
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
// joins ended threads even while it sits in a modal loop. A plain event to
// a receiver of our own is posted rather than a queued functor: the functor
// object would be shared between the worker and the interface thread and
// freed by whichever drops it last, ordered only inside Qt, where
// ThreadSanitizer cannot see it. The event is made and freed by Qt alone.
void ReapFinished();

class TInterfaceWaker final : public QObject {
public:
    static constexpr QEvent::Type SyncEvent = QEvent::Type(QEvent::User + 0x1A5);
    static constexpr QEvent::Type ReapEvent = QEvent::Type(QEvent::User + 0x1A6);
    bool event(QEvent* e) override {
        if (e->type() == SyncEvent) {
            CheckSynchronize();
            return true;
        }
        if (e->type() == ReapEvent) {
            ReapFinished();
            return true;
        }
        return QObject::event(e);
    }
};

// Made once, living on the interface thread; never destroyed (workers may
// still post to it while statics go away).
std::atomic<TInterfaceWaker*> Waker{nullptr};

void MakeWaker() {
    if (Waker.load() || !QCoreApplication::instance()) return;
    static std::mutex making;
    std::lock_guard<std::mutex> lock(making);
    if (Waker.load()) return;
    auto* waker = new TInterfaceWaker;
    if (waker->thread() != QCoreApplication::instance()->thread())
        waker->moveToThread(QCoreApplication::instance()->thread());
    Waker.store(waker);
}

void PostToInterface(QEvent::Type type) {
    if (!QCoreApplication::instance()) return;
    if (TInterfaceWaker* waker = Waker.load()) QCoreApplication::postEvent(waker, new QEvent(type));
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

void PostReap() {
    PostToInterface(TInterfaceWaker::ReapEvent);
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
    MakeWaker();
    THub& h = Hub();
    TSyncCall call{fn, nullptr, false};
    {
        std::lock_guard<std::mutex> lock(h.Mutex);
        h.Queue.push_back(&call);
        ++h.Generation;
    }
    h.InterfaceWake.notify_all();
    PostToInterface(TInterfaceWaker::SyncEvent);
    {
        std::unique_lock<std::mutex> lock(h.Mutex);
        h.CallDone.wait(lock, [&] { return call.Done; });
    }
    if (call.Error) std::rethrow_exception(call.Error);
}

bool CheckSynchronize() {
    if (!IsInterfaceThread()) return false;
    THub& h = Hub();
    bool any = false;
    for (;;) {
        TSyncCall* call = nullptr;
        {
            std::lock_guard<std::mutex> lock(h.Mutex);
            if (h.Queue.empty()) break;
            call = h.Queue.front();
            h.Queue.pop_front();
        }
        try {
            call->Fn();
        } catch (...) {
            // Handed back to the worker that asked for the call.
            call->Error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(h.Mutex);
            call->Done = true;
        }
        h.CallDone.notify_all();
        any = true;
    }
    return any;
}

bool SynchronizePending() {
    THub& h = Hub();
    std::lock_guard<std::mutex> lock(h.Mutex);
    return !h.Queue.empty();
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
                                 [&] { return h.Generation != seen || (onInterface && !h.Queue.empty()); });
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

int LiveThreadCount() {
    THub& h = Hub();
    std::lock_guard<std::mutex> lock(h.Mutex);
    int n = 0;
    for (auto& native : h.Natives)
        if (native.Thread.joinable()) ++n;
    return n;
}

void ShutdownThreads() {
    THub& h = Hub();
    {
        std::lock_guard<std::mutex> lock(h.Mutex);
        for (auto& n : h.Natives)
            if (n.Control->Owner && !n.Control->Finished.load()) n.Control->Owner->Terminate();
    }
    WaitSynchronizedUntil([&] {
        std::lock_guard<std::mutex> lock(h.Mutex);
        for (auto& n : h.Natives)
            if (!n.Control->Finished.load()) return false;
        return true;
    });
    ReapFinished();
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
    MakeWaker();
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
                                    PostReap();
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
