// The main window over a slow share: a folder chosen while the share is
// stopped leaves the window answering (a timer ticks, the checks run while
// the share holds its calls), the tree shows the choice and the status bar
// "Reading directory...", a folder chosen meanwhile wins, and the list is
// complete and right once the share answers, at no more than one and a
// half status calls per file; the detail view and a move of its focus do not
// wait for a stopped share, and its cells fill once the share answers.
#include "../controls/FakeMounts.h"
#include "SlowShareMount.h"
#include "TestSupport.h"

#include "browser/FolderPane.h"
#include "browser/MainForm.h"
#include "browser/Options.h"
#include "browser/StatusBar.h"
#include "controls/DJPEGThread.h"
#include "controls/DirTree.h"
#include "controls/FileListView.h"
#include "controls/FldLocEdit.h"
#include "controls/ImgGrid.h"
#include "controls/ThumbCtrl.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "platform/Thread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace lumi;
using namespace lumi::browser;
using namespace lumi::tests;

namespace {

constexpr int PhotoCount = 2000;

QTreeWidgetItem* Child(QTreeWidgetItem* node, const QString& text) {
    for (int i = 0; node && i < node->childCount(); ++i)
        if (node->child(i)->text(0) == text) return node->child(i);
    return nullptr;
}

// Lets a held share go after a long while if the window waits for it, so
// that such a fault fails the test instead of hanging it.
class TBackstop {
public:
    explicit TBackstop(TSlowShare& share)
        : FThread([this, &share] {
              std::unique_lock lock(FLock);
              if (!FChanged.wait_for(lock, std::chrono::seconds(30), [this] { return FOver; })) {
                  FLetGo = true;
                  share.Release();
              }
          }) {}
    ~TBackstop() { Over(); }
    TBackstop(const TBackstop&) = delete;
    TBackstop& operator=(const TBackstop&) = delete;
    // The test's waits are over; true when the share had to be let go.
    bool Over() {
        {
            std::lock_guard lock(FLock);
            FOver = true;
        }
        FChanged.notify_all();
        if (FThread.joinable()) FThread.join();
        return FLetGo;
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FOver = false;
    bool FLetGo = false;
    std::thread FThread;
};

class MainFormShareTest : public ::testing::Test {
protected:
    void SetUp() override {
        Local = FreshDir("share-form-local");
        Source = FreshDir("share-form-src");
        const QString& source = Source;
        for (const QString& d : {Local + "/here", source + "/photos", source + "/few"})
            QDir().mkpath(d);
        for (int i = 0; i < PhotoCount; ++i)
            WriteFile(source + QStringLiteral("/photos/p%1.jpg").arg(i, 4, 10, QLatin1Char('0')),
                      QByteArray(i % 11, 'x'));
        WriteFile(source + "/few/f.jpg", "f");
        WriteFile(Local + "/here/h.jpg", "h");
        Share = std::make_unique<TSlowShare>(source, QStringLiteral("share-form"), 100);
        if (!Share->Mounted()) return;
        Fake = std::make_unique<TFakeComputer>(std::vector{Mount(Local), Mount(Share->Path())});
        QFile::remove(platform::RegistryFilePath());
        ResetSettings();
        Settings.ShowPreview = false;
        Settings.ViewMode = vmList;
    }
    void TearDown() override {
        if (Share) Share->Release();
        Form.reset();
        Fake.reset();
        ResetSettings();
    }
    TMainForm& Open() {
        Form = std::make_unique<TMainForm>();
        Form->SetParams({Local + "/here"});
        Form->resize(1000, 700);
        Form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        WaitShown();
        return *Form;
    }
    void WaitShown() {
        platform::PumpUntil([this] { return !Form->Folders().Busy && !Form->Ui().FileList->Reading(); });
    }
    QString Status() const { return Form->Ui().StatusBar->PanelText(0); }

