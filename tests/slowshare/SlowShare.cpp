// A stand-in for a network share, for the tests and benchmarks that check the
// window never waits for the disk: a FUSE file system that mirrors a folder,
// answers every call after a set delay, reads at a set rate, and can stop
// answering altogether (as a share does when the server sleeps) until it is
// told to go on. It counts the calls it answers, by kind.
//
//   slow_share SOURCE MOUNTPOINT CONTROL [--delay-us N] [--read-rate BYTES/s]
//
// CONTROL is a FIFO the program reads commands from, one a line:
//   hold           stop answering (calls wait) until "release"
//   release        answer again, held calls first
//   delay N        the delay of every call from now on, in microseconds
//   pages N        a folder is listed N entries a call (as a share pages
//                  its listing), 0 (the default) all in one call
//   holdafter N    hold once N more listing calls have been answered, so
//                  that a test can stop a listing in its middle
//   reset          set the counters to zero
//   stats PATH     write the counters to PATH (whole, by rename)
// The kernel's attribute and entry caches are off, so every status call the
// program makes reaches this file system, as on a share mounted without
// attribute caching.
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

enum TCallKind { ckGetattr, ckReaddir, ckOpen, ckRead, ckAccess, ckReadlink, ckWrite, ckOther, ckCount };
const char* const KindNames[ckCount] = {"getattr", "readdir",  "open",  "read",
                                        "access",  "readlink", "write", "other"};

struct TShare {
    std::string Source;
    std::atomic<long> DelayUs{0};
    std::atomic<long> PageEntries{0}; // entries a listing call gives; 0 all
    std::atomic<long> HoldAfter{0};   // listing calls still answered before a hold
    std::atomic<long> ReadRate{0};    // bytes a second; 0 is no limit
    std::mutex Lock;
    std::condition_variable Released;
    bool Held = false;
    std::chrono::steady_clock::time_point HeldSince;
    std::atomic<long> Calls[ckCount] = {};
    std::atomic<long> Waiting{0};
};

TShare Share;

std::string Real(const char* path) {
    return Share.Source + path;
}

// Every call passes here first: it waits while the share is held, then for
// the delay, and is counted once it is answered. A held call gives up with
// EINTR when its caller is interrupted or killed, and a hold ends by itself
// after MaxHold, so that no test process is left unkillable behind a share
// that nobody releases.
constexpr auto MaxHold = std::chrono::seconds(60);

void SetHeld(bool held) {
    {
        std::lock_guard<std::mutex> lock(Share.Lock);
        Share.Held = held;
        if (held) Share.HeldSince = std::chrono::steady_clock::now();
    }
    Share.Released.notify_all();
}

int Gate(TCallKind kind) {
    {
        std::unique_lock<std::mutex> lock(Share.Lock);
        if (Share.Held) {
            ++Share.Waiting;
            while (Share.Held) {
                Share.Released.wait_for(lock, std::chrono::milliseconds(20));
                if (std::chrono::steady_clock::now() - Share.HeldSince > MaxHold) Share.Held = false;
                if (Share.Held && fuse_interrupted()) {
                    --Share.Waiting;
                    return -EINTR;
                }
            }
            --Share.Waiting;
        }
    }
    const long delay = Share.DelayUs.load();
    if (delay > 0) std::this_thread::sleep_for(std::chrono::microseconds(delay));
    ++Share.Calls[kind];
    return 0;
}

int Result(int rc) {
    return rc < 0 ? -errno : rc;
}

int DoGetattr(const char* path, struct stat* st, fuse_file_info*) {
    if (const int held = Gate(ckGetattr)) return held;
    return Result(lstat(Real(path).c_str(), st));
}

int DoAccess(const char* path, int mask) {
    if (const int held = Gate(ckAccess)) return held;
    return Result(access(Real(path).c_str(), mask));
}

int DoReadlink(const char* path, char* buf, size_t size) {
    if (const int held = Gate(ckReadlink)) return held;
    const ssize_t n = readlink(Real(path).c_str(), buf, size - 1);
    if (n < 0) return -errno;
    buf[n] = '\0';
    return 0;
}

int DoReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, fuse_file_info*,
              fuse_readdir_flags) {
    if (const int held = Gate(ckReaddir)) return held;
    // The next call waits; this one is answered.
    if (Share.HoldAfter.load() > 0 && Share.HoldAfter.fetch_sub(1) == 1) SetHeld(true);
    DIR* dir = opendir(Real(path).c_str());
    if (!dir) return -errno;
    // Paged: each call gives the entries after the offset the last one had,
    // so every page of the listing is a call of its own.
    const long page = Share.PageEntries.load();
    off_t index = 0;
    while (dirent* e = readdir(dir)) {
        if (page > 0 && index++ < offset) continue;
        if (page > 0 && index > offset + page) break;
        struct stat st {};
        st.st_ino = e->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
        if (fill(buf, e->d_name, &st, page > 0 ? index : 0, static_cast<fuse_fill_dir_flags>(0))) break;
    }
    closedir(dir);
    return 0;
}

int DoOpen(const char* path, fuse_file_info* fi) {
    if (const int held = Gate(ckOpen)) return held;
    const int fd = open(Real(path).c_str(), fi->flags);
    if (fd < 0) return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int DoCreate(const char* path, mode_t mode, fuse_file_info* fi) {
    if (const int held = Gate(ckWrite)) return held;
    const int fd = open(Real(path).c_str(), fi->flags, mode);
    if (fd < 0) return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int DoRead(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    if (const int held = Gate(ckRead)) return held;
    const ssize_t n = pread(static_cast<int>(fi->fh), buf, size, offset);
    if (n < 0) return -errno;
    const long rate = Share.ReadRate.load();
    if (rate > 0 && n > 0) std::this_thread::sleep_for(std::chrono::microseconds(n * 1000000L / rate));
    return static_cast<int>(n);
}

int DoWrite(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    if (const int held = Gate(ckWrite)) return held;
    const ssize_t n = pwrite(static_cast<int>(fi->fh), buf, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int DoRelease(const char*, fuse_file_info* fi) {
    close(static_cast<int>(fi->fh));
    return 0;
}

int DoMkdir(const char* path, mode_t mode) {
    if (const int held = Gate(ckWrite)) return held;
    return Result(mkdir(Real(path).c_str(), mode));
}
int DoUnlink(const char* path) {
    if (const int held = Gate(ckWrite)) return held;
    return Result(unlink(Real(path).c_str()));
}
int DoRmdir(const char* path) {
    if (const int held = Gate(ckWrite)) return held;
    return Result(rmdir(Real(path).c_str()));
}
int DoRename(const char* from, const char* to, unsigned int flags) {
    if (const int held = Gate(ckWrite)) return held;
    return Result(renameat2(AT_FDCWD, Real(from).c_str(), AT_FDCWD, Real(to).c_str(), flags));
}
int DoSymlink(const char* target, const char* path) {
    if (const int held = Gate(ckWrite)) return held;
    return Result(symlink(target, Real(path).c_str()));
}
int DoChmod(const char* path, mode_t mode, fuse_file_info*) {
    if (const int held = Gate(ckOther)) return held;
    return Result(chmod(Real(path).c_str(), mode));
}
int DoChown(const char* path, uid_t uid, gid_t gid, fuse_file_info*) {
    if (const int held = Gate(ckOther)) return held;
    return Result(lchown(Real(path).c_str(), uid, gid));
}
int DoTruncate(const char* path, off_t size, fuse_file_info* fi) {
    if (const int held = Gate(ckWrite)) return held;
    if (fi) return Result(ftruncate(static_cast<int>(fi->fh), size));
    return Result(truncate(Real(path).c_str(), size));
}
int DoUtimens(const char* path, const timespec tv[2], fuse_file_info*) {
    if (const int held = Gate(ckOther)) return held;
    return Result(utimensat(AT_FDCWD, Real(path).c_str(), tv, AT_SYMLINK_NOFOLLOW));
}
int DoStatfs(const char*, struct statvfs* st) {
    if (const int held = Gate(ckOther)) return held;
    return Result(statvfs(Share.Source.c_str(), st));
}

void* DoInit(fuse_conn_info*, fuse_config* cfg) {
    // No caching in the kernel: each status the program asks for is a call.
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->use_ino = 1;
    // The kernel's interrupt of a killed caller reaches a held call.
    cfg->intr = 1;
    return nullptr;
}

void WriteStats(const std::string& path) {
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return;
    for (int k = 0; k < ckCount; ++k)
        std::fprintf(f, "%s %ld\n", KindNames[k], Share.Calls[k].load());
    std::fprintf(f, "waiting %ld\n", Share.Waiting.load());
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
}

// Reads the control FIFO; opened for writing too, so that it never sees an
// end when a writer closes it.
void ControlLoop(std::string fifo) {
    const int fd = open(fifo.c_str(), O_RDWR);
    if (fd < 0) return;
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line == "hold")
            SetHeld(true);
        else if (line == "release")
            SetHeld(false);
        else if (line == "reset")
            for (auto& n : Share.Calls)
                n = 0;
        else if (line.rfind("delay ", 0) == 0)
            Share.DelayUs = std::atol(line.c_str() + 6);
        else if (line.rfind("pages ", 0) == 0)
            Share.PageEntries = std::atol(line.c_str() + 6);
        else if (line.rfind("holdafter ", 0) == 0)
            Share.HoldAfter = std::atol(line.c_str() + 10);
        else if (line.rfind("stats ", 0) == 0)
            WriteStats(line.substr(6));
        line.clear();
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SOURCE MOUNTPOINT CONTROL [--delay-us N] [--read-rate B]\n", argv[0]);
        return 2;
    }
    char* source = realpath(argv[1], nullptr);
    if (!source) {
        std::perror(argv[1]);
        return 2;
    }
    Share.Source = source;
    std::free(source);
    // A held call is interrupted by this signal when its caller dies. The
    // library installs its handler only when told at mount time, not when
    // the interrupts are turned on later in init: without one of our own
    // the signal would end the share and leave the mount dead.
    struct sigaction interrupt {};
    interrupt.sa_handler = [](int) {};
    sigemptyset(&interrupt.sa_mask);
    sigaction(SIGUSR1, &interrupt, nullptr);
    for (int i = 4; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--delay-us") == 0)
            Share.DelayUs = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--read-rate") == 0)
            Share.ReadRate = std::atol(argv[i + 1]);
    }
    std::thread(ControlLoop, std::string(argv[3])).detach();

    fuse_operations ops{};
    ops.getattr = DoGetattr;
    ops.access = DoAccess;
    ops.readlink = DoReadlink;
    ops.readdir = DoReaddir;
    ops.open = DoOpen;
    ops.create = DoCreate;
    ops.read = DoRead;
    ops.write = DoWrite;
    ops.release = DoRelease;
    ops.mkdir = DoMkdir;
    ops.unlink = DoUnlink;
    ops.rmdir = DoRmdir;
    ops.rename = DoRename;
    ops.symlink = DoSymlink;
    ops.chmod = DoChmod;
    ops.chown = DoChown;
    ops.truncate = DoTruncate;
    ops.utimens = DoUtimens;
    ops.statfs = DoStatfs;
    ops.init = DoInit;

    // Foreground, many threads (a share answers many calls at once), and
    // open to the unprivileged user the permission tests run as.
    std::string mountPoint = argv[2];
    char opt0[] = "slow_share";
    char optF[] = "-f";
    char optO[] = "-o";
    char optAllow[] = "allow_other,default_permissions,max_threads=64,fsname=slowshare,subtype=slowshare";
    char* fargs[] = {opt0, optF, optO, optAllow, mountPoint.data(), nullptr};
    return fuse_main(5, fargs, &ops, nullptr);
}
