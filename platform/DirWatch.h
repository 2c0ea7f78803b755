// The change notification of one folder, over inotify: the watch, the stop
// event that ends every wait on it, and the reading of its queue. The
// filter bits choose which kernel events are asked for and which of them
// count: names of files and of folders are told apart by IN_ISDIR,
// attributes and security are IN_ATTRIB, size and last-write time are
// IN_MODIFY and IN_CLOSE_WRITE, and a queue overflow always counts, since
// changes were lost. When the kernel drops the watch of the folder itself
// (deleted, moved, unmounted), that counts too, and the watch is deaf from
// then on: whoever needs the folder at that path must watch it anew. Waits
// are poll() on the inotify descriptor and an eventfd, so a stop wakes them
// at once. One thread waits and drains; any thread may stop.
#pragma once

#include <QSet>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

namespace lumi::platform {

// The change-notification filter bits.
constexpr std::uint32_t WatchFileName = 0x1;
constexpr std::uint32_t WatchDirName = 0x2;
constexpr std::uint32_t WatchAttributes = 0x4;
constexpr std::uint32_t WatchSize = 0x8;
constexpr std::uint32_t WatchLastWrite = 0x10;
constexpr std::uint32_t WatchSecurity = 0x100;

// What the counted changes of a stretch were about: the names of the
// entries of the folder itself that changed, or Whole when some change
// names no such entry (an overflow, the folder's own going, a change below
// a subfolder) or there were too many names to keep.
struct TChangedNames {
    QSet<QString> Names;
    bool Whole = false;
    // Some of the named entries are folders (made, deleted or renamed).
    bool Folders = false;
    bool operator==(const TChangedNames&) const = default;
};

class TDirWatch {
public:
    // Makes the stop event and arms the folder's watch at once, so that a
    // change made right after this returns is not missed. Raises
    // std::system_error when the stop event cannot be made. A folder the
    // system will not watch gives a watch that only waits to be stopped.
    // With armNow false the watch is armed by Arm, on the thread that waits:
    // the path lookup may block on a share that stops answering.
    TDirWatch(const QString& folder, bool subTree, std::uint32_t filter, bool armNow = true);
    ~TDirWatch();
    TDirWatch(const TDirWatch&) = delete;
    TDirWatch& operator=(const TDirWatch&) = delete;

    // Whether the system accepted the watch of the folder and still holds
    // it; any thread may ask.
    // it; any thread may ask. A watch still to be armed counts as held.
    bool Watching() const { return FRootWatch.load() >= 0 || FArmPending.load(); }
    // Arms a watch made with armNow false; true when the system took it.
    bool Arm();
    // A watch made with armNow false that Arm has not taken up yet.
    bool ArmPending() const { return FArmPending.load(); }
    // Whether there is a notification to wait for at all.
    bool Armed() const { return FNotify >= 0; }

    // Any thread: signals the stop event. It stays signalled, so every later
    // wait ends at once too.
    void Stop();
    bool Stopped() const { return FStopped.load(); }

    enum TWaitResult : std::uint8_t { wrStop, wrChange, wrTimeout, wrFailed };
    // Waits up to timeoutMs (-1: without end) for a queued event or the stop.
    TWaitResult Wait(int timeoutMs);
    // Waits for the stop alone.
    void WaitForStop();
    // Watches every folder below the folder, not following links; the
    // waiting thread calls it before its first wait.
    void WatchSubTree();
    // Reads every queued event; true when one of them is a change the
    // filter asks for. New subfolders are watched in turn with subTree.
    bool Drain();
    // What the counted changes drained since the last call were about.
    TChangedNames TakeNames();
    // Lets go of the notification; later waits see only the stop.
    void Close();

private:
    struct TWatches;
    void AddSubTree(const QString& folder);
    void LoseRootWatch();

    int FNotify = -1;    // the inotify descriptor, -1 when none is open
    int FStopEvent = -1; // an eventfd, written once to stop
    std::atomic<int> FRootWatch{-1};
    std::atomic<bool> FStopped{false};
    std::atomic<bool> FArmPending{false};
    QString FPath;
    bool FSubTree;
    std::uint32_t FFilter;
    std::unique_ptr<TWatches> FWatches;
    TChangedNames FChanged;
};

} // namespace lumi::platform