    QString Local;
    QString Source; // what the share mirrors
    std::unique_ptr<TSlowShare> Share;
    std::unique_ptr<TFakeComputer> Fake;
    std::unique_ptr<TMainForm> Form;
};

} // namespace

TEST_F(MainFormShareTest, HeldShareLeavesTheWindowAnsweringAndTheLaterChoiceWins) {
    if (!Share->Mounted()) GTEST_SKIP() << "FUSE not available: " << Share->Error();
    TMainForm& form = Open();
    ASSERT_EQ(form.CurDir, Local + "/here");
    form.Ui().DirTree->SetDirectory(Share->Path());
    WaitShown();
    form.Ui().DirTree->SetDirectory(Local + "/here");
    WaitShown();
    controls::TDirTreeNode* shareNode = form.Ui().DirTree->DriveNodeOf(Share->Path());
    ASSERT_TRUE(shareNode);
    QTreeWidgetItem* photos = Child(shareNode, "photos");
    QTreeWidgetItem* few = Child(shareNode, "few");
    ASSERT_TRUE(photos && few);
    // Shown as the user would click them: the share's branch is open.
    shareNode->setExpanded(true);
    QCoreApplication::processEvents();

    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start();

    // The share stops; photos is chosen, then few while photos waits.
    Share->Hold();
    int checked = 0;
    QTimer poll;
    poll.setInterval(5);
    int from = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (Share->Counts()["waiting"] < 1 || ticks < from + 5) return;
        poll.stop();
        EXPECT_EQ(form.Ui().DirTree->currentItem(), photos);
        EXPECT_EQ(Status(), "Reading directory...");
        ++checked;
        // Another folder of the stopped share: it waits too (the share
        // answers again meanwhile), and wins.
        QTimer::singleShot(20, &form, [&] { Share->Release(); });
        form.Ui().DirTree->setCurrentItem(few);
        EXPECT_EQ(form.Ui().DirTree->currentItem(), few);
    });
    from = ticks;
    poll.start();
    QTimer::singleShot(0, &form, [&] { form.Ui().DirTree->setCurrentItem(photos); });
    platform::PumpUntil([&] { return checked == 1 && form.CurDir == Share->Path() + "/few"; });
    WaitShown();
    platform::PumpUntil([&] { return Share->Counts()["waiting"] == 0; });
    QCoreApplication::processEvents();
    EXPECT_EQ(form.CurDir, Share->Path() + "/few");
    ASSERT_EQ(form.Ui().FileList->Count(), 1);
    EXPECT_EQ(form.Ui().FileList->Item(0)->Caption(), "f.jpg");
    EXPECT_EQ(Status(), "1 file(s)");
}

