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
#include "controls/DirTree.h"
#include "controls/FileListView.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "platform/Thread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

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

class MainFormShareTest : public ::testing::Test {
protected:
    void SetUp() override {
        Local = FreshDir("share-form-local");
        const QString source = FreshDir("share-form-src");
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
