// The slow share that the folder-reading tests stand on: it mirrors its
// folder, counts the calls it answers, and a held share keeps a call waiting
// until it is released.
#include "SlowShareMount.h"
#include "TestSupport.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <QFile>
#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace lumi;
using lumi::tests::TSlowShare;

TEST(SlowShare, MirrorsCountsAndHolds) {
    const QString source = tests::FreshDir(QStringLiteral("share-source"));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(tests::WriteFile(source + QStringLiteral("/p%1.jpg").arg(i), QByteArray(100 + i, 'x')));
    TSlowShare share(source, QStringLiteral("share"), 1000);
    if (!share.Mounted()) GTEST_SKIP() << "FUSE not available: " << share.Error();

    std::vector<QString> names;
    for (const auto& e : platform::ListFolder(share.Path()))
        names.push_back(e.Name);
    EXPECT_EQ(names.size(), 5u);

    share.ResetCounts();
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(share.Path() + QStringLiteral("/p3.jpg")).constData(), &st), 0);
    EXPECT_EQ(st.st_size, 103);
    auto counts = share.Counts();
    EXPECT_GE(counts["getattr"], 1);

    // A stopped share: the call waits, and answers once released.
    share.Hold();
    std::atomic<bool> done{false};
    std::thread caller([&] {
        struct stat s2;
        ::stat(QFile::encodeName(share.Path() + QStringLiteral("/p1.jpg")).constData(), &s2);
        done = true;
    });
    EXPECT_TRUE(share.WaitForHeld(1));
    EXPECT_FALSE(done.load());
    share.Release();
    caller.join();
    EXPECT_TRUE(done.load());
}

// A process killed while its call is held ends at once: a test that times
// out over a stopped share must not leave a process nobody can end.
TEST(SlowShare, AKilledCallerOfAHeldShareEnds) {
    const QString source = tests::FreshDir(QStringLiteral("share-kill-source"));
    ASSERT_TRUE(tests::WriteFile(source + QStringLiteral("/p.jpg"), QByteArray(10, 'x')));
    TSlowShare share(source, QStringLiteral("share-kill"));
    if (!share.Mounted()) GTEST_SKIP() << "FUSE not available: " << share.Error();
    const QByteArray path = QFile::encodeName(share.Path() + QStringLiteral("/p.jpg"));
    share.Hold();
    const pid_t child = ::fork();
    if (child == 0) {
        struct stat st;
        ::stat(path.constData(), &st);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ASSERT_TRUE(share.WaitForHeld(1));
    ::kill(child, SIGKILL);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 1000 && done == 0; ++i) {
        done = ::waitpid(child, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(done, child) << "the killed caller is still stuck in the held share";
    if (done != child) {
        share.Release();
        ::waitpid(child, &status, 0);
    }
    EXPECT_TRUE(WIFSIGNALED(status));
}
