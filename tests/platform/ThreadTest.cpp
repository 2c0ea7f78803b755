// Worker threads: synchronised calls, waiting without deadlock, self-freeing
// threads and their reaping, stop flags and priorities.
#include "platform/Thread.h"

#include "platform/ui/Prompt.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

using namespace lumi::platform;

namespace {

// A thread whose body is a lambda.
class TLambdaThread : public TThread {
public:
    // The body gets the thread itself, so it can call Synchronize and Terminated from inside
    // Execute.
    explicit TLambdaThread(std::function<void(TLambdaThread&)> body) : FBody(std::move(body)) {}
    // The body captures test locals by reference, so a thread still running when it leaves scope
    // is stopped and joined before those locals go.
    ~TLambdaThread() override { TerminateAndWait(); }
    using TThread::Synchronize;
    std::function<void()> OnStopRequest;

protected:
    void Execute() override { FBody(*this); }
    // Runs OnStopRequest, if one is set, when a stop is requested.
    // TerminateWakesAWorkerWaitingOnItsEvent uses it to Set the event the body blocks on, so the
    // loop gets to see Terminated.
    void TerminatedSet() override {
        if (OnStopRequest) OnStopRequest();
    }

private:
    std::function<void(TLambdaThread&)> FBody;
};

// Every test ends its threads, so once the reaper has run none is left.
void ExpectThreadsReaped() {
    // PumpUntil's result is not checked; the EXPECT_EQ after it is what reports any thread still
    // counted.
    PumpUntil([&] { return LiveThreadCount() == 0; });
    EXPECT_EQ(LiveThreadCount(), 0);
}

} // namespace

TEST(Thread, SynchronizeRunsOnInterfaceThreadAndWaits) {
    std::atomic<bool> ranOnInterface{false}, afterCall{false};
    int value = 0;
    {
        // The braces end t's life here, so its destructor runs before the reaping check.
        TLambdaThread t([&](TLambdaThread& self) {
            self.Synchronize([&] {
                ranOnInterface = IsInterfaceThread();
                value = 42;
            });
            // The worker resumes only once the call has run.
            afterCall = (value == 42);
        });
        t.Start();
        // Pumping lets the interface thread run the call that the worker is blocked on.
        PumpUntil([&] { return t.Finished(); });
    }
    EXPECT_TRUE(ranOnInterface);
    EXPECT_TRUE(afterCall);
    ExpectThreadsReaped();
}

