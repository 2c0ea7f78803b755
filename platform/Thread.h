// Worker threads for every background job of the programs (header reader,
// thumbnail worker, folder monitor, animation painters). A worker talks to the
// interface thread only through Synchronize, which runs a call there and waits
// for it, or PostToInterface, which leaves one there; the interface thread
// never blocks in a plain join while a worker may be waiting for it, but lets
// the synchronised calls through instead. Self-freeing threads are joined by
// a reaper, and every thread is joined before the application object goes
// away.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace lumi::platform {

enum TThreadPriority : std::uint8_t {
    tpIdle,
    tpLowest,
    tpLower,
    tpNormal,
    tpHigher,
    tpHighest,
    tpTimeCritical
};

enum TThreadCreate : std::uint8_t { tcRunning, tcSuspended };

struct TThreadControl; // shared between the object and its native thread

class TThread {
public:
    // A thread is never started by the base constructor (the derived part is
    // not built yet): tcRunning threads start with Start() at the end of the
    // derived constructor, or through StartNew().
    explicit TThread(TThreadCreate create = tcSuspended);
    // Deleting a thread that still runs tells it to stop and waits for it
    // (letting synchronised calls through). Derived classes whose Execute uses
    // their own members call TerminateAndWait() in their destructor first.
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts the body; a second call does nothing.
    void Start();
    // Sets the stop flag and calls TerminatedSet.
    void Terminate();
    bool Terminated() const { return FTerminated.load(); }
    bool Started() const { return FStarted; }
    // True once Execute and the end handler are done.
    bool Finished() const;

    // Set before Start(): the object deletes itself when the body ends
    // (after OnTerminate), on its own thread.
    void SetFreeOnTerminate(bool value) { FFreeOnTerminate = value; }
    bool FreeOnTerminate() const { return FFreeOnTerminate; }
    void SetPriority(TThreadPriority priority);
    TThreadPriority Priority() const { return FPriority; }

    // Runs on the interface thread, through Synchronize, after Execute.
    std::function<void(TThread*)> OnTerminate;

    // Waits until the body has ended. On the interface thread it lets the
    // synchronised calls through meanwhile, so a worker waiting in
    // Synchronize cannot deadlock us. Not for self-freeing threads.
    void WaitFor();
    void TerminateAndWait();

    // An exception that left Execute, or null.
    std::exception_ptr FatalException() const { return FFatal; }

    // Starts a new thread object of type T built from args.
    template <class T, class... A> static T* StartNew(A&&... args) {
        T* t = new T(std::forward<A>(args)...);
        t->Start();
        return t;
    }

protected:
    virtual void Execute() = 0;
    // Called by Terminate on the caller's thread, for workers that wait on an
    // event and must be woken to see the flag. Must not wait for anything.
    virtual void TerminatedSet() {}
    // Runs fn on the interface thread and waits for it; an exception it
    // throws is rethrown here.
    void Synchronize(const std::function<void()>& fn);

private:
    void Run();

    std::shared_ptr<TThreadControl> FControl;
    std::atomic<bool> FTerminated{false};
    bool FStarted = false;
    bool FFreeOnTerminate = false;
    TThreadPriority FPriority = tpNormal;
    std::exception_ptr FFatal;
};

// Runs fn on the interface thread: at once when called there, otherwise
// queued, the interface thread woken, and the caller blocked until it ran.
void Synchronize(const std::function<void()>& fn);
// Queues fn to run later on the interface thread, from its event loop, and
// returns at once (a posted message); the call is dropped when context has
// been destroyed by then. Posted calls run in the order they were posted.
// Workers use this instead of Qt's queued calls, whose hand-over only Qt's
// own locks order.
void PostToInterface(QObject* context, std::function<void()> fn);
// Interface thread only: runs the queued synchronised calls (and nothing
// else, posted calls stay queued); true when at least one ran.
bool CheckSynchronize();
// True while a worker waits for its synchronised call to be run.
bool SynchronizePending();
// Interface thread: lets every window message and synchronised call through
// until pred holds.
void PumpUntil(const std::function<bool()>& pred);
// The same, giving up after timeoutMs; true when pred holds.
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs);
// Interface thread: lets only the synchronised calls through until pred holds.
void WaitSynchronizedUntil(const std::function<bool()>& pred);
bool IsInterfaceThread();
// Tells every running thread to stop, lets synchronised calls through until
// all have ended and joins them. The application object calls it last.
void ShutdownThreads();
// How long the way out of a program waits for a worker before it leaves the
// worker to itself.
constexpr int ClosingWaitMs = 300;
// The program ends but must not wait without end: like ShutdownThreads, but
// gives up after timeoutMs; true when every thread ended and was joined. A
// thread still running then is stuck (a call to a share that stopped
// answering cannot be interrupted) and is left as it is.
bool ShutdownThreadsWithin(int timeoutMs);
// Ends the process at once with code: output flushed, no destructors run, so
// nothing a stuck thread still uses is freed under it. For a program whose
// work is saved.
[[noreturn]] void EndProcessNow(int code);
// A backstop for the last steps of a program whose work is saved: ends the
// process with code when it is still running after timeoutMs (a wait for a
// stuck thread somewhere on the way out). Armed once; later calls do nothing.
void EndProcessAfter(int timeoutMs, int code);
// Number of native threads started and not yet joined.
int LiveThreadCount();

// An auto-reset event: Set wakes one waiter (or the next one to wait), and
// the wait resets it.
class TAutoResetEvent {
public:
    void Set();
    // Waits up to timeoutMs (negative: forever); true when the event was set.
    bool Wait(int timeoutMs = -1);

private:
    std::mutex FMutex;
    std::condition_variable FCond;
    bool FSignalled = false;
};

} // namespace lumi::platform