TEST_F(MainFormShareTest, ShareFolderListedCompleteAtFewStatusCallsPerFile) {
    if (!Share->Mounted()) GTEST_SKIP() << "FUSE not available: " << Share->Error();
    TMainForm& form = Open();
    form.Ui().DirTree->SetDirectory(Share->Path());
    WaitShown();
    // Only the listing's calls are counted: the tree's read of the folder
    // is a few calls whatever the number of files.
    QTreeWidgetItem* photos = Child(form.Ui().DirTree->DriveNodeOf(Share->Path()), "photos");
    ASSERT_TRUE(photos);
    form.Ui().DirTree->DriveNodeOf(Share->Path())->setExpanded(true);
    QCoreApplication::processEvents();
    Share->ResetCounts();
    const std::uint64_t before = platform::StatusCallCount();
    form.Ui().DirTree->setCurrentItem(photos);
    WaitShown();
    const std::uint64_t calls = platform::StatusCallCount() - before;
    auto counts = Share->Counts();
    ASSERT_EQ(form.Ui().FileList->Count(), PhotoCount);
    // The list view shows names only: the share's statuses wait until
    // something needs them (read here, after the counts were taken).
    for (int i = 0; i < PhotoCount; ++i) {
        auto* item = form.Ui().FileList->Item(i);
        form.Ui().FileList->EnsureStatus(*item);
        ASSERT_EQ(item->Caption(), QStringLiteral("p%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
        ASSERT_EQ(item->Size, i % 11);
    }
    EXPECT_EQ(Status(), QStringLiteral("%1 file(s)").arg(PhotoCount));
    EXPECT_LE(double(calls) / PhotoCount, 1.5) << calls;
    const long shareCalls = counts["getattr"] + counts["access"] + counts["readlink"];
    EXPECT_LE(double(shareCalls) / PhotoCount, 1.5) << shareCalls << " calls at the share";
}

// A deep folder of the stopped share typed into the location box: the box
// looks at the path on a worker, the window answering; a folder chosen in
// the tree meanwhile wins, and typed again with the share answering the
// folder is walked to and shown.
TEST_F(MainFormShareTest, LocationBoxPathOnAHeldShareLeavesTheWindowAnsweringAndTheLaterChoiceWins) {
    if (!Share->Mounted()) GTEST_SKIP() << "FUSE not available: " << Share->Error();
    TMainForm& form = Open();
    ASSERT_EQ(form.CurDir, Local + "/here");
    const QString deep = Share->Path() + "/few";

    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start();

    Share->Hold();
    int checked = 0;
    bool returned = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (Share->Counts()["waiting"] < 1 || ticks < 5) return;
        poll.stop();
        EXPECT_FALSE(returned);
        EXPECT_EQ(form.CurDir, Local + "/here");
        // Chosen in the tree meanwhile: the local drive, shown at once.
        form.Ui().DirTree->SetDirectory(Local);
        EXPECT_EQ(form.CurDir, Local);
        ++checked;
        Share->Release();
    });
    QTimer::singleShot(0, &form, [&] {
        ticks = 0;
        poll.start();
        form.Ui().DirEdit->EnterPath(deep);
        returned = true;
    });
    platform::PumpUntil([&] { return checked == 1 && returned; });
    WaitShown();
    platform::PumpUntil([&] { return Share->Counts()["waiting"] == 0; });
    QCoreApplication::processEvents();
    EXPECT_EQ(form.CurDir, Local);
    EXPECT_EQ(form.Ui().DirEdit->Directory(), Local);

    // With the share answering: walked to, read and shown.
    form.Ui().DirEdit->EnterPath(deep);
    WaitShown();
    EXPECT_EQ(form.CurDir, deep);
    EXPECT_EQ(form.Ui().DirTree->GetDirectory(), deep);
    ASSERT_EQ(form.Ui().FileList->Count(), 1);
    EXPECT_EQ(Status(), "1 file(s)");
}

// A folder of the stopped share chosen by path (the history, "up", the
// start folder all come this way): the tree shows the share at once and
// "Reading directory...", and the folder once the share answers.
TEST_F(MainFormShareTest, FolderChosenByPathOnAHeldShareShowsReadingAndThenTheFolder) {
    if (!Share->Mounted()) GTEST_SKIP() << "FUSE not available: " << Share->Error();
    TMainForm& form = Open();
    const QString folder = Share->Path() + "/few";
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start();

    Share->Hold();
    int checked = 0;
    bool returned = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (Share->Counts()["waiting"] < 1 || ticks < 5) return;
        poll.stop();
        EXPECT_FALSE(returned);
        EXPECT_EQ(form.Ui().DirTree->currentItem(), form.Ui().DirTree->DriveNodeOf(Share->Path()));
        EXPECT_EQ(Status(), "Reading directory...");
        EXPECT_EQ(form.CurDir, Local + "/here");
        ++checked;
        Share->Release();
    });
    form.Ui().DirTree->ResetStats();
    QTimer::singleShot(0, &form, [&] {
        ticks = 0;
        poll.start();
        form.Folders().SelectFolder(folder);
        returned = true;
    });
    platform::PumpUntil([&] { return checked == 1 && returned; });
    WaitShown();
    // The tree waited for none of the share's answers itself.
    EXPECT_EQ(form.Ui().DirTree->Stats().InterfaceDiskCalls, 0u);
    EXPECT_EQ(form.CurDir, folder);
    ASSERT_EQ(form.Ui().FileList->Count(), 1);
    EXPECT_EQ(Status(), "1 file(s)");
}

