/*
 * Helpers shared by the tests: a private home whose XDG variables point at folders made under it,
 * file helpers that take Qt paths or raw byte paths, synthetic pictures and measures of how far
 * two pictures differ, and ways to run code or a tool in another process. UseTestHome must run
 * first, since FreshDir builds every work folder under the home it records. RunInChild and
 * RunAsNobody fork the test and collect what the body returns through a pipe. RunTool spawns a
 * program and captures its standard output and error within a deadline, and RunInFreshProcess uses
 * it to rerun this test binary under a gtest filter.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lumi::tests {

namespace {
// Set only by UseTestHome; FreshDir, TestHome and the tiny tmpfs all build on it.
QString Home;
}

QString TestHome() {
    return Home;
}
void UseTestHome(const QString& h) {
    // The folders are made before any variable names them, so code reading the variables finds
    // them in place.
    for (const char* sub : {"/.config", "/.local/share", "/.cache", "/Desktop", "/Documents", "/runtime"})
        QDir().mkpath(h + QLatin1String(sub));
    // The XDG base directory rules ask that the runtime folder be the user's own with mode 0700.
    QFile::setPermissions(h + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", h.toUtf8());
    qputenv("XDG_CONFIG_HOME", (h + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (h + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CACHE_HOME", (h + QStringLiteral("/.cache")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (h + QStringLiteral("/runtime")).toUtf8());
    qputenv("XDG_DESKTOP_DIR", (h + QStringLiteral("/Desktop")).toUtf8());
    qputenv("XDG_DOCUMENTS_DIR", (h + QStringLiteral("/Documents")).toUtf8());
    Home = h;
}

QString DataFile(const QString& name) {
    return QStringLiteral(LUMI_TEST_DATA) + QLatin1Char('/') + name;
}

// Parent folders are made first, and an existing file is truncated; true only when every byte was
// written.
bool WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    // A file that cannot be opened and an empty file both give an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Anything left under the name by an earlier test is removed first, so the folder comes back
// empty.
QString FreshDir(const QString& name) {
    const QString path = Home + QStringLiteral("/work/") + name;
    // By bytes: Qt's removal skips names that are not UTF-8.
    RemoveRawTree(QFile::encodeName(path));
    QDir().mkpath(path);
    return path;
}

TSmallTmpfs::TSmallTmpfs(const QString& name, const char* size) : FPath(FreshDir(name)) {
    const QByteArray options = QByteArray("size=") + size + ",mode=0755";
    // Mounting needs privileges; without them FMounted is false, FError holds the reason and FPath
    // stays a plain empty folder.
    FMounted = ::mount("tmpfs", QFile::encodeName(FPath).constData(), "tmpfs", 0, options.constData()) == 0;
    if (!FMounted) FError = std::strerror(errno);
}

TSmallTmpfs::~TSmallTmpfs() {
    // MNT_DETACH unmounts even while files on it are still open.
    if (FMounted) ::umount2(QFile::encodeName(FPath).constData(), MNT_DETACH);
}

bool WriteRawFile(const QByteArray& path, const QByteArray& bytes) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // A short write counts as failure, and so does a failing close, since write errors can surface
    // there.
    const bool ok = ::write(fd, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && ok;
}

QByteArray ReadRawFile(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return QByteArray();
    QByteArray data;
    char buffer[65536];
    // Reading stops at end of file or at the first error, keeping what came before it.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        data.append(buffer, n);
    ::close(fd);
    return data;
}

bool MakeRawFolder(const QByteArray& path) {
    return ::mkdir(path.constData(), 0755) == 0;
}

bool RawExists(const QByteArray& path) {
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

// Names stay raw bytes, ordered by std::set's byte comparison; a folder that cannot be opened
// gives an empty set.
std::set<QByteArray> RawEntries(const QByteArray& dir) {
    std::set<QByteArray> names;
    if (DIR* d = ::opendir(dir.constData())) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.insert(e->d_name);
        ::closedir(d);
    }
    return names;
}

// FTW_DEPTH visits a folder's contents before the folder itself, so each folder is empty when it
// is removed. FTW_PHYS removes links rather than following them. The callback returns 0 even when
// a removal fails, so the walk always goes on to the end.
void RemoveRawTree(const QByteArray& path) {
    ::nftw(
        path.constData(),
        [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p) == 0 ? 0 : 0; }, 16,
        FTW_DEPTH | FTW_PHYS);
}

QStringList DirEntries(const QString& dir) {
    // Hidden and system entries are included, sorted by name.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
}

// Red rises with x and green with y, and blue marks the quadrants. For w = 3, x = 2 gives 2*255/2
// = 255; for w = 1 the divisor is 1, so red stays 0.
QImage GradientPicture(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y,
                         qRgb(x * 255 / std::max(w - 1, 1), y * 255 / std::max(h - 1, 1),
                              (x < w / 2) == (y < h / 2) ? 40 : 200));
    return img;
}

int MaxDifference(const QImage& a, const QImage& b) {
    EXPECT_EQ(a.size(), b.size());
    // 1000 is more than any one channel can differ (255), so a size mismatch never passes a
    // tolerance check. EXPECT_EQ has already recorded it as a test failure.
    if (a.size() != b.size()) return 1000;
    // Both pictures are compared as 32-bit RGB, so alpha plays no part.
    const QImage u = a.convertToFormat(QImage::Format_RGB32), v = b.convertToFormat(QImage::Format_RGB32);
    int worst = 0;
    for (int y = 0; y < u.height(); ++y)
        for (int x = 0; x < u.width(); ++x) {
            const QRgb p = u.pixel(x, y), q = v.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

namespace {
// Writes v little-endian into bytes at..at+bytes-1, which must already exist in b.
void PutLE(QByteArray& b, int at, quint32 v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}
} // namespace

// Builds a BMP file in memory: the 14-byte file header, a 40-byte info header, then either 12
// bytes of channel masks or a 1024-byte palette, then the pixel rows.
QByteArray TestBMPBytes(TTestBMP kind, int width, int height) {
    const bool topDown = kind == tbTopDown24 || kind == tbTopDown8 || kind == tbTopDown565;
    // Every kind other than tbTopDown24 and tbTopDown8 is a 16-bit picture.
    const int bits = kind == tbTopDown24 ? 24 : kind == tbTopDown8 ? 8 : 16;
    const bool fields = kind == tbRGB565 || kind == tbTopDown565;
    const int tables = fields ? 12 : bits == 8 ? 1024 : 0;
    // Rows are padded to a multiple of 4 bytes: width 5 at 24 bits gives (120 + 31) / 32 * 4 = 16
    // bytes.
    const int stride = (width * bits + 31) / 32 * 4;
    const int offset = 54 + tables;
    QByteArray b(offset + stride * height, '\0');
    b[0] = 'B';
    b[1] = 'M';
    PutLE(b, 2, quint32(b.size()), 4);
    PutLE(b, 10, quint32(offset), 4);
    PutLE(b, 14, 40, 4);
    PutLE(b, 18, quint32(width), 4);
    // A negative height tells readers that the first stored row is the top one.
    PutLE(b, 22, quint32(topDown ? -height : height), 4);
    PutLE(b, 26, 1, 2);
    PutLE(b, 28, quint32(bits), 2);
    // Compression 3 means the pixels are read through the masks that follow the header.
    PutLE(b, 30, fields ? 3 : 0, 4);
    PutLE(b, 34, quint32(stride * height), 4);
    if (fields) {
        // The 5-6-5 masks for red, green and blue.
        PutLE(b, 54, 0xF800, 4);
        PutLE(b, 58, 0x07E0, 4);
        PutLE(b, 62, 0x001F, 4);
    }
    if (bits == 8)
        for (int i = 0; i < 256; ++i)
            PutLE(b, 54 + 4 * i,
                  quint32(((i * 7) & 0xFF) | (((255 - i) & 0xFF) << 8) | (((i * 3) & 0xFF) << 16)), 4);
    // Every 16-bit value comes by, the brightest first; the picture's own
    // top row is the one that differs most from its bottom row.
    for (int y = 0; y < height; ++y) {
        // In bottom-up files picture row y is stored at row height - 1 - y.
        const int stored = topDown ? y : height - 1 - y;
        for (int x = 0; x < width; ++x) {
            const quint32 n = quint32(y * width + x);
            const int at = offset + stored * stride + x * (bits / 8);
            if (bits == 16)
                PutLE(b, at, n == 0 ? 0xFFFF : (n * 40503u) & 0xFFFF, 2);
            else if (bits == 8)
                b[at] = char((x + 3 * y) & 0xFF);
            else
                PutLE(b, at,
                      quint32((x * 255 / std::max(width - 1, 1)) |
                              ((y * 255 / std::max(height - 1, 1)) << 8) |
                              ((y < height / 2 ? 40 : 200) << 16)),
                      3);
        }
    }
    return b;
}

// "[0]" takes the first frame only, and "ppm:-" sends an 8-bit PPM to standard output; a failed
// conversion gives a null image.
QImage ImageMagickPicture(const QString& path) {
    const TToolResult convert =
        RunTool(QStringLiteral("convert"), {path + QStringLiteral("[0]"), QStringLiteral("-depth"),
                                            QStringLiteral("8"), QStringLiteral("ppm:-")});
    if (convert.ExitCode != 0) return {};
    return QImage::fromData(convert.Output, "PPM").convertToFormat(QImage::Format_RGB32);
}

double PSNR(const QImage& a, const QImage& b) {
    EXPECT_EQ(a.size(), b.size());
    // 0 marks a size mismatch or a null picture.
    if (a.size() != b.size() || a.isNull()) return 0;
    const QImage u = a.convertToFormat(QImage::Format_RGB32), v = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < u.height(); ++y)
        for (int x = 0; x < u.width(); ++x) {
            const QRgb p = u.pixel(x, y), q = v.pixel(x, y);
            for (int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)})
                sum += double(d) * d;
        }
    const double mse = sum / (3.0 * u.width() * u.height());
    // Identical pictures give 99 instead of infinity; mse = 1 gives 10 * log10(65025), about 48.1.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

namespace {

// Globals because the nftw callback cannot capture; HandOver sets them before the walk.
uid_t NobodyUid;
gid_t NobodyGid;

int ChownEntry(const char* path, const struct stat*, int, FTW*) {
    // A nonzero return stops nftw, and HandOver then reports failure.
    return ::lchown(path, NobodyUid, NobodyGid) == 0 ? 0 : 1;
}

bool HandOver(const QStringList& handOver) {
    const passwd* pw = ::getpwnam("nobody");
    // Without a passwd entry for nobody, fixed ids are used.
    NobodyUid = pw ? pw->pw_uid : 65534;
    NobodyGid = pw ? pw->pw_gid : 65534;
    for (const QString& path : handOver) {
        const QByteArray native = QFile::encodeName(QFileInfo(path).absoluteFilePath());
        if (::nftw(native.constData(), ChownEntry, 16, FTW_PHYS) != 0) return false;
        // Every folder above must let nobody pass.
        for (QString up = QFileInfo(path).absolutePath(); up.size() > 1; up = QFileInfo(up).absolutePath()) {
            struct stat st;
            const QByteArray n = QFile::encodeName(up);
            if (::stat(n.constData(), &st) == 0 && !(st.st_mode & S_IXOTH))
                ::chmod(n.constData(), (st.st_mode & 07777) | S_IXOTH);
        }
    }
    return true;
}

// The child's side; returns false where the ids could not be dropped.
bool BecomeNobody(const QStringList& handOver) {
    // A test not running as root has nothing to drop and runs as it is.
    if (::geteuid() != 0) return true;
    if (!HandOver(handOver)) return false;
    // The final setuid(0) must fail, which shows the drop cannot be undone.
    return ::setgroups(0, nullptr) == 0 && ::setgid(NobodyGid) == 0 && ::setuid(NobodyUid) == 0 &&
           ::getuid() != 0 && ::setuid(0) != 0;
}

TChildResult RunChild(const QStringList* handOver, const std::function<QByteArray()>& body, int timeout) {
    TChildResult result;
    int fds[2];
    // O_CLOEXEC keeps the pipe out of any program the body may start.
    if (::pipe2(fds, O_CLOEXEC) != 0) return result;
    // Flushing first keeps buffered stdio output from being written once by the parent and again
    // by the child.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return result;
    }
    if (pid == 0) {
        ::close(fds[0]);
        // Exit code 3 marks a failed drop; the parent only sees Ran false.
        if (handOver && !BecomeNobody(*handOver)) ::_exit(3);
        ::alarm(unsigned(timeout));
        const QByteArray out = body();
        for (qsizetype off = 0; off < out.size();) {
            const ssize_t n = ::write(fds[1], out.constData() + off, std::size_t(out.size() - off));
            // Exit code 4 marks output that could not be handed to the parent.
            if (n <= 0) ::_exit(4);
            off += n;
        }
        // No destructors, exit handlers or test-framework teardown in the copy.
        ::_exit(0);
    }
    ::close(fds[1]);
    // The write end was closed here, so read sees end of file once the child exits.
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.Output.append(buffer, n);
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Output keeps whatever arrived, even when Ran is false.
    result.Ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

} // namespace

TIdsOfNobody::TIdsOfNobody(const QStringList& handOver) {
    // Without root the ids cannot change, so the guard counts as active and the destructor has
    // nothing to undo.
    if (::geteuid() != 0) {
        FActive = true;
        return;
    }
    if (!HandOver(handOver)) return;
    // The supplementary groups are saved so that the destructor can restore them.
    std::vector<gid_t> groups(std::size_t(std::max(0, ::getgroups(0, nullptr))));
    if (::getgroups(int(groups.size()), groups.data()) < 0) return;
    FGroups.assign(groups.begin(), groups.end());
    // FChanged is set before the calls below, so the destructor restores root even if only some of
    // them succeed.
    FChanged = true;
    // The group is changed before the user, since only root may change it. The saved id is kept at
    // 0, which lets the destructor go back to root.
    FActive = ::setgroups(0, nullptr) == 0 && ::setresgid(NobodyGid, NobodyGid, 0) == 0 &&
              ::setresuid(NobodyUid, NobodyUid, 0) == 0 && ::getuid() == NobodyUid;
}

TIdsOfNobody::~TIdsOfNobody() {
    // The user id comes back first, since root is needed to set the group and the groups.
    if (!FChanged) return;
    ::setresuid(0, 0, 0);
    ::setresgid(0, 0, 0);
    const std::vector<gid_t> groups(FGroups.begin(), FGroups.end());
    ::setgroups(groups.size(), groups.data());
}

TChildResult RunAsNobody(const QStringList& handOver, const std::function<QByteArray()>& body) {
    // A body run as nobody gets 60 seconds before the alarm ends it.
    return RunChild(&handOver, body, 60);
}

TChildResult RunInChild(const std::function<QByteArray()>& body, int timeoutSeconds) {
    return RunChild(nullptr, body, timeoutSeconds);
}

TToolResult RunTool(const QString& program, const QStringList& args, int timeoutMs) {
    TToolResult result;
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString& a : args)
        words.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    // argv points into the buffers of words, which stay unchanged until the spawn is done.
    for (QByteArray& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return result;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The tool gets /dev/null as standard input, so it cannot wait for input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return result;
    }

    // Both pipes are read as data arrives, so a tool filling one pipe cannot block on it while the
    // other is being read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    QByteArray* into[2] = {&result.Output, &result.Errors};
    bool timedOut = false;
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        const int n = ::poll(fds, 2, int(left.count()));
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < 2 && n > 0; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                into[i]->append(buffer, got);
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    for (const pollfd& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    // A tool that ran past the deadline is killed and reaped, and ExitCode stays as constructed.
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!timedOut && WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
    return result;
}

namespace {
constexpr const char* FreshProcessVariable = "LUMI_TEST_FRESH_PROCESS";
} // namespace

bool RunInFreshProcess(const QString& filter, QByteArray* output) {
    // The spawned test inherits this variable through environ, and InFreshProcess reads it there.
    qputenv(FreshProcessVariable, "1");
    const TToolResult r =
        RunTool(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=") + filter, QStringLiteral("--gtest_color=no")});
    qunsetenv(FreshProcessVariable);
    if (output) *output = r.Output + r.Errors;
    // A test that skipped itself (the variable did not arrive) passes too.
    return r.ExitCode == 0 && r.Output.contains("[  PASSED  ] ") &&
           !r.Output.contains("[  PASSED  ] 0 tests") && !r.Output.contains("[  SKIPPED ]");
}

bool InFreshProcess() {
    return qEnvironmentVariable(FreshProcessVariable) == QLatin1String("1");
}

} // namespace lumi::tests
