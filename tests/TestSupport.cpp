#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumi::tests {

namespace {
QString Home;
}

QString TestHome() {
    return Home;
}
void SetTestHome(const QString& home) {
    Home = home;
}

QString DataFile(const QString& name) {
    return QStringLiteral(LUMI_TEST_DATA) + QLatin1Char('/') + name;
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString FreshDir(const QString& name) {
    const QString path = Home + QStringLiteral("/work/") + name;
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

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
    if (a.size() != b.size()) return 1000;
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

uid_t NobodyUid;
gid_t NobodyGid;

int ChownEntry(const char* path, const struct stat*, int, FTW*) {
    return ::lchown(path, NobodyUid, NobodyGid) == 0 ? 0 : 1;
}

bool HandOver(const QStringList& handOver) {
    const passwd* pw = ::getpwnam("nobody");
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
    if (::geteuid() != 0) return true;
    if (!HandOver(handOver)) return false;
    return ::setgroups(0, nullptr) == 0 && ::setgid(NobodyGid) == 0 && ::setuid(NobodyUid) == 0 &&
           ::getuid() != 0 && ::setuid(0) != 0;
}

TChildResult RunChild(const QStringList* handOver, const std::function<QByteArray()>& body, int timeout) {
    TChildResult result;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return result;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return result;
    }
    if (pid == 0) {
        ::close(fds[0]);
        if (handOver && !BecomeNobody(*handOver)) ::_exit(3);
        ::alarm(unsigned(timeout));
        const QByteArray out = body();
        for (qsizetype off = 0; off < out.size();) {
            const ssize_t n = ::write(fds[1], out.constData() + off, std::size_t(out.size() - off));
            if (n <= 0) ::_exit(4);
            off += n;
        }
        // No destructors, exit handlers or test-framework teardown in the copy.
        ::_exit(0);
    }
    ::close(fds[1]);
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
    result.Ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

} // namespace

TIdsOfNobody::TIdsOfNobody(const QStringList& handOver) {
    if (::geteuid() != 0) {
        FActive = true;
        return;
    }
    if (!HandOver(handOver)) return;
    std::vector<gid_t> groups(std::size_t(std::max(0, ::getgroups(0, nullptr))));
    if (::getgroups(int(groups.size()), groups.data()) < 0) return;
    FGroups.assign(groups.begin(), groups.end());
    FChanged = true;
    FActive = ::setgroups(0, nullptr) == 0 && ::setresgid(NobodyGid, NobodyGid, 0) == 0 &&
              ::setresuid(NobodyUid, NobodyUid, 0) == 0 && ::getuid() == NobodyUid;
}

TIdsOfNobody::~TIdsOfNobody() {
    if (!FChanged) return;
    ::setresuid(0, 0, 0);
    ::setresgid(0, 0, 0);
    const std::vector<gid_t> groups(FGroups.begin(), FGroups.end());
    ::setgroups(groups.size(), groups.data());
}

TChildResult RunAsNobody(const QStringList& handOver, const std::function<QByteArray()>& body) {
    return RunChild(&handOver, body, 60);
}

TChildResult RunInChild(const std::function<QByteArray()>& body, int timeoutSeconds) {
    return RunChild(nullptr, body, timeoutSeconds);
}

} // namespace lumi::tests