// A path whose walk finds no folder leaves the shown folder as it was, and
// its status too: the "Reading directory..." of the walk does not stay.
TEST_F(MainFormShareTest, AWalkThatFindsNoFolderLeavesTheShownFolderAndItsStatus) {
    if (!Share->Mounted()) GTEST_SKIP() << "FUSE not available: " << Share->Error();
    TMainForm& form = Open();
    ASSERT_EQ(Status(), "1 file(s)");
    struct Case {
        const char* name;
        QString path;
    };
    const Case cases[] = {
        {"missing on the local disk", Local + "/nothing/below"},
        {"missing on the share", Share->Path() + "/few/none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.Folders().SelectFolder(c.path);
        WaitShown();
        EXPECT_EQ(form.CurDir, Local + "/here");
        EXPECT_EQ(form.Ui().DirTree->GetDirectory(), Local + "/here");
        EXPECT_EQ(Status(), "1 file(s)");
    }
}

// The share lists a folder a page at a time, each page a call that takes a
// while; the window takes the names as they come.
class MainFormPagedShareTest : public MainFormShareTest {
protected:
    // Opens the window, chooses the share's photos folder with its listing
    // paged and slow, and waits until part of it is listed; then the share
    // is held. The list's batches and the folder-shown events are counted.
    TMainForm& OpenAndHoldMidListing() {
        TMainForm& form = Open();
        form.Ui().DirTree->SetDirectory(Share->Path());
        WaitShown();
        shareNode = form.Ui().DirTree->DriveNodeOf(Share->Path());
        photos = Child(shareNode, "photos");
        few = Child(shareNode, "few");
        EXPECT_TRUE(photos && few);
        shareNode->setExpanded(true);
        QCoreApplication::processEvents();
        // The tree lists the photos folder itself when it is chosen: paged
        // from here on, so that is fast enough.
        Share->SetListingPage(40);
        Share->SetDelay(4000);
        auto& list = *form.Ui().FileList;
        const auto batchEvent = list.OnReadBatch;
        list.OnReadBatch = [this, batchEvent](controls::TJPEGFileListView* sender, int count) {
            ++Batches;
            if (batchEvent) batchEvent(sender, count);
        };
        // The window's listing is stopped after its third page: its first
        // pages are in, the rest waits for the share.
        const QString chosen = Share->Path() + "/photos";
        const auto changingEvent = form.Folders().OnFolderChanging;
        form.Folders().OnFolderChanging = [this, chosen, changingEvent](const QString& folder) {
            if (folder == chosen) Share->HoldAfterListings(3);
            if (changingEvent) changingEvent(folder);
        };
        const auto shownEvent = form.Folders().OnFolderShown;
        form.Folders().OnFolderShown = [this, shownEvent](int n) {
            Shown.push_back({Form->CurDir, n});
            if (shownEvent) shownEvent(n);
        };
        Ticker.setInterval(10);
        QObject::connect(&Ticker, &QTimer::timeout, [this] { ++Ticks; });
        Ticker.start();
        ThreadsBefore = platform::LiveThreadCount();
        form.Ui().DirTree->setCurrentItem(photos);
        // The tree raises its change once it has listed the folder itself;
        // the window's listing then stops in its middle, and the pages read
        // before come in.
        EXPECT_TRUE(Share->WaitForHeld(1));
        EXPECT_TRUE(platform::PumpUntil([&] { return Batches >= 1 || !list.Reading(); }, 10000));
        // One page more, and the share stops again: a second batch.
        Share->HoldAfterListings(1);
        Share->Release();
        EXPECT_TRUE(platform::PumpUntil([&] { return Batches >= 2 || !list.Reading(); }, 10000));
        EXPECT_TRUE(Share->WaitForHeld(1));
        return form;
    }
    void TearDown() override {
        Ticker.stop();
        MainFormShareTest::TearDown();
    }

    controls::TDirTreeNode* shareNode = nullptr;
    QTreeWidgetItem* photos = nullptr;
    QTreeWidgetItem* few = nullptr;
    QTimer Ticker;
    int Ticks = 0;
    int Batches = 0;
    int ThreadsBefore = 0;
    std::vector<std::pair<QString, int>> Shown;
};

TEST_F(MainFormPagedShareTest, ListGrowsInBatchesWhileTheWindowAnswers) {
    if (!Share->Mounted()) GTEST_SKIP() << "FUSE not available: " << Share->Error();
    TMainForm& form = OpenAndHoldMidListing();
    auto& list = *form.Ui().FileList;
    // Held in the middle: part of the folder is shown, the rest is to come,
    // and the folder is not yet "shown".
    ASSERT_TRUE(list.Reading());
    EXPECT_GE(Batches, 2);
    // The interface thread runs its timer while the share holds the
    // listing; the page read before the stop comes in meanwhile.
    int ticks = Ticks;
    EXPECT_TRUE(platform::PumpUntil([&] { return Ticks >= ticks + 10; }, 10000));
    const int partial = list.Count();
    EXPECT_GT(partial, 0);
    EXPECT_LT(partial, PhotoCount);
    EXPECT_EQ(form.Ui().ImgGrid->Count(), partial);
    EXPECT_TRUE(Shown.empty());
    EXPECT_TRUE(form.Folders().Busy);
    ticks = Ticks;
    EXPECT_TRUE(platform::PumpUntil([&] { return Ticks >= ticks + 10; }, 10000));
    EXPECT_EQ(list.Count(), partial);
    EXPECT_TRUE(list.Reading());

    Share->Release();
    WaitShown();
    // Read, then shown: once, with the whole folder, in name order.
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0], std::make_pair(Share->Path() + "/photos", PhotoCount));
    ASSERT_EQ(list.Count(), PhotoCount);
    for (int i = 0; i < PhotoCount; ++i)
        ASSERT_EQ(list.Item(i)->Caption(), QStringLiteral("p%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
    EXPECT_EQ(form.Ui().ImgGrid->Count(), PhotoCount);
    EXPECT_EQ(Status(), QStringLiteral("%1 file(s)").arg(PhotoCount));
}

TEST_F(MainFormPagedShareTest, FolderChosenWhileAListingIsHeldWins) {
    if (!Share->Mounted()) GTEST_SKIP() << "FUSE not available: " << Share->Error();
    TMainForm& form = OpenAndHoldMidListing();
    auto& list = *form.Ui().FileList;
    ASSERT_TRUE(list.Reading());
    ASSERT_GT(list.Count(), 0);
    // Another folder: the held listing's rows go at once; it waits for the
    // share too, and once the share answers it is the one shown.
    form.Ui().DirTree->SetDirectory(Local + "/here");
    EXPECT_EQ(form.CurDir, Local + "/here");
    platform::PumpUntil([&] { return !form.Folders().Busy; });
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Item(0)->Caption(), "h.jpg");
    EXPECT_EQ(form.Ui().ImgGrid->Count(), 1);
    Share->Release();
    platform::PumpUntil([&] { return Share->Counts()["waiting"] == 0; });
    // The held listing's worker ends; what it still hands over is dropped.
    platform::PumpUntil([&] { return platform::LiveThreadCount() <= ThreadsBefore; }, 10000);
    QCoreApplication::processEvents();
    WaitShown();
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0], std::make_pair(Local + "/here", 1));
    EXPECT_EQ(form.CurDir, Local + "/here");
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Item(0)->Caption(), "h.jpg");
    EXPECT_EQ(form.Ui().ImgGrid->Count(), 1);
    EXPECT_EQ(Status(), "1 file(s)");
}

