// Path functions shared by the browser and setup; see FileUtils.h.
#include "controls/FileUtils.h"

#include "controls/Drives.h"
#include "platform/FileSystem.h"
#include "platform/NativeNames.h"
#include "platform/Paths.h"

#include <QHash>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace lumi::controls {

namespace {

// The default probe follows links and returns the error FileStatus reported, 0 when it set none;
// the status itself is dropped.
int StatProbe(const QByteArray& path) {
    int error = 0;
    platform::FileStatus(platform::PathFromNative(path), platform::lrFollow, &error);
    return error;
}

// One probe in flight per root: a Retry on a hanging mount waits for the
// probe already running instead of piling up blocked threads.
struct TProbe {
    // Guards Finished and Error; Error means something only once Finished is true.
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    int Error = 0;
};

// Running holds the probe in flight per root; an empty Probe means StatProbe is used.
struct TProbeRegistry {
    std::mutex Lock;
    QHash<QString, std::shared_ptr<TProbe>> Running;
    TDriveProbe Probe;
    int TimeoutMs = 2000;
};

TProbeRegistry& Probes() {
    static TProbeRegistry* registry = new TProbeRegistry; // outlives detached probes
    return *registry;
}

} // namespace

// Rejects NUL and the nine path and wildcard characters listed; every other character passes.
bool ValidFileNameChar(QChar c) {
    switch (c.unicode()) {
    case '\\':
    case '/':
    case ':':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
    case '*':
    case 0:
        return false;
    default:
        return true;
    }
}

bool HasIllegalChars(const QString& name) {
    return !std::all_of(name.begin(), name.end(), ValidFileNameChar);
}

// Besides illegal characters, the empty name and the names "." and ".." are refused.
bool IsAcceptableName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !HasIllegalChars(name);
}

// An empty folder gives the name unchanged, and a folder already ending in the delimiter gets no
// second one.
QString ConcatPath(const QString& folder, const QString& name) {
    if (folder.isEmpty()) return name;
    if (folder.endsWith(platform::PathDelim)) return folder + name;
    return folder + platform::PathDelim + name;
}

bool DirectoryExists(const QString& path) {
    return platform::IsFolder(path);
}

void SetDriveProbe(TDriveProbe probe) {
    auto& r = Probes();
    std::lock_guard lock(r.Lock);
    r.Probe = std::move(probe);
}

void SetDriveReadyTimeout(int milliseconds) {
    auto& r = Probes();
    std::lock_guard lock(r.Lock);
    r.TimeoutMs = milliseconds;
}

// A drive the computer lists without a medium is not ready, with no probe. Otherwise a detached
// thread probes the root and the caller waits at most the timeout; on timeout it answers false,
// but the probe runs on, and later calls for the same root wait on it rather than start another.
bool DriveReady(const QString& root) {
    if (TMyComputer* computer = MyComputer()) {
        const TDrive* drive = computer->FindDrive(root);
        if (drive && !drive->HasMedium()) return false;
    }
    auto& r = Probes();
    std::shared_ptr<TProbe> probe;
    int timeout;
    {
        std::lock_guard lock(r.Lock);
        timeout = r.TimeoutMs;
        probe = r.Running.value(root);
        if (!probe) {
            probe = std::make_shared<TProbe>();
            r.Running.insert(root, probe);
            // Probe and timeout are read under the lock, so a later SetDriveProbe or
            // SetDriveReadyTimeout affects only calls started after it.
            TDriveProbe fn = r.Probe ? r.Probe : TDriveProbe(StatProbe);
            std::thread([probe, fn, root, path = platform::NativeName(root)] {
                const int error = fn(path);
                {
                    // Leave the registry first, so a later call never sees a finished probe.
                    auto& reg = Probes();
                    std::lock_guard l(reg.Lock);
                    // Removes the entry only while it is still this probe's.
                    if (reg.Running.value(root) == probe) reg.Running.remove(root);
                }
                {
                    std::lock_guard l(probe->Lock);
                    probe->Error = error;
                    probe->Finished = true;
                }
                probe->Done.notify_all();
            }).detach();
        }
    }
    std::unique_lock lock(probe->Lock);
    // The predicate covers a probe that finished before the wait began.
    if (!probe->Done.wait_for(lock, std::chrono::milliseconds(timeout), [&] { return probe->Finished; }))
        return false;
    // Only these four errors mean not ready; any other, such as a missing file, shows the drive
    // answered.
    switch (probe->Error) {
    case ENOMEDIUM:
    case EIO:
    case ENOTCONN:
    case ESTALE:
        return false;
    default:
        return true;
    }
}

} // namespace lumi::controls
