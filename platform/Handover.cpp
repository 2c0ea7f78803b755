#include "platform/Handover.h"

#include "platform/Thread.h"

#include <QCoreApplication>
#include <QPointer>

#include <exception>

namespace lumi::platform {

struct TLatestJob::TState {
    std::atomic<bool> Stop{false};
    std::atomic<bool> Done{false};
    std::atomic<bool> Superseded{false}; // interface thread only
    std::exception_ptr Failure;          // written before Done
    TWork Work;
    // Started, not waited for: what the interface thread runs at the end.
    std::function<void()> Then;
};

namespace {

class TJobThread final : public TThread {
public:
    // Frees itself on its own thread when the work is done.
    explicit TJobThread(std::shared_ptr<TLatestJob::TState> state) : FState(std::move(state)) {}

protected:
    void TerminatedSet() override { FState->Stop.store(true); }

    void Execute() override {
        try {
            FState->Work(FState->Stop);
        } catch (...) {
            FState->Failure = std::current_exception();
        }
        // What the work held (a superseded result too) is freed here, on the
        // worker.
        FState->Work = nullptr;
        FState->Done.store(true);
        // Wakes the waiting interface thread at once, or hands the end over.
        if (FState->Then)
            PostToInterface(QCoreApplication::instance(), std::move(FState->Then));
        else
            PostToInterface(QCoreApplication::instance(), [] {});
    }

private:
    std::shared_ptr<TLatestJob::TState> FState;
};

} // namespace

TLatestJob::~TLatestJob() {
    Supersede();
}

void TLatestJob::Supersede() {
    ++FSerial;
    if (FCurrent) {
        FCurrent->Superseded.store(true);
        FCurrent->Stop.store(true);
    }
    FCurrent.reset();
}

void TLatestJob::Start(TWork work, QObject* context, std::function<void(bool ok)> done) {
    Supersede();
    const std::uint64_t serial = FSerial;
    auto state = std::make_shared<TState>();
    state->Work = std::move(work);
    // Set before the thread starts; the thread moves it out at the end. The
    // context is looked at on the interface thread only.
    state->Then = [this, serial, weak = std::weak_ptr<TState>(state), alive = QPointer<QObject>(context),
                   done = std::move(done)] {
        const std::shared_ptr<TState> mine = weak.lock();
        if (!alive || !mine || mine->Superseded.load() || mine->Stop.load() || serial != FSerial) return;
        FCurrent.reset();
        done(!mine->Failure);
    };
    FCurrent = state;
    auto* thread = new TJobThread(state);
    thread->SetFreeOnTerminate(true);
    thread->Start();
}

TLatestJob::TEnd TLatestJob::Run(TWork work) {
    Supersede();
    const std::uint64_t serial = FSerial;
    auto state = std::make_shared<TState>();
    state->Work = std::move(work);
    FCurrent = state;
    auto* thread = new TJobThread(state);
    thread->SetFreeOnTerminate(true);
    thread->Start();
    // The job object may go while messages run (the list it belongs to is
    // destroyed): only the shared state and the serial are read after that
    // wait when it still stands.
    const std::shared_ptr<TState> mine = std::move(state);
    PumpUntil([&] { return mine->Done.load() || mine->Stop.load(); });
    if (mine->Superseded.load()) return jeSuperseded; // `this` may be gone
    if (mine->Stop.load()) return jeStopped;
    if (serial != FSerial) return jeSuperseded;
    FCurrent.reset();
    if (mine->Failure) std::rethrow_exception(mine->Failure);
    return jeDone;
}

} // namespace lumi::platform
