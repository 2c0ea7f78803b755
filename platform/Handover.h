// Work that the interface thread hands to a worker: a listing, a refresh, a
// sort of a large folder. The interface thread waits for it letting every
// message through, so the window keeps answering, and what the work found is
// taken over in one step once it is done. The latest job wins: a job started
// meanwhile (another folder chosen, a newer refresh or sort) or a Supersede
// makes the waiting one give up; its worker is told to stop and its result
// is dropped, freed on the worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QObject;

namespace lumi::platform {

class TLatestJob {
public:
    // Runs on a worker; returns early once stop is raised. Whatever it must
    // hand back it writes into state it shares with the caller.
    using TWork = std::function<void(const std::atomic<bool>& stop)>;

    TLatestJob() = default;
    // Supersedes a job still waited for (its caller must be gone by then).
    ~TLatestJob();
    TLatestJob(const TLatestJob&) = delete;
    TLatestJob& operator=(const TLatestJob&) = delete;

    enum TEnd : std::uint8_t {
        jeDone,       // ran to its end: its result is the caller's
        jeSuperseded, // another job or Supersede came meanwhile
        jeStopped,    // the program ends; the job object may be gone
    };
    // Interface thread: runs work on a worker and waits for it, letting
    // messages through. An exception of the work is rethrown here.
    TEnd Run(TWork work);
    // Interface thread: runs work on a worker and returns at once; done runs
    // on the interface thread once the work has ended, unless another job or
    // Supersede came meanwhile, the program ends, or context (which must
    // outlive the job object) is gone. ok is false when the work threw.
    void Start(TWork work, QObject* context, std::function<void(bool ok)> done);
    // The job waited for now, if any, gives up.
    void Supersede();
    // A job is being waited for.
    bool Waiting() const { return FCurrent != nullptr; }
    // Jobs started or superseded so far.
    std::uint64_t Serial() const { return FSerial; }

    // What the caller and the worker share of one job.
    struct TState;

private:
    std::uint64_t FSerial = 0;
    std::shared_ptr<TState> FCurrent;
};

} // namespace lumi::platform
