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
#include "controls/FldLocEdit.h"
#include "platform/FileSystem.h"
#include "platform/NameCompare.h"
#include "platform/Thread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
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

QStringList Texts(const QTreeWidgetItem* node) {
    QStringList texts;
    for (int i = 0; node && i < node->childCount(); ++i)
        texts << node->child(i)->text(0);
    return texts;
}

bool IsPlaceholder(const QTreeWidgetItem* node) {
    return node && node->type() == TDirTreeNode::NodeType &&
           static_cast<const TDirTreeNode*>(node)->Kind() == nkPlaceholder;
}

// A local folder and a share, each holding folders of a few photos.
class HeldShareTest : public ::testing::Test {
protected:
    void SetUp() override {
        Local = FreshDir("held-local");
        const QString source = FreshDir("held-share-src");
        for (const QString& d : {Local + "/here", source + "/photos", source + "/more", source + "/deep/x/y",
                                 source + "/deep/x/z", source + "/many"})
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

TEST_F(HeldShareTest, ExpandingAHeldShareNodeOpensAtOnceAndFillsWhenTheShareAnswers) {
    if (!Share->Mounted()) GTEST_SKIP() << "FUSE not available: " << Share->Error();
    TFakeComputer fake({Mount(Local), Mount(Share->Path())});
    TPDirTree tree;
    tree.resize(300, 400);
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    TDirTreeNode* shareNode = tree.DriveNodeOf(Share->Path());
    ASSERT_TRUE(shareNode);
    ASSERT_FALSE(shareNode->Read);
    QCoreApplication::processEvents();

    StartTicking();
    tree.ResetStats();
    Share->Hold();
    // The branch opens at once on its placeholder; nothing is known yet.
    WhileHeld([&] {
        EXPECT_TRUE(shareNode->isExpanded());
        ASSERT_EQ(shareNode->childCount(), 1);
        EXPECT_TRUE(IsPlaceholder(shareNode->child(0)));
        EXPECT_FALSE(shareNode->Read);
        EXPECT_TRUE(tree.Reading());
    });
    QTimer::singleShot(0, &tree, [&] { shareNode->setExpanded(true); });
    platform::PumpUntil([&] { return Checked == 1 && !tree.Reading(); });
    // Filled once the share answered, expand buttons and all.
    EXPECT_TRUE(shareNode->Read);
    EXPECT_TRUE(shareNode->isExpanded());
    EXPECT_EQ(Texts(shareNode), (QStringList{"deep", "many", "more", "photos"}));
    EXPECT_EQ(Child(shareNode, "deep")->childCount(), 1);
    EXPECT_TRUE(IsPlaceholder(Child(Child(shareNode, "deep"), "")));
    EXPECT_EQ(Child(shareNode, "more")->childCount(), 0);
    EXPECT_EQ(tree.Stats().InterfaceDiskCalls, 0u);
}

// A path walked to a folder deep down a held share: the deepest node the
// tree has shows at once with "Reading directory...", the rest comes when
// the share answers, and the folder change follows once, for the folder.
TEST_F(HeldShareTest, ADeepShareFolderIsWalkedToWhileTheShareIsHeld) {
    if (!Share->Mounted()) GTEST_SKIP() << "FUSE not available: " << Share->Error();
    TFakeComputer fake({Mount(Local), Mount(Share->Path())});
    struct Case {
        const char* name;
        QString path;
        QString shown; // after the share answered
    };
    const Case cases[] = {
        {"a folder three levels down", Share->Path() + "/deep/x/y", Share->Path() + "/deep/x/y"},
        {"a part that is not there", Share->Path() + "/deep/none/y", Local + "/here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Checked = 0;
        TPDirTree tree;
        QStringList choosing, changes;
        tree.OnDirChoosing = [&](QObject*) { choosing << tree.GetDirectory(); };
        tree.OnDirChange = [&](QObject*) { changes << tree.GetDirectory(); };
        tree.resize(300, 400);
        tree.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
        tree.SetDirectory(Local + "/here");
        ASSERT_EQ(tree.GetDirectory(), Local + "/here");
        TDirTreeNode* shareNode = tree.DriveNodeOf(Share->Path());
        ASSERT_TRUE(shareNode && !shareNode->Read);
        choosing.clear();
        changes.clear();

        if (!Ticker.isActive()) StartTicking();
        tree.ResetStats();
        Share->Hold();
        bool returned = false;
        WhileHeld([&] {
            EXPECT_EQ(tree.currentItem(), shareNode);
            EXPECT_EQ(choosing, QStringList{Share->Path()});
            EXPECT_TRUE(changes.isEmpty());
            EXPECT_TRUE(tree.Reading());
            EXPECT_FALSE(returned);
        });
        QTimer::singleShot(0, &tree, [&] {
            tree.SetDirectory(c.path);
            returned = true;
        });
        platform::PumpUntil([&] { return Checked == 1 && returned; });
        EXPECT_FALSE(tree.Reading());
        EXPECT_EQ(tree.GetDirectory(), c.shown);
        EXPECT_EQ(changes, c.shown == c.path ? QStringList{c.path} : QStringList{});
        EXPECT_EQ(tree.Stats().InterfaceDiskCalls, 0u);
        if (c.shown == c.path) {
            QTreeWidgetItem* x = Child(Child(shareNode, "deep"), "x");
            ASSERT_TRUE(x);
            EXPECT_TRUE(x->isExpanded());
            EXPECT_EQ(Texts(x), (QStringList{"y", "z"}));
            EXPECT_EQ(tree.currentItem(), Child(x, "y"));
        }
    }
}

TEST_F(HeldShareTest, AFolderChosenWhileAShareWalkIsHeldWins) {
    if (!Share->Mounted()) GTEST_SKIP() << "FUSE not available: " << Share->Error();
    TFakeComputer fake({Mount(Local), Mount(Share->Path())});
    TPDirTree tree;
    QStringList changes;
    tree.OnDirChange = [&](QObject*) { changes << tree.GetDirectory(); };
    tree.resize(300, 400);
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    tree.SetDirectory(Local + "/here");
    changes.clear();
    const QString deep = Share->Path() + "/deep/x/z";

    StartTicking();
    Share->Hold();
    WhileHeld([&] {
        EXPECT_EQ(tree.currentItem(), tree.DriveNodeOf(Share->Path()));
        // Another folder, on the local disk: shown and reported at once.
        tree.SetDirectory(Local);
        EXPECT_EQ(tree.GetDirectory(), Local);
        EXPECT_EQ(changes, QStringList{Local});
    });
    QTimer::singleShot(0, &tree, [&] { tree.SetDirectory(deep); });
    platform::PumpUntil([&] { return Checked == 1 && !tree.Reading(); });
    platform::PumpUntil([&] { return Share->Counts()["waiting"] == 0; });
    QCoreApplication::processEvents();
    // The walk's late answer changes nothing.
    EXPECT_EQ(tree.GetDirectory(), Local);
    EXPECT_EQ(changes, QStringList{Local});

    // Walked again with the share answering: found and reported once.
    tree.SetDirectory(deep);
    EXPECT_EQ(tree.GetDirectory(), deep);
    EXPECT_EQ(changes, (QStringList{Local, deep}));
}

// A path typed into the location box is looked at on a worker: the window
// answers while the share holds the look, the folder is reported once the
// share answers, and a folder shown meanwhile (chosen in the tree) wins.
TEST_F(HeldShareTest, LocationBoxLooksAtATypedShareFolderWithoutWaiting) {
    if (!Share->Mounted()) GTEST_SKIP() << "FUSE not available: " << Share->Error();
    TFakeComputer fake({Mount(Local), Mount(Share->Path())});
    struct Case {
        const char* name;
        bool showMeanwhile;
    };
    const Case cases[] = {{"reported when the share answers", false},
                          {"a folder shown meanwhile wins", true}};
    StartTicking();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Checked = 0;
        TFldLocEdit box;
        box.show();
        box.ShowDirectory(Local + "/here");
        QStringList reported;
        box.OnDirChange = [&](QObject*) { reported << box.Directory(); };
        Share->Hold();
        bool returned = false;
        WhileHeld([&] {
            EXPECT_FALSE(returned);
            EXPECT_TRUE(reported.isEmpty());
            if (c.showMeanwhile) box.ShowDirectory(Local);
        });
        QTimer::singleShot(0, &box, [&] {
            box.EnterPath(Share->Path() + "/deep/x/../x/y");
            returned = true;
        });
        platform::PumpUntil([&] { return Checked == 1 && returned; });
        if (c.showMeanwhile) {
            EXPECT_TRUE(reported.isEmpty());
            EXPECT_EQ(box.Directory(), Local);
        } else {
            EXPECT_EQ(reported, QStringList{Share->Path() + "/deep/x/y"});
            EXPECT_EQ(box.Directory(), Share->Path() + "/deep/x/y");
        }
    }
}

// A new folder on a held share is named and made on a worker; the node
// comes, ready for its name, once the share answers.
TEST_F(HeldShareTest, NewFolderOnAHeldShareIsMadeWithoutWaiting) {
    if (!Share->Mounted()) GTEST_SKIP() << "FUSE not available: " << Share->Error();
    TFakeComputer fake({Mount(Local), Mount(Share->Path())});
    TPDirTree tree;
    tree.resize(300, 400);
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    tree.SetDirectory(Share->Path());
    TDirTreeNode* shareNode = tree.DriveNodeOf(Share->Path());
    ASSERT_TRUE(shareNode && shareNode->Read);

    StartTicking();
    tree.ResetStats();
    Share->Hold();
    bool returned = false;
    WhileHeld([&] {
        EXPECT_FALSE(returned);
        EXPECT_FALSE(Child(shareNode, "Neuer Ordner"));
    });
    QTimer::singleShot(0, &tree, [&] {
        tree.NewFolder(shareNode);
        returned = true;
    });
    platform::PumpUntil([&] { return Checked == 1 && returned; });
    EXPECT_TRUE(QFileInfo(Share->Path() + "/Neuer Ordner").isDir());
    QTreeWidgetItem* made = Child(shareNode, "Neuer Ordner");
    ASSERT_TRUE(made);
    // The user names it at once.
    EXPECT_TRUE(tree.findChild<QLineEdit*>());
    EXPECT_EQ(tree.Stats().InterfaceDiskCalls, 0u);
}

// The folder's node is known from before but its branch is collapsed: the
// node itself shows at once while the levels on the way are read again.
TEST_F(HeldShareTest, AKnownShareFolderShowsAtOnceWhileItsBranchIsReadAgain) {
    if (!Share->Mounted()) GTEST_SKIP() << "FUSE not available: " << Share->Error();
    TFakeComputer fake({Mount(Local), Mount(Share->Path())});
    TPDirTree tree;
    QStringList choosing, changes;
    tree.OnDirChoosing = [&](QObject*) { choosing << tree.GetDirectory(); };
    tree.OnDirChange = [&](QObject*) { changes << tree.GetDirectory(); };
    tree.resize(300, 400);
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    const QString deep = Share->Path() + "/deep/x/y";
    tree.SetDirectory(deep);
    QTreeWidgetItem* node = tree.currentItem();
    ASSERT_EQ(tree.GetDirectory(), deep);
    tree.SetDirectory(Local + "/here");
    tree.DriveNodeOf(Share->Path())->setExpanded(false);
    QCoreApplication::processEvents();
    choosing.clear();
    changes.clear();

    StartTicking();
    Share->Hold();
    bool returned = false;
    WhileHeld([&] {
        EXPECT_FALSE(returned);
        EXPECT_EQ(tree.currentItem(), node);
        EXPECT_EQ(choosing, QStringList{deep});
        EXPECT_TRUE(changes.isEmpty());
    });
    QTimer::singleShot(0, &tree, [&] {
        tree.SetDirectory(deep);
        returned = true;
    });
    platform::PumpUntil([&] { return Checked == 1 && returned; });
    EXPECT_EQ(tree.currentItem(), node);
    EXPECT_EQ(changes, QStringList{deep});
    EXPECT_TRUE(tree.DriveNodeOf(Share->Path())->isExpanded());
}

// An expansion that the share does not answer leaves the user free: a
// local folder chosen meanwhile is read and reported while the share
// still holds the expansion, which fills in once the share answers.
TEST_F(HeldShareTest, AHeldExpansionLeavesTheUserFreeToGoElsewhere) {
    if (!Share->Mounted()) GTEST_SKIP() << "FUSE not available: " << Share->Error();
    TFakeComputer fake({Mount(Local), Mount(Share->Path())});
    TPDirTree tree;
    QStringList changes;
    tree.OnDirChange = [&](QObject*) { changes << tree.GetDirectory(); };
    tree.resize(300, 400);
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    TDirTreeNode* shareNode = tree.DriveNodeOf(Share->Path());
    ASSERT_TRUE(shareNode && !shareNode->Read);

    StartTicking();
    Share->Hold();
    WhileHeld([&] {
        tree.SetDirectory(Local + "/here");
        ASSERT_FALSE(changes.isEmpty());
        EXPECT_EQ(changes.last(), Local + "/here");
        EXPECT_GE(Share->Counts()["waiting"], 1);
        EXPECT_FALSE(shareNode->Read);
    });
    QTimer::singleShot(0, &tree, [&] { shareNode->setExpanded(true); });
    platform::PumpUntil([&] { return Checked == 1 && !tree.Reading(); });
    EXPECT_EQ(tree.GetDirectory(), Local + "/here");
    EXPECT_TRUE(shareNode->Read);
    EXPECT_EQ(Texts(shareNode), (QStringList{"deep", "many", "more", "photos"}));
}

TEST_F(HeldShareTest, ListFillsAsNamesArriveAndTakesItsOrderAtTheEnd) {
    if (!Share->Mounted()) GTEST_SKIP() << "FUSE not available: " << Share->Error();
    // A page of four names a call, each call a while: the listing comes in
    // several batches.
    Share->SetListingPage(4);
    Share->SetDelay(3000);
    struct Case {
        const char* name;
        bool sortWhileReading; // a sort by size chosen while the names come
    };
    const Case cases[] = {{"by name", false}, {"size chosen meanwhile", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TJPEGFileListView list;
        list.show();
        std::vector<int> batches;
        int sortChanges = 0;
        list.OnReadBatch = [&](TJPEGFileListView*, int count) { batches.push_back(count); };
        list.OnSortChange = [&](TJPEGFileListView*) { ++sortChanges; };
        int done = 0;
        list.ReadDirectory(Share->Path() + "/photos", [&] { ++done; });
        platform::PumpUntil([&] { return batches.size() >= 2 || done > 0; });
        Share->Hold();
        ASSERT_TRUE(Share->WaitForHeld(1));
        ASSERT_EQ(done, 0);
        ASSERT_TRUE(list.Reading());
        // Each batch came at the end of the rows shown so far.
        ASSERT_GE(batches.size(), 2u);
        EXPECT_LT(batches[0], batches[1]);
        EXPECT_EQ(list.Count(), batches.back());
        EXPECT_LT(list.Count(), 30);
        // The user picks a row and moves the focus to another while the
        // rest is still to come (a focused row that is selected too has
        // its status read, which the held share would not answer).
        TFileListItem* picked = list.Item(0);
        TFileListItem* focused = list.Item(1);
        const QString pickedName = picked->Caption();
        list.SetSelected(0, true);
        list.SetFocusedIndex(1);
        if (c.sortWhileReading) list.SetSortType(stSize);
        Share->Release();
        platform::PumpUntil([&] { return done == 1; });
        ASSERT_EQ(list.Count(), 30);
        // The rows took the order in one step; the pick stayed with its item.
        const int row = list.IndexOf(picked);
        ASSERT_GE(row, 0);
        EXPECT_EQ(list.Item(row)->Caption(), pickedName);
        EXPECT_TRUE(list.IsSelected(row));
        EXPECT_EQ(list.Item(list.FocusedIndex()), focused);
        EXPECT_FALSE(list.IsSelected(list.FocusedIndex()));
        EXPECT_EQ(sortChanges, c.sortWhileReading ? 1 : 0);
        for (int i = 1; i < list.Count(); ++i) {
            const TFileListItem* a = list.Item(i - 1);
            const TFileListItem* b = list.Item(i);
            if (c.sortWhileReading)
                ASSERT_LE(a->Size, b->Size) << i;
            else
                ASSERT_LT(platform::CompareDisplayNames(a->Caption(), b->Caption()), 0) << i;
        }
    }
}

TEST_F(HeldShareTest, AFolderChosenWhileALateSortRunsIsTheOneThatEnds) {
    if (!Share->Mounted()) GTEST_SKIP() << "FUSE not available: " << Share->Error();
    Share->SetListingPage(4);
    Share->SetDelay(3000);
    TJPEGFileListView list;
    list.show();
    int photosDone = 0, moreDone = 0, moreCount = -1;
    bool chosen = false;
    list.ReadDirectory(Share->Path() + "/photos", [&] { ++photosDone; });
    // Taken when the names are in: a sort that reads the share's statuses.
    list.SetSortType(stSize);
    // While that sort waits for the share, another folder is chosen.
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (chosen || list.Reading() || photosDone > 0) return;
        chosen = true;
        list.ReadDirectory(Share->Path() + "/more", [&] {
            ++moreDone;
            moreCount = list.Count();
        });
    });
    poll.start();
    platform::PumpUntil([&] { return list.Count() >= 12 || photosDone > 0; });
    // Slow from here on: the rest of the listing and the sort's statuses.
    Share->SetDelay(200000);
    platform::PumpUntil([&] { return moreDone > 0 || photosDone > 0; });
    poll.stop();
    EXPECT_TRUE(chosen);
    EXPECT_EQ(photosDone, 0);
    ASSERT_EQ(moreDone, 1);
    // Told once the folder chosen last is read, not by the one it superseded.
    EXPECT_EQ(moreCount, 1);
    platform::PumpUntil([&] { return !list.Reading(); });
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Item(0)->Caption(), "m.jpg");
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
