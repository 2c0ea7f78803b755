// The folder change monitor: watches one folder on disk and raises
// OnFilesChange on the interface thread once per burst of changes, 100 ms
// after the last change of the burst, and every half second while a burst
// goes on. A worker thread waits on the folder's
// change notification together with a stop event and hands each report to
// the interface thread through the synchronised call. The main window points
// it at each folder it shows and refreshes its file list when a report comes.
#pragma once

#include "platform/DirWatch.h"
#include "platform/Thread.h"

#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

namespace lumi::controls {

enum TMonitorOption : std::uint8_t {
    dmChFileName,  // file created, deleted or renamed
    dmChDirName,   // folder created, deleted or renamed
    dmChAttr,      // attributes
    dmChSize,      // size
    dmChLastWrite, // last-write time
    dmChSecurtity  // permissions and owner
};
constexpr int MonitorOptionCount = 6;

class TMonitorOptions {
public:
    constexpr TMonitorOptions() = default;
    constexpr TMonitorOptions(std::initializer_list<TMonitorOption> options) {
        for (auto o : options)
            Include(o);
    }
    constexpr bool Contains(TMonitorOption o) const { return (FBits >> o) & 1; }
    constexpr void Include(TMonitorOption o) { FBits |= static_cast<std::uint8_t>(1u << o); }
    constexpr void Exclude(TMonitorOption o) { FBits &= static_cast<std::uint8_t>(~(1u << o)); }
    constexpr std::uint8_t Bits() const { return FBits; }
    constexpr bool operator==(const TMonitorOptions&) const = default;

private:
    std::uint8_t FBits = 0;
};

// The change-notification filter bit of each option.
inline constexpr std::array<std::uint32_t, MonitorOptionCount> MonitorFilters = {
    platform::WatchFileName, platform::WatchDirName,   platform::WatchAttributes,
    platform::WatchSize,     platform::WatchLastWrite, platform::WatchSecurity};
constexpr std::uint32_t FilterFileName = platform::WatchFileName;
constexpr std::uint32_t FilterDirName = platform::WatchDirName;
constexpr std::uint32_t FilterAttributes = platform::WatchAttributes;
constexpr std::uint32_t FilterSize = platform::WatchSize;
constexpr std::uint32_t FilterLastWrite = platform::WatchLastWrite;
constexpr std::uint32_t FilterSecurity = platform::WatchSecurity;

// The union of the filter bits of the options.
std::uint32_t MonitorFilter(TMonitorOptions options);

// The watcher thread. It frees itself when it ends.
class TFileMon : public platform::TThread {
public:
    using TMethod = std::function<void()>;
    // A report, with what its changes were about.
    using TReport = std::function<void(const platform::TChangedNames&)>;
    // Arms the folder's notification and the stop event and starts the body.
    // Raises std::system_error when the stop event cannot be made. A folder
    // the system will not watch gives a watcher that only waits to be
    // stopped.
    // With armOnWorker the watch is armed in the body, so that a share that
    // stops answering holds the watcher, not its owner; onFailed runs on the
    // interface thread when the system will not watch the folder then.
    TFileMon(const QString& directory, bool watchSubTree, std::uint32_t filter, TReport onChange,
             TMethod onStop, bool armOnWorker = false, TMethod onFailed = nullptr);
    ~TFileMon() override;

    // Interface thread: detaches the owner (OnStop called, then both
    // methods cleared), sets the stop flag and signals the stop event, so
    // no report follows.
    void Stop();

    // Set when the object is gone, shared with whoever waits for that.
    std::shared_ptr<std::atomic<bool>> Ended() const { return FEnded; }
    // Whether the system accepted the watch of the folder and still holds
    // it: a folder that is deleted, moved or unmounted loses its watch.
    bool Watching() const { return FWatch && FWatch->Watching(); }
    bool ArmPending() const { return FWatch && FWatch->ArmPending(); }

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    std::unique_ptr<platform::TDirWatch> FWatch;
    TReport FOnChange; // interface thread only
    TMethod FOnStop;   // interface thread only
    TMethod FOnFailed; // interface thread only
    bool FArmOnWorker;
    std::shared_ptr<std::atomic<bool>> FEnded;
};

class TDirMonitor : public QObject {
    Q_OBJECT
public:
    explicit TDirMonitor(QObject* owner = nullptr);
    // Stops the watcher and waits for it to end, letting the synchronised
    // calls through.
    ~TDirMonitor() override;

    QString Directory() const { return FDirectory; }
    // Folder names compare exactly: Linux file systems tell case apart.
    void SetDirectory(const QString& value);
    TMonitorOptions Options() const { return FOptions; }
    void SetOptions(TMonitorOptions value);
    bool WatchSubTree() const { return FWatchSubTree; }
    void SetWatchSubTree(bool value);
    bool Active() const { return FActive; }
    void SetActive(bool value);
    // Whether a watcher holds the watch of the folder; false once the
    // folder it watched was deleted, moved or unmounted.
    bool Watching() const { return FThread && FThread->Watching(); }

    // The watch is armed by the watcher rather than by SetActive and
    // SetDirectory, which then never wait for the folder's path: Watching
    // is true until the watcher finds that the folder cannot be watched,
    // and then OnWatchFailed comes.
    bool ArmOnWorker() const { return FArmOnWorker; }
    // The watcher has yet to arm the watch.
    bool ArmPending() const { return FThread && FThread->ArmPending(); }
    void SetArmOnWorker(bool value) { FArmOnWorker = value; }
    std::function<void(TDirMonitor* sender)> OnWatchFailed;

    std::function<void(TDirMonitor* sender)> OnFilesChange;
    // Inside OnFilesChange: what the reported changes were about.
    const platform::TChangedNames& ChangedNames() const { return FChangedNames; }

    // The running watcher, or null.
    TFileMon* Thread() const { return FThread; }

private:
    bool Start();
    void Stop();
    void DoChange(const platform::TChangedNames& names);
    void ThreadGone();
    void WatchFailed();

    TFileMon* FThread = nullptr;
    QString FDirectory;
    TMonitorOptions FOptions;
    bool FWatchSubTree = false;
    bool FActive = false;
    bool FArmOnWorker = false;
    std::shared_ptr<std::atomic<bool>> FThreadEnded;
    platform::TChangedNames FChangedNames;
};

} // namespace lumi::controls
