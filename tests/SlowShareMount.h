// A slow share for a test: the program tests/slowshare/SlowShare.cpp mounted
// over a folder of the test's own, with its delay, a stop the test holds and
// releases, and the calls it answered counted by kind.
#pragma once

#include <QString>
#include <map>
#include <string>
#include <sys/types.h>

namespace lumi::tests {

class TSlowShare {
public:
    // Mirrors source at a fresh mount point; every call answers after
    // delayUs microseconds. Not Mounted() where FUSE cannot be had here
    // (Error() says why).
    TSlowShare(const QString& source, const QString& name, long delayUs = 0);
    ~TSlowShare();
    TSlowShare(const TSlowShare&) = delete;
    TSlowShare& operator=(const TSlowShare&) = delete;

    bool Mounted() const { return FMounted; }
    const std::string& Error() const { return FError; }
    // Where the share is seen.
    const QString& Path() const { return FMount; }

    // The share stops answering: calls made from now on wait until Release.
    void Hold();
    void Release();
    void SetDelay(long delayUs);
    // Folders are listed entries at a time, one call each (0: all in one
    // call, the default); in force when this returns.
    void SetListingPage(long entries);
    // The share holds by itself once n more listing calls are answered; in
    // force when this returns.
    void HoldAfterListings(long n);
    void ResetCounts();
    // The calls answered since the last reset, by kind ("getattr",
    // "readdir", "open", "read", "access", "readlink", "write", "other"),
    // and "waiting", the calls held right now.
    std::map<std::string, long> Counts();
    // Waits until at least n calls are held by the stop.
    bool WaitForHeld(long n, int timeoutMs = 10000);

private:
    void Command(const std::string& line);

    QString FMount;
    QString FControl;
    pid_t FPid = -1;
    bool FMounted = false;
    std::string FError;
    int FStatsSerial = 0;
};

} // namespace lumi::tests