TEST_F(MainFormPagedShareTest, FirstThumbnailsAskedForBeforeTheListingEnds) {
    if (!Share->Mounted()) GTEST_SKIP() << "FUSE not available: " << Share->Error();
    Settings.ViewMode = vmThumbnails;
    TMainForm& form = OpenAndHoldMidListing();
    auto& list = *form.Ui().FileList;
    ASSERT_TRUE(list.Reading());
    // The scheduler asked for the first screenful and the worker took a
    // file of it, though the listing is still held.
    EXPECT_TRUE(platform::PumpUntil(
        [&] { return controls::ThumbThreadRunning.load() && form.Ui().ThumbCtrl->Cursor() >= 0; }, 10000));
    EXPECT_TRUE(list.Reading());
    EXPECT_GE(form.Ui().ThumbCtrl->Cursor(), 0);
    EXPECT_LT(form.Ui().ThumbCtrl->Cursor(), list.Count());
    Share->Release();
    WaitShown();
    ASSERT_EQ(list.Count(), PhotoCount);
    // The first screenful gets its thumbnails (failed ones: the photos are
    // not real JPEG files).
    const int first = form.Ui().ImgGrid->TopRow() * form.Ui().ImgGrid->ColCount();
    EXPECT_TRUE(platform::PumpUntil(
        [&] {
            const controls::TFileListItem* item = list.Item(first);
            return item && (item->Thumb || item->ThumbFailed);
        },
        20000));
}