TEST(Thread, SynchronizeOnInterfaceThreadRunsAtOnce) {
    // Called on the interface thread, Synchronize runs the call before it returns, so ran is
    // already true.
    bool ran = false;
    Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(Thread, ExceptionOfSynchronisedCallReachesTheWorker) {
    std::string caught;
    TLambdaThread t([&](TLambdaThread& self) {
        try {
            // The throw happens on the interface thread and is rethrown here in the worker.
            // Because the body catches it, no exception leaves Execute and FatalException stays
            // empty.
            self.Synchronize([] { throw std::runtime_error("from the interface thread"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
    });
    t.Start();
    t.WaitFor();
    EXPECT_EQ(caught, "from the interface thread");
    EXPECT_FALSE(t.FatalException());
}

TEST(Thread, ExceptionLeavingExecuteIsKeptNotFatal) {
    // An exception that leaves Execute is stored as an exception_ptr rather than ending the
    // process, and WaitFor still returns.
    TLambdaThread t([](TLambdaThread&) { throw std::runtime_error("body failed"); });
    t.Start();
    t.WaitFor();
    ASSERT_TRUE(t.FatalException());
    EXPECT_THROW(std::rethrow_exception(t.FatalException()), std::runtime_error);
}

TEST(Thread, CheckSynchronizeLetsOnlySynchronisedCallsThrough) {
    bool posted = false;
    // Queued before the worker starts. It stays pending through WaitSynchronizedUntil and runs
    // only in the PumpUntil at the end.
    QMetaObject::invokeMethod(
        qApp, [&] { posted = true; }, Qt::QueuedConnection);
    std::atomic<bool> synced{false};
    TLambdaThread t([&](TLambdaThread& self) { self.Synchronize([&] { synced = true; }); });
    t.Start();
    WaitSynchronizedUntil([&] { return synced.load(); });
    t.WaitFor();
    EXPECT_TRUE(synced);
    EXPECT_FALSE(posted) << "a window message ran while only synchronised calls were let through";
    PumpUntil([&] { return posted; });
    EXPECT_TRUE(posted);
}

TEST(Thread, PostedCallsRunLaterOnTheInterfaceThreadInTheirOrder) {
    QObject context;
    std::vector<int> order; // touched on the interface thread only
    bool allOnInterface = true;
    std::atomic<bool> pastPosting{false};
    TLambdaThread t([&](TLambdaThread&) {
        for (int i = 1; i <= 3; ++i)
            PostToInterface(&context, [&, i] {
                order.push_back(i);
                allOnInterface = allOnInterface && IsInterfaceThread();
            });
        pastPosting = true;
    });
    t.Start();
    // The worker ends without waiting for its calls, and letting only the
    // synchronised calls through leaves them queued.
    WaitSynchronizedUntil([&] { return t.Finished(); });
    EXPECT_TRUE(pastPosting);
    EXPECT_TRUE(order.empty());
    PumpUntil([&] { return order.size() == 3; });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(allOnInterface);

    // Posted on the interface thread itself: later too, not at once.
    bool ran = false;
    PostToInterface(&context, [&] { ran = true; });
    EXPECT_FALSE(ran);
    PumpUntil([&] { return ran; });
}

TEST(Thread, PostedCallIsDroppedWhenItsContextIsGone) {
    auto gone = std::make_unique<QObject>();
    QObject kept;
    bool goneRan = false, keptRan = false;
    TLambdaThread t([&, target = gone.get()](TLambdaThread&) {
        PostToInterface(target, [&] { goneRan = true; });
        PostToInterface(&kept, [&] { keptRan = true; });
    });
    t.Start();
    t.WaitFor();
    gone.reset();
    PumpUntil([&] { return keptRan; });
    EXPECT_FALSE(goneRan);
}

TEST(Thread, PostedCallThatThrowsIsShownAndTheNextOnesStillRun) {
    // A scripted answer lets the message box that shows the thrown error return without blocking
    // the test. After that, History holds exactly that one box with the exception text.
    Prompt::ScriptAnswer(QMessageBox::Ok);
    QObject context;
    bool after = false;
    TLambdaThread t([&](TLambdaThread&) {
        PostToInterface(&context, [] { throw std::runtime_error("a posted call failed"); });
        PostToInterface(&context, [&] { after = true; });
    });
    t.Start();
    t.WaitFor();
    PumpUntil([&] { return after && !Prompt::History().empty(); });
    ASSERT_EQ(Prompt::History().size(), 1u);
    EXPECT_EQ(Prompt::History()[0].Text, "a posted call failed");
}

TEST(Thread, WaitingForAWorkerInsideSynchronizeDoesNotDeadlock) {
    // The worker is already blocked in Synchronize when the interface thread
    // starts waiting; the wait must run the call.
    std::atomic<bool> callRan{false};
    TLambdaThread t([&](TLambdaThread& self) { self.Synchronize([&] { callRan = true; }); });
    t.Start();
    // Spinning rather than pumping keeps the synchronised call unrun until TerminateAndWait
    // starts, so the wait itself has to run it.
    while (!SynchronizePending())
        std::this_thread::yield();
    t.TerminateAndWait();
    EXPECT_TRUE(t.Finished());
    EXPECT_TRUE(callRan);
}

TEST(Thread, DeletingARunningThreadStopsAndJoinsIt) {
    std::atomic<int> syncCalls{0};
    auto t = std::make_unique<TLambdaThread>([&](TLambdaThread& self) {
        while (!self.Terminated())
            self.Synchronize([&] { ++syncCalls; });
    });
    t->Start();
    PumpUntil([&] { return syncCalls.load() >= 3; });
    t.reset();
    EXPECT_GE(syncCalls.load(), 3);
    ExpectThreadsReaped();
}

namespace {
// Counts live instances through alive. With FreeOnTerminate it deletes itself after its end
// handler. At tpLower, it records the nice value its own thread was given.
class TSelfFreeing : public TThread {
public:
    TSelfFreeing(std::atomic<int>& alive, std::atomic<bool>& terminatedSeen)
        : FAlive(alive), FTerminatedSeen(terminatedSeen) {
        ++FAlive;
        SetFreeOnTerminate(true);
        SetPriority(tpLower);
    }
    ~TSelfFreeing() override { --FAlive; }
    // -100 is outside the nice range, so it marks "not read yet".
    std::atomic<int> Nice{-100};

protected:
    void Execute() override {
        // With PRIO_PROCESS and a kernel thread id from SYS_gettid, getpriority reads this one
        // thread's nice value rather than the process's.
        Nice = getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
        while (!Terminated())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        FTerminatedSeen = true;
    }

private:
    std::atomic<int>& FAlive;
    std::atomic<bool>& FTerminatedSeen;
};
} // namespace

TEST(Thread, SelfFreeingThreadEndsItsHandlerThenFreesItselfAndIsJoined) {
    std::atomic<int> alive{0};
    std::atomic<bool> terminatedSeen{false};
    bool handlerOnInterface = false;
    int aliveInHandler = -1;
    // Never deleted by the test: the thread frees itself, and alive reaching 0 shows it has.
    auto* t = new TSelfFreeing(alive, terminatedSeen);
    t->OnTerminate = [&](TThread*) {
        handlerOnInterface = IsInterfaceThread();
        aliveInHandler = alive.load();
    };
    t->Start();
    PumpUntil([&] { return t->Nice.load() != -100; });
    EXPECT_GT(t->Nice.load(), getpriority(PRIO_PROCESS, 0)) << "below-normal priority is a higher nice value";
    t->Terminate();
    PumpUntil([&] { return alive.load() == 0; });
    EXPECT_TRUE(terminatedSeen);
    EXPECT_TRUE(handlerOnInterface);
    // alive is still 1 inside the handler, which proves the destructor ran after it.
    EXPECT_EQ(aliveInHandler, 1) << "the end handler runs before the object is freed";
    ExpectThreadsReaped();
}

TEST(Thread, TerminateWakesAWorkerWaitingOnItsEvent) {
    TAutoResetEvent wake;
    // The wait has no time limit, so only a Set can let the loop go round and see Terminated.
    TLambdaThread t([&](TLambdaThread& self) {
        while (!self.Terminated())
            wake.Wait();
    });
    t.OnStopRequest = [&] { wake.Set(); };
    t.Start();
    t.TerminateAndWait();
    EXPECT_TRUE(t.Finished());
}

TEST(Thread, ShutdownEndsEveryThreadEvenOneInSynchronize) {
    std::atomic<int> alive{0};
    std::atomic<bool> seen{false};
    auto* looping = new TSelfFreeing(alive, seen);
    looping->Start();
    std::atomic<bool> syncRan{false};
    TLambdaThread waiting([&](TLambdaThread& self) { self.Synchronize([&] { syncRan = true; }); });
    waiting.Start();
    while (!SynchronizePending())
        std::this_thread::yield();
    // ShutdownThreads must end the self-freeing looping thread (alive drops to 0) and run the call
    // that waiting is blocked on. It must do both before it returns, because the checks below do
    // not pump.
    ShutdownThreads();
    EXPECT_EQ(alive.load(), 0);
    EXPECT_TRUE(syncRan);
    EXPECT_TRUE(waiting.Finished());
    EXPECT_EQ(LiveThreadCount(), 0);
}

TEST(Thread, UnstartedThreadIsHarmless) {
    {
        // The body fails the test if it ever runs. Neither WaitFor nor the destructor may start
        // it, and WaitFor returns at once.
        TLambdaThread t([](TLambdaThread&) { FAIL() << "never started"; });
        EXPECT_FALSE(t.Started());
        t.WaitFor();
    }
    ExpectThreadsReaped();
}

TEST(AutoResetEvent, SetReleasesOneWaitAndResets) {
    TAutoResetEvent e;
    EXPECT_FALSE(e.Wait(0));
    e.Set();
    // The event holds at most one signal, so only one Wait(0) succeeds after the two Sets. The
    // next wait times out and returns false after 10 ms.
    e.Set(); // does not count
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.Wait(10));
    std::thread setter([&] { e.Set(); });
    // -1 waits without a time limit, until the setter thread signals.
    EXPECT_TRUE(e.Wait(-1));
    setter.join();
}
