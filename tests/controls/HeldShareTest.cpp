// The tree and the file list over a share that stops answering: the
// interface thread goes on (a timer keeps ticking and checks run while the
// share is held), the chosen node is shown at once, a folder chosen
// meanwhile wins and the late result is dropped, the detail view's cells and
// the focused item's report wait for their statuses, a sort reads them on a
// worker, and everything is right once the share answers again.
#include "FakeMounts.h"
#include "SlowShareMount.h"
#include "TestSupport.h"
#include "controls/DirTree.h"
#include "controls/FileListView.h"
#include "platform/FileSystem.h"
#include "platform/Thread.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace lumi;
using namespace lumi::controls;
using namespace lumi::tests;

namespace {

QTreeWidgetItem* Child(QTreeWidgetItem* node, const QString& text) {
    for (int i = 0; node && i < node->childCount(); ++i)
        if (node->child(i)->text(0) == text) return node->child(i);
    return nullptr;
}

// A local folder and a share, each holding folders of a few photos.
class HeldShareTest : public ::testing::Test {
protected:
    void SetUp() override {
        Local = FreshDir("held-local");
        const QString source = FreshDir("held-share-src");
        for (const QString& d : {Local + "/here", source + "/photos", source + "/more", source + "/many"})
            QDir().mkpath(d);
        for (int i = 0; i < 30; ++i)
            WriteFile(source + QStringLiteral("/photos/p%1.jpg").arg(i), QByteArray(i, 'x'));
        // Sizes that differ from the name order: file k holds (k * 7) % 50 bytes.
        for (int i = 0; i < ManyFiles; ++i)
            WriteFile(source + QStringLiteral("/many/m%1.jpg").arg(i, 3, 10, QLatin1Char('0')),
                      QByteArray((i * 7) % 50, 'x'));
        WriteFile(source + "/more/m.jpg", "m");
        WriteFile(Local + "/here/h1.jpg", "h");
        WriteFile(Local + "/here/h2.jpg", "hh");
        Share = std::make_unique<TSlowShare>(source, QStringLiteral("held-share"), 100);
    }
    void TearDown() override {
        if (Share) Share->Release();
        Ticker.stop();
    }
    void StartTicking() {
        Ticker.setInterval(5);
        QObject::connect(&Ticker, &QTimer::timeout, [this] { ++Ticks; });
        Ticker.start();
    }
    // Runs check on the interface thread once the share holds a call and
    // the timer has ticked a few times since, then releases the share.
    void WhileHeld(std::function<void()> check) {
        auto* poll = new QTimer(&Ticker);
        poll->setInterval(5);
        const int from = Ticks;
        QObject::connect(poll, &QTimer::timeout, [this, poll, from, check] {
            if (Share->Counts()["waiting"] < 1 || Ticks < from + 5) return;
            poll->stop();
            check();
            ++Checked;
            Share->Release();
        });
        poll->start();
    }

    static constexpr int ManyFiles = 300;
    static qint64 SizeOf(const TFileListItem* item) { return (item->Caption().mid(1, 3).toInt() * 7) % 50; }
    static QString Cell(const TJPEGFileListView& list, int row, int column) {
        return list.Model()->data(list.Model()->index(row, column), Qt::DisplayRole).toString();
    }

    QString Local;
    std::unique_ptr<TSlowShare> Share;
    QTimer Ticker;
    int Ticks = 0;
    int Checked = 0;
};

} // namespace