TEST_F(MainFormShareTest, DetailViewOfAHeldShareKeepsTheWindowAnswering) {
    if (!Share->Mounted()) GTEST_SKIP() << "FUSE not available: " << Share->Error();
    TMainForm& form = Open();
    form.Ui().DirTree->SetDirectory(Share->Path());
    WaitShown();
    QTreeWidgetItem* photos = Child(form.Ui().DirTree->DriveNodeOf(Share->Path()), "photos");
    ASSERT_TRUE(photos);
    form.Ui().DirTree->DriveNodeOf(Share->Path())->setExpanded(true);
    QCoreApplication::processEvents();
    Share->ResetCounts();
    form.Ui().DirTree->setCurrentItem(photos);
    WaitShown();
    controls::TJPEGFileListView* list = form.Ui().FileList;
    ASSERT_EQ(list->Count(), PhotoCount);

    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start();
    Share->Hold();
    const std::uint64_t here = platform::StatusCallCountHere();
    // The switch and a move of the focus return while the share holds
    // every call.
    form.DetailsClick();
    QCoreApplication::processEvents();
    controls::TDetailTable* view = list->DetailWidget();
    view->viewport()->repaint();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Down);
    const int focused = list->FocusedIndex();
    ASSERT_GE(focused, 0);
    const int from = ticks;
    platform::PumpUntil([&] { return Share->Counts()["waiting"] >= 1 && ticks >= from + 5; });
    EXPECT_EQ(platform::StatusCallCountHere(), here) << "no status read on the interface thread";
    const int shown = view->indexAt(QPoint(0, view->viewport()->height() - 1)).row();
    ASSERT_GT(shown, 5);
    const auto cell = [&](int row, int column) {
        return list->Model()->data(list->Model()->index(row, column), Qt::DisplayRole).toString();
    };
    EXPECT_EQ(cell(focused, 3), QString());

    Share->Release();
    platform::PumpUntil([&] {
        for (int row = 0; row <= shown; ++row)
            if (!list->Item(row)->StatusRead) return false;
        return true;
    });
    auto counts = Share->Counts();
    for (int row = 0; row <= shown; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(cell(row, 3), QString::number(list->Item(row)->Caption().mid(1, 4).toInt() % 11));
    }
    EXPECT_EQ(platform::StatusCallCountHere(), here);
    // The header scan reads on behind the first screenful; what it has read
    // by now is a few files.
    const long shareCalls = counts["getattr"] + counts["access"] + counts["readlink"];
    EXPECT_LE(double(shareCalls) / PhotoCount, 1.5) << shareCalls << " calls at the share";
    EXPECT_EQ(Status(), QStringLiteral("%1 file(s)").arg(PhotoCount));
}

