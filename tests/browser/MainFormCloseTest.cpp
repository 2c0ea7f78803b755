// Closing the main window while its folder lies on a share that stopped
// answering: the real window runs in a process of its own over a held slow
// share, with the thumbnail worker stuck in a call to it; closing saves the
// settings and the process ends, though the share is still held.
#include "../controls/FakeMounts.h"
#include "MainFormFixture.h"
#include "SlowShareMount.h"
#include "TestSupport.h"

#include "browser/MainForm.h"
#include "browser/Options.h"
#include "controls/DJPEGThread.h"
#include "controls/FileListView.h"
#include "platform/Registry.h"
#include "platform/ui/Application.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lumi::browser;
using namespace lumi::tests;

namespace {

constexpr const char* FreshVariable = "LUMI_TEST_FRESH_PROCESS";
constexpr const char* FolderVariable = "LUMI_CLOSE_TEST_FOLDER";
constexpr const char* ShareVariable = "LUMI_CLOSE_TEST_SHARE";

bool Exists(const QString& path) {
    return QFile::exists(path);
}

} // namespace

// The child's side: the program's window over the share, then closed with a
// thumbnail worker stuck in the share, and the program's end as the
// program block runs it. Marker files in the test folder are the handshake.
TEST(MainFormClose, ChildClosesWithAStuckWorker) {
    if (!InFreshProcess() || qEnvironmentVariableIsEmpty(FolderVariable))
        GTEST_SKIP() << "the child of EndsWithAWorkerStuckInAStoppedShare";
    const QString folder = qEnvironmentVariable(FolderVariable);
    const QString share = qEnvironmentVariable(ShareVariable);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder + "/config"));
    QFile::remove(lumi::platform::RegistryFilePath());
    TFakeComputer fake(std::vector{Mount(share)});
    ResetSettings();
    Settings.ViewMode = vmList;
    Settings.ShowPreview = false;
    // Never freed when the process ends with the worker stuck, as in the program.
    auto* form = new TMainForm;
    form->SetParams({share});
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    WaitFolderShown(*form);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Ui().FileList->Count() == 3; }, 10000));
    ASSERT_TRUE(WriteFile(folder + "/listed", "1"));
    // The share stops answering; the thumbnails are asked for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Exists(folder + "/held"); }, 10000));
    form->SetViewMode(vmThumbnails);
    ASSERT_TRUE(WriteFile(folder + "/asked", "1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Exists(folder + "/stuck"); }, 10000));
    ASSERT_TRUE(lumi::controls::ThumbThreadRunning.load());
    QApplication::setQuitOnLastWindowClosed(true);
    QTimer::singleShot(0, form, [form] { form->close(); });
    const int code = lumi::platform::RunToEnd();
    // Reached only when every worker ended, which a held share prevents.
    std::printf("the event loop ended with %d and every worker with it\n", code);
    delete form;
}

TEST(MainFormClose, EndsWithAWorkerStuckInAStoppedShare) {
    if (InFreshProcess()) GTEST_SKIP() << "the parent's side";
    const QString source = FreshDir("close-share-source");
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        ASSERT_TRUE(WriteFile(source + "/" + name, QByteArray(4096, 'x')));
    TSlowShare share(source, "close-share");
    if (!share.Mounted()) GTEST_SKIP() << "FUSE not available: " << share.Error();
    const QString folder = FreshDir("close-share-child");

    qputenv(FreshVariable, "1");
    qputenv(FolderVariable, QFile::encodeName(folder));
    qputenv(ShareVariable, QFile::encodeName(share.Path()));
    // Spawned by hand rather than through RunTool: a thread stuck in a held
    // call to the share keeps even an ended process from being reaped (and
    // its output open), so its end is seen as its main thread gone.
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
    QByteArray filter = "--gtest_filter=MainFormClose.ChildClosesWithAStuckWorker";
    char* argv[] = {const_cast<char*>(program.constData()), filter.data(), nullptr};
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    qunsetenv(FreshVariable);
    qunsetenv(FolderVariable);
    qunsetenv(ShareVariable);
    ASSERT_EQ(spawned, 0);

    // The child's state letter ("pid (name) S ..."): Z once its main thread
    // has ended, though a thread stuck in the share keeps it from being reaped.
    const auto state = [pid] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        const QByteArray text = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
        const qsizetype paren = text.lastIndexOf(')');
        return paren >= 0 ? text.mid(paren + 2, 1) : QByteArray();
    };
    const auto waitFor = [&](const char* name) {
        return QTest::qWaitFor([&] { return Exists(folder + "/" + name); }, 20000);
    };
    bool stuck = false;
    if (waitFor("listed")) {
        share.Hold();
        WriteFile(folder + "/held", "1");
        if (waitFor("asked")) {
            stuck = share.WaitForHeld(1);
            WriteFile(folder + "/stuck", "1");
        }
    }
    // Generous for a loaded machine; a process that waits for the share
    // never ends while it is held.
    const bool ended = stuck && QTest::qWaitFor([&] { return state() == "Z"; }, 10000);
    // The share is still held: the process must be done with it all the
    // same (the share lets a call go when its caller is gone).
    int status = 0;
    const bool reaped =
        ended && QTest::qWaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10000);
    share.Release();
    if (!ended) ::kill(pid, SIGKILL);
    if (!reaped) ::waitpid(pid, &status, 0);
    QByteArray output;
    for (char buffer[4096];;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        output.append(buffer, n);
    }
    ::close(out[0]);

    const std::string said = output.toStdString();
    ASSERT_TRUE(stuck) << said;
    EXPECT_TRUE(ended) << said;
    EXPECT_TRUE(reaped) << "the process ended only once the share answered";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    EXPECT_FALSE(output.contains("FAILED")) << said;
    const QByteArray store = ReadFile(folder + "/config/Pixorama/registry.reg");
    EXPECT_TRUE(store.contains("\"ViewMode\"=dword:00000002")) << store.toStdString();
}