TEST_F(HeldShareTest, TreeShowsTheChosenNodeAtOnceAndAFolderChosenMeanwhileWins) {
    if (!Share->Mounted()) GTEST_SKIP() << "FUSE not available: " << Share->Error();
    TFakeComputer fake({Mount(Local), Mount(Share->Path())});
    TPDirTree tree;
    QStringList choosing, changes;
    tree.OnDirChoosing = [&](QObject*) { choosing << tree.GetDirectory(); };
    tree.OnDirChange = [&](QObject*) { changes << tree.GetDirectory(); };
    tree.resize(300, 400);
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    tree.SetDirectory(Share->Path());
    tree.SetDirectory(Local);
    TDirTreeNode* shareNode = tree.DriveNodeOf(Share->Path());
    TDirTreeNode* localNode = tree.DriveNodeOf(Local);
    ASSERT_TRUE(shareNode && localNode);
    ASSERT_TRUE(shareNode->Read);
    QTreeWidgetItem* photos = Child(shareNode, "photos");
    QTreeWidgetItem* here = Child(localNode, "here");
    ASSERT_TRUE(photos && here);
    // Shown as the user would click them: their branches are open.
    shareNode->setExpanded(true);
    localNode->setExpanded(true);
    QCoreApplication::processEvents();
    choosing.clear();
    changes.clear();

    StartTicking();
    Share->Hold();
    int ticksWhileHeld = 0;
    // Chosen while the share is held: the choice is shown and the window
    // goes on; then a local folder is chosen, which wins.
    WhileHeld([&] {
        EXPECT_EQ(tree.currentItem(), photos);
        EXPECT_EQ(choosing, QStringList{Share->Path() + "/photos"});
        EXPECT_TRUE(changes.isEmpty());
        ticksWhileHeld = Ticks;
        tree.setCurrentItem(here);
        EXPECT_EQ(tree.GetDirectory(), Local + "/here");
    });
    QTimer::singleShot(0, &tree, [&] { tree.setCurrentItem(photos); });
    platform::PumpUntil([&] { return Checked == 1 && changes.size() >= 1; });
    EXPECT_GT(ticksWhileHeld, 0);
    // Once the share answered, the late listing of photos changes nothing.
    platform::PumpUntil([&] { return Share->Counts()["waiting"] == 0; });
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, QStringList{Local + "/here"});
    EXPECT_EQ(tree.GetDirectory(), Local + "/here");

    // Chosen again with the share answering: read and reported.
    tree.setCurrentItem(photos);
    EXPECT_EQ(changes.last(), Share->Path() + "/photos");
    EXPECT_TRUE(static_cast<TDirTreeNode*>(photos)->Read);
}

TEST_F(HeldShareTest, ListReadsWithoutWaitingAndTheNewestFolderWins) {
    if (!Share->Mounted()) GTEST_SKIP() << "FUSE not available: " << Share->Error();
    TJPEGFileListView list;
    list.show();
    list.ReadDirectory(Local + "/here", [] {});
    platform::PumpUntil([&] { return !list.Reading(); });
    ASSERT_EQ(list.Count(), 2);

    StartTicking();
    Share->Hold();
    int photosDone = 0, moreDone = 0;
    // Returns at once: the share holds the listing, the interface thread
    // does not wait for it.
    list.ReadDirectory(Share->Path() + "/photos", [&] { ++photosDone; });
    EXPECT_TRUE(list.Reading());
    EXPECT_EQ(list.Count(), 0);
    const int ticks = Ticks;
    platform::PumpUntil([&] { return Share->Counts()["waiting"] >= 1 && Ticks >= ticks + 5; });
    EXPECT_TRUE(list.Reading());
    EXPECT_EQ(photosDone, 0);
    // Another folder chosen meanwhile wins; the held listing is dropped.
    list.ReadDirectory(Share->Path() + "/more", [&] { ++moreDone; });
    Share->Release();
    platform::PumpUntil([&] { return moreDone == 1 && !list.Reading() && Share->Counts()["waiting"] == 0; });
    QCoreApplication::processEvents();
    EXPECT_EQ(photosDone, 0);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Item(0)->Caption(), "m.jpg");

    // Read again with the share answering: complete and right.
    list.ReadDirectory(Share->Path() + "/photos", [&] { ++photosDone; });
    platform::PumpUntil([&] { return photosDone == 1; });
    ASSERT_EQ(list.Count(), 30);
    // A share's statuses are read where they are needed.
    for (int i = 0; i < list.Count(); ++i) {
        EXPECT_FALSE(list.Item(i)->StatusRead);
        list.EnsureStatus(*list.Item(i));
        EXPECT_EQ(list.Item(i)->Size, list.Item(i)->Caption().mid(1).chopped(4).toInt());
    }
}