// With the share stopped, what looks at the shown share folder on disk (the
// monitor's report, the check for a lost folder, F5) returns at once and
// reads no status on the interface thread; once the share answers, the
// folder is still shown and right.
TEST_F(MainFormShareTest, LooksAtAShownShareFolderReturnWhileTheShareHolds) {
    if (!Share->Mounted()) GTEST_SKIP() << "FUSE not available: " << Share->Error();
    struct Case {
        const char* name;
        std::function<void(TMainForm&)> look;
        bool rereads; // the folder is read again: a photo written meanwhile shows
    };
    const Case cases[] = {
        {"monitor report", [](TMainForm& f) { f.Folders().DirMonitorFilesChange(); }, true},
        {"lost-folder check", [](TMainForm& f) { f.Folders().LeaveLostFolder(); }, false},
        {"F5", [](TMainForm& f) { f.RefreshItemClick(); }, true},
    };
    TMainForm& form = Open();
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start();
    int extra = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString few = Share->Path() + "/few";
        form.Ui().DirTree->SetDirectory(few);
        WaitShown();
        ASSERT_EQ(form.CurDir, few);
        const int before = form.Ui().FileList->Count();
        Share->Hold();
        const std::uint64_t here = platform::StatusCallCountHere();
        {
            // Checked from the event loop while the look waits for the
            // share; then the share answers again.
            TBackstop backstop(*Share);
            int checked = 0;
            const int from = ticks;
            QTimer poll;
            poll.setInterval(5);
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (Share->Counts()["waiting"] < 1 || ticks < from + 5) return;
                poll.stop();
                ++checked;
                EXPECT_EQ(platform::StatusCallCountHere(), here) << "no status read on the interface thread";
                EXPECT_EQ(form.CurDir, few);
                WriteFile(Source + QStringLiteral("/few/g%1.jpg").arg(++extra), "g");
                Share->Release();
            });
            poll.start();
            c.look(form);
            platform::PumpUntil([&] { return checked == 1; }, 20000);
            EXPECT_EQ(checked, 1);
            EXPECT_FALSE(backstop.Over()) << "the window waited for the share";
        }
        EXPECT_EQ(platform::StatusCallCountHere(), here) << "no status read on the interface thread";
        const int expected = c.rereads ? before + 1 : before;
        platform::PumpUntil(
            [&] {
                return Share->Counts()["waiting"] == 0 && !form.Folders().Busy &&
                       !form.Ui().FileList->Reading() && form.Ui().FileList->Count() == expected &&
                       Status() == QStringLiteral("%1 file(s)").arg(expected);
            },
            20000);
        EXPECT_EQ(form.CurDir, few);
        EXPECT_EQ(form.Ui().FileList->Count(), expected);
        EXPECT_EQ(Status(), QStringLiteral("%1 file(s)").arg(expected));
        // F5 reads what was left out, and what is new.
        WriteFile(Source + QStringLiteral("/few/k%1.jpg").arg(extra), "k");
        form.RefreshItemClick();
        platform::PumpUntil([&] { return form.Ui().FileList->Count() == before + 2; }, 20000);
        WaitShown();
        EXPECT_EQ(form.Ui().FileList->Count(), before + 2);
    }
}

