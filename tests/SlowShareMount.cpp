// Starts, drives and stops the slow share of a test.
#include "SlowShareMount.h"

#include "TestSupport.h"

#include <QFile>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lumi::tests {

namespace {

// Waits for cond, checking every few milliseconds, at most timeoutMs.
template <typename F> bool WaitFor(F cond, int timeoutMs) {
    // Polls cond every 5 ms; a cond already true returns true without sleeping, and false comes
    // only after the deadline has passed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool IsFuseMount(const QByteArray& path) {
    // Each mount appears as one line of the mountinfo table; the path, set off by spaces, and the
    // fuse.slow type must both be on the same line.
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    const std::string needle = " " + path.toStdString() + " ";
    while (std::getline(table, line))
        if (line.find(needle) != std::string::npos && line.find("fuse.slow") != std::string::npos)
            return true;
    return false;
}

} // namespace

TSlowShare::TSlowShare(const QString& source, const QString& name, long delayUs)
    : FMount(FreshDir(name)),
      FControl(FreshDir(name + QStringLiteral("-control")) + QStringLiteral("/fifo")) {
    // The FIFO is made before the program starts, since it is passed to it as its control channel.
    const QByteArray control = QFile::encodeName(FControl);
    // Where FUSE is not available, the constructor stops here with the reason in FError, and FPid
    // stays -1, so the destructor does nothing.
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        FError = std::string("no /dev/fuse: ") + std::strerror(errno);
        return;
    }
    if (::mkfifo(control.constData(), 0600) != 0) {
        FError = std::string("mkfifo: ") + std::strerror(errno);
        return;
    }
    const QByteArray program = LUMI_SLOW_SHARE;
    const QByteArray src = QFile::encodeName(source);
    const QByteArray mount = QFile::encodeName(FMount);
    const QByteArray delay = QByteArray::number(qlonglong(delayUs));
    FPid = ::fork();
    if (FPid == 0) {
        // The child's standard input and output go to /dev/null, while standard error is kept.
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
        }
        ::execl(program.constData(), program.constData(), src.constData(), mount.constData(),
                control.constData(), "--delay-us", delay.constData(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (FPid < 0) {
        FError = std::string("fork: ") + std::strerror(errno);
        return;
    }
    // The wait ends when the mount shows up or when the child exits early. The second case also
    // makes WaitFor return true, which the check below turns into a failure.
    FMounted = WaitFor(
        [&] {
            int status;
            if (::waitpid(FPid, &status, WNOHANG) == FPid) {
                FPid = -1;
                return true;
            }
            return IsFuseMount(mount);
        },
        10000);
    if (FPid < 0 || !FMounted) {
        FMounted = false;
        FError = "the slow share did not mount";
    }
}

TSlowShare::~TSlowShare() {
    if (FPid > 0) {
        // Held calls are let go first, so that nothing of the test waits on
        // a share that is about to go.
        Release();
        ::umount2(QFile::encodeName(FMount).constData(), MNT_DETACH);
        ::kill(FPid, SIGTERM);
        // The child gets 5 seconds to end after SIGTERM before it is killed.
        if (!WaitFor([&] { return ::waitpid(FPid, nullptr, WNOHANG) == FPid; }, 5000)) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
    }
}

void TSlowShare::Command(const std::string& line) {
    // A nonblocking write-only open of a FIFO fails while nobody reads it, so a command with no
    // listener is dropped.
    const int fd = ::open(QFile::encodeName(FControl).constData(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return;
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
}

void TSlowShare::Hold() {
    Command("hold");
}
void TSlowShare::Release() {
    Command("release");
}
void TSlowShare::SetDelay(long delayUs) {
    Command("delay " + std::to_string(delayUs));
}
void TSlowShare::SetListingPage(long entries) {
    Command("pages " + std::to_string(entries));
    // Commands are taken in order: once the counts are back, so is this.
    Counts();
}
void TSlowShare::HoldAfterListings(long n) {
    Command("holdafter " + std::to_string(n));
    Counts();
}
void TSlowShare::ResetCounts() {
    Command("reset");
}

std::map<std::string, long> TSlowShare::Counts() {
    std::map<std::string, long> counts;
    const std::string path =
        QFile::encodeName(FControl).toStdString() + ".stats" + std::to_string(++FStatsSerial);
    Command("stats " + path);
    // On timeout the map is empty. Each line of the file holds a kind and a count.
    if (!WaitFor([&] { return ::access(path.c_str(), R_OK) == 0; }, 10000)) return counts;
    std::ifstream in(path);
    std::string kind;
    long n;
    while (in >> kind >> n)
        counts[kind] = n;
    ::unlink(path.c_str());
    return counts;
}

bool TSlowShare::WaitForHeld(long n, int timeoutMs) {
    // Each poll makes a full stats round trip; a missing "waiting" entry reads as 0.
    return WaitFor([&] { return Counts()["waiting"] >= n; }, timeoutMs);
}

} // namespace lumi::tests
