// The slow share that the folder-reading tests stand on: it mirrors its
// folder, counts the calls it answers, and a held share keeps a call waiting
// until it is released.
#include "SlowShareMount.h"
#include "TestSupport.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <QFile>
#include <atomic>
#include <sys/stat.h>
#include <thread>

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