// A folder change away from a share folder whose thumbnails are being made
// does not wait for the worker held by the share: the new folder is read and
// shown, and the held worker ends on its own once the share answers, its
// result dropped.
TEST_F(MainFormShareTest, FolderChangeDoesNotWaitForAThumbnailWorkerHeldByTheShare) {
    if (!Share->Mounted()) GTEST_SKIP() << "FUSE not available: " << Share->Error();
    TMainForm& form = Open();
    form.Ui().DirTree->SetDirectory(Share->Path() + "/few");
    WaitShown();
    ASSERT_EQ(form.Ui().FileList->Count(), 1);
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start();
    Share->Hold();
    form.VorschaubilderClick();
    {
        TBackstop backstop(*Share);
        // The worker takes the share's photo and waits for the share.
        platform::PumpUntil(
            [&] { return controls::ThumbThreadRunning.load() && Share->Counts()["waiting"] >= 1; });
        ASSERT_TRUE(controls::ThumbThreadRunning.load());
        form.Ui().DirTree->SetDirectory(Local + "/here");
        const int from = ticks;
        platform::PumpUntil([&] {
            return form.CurDir == Local + "/here" && !form.Folders().Busy && !form.Ui().FileList->Reading() &&
                   ticks >= from + 5;
        });
        EXPECT_EQ(controls::TDJPEGThread::AbandonedCount(), 1) << "the held worker is left to itself";
        EXPECT_GE(Share->Counts()["waiting"], 1);
        EXPECT_FALSE(backstop.Over()) << "the folder change waited for the worker";
    }
    EXPECT_EQ(form.CurDir, Local + "/here");
    ASSERT_EQ(form.Ui().FileList->Count(), 1);
    EXPECT_EQ(form.Ui().FileList->Item(0)->Caption(), "h.jpg");
    // The local photo gets its thumbnail (a failed one: it is no real JPEG
    // file) while the share still holds, or right after.
    Share->Release();
    platform::PumpUntil([&] { return controls::TDJPEGThread::AbandonedCount() == 0; });
    EXPECT_EQ(controls::TDJPEGThread::AbandonedCount(), 0);
    const controls::TFileListItem* item = form.Ui().FileList->Item(0);
    platform::PumpUntil([&] { return item->Thumb || item->ThumbFailed; });
    EXPECT_TRUE(item->Thumb || item->ThumbFailed);
    EXPECT_EQ(form.Ui().FileList->Item(0)->Caption(), "h.jpg");
    EXPECT_EQ(Status(), "1 file(s)");
}

// A start folder on a share that does not answer: the window shows and
// answers, and the folder is shown once the share answers.
TEST_F(MainFormShareTest, StartFolderOnAHeldShareLeavesTheWindowAnswering) {
    if (!Share->Mounted()) GTEST_SKIP() << "FUSE not available: " << Share->Error();
    const QString few = Share->Path() + "/few";
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start();
    Share->Hold();
    {
        TBackstop backstop(*Share);
        // Checked from the event loop, which may be a wait of the window's
        // own for the share (its first showing looks at the start folder).
        const int from = ticks;
        int checked = 0;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (Share->Counts()["waiting"] < 1 || ticks < from + 5) return;
            poll.stop();
            ++checked;
            EXPECT_TRUE(Form->isVisible());
            Share->Release();
        });
        poll.start();
        Form = std::make_unique<TMainForm>();
        Form->SetParams({few});
        Form->resize(1000, 700);
        Form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        platform::PumpUntil([&] { return checked == 1; }, 20000);
        EXPECT_EQ(checked, 1);
        EXPECT_FALSE(backstop.Over()) << "the window waited for the share";
    }
    platform::PumpUntil([&] { return Form->CurDir == few; }, 20000);
    WaitShown();
    EXPECT_EQ(Form->CurDir, few);
    ASSERT_EQ(Form->Ui().FileList->Count(), 1);
    EXPECT_EQ(Form->Ui().FileList->Item(0)->Caption(), "f.jpg");
}
