// Entry point of the real-screen tests: starts a virtual X server of its own
// (Xvfb on a free display it picks itself) with a window manager, then runs
// the cases on it with the xcb platform, so what they grab is what a user
// would see. Without Xvfb the whole executable skips with one line.
// With --screenshot-viewer <gif> <out.png> it takes that screenshot instead
// of running the tests.
#include "ScreenSupport.h"
#include "TestSupport.h"

#include "controls/ImageFilePlayers.h"
#include "platform/ui/Application.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int SkipCode = 77;

pid_t Spawn(const std::vector<std::string>& args, int keepFd = -1) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Quiet children: the server's and the manager's chatter is no test output.
    if (FILE* null = std::fopen("/dev/null", "w")) {
        dup2(fileno(null), STDOUT_FILENO);
        dup2(fileno(null), STDERR_FILENO);
    }
    for (int fd = 3; fd < 256; ++fd)
        if (fd != keepFd) close(fd);
    execvp(argv[0], argv.data());
    _exit(127);
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The display number Xvfb writes on the pipe once it accepts clients.
int ReadDisplay(int fd, int timeoutMs) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[32];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, std::size_t(n));
        if (text.find('\n') != std::string::npos) return std::atoi(text.c_str());
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        std::puts("Xvfb not found: the real-screen tests are skipped");
        return SkipCode;
    }
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/lumi-xtest-home-XXXXXX"));
    if (!home.isValid()) return 2;

    int pipeFds[2];
    if (pipe(pipeFds) != 0) return 2;
    const std::string size =
        std::to_string(lumi::tests::ScreenWidth) + "x" + std::to_string(lumi::tests::ScreenHeight) + "x24";
    const pid_t server = Spawn({xvfb.toStdString(), "-displayfd", std::to_string(pipeFds[1]), "-screen", "0",
                                size, "-nolisten", "tcp", "-noreset"},
                               pipeFds[1]);
    close(pipeFds[1]);
    const int display = ReadDisplay(pipeFds[0], 20000);
    close(pipeFds[0]);
    if (display < 0) {
        Stop(server);
        std::puts("Xvfb did not start");
        return 1;
    }
    qputenv("DISPLAY", QByteArray(":") + QByteArray::number(display));

    // The window manager tells it is ready by running its start command.
    const QString ready = home.path() + QStringLiteral("/wm-ready");
    pid_t manager = -1;
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (!openbox.isEmpty()) {
        manager = Spawn(
            {openbox.toStdString(), "--sm-disable", "--startup", "touch '" + ready.toStdString() + "'"});
        for (int i = 0; i < 500 && !QFile::exists(ready); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("LC_ALL", "C.UTF-8");
    qputenv("LANG", "C.UTF-8");
    std::setlocale(LC_ALL, "C.UTF-8");
    const QString h = home.path();
    lumi::tests::UseTestHome(h);

    int rc = 1;
    {
        lumi::platform::TApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Lumiscope"));
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        lumi::tests::SetWindowManager(manager > 0 && QFile::exists(ready));
        lumi::controls::InstallImageFilePlayers();
        if (argc == 4 && std::string(argv[1]) == "--screenshot-viewer") {
            rc = lumi::tests::ScreenshotViewer(QString::fromLocal8Bit(argv[2]),
                                               QString::fromLocal8Bit(argv[3]));
        } else {
            ::testing::InitGoogleTest(&argc, argv);
            rc = RUN_ALL_TESTS();
        }
    }
    Stop(manager);
    Stop(server);
    return rc;
}