TEST_F(HeldShareTest, DetailViewAndFocusDoNotWaitForTheShareAndFillOnceItAnswers) {
    if (!Share->Mounted()) GTEST_SKIP() << "FUSE not available: " << Share->Error();
    TJPEGFileListView list;
    list.resize(600, 400);
    std::vector<TFileListItem*> reported;
    list.OnFocusedItemChange = [&](TJPEGFileListView*, TFileListItem* item) { reported.push_back(item); };
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    Share->ResetCounts();
    bool read = false;
    list.ReadDirectory(Share->Path() + "/many", [&] { read = true; });
    platform::PumpUntil([&] { return read; });
    ASSERT_EQ(list.Count(), ManyFiles);

    StartTicking();
    Share->Hold();
    const std::uint64_t here = platform::StatusCallCountHere();
    // Both return while the share holds every call.
    list.SetViewStyle(vsReport);
    QCoreApplication::processEvents();
    list.DetailWidget()->viewport()->repaint();
    QTest::keyClick(list.DetailWidget(), Qt::Key_Down);
    const int focused = list.FocusedIndex();
    ASSERT_GE(focused, 0);
    const int ticks = Ticks;
    platform::PumpUntil([&] { return Share->Counts()["waiting"] >= 1 && Ticks >= ticks + 5; });
    EXPECT_EQ(platform::StatusCallCountHere(), here) << "no status read on the interface thread";
    // The shown rows wait for their statuses, and so does the focus report.
    const int shown =
        list.DetailWidget()->indexAt(QPoint(0, list.DetailWidget()->viewport()->height() - 1)).row();
    ASSERT_GT(shown, 5);
    for (int row = 0; row <= shown; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(Cell(list, row, 0), list.Item(row)->Caption());
        EXPECT_EQ(Cell(list, row, 3), QString());
        EXPECT_EQ(Cell(list, row, 4), QString());
    }
    EXPECT_TRUE(reported.empty());

    Share->Release();
    // The cells fill without being asked again.
    const auto filled = [&] {
        for (int row = 0; row <= shown; ++row)
            if (!list.Item(row)->StatusRead) return false;
        return true;
    };
    platform::PumpUntil(filled);
    auto counts = Share->Counts();
    for (int row = 0; row <= shown; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(Cell(list, row, 3), QString::number(SizeOf(list.Item(row))));
        EXPECT_FALSE(Cell(list, row, 4).isEmpty());
    }
    platform::PumpUntil([&] { return !reported.empty(); });
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], list.Item(focused));
    EXPECT_EQ(reported[0]->Size, SizeOf(reported[0]));
    EXPECT_EQ(platform::StatusCallCountHere(), here);
    const long shareCalls = counts["getattr"] + counts["access"] + counts["readlink"];
    EXPECT_LE(double(shareCalls) / ManyFiles, 1.5) << shareCalls << " status calls at the share";
    // Rows further down are read when they are shown.
    EXPECT_FALSE(list.Item(ManyFiles - 1)->StatusRead);
}

TEST_F(HeldShareTest, FirstSortBySizeOrTimeReadsStatusesOnAWorker) {
    if (!Share->Mounted()) GTEST_SKIP() << "FUSE not available: " << Share->Error();
    struct Case {
        const char* name;
        TFileSortType type;
    };
    for (const Case& c : {Case{"by size", stSize}, Case{"by time", stTime}}) {
        SCOPED_TRACE(c.name);
        TJPEGFileListView list;
        list.show();
        bool read = false;
        list.ReadDirectory(Share->Path() + "/many", [&] { read = true; });
        platform::PumpUntil([&] { return read; });
        ASSERT_EQ(list.Count(), ManyFiles);
        ASSERT_FALSE(list.Item(0)->StatusRead);

        StartTicking();
        Share->Hold();
        Checked = 0;
        int ticksWhileHeld = -1;
        WhileHeld([&] { ticksWhileHeld = Ticks; });
        std::uint64_t here = 0;
        bool sorted = false;
        QTimer::singleShot(0, &list, [&] {
            const std::uint64_t before = platform::StatusCallCountHere();
            list.SetSortType(c.type);
            here = platform::StatusCallCountHere() - before;
            sorted = true;
        });
        platform::PumpUntil([&] { return sorted; });
        EXPECT_EQ(Checked, 1) << "the sort waited for the share, the window did not";
        EXPECT_GT(ticksWhileHeld, 0);
        EXPECT_EQ(here, 0u) << "statuses read on the interface thread";
        for (int i = 0; i < list.Count(); ++i)
            ASSERT_TRUE(list.Item(i)->StatusRead) << i;
        if (c.type == stSize)
            for (int i = 1; i < list.Count(); ++i) {
                const TFileListItem* a = list.Item(i - 1);
                const TFileListItem* b = list.Item(i);
                ASSERT_TRUE(a->Size < b->Size || (a->Size == b->Size && a->Caption() < b->Caption())) << i;
                ASSERT_EQ(b->Size, SizeOf(b));
            }
        Ticker.stop();
    }
}
