// The thumbnail glue on its own: a real file list, thumbnail grid and
// scheduler over a generated folder of JPEGs, each in a colour of its own,
// with the worker running. Where the order of the worker's calls matters,
// its synchronised calls are let through one at a time.
#include "controls/ThumbBinding.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include "controls/FileListView.h"
#include "controls/ImgGrid.h"
#include "controls/ThumbCtrl.h"
#include "platform/JPEGImage.h"
#include "platform/Thread.h"

#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

using namespace lumi::controls;
using lumi::tests::FreshDir;

namespace {

QRgb ColourOf(int i) {
    return qRgb((i * 67 + 30) % 256, (i * 131 + 90) % 256, (i * 29 + 200) % 256);
}

bool Near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 12 && std::abs(qGreen(a) - qGreen(b)) <= 12 &&
           std::abs(qBlue(a) - qBlue(b)) <= 12;
}

// n files "f00.jpg".. of one size, file i in ColourOf(i).
QString MakeFolder(const QString& name, int n, QSize size) {
    const QString folder = FreshDir(name);
    for (int i = 0; i < n; ++i) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(ColourOf(i));
        lumi::platform::TJPEGImage jpeg;
        jpeg.Assign(image);
        jpeg.SetCompressionQuality(95);
        jpeg.SaveToFile(folder + QString::asprintf("/f%02d.jpg", i));
    }
    return folder;
}

bool WaitWorkerIdle() {
    return QTest::qWaitFor([] { return !ThumbThreadRunning.load(); }, 60000);
}

// Waits, letting no other message through, until the worker asks, then runs
// its synchronised call.
bool StepWorker() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!lumi::platform::SynchronizePending()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return lumi::platform::CheckSynchronize();
}

// The three controls as the main window holds them, with the binding
// between them. A window of one item: exactly the visible cells.
struct TThumbHost {
    TJPEGFileListView List;
    TImgGrid Grid;
    TThumbCtrl Scheduler;
    TThumbBinding Binding{&List, &Grid, &Scheduler};
    std::vector<bool> Making; // what the busy sign was told, in order

    explicit TThumbHost(const QString& folder) {
        Scheduler.SetMaxThumbs(1);
        Binding.OnMakingChange = [this](bool making) { Making.push_back(making); };
        Grid.SetBorderStyle(bsNone);
        Grid.resize(4 * 128, 2 * 128 + 40);
        Grid.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&Grid));
        List.SetDirectory(folder);
        Scheduler.Reset(List.Count());
        Grid.ResetItems(List.Count());
    }
    ~TThumbHost() { WaitWorkerIdle(); }

    std::vector<int> WithThumbs() const {
        std::vector<int> found;
        for (int i = 0; i < List.Count(); ++i)
            if (List.Item(i)->Thumb) found.push_back(i);
        return found;
    }
    static std::vector<int> Range(int first, int count) {
        std::vector<int> r;
        for (int i = first; i < first + count; ++i)
            r.push_back(i);
        return r;
    }
    // Every thumbnail shows its own file's colour.
    void ExpectOwnColours() const {
        for (int i = 0; i < List.Count(); ++i) {
            const TFileListItem* item = List.Item(i);
            if (!item->Thumb) continue;
            const QImage& t = *item->Thumb;
            EXPECT_TRUE(
                Near(t.pixel(t.width() / 2, t.height() / 2), ColourOf(item->Caption().mid(1, 2).toInt())))
                << item->Caption().toStdString() << " at " << i;
        }
    }
};

} // namespace

TEST(ThumbBinding, TheShownViewGetsItsVisibleCellsMadeAndScrollingFollows) {
    TThumbHost host(MakeFolder("binding-visible", 40, QSize(64, 48)));
    ASSERT_EQ(host.List.Count(), 40);
    // Not shown: the scheduler's walk starts no worker.
    EXPECT_FALSE(ThumbThreadRunning);
    host.Binding.Show();
    ASSERT_TRUE(ThumbThreadRunning);
    ASSERT_TRUE(WaitWorkerIdle());
    const int visible = host.Binding.VisibleCount();
    ASSERT_GT(visible, host.Grid.ColCount()) << "more than one row on screen";
    EXPECT_EQ(host.WithThumbs(), TThumbHost::Range(0, visible));
    host.ExpectOwnColours();
    // Busy from the worker's start until it had no file left.
    ASSERT_FALSE(host.Making.empty());
    EXPECT_TRUE(host.Making.front());
    EXPECT_FALSE(host.Making.back());
    EXPECT_EQ(std::count(host.Making.begin(), host.Making.end(), true), 1);
    // The grid draws what its list item holds.
    const QImage* bitmap = nullptr;
    bool error = true;
    host.Grid.OnNeedBmp(&host.Grid, 1, bitmap, error);
    EXPECT_EQ(bitmap, host.List.Item(1)->Thumb.get());
    EXPECT_FALSE(error);

    // One row down: the top row is dropped, the row that came into view made.
    host.Grid.SetTopRow(1);
    ASSERT_TRUE(WaitWorkerIdle());
    EXPECT_EQ(host.WithThumbs(), TThumbHost::Range(host.Grid.ColCount(), visible));
    host.ExpectOwnColours();

    // Left: every thumbnail goes, and scrolling makes nothing until shown again.
    host.Binding.Hide();
    EXPECT_TRUE(host.WithThumbs().empty());
    EXPECT_FALSE(host.Making.back());
    host.Grid.SetTopRow(0);
    EXPECT_FALSE(ThumbThreadRunning);
    EXPECT_TRUE(host.WithThumbs().empty());
}

TEST(ThumbBinding, AResultForAFileNoLongerAtItsIndexIsDropped) {
    // Name order and size order differ, so a re-sort moves every file; the
    // first file is large, so the worker is still making it after the sort.
    const QString folder = FreshDir("binding-stale");
    const QSize sizes[] = {{1600, 1200}, {150, 110}, {100, 75}, {50, 40}};
    for (int i = 0; i < 4; ++i) {
        QImage image(sizes[i], QImage::Format_RGB32);
        image.fill(ColourOf(i));
        lumi::platform::TJPEGImage jpeg;
        jpeg.Assign(image);
        jpeg.SaveToFile(folder + QString::asprintf("/f%02d.jpg", i));
    }
    TThumbHost host(folder);
    host.Binding.Show();
    ASSERT_TRUE(ThumbThreadRunning);
    ASSERT_TRUE(StepWorker()); // f00 is handed out for item 0
    // Behind the worker's back, as no owner should: f00 is now the last item.
    host.List.SetSortType(stSize);
    ASSERT_EQ(host.List.Item(0)->Caption(), "f03.jpg");
    ASSERT_TRUE(WaitWorkerIdle());
    EXPECT_FALSE(host.List.Item(0)->Thumb) << "f00's result is not f03's";
    host.ExpectOwnColours();
}

TEST(ThumbBinding, StopBeforeAListChangeLeavesNoWorkerAndCloseStartsNoneAgain) {
    const QString folder = MakeFolder("binding-stop", 8, QSize(1200, 900));
    TThumbHost host(folder);
    host.Binding.Show();
    ASSERT_TRUE(StepWorker());
    ASSERT_TRUE(ThumbThreadRunning);
    host.Binding.Stop(false);
    EXPECT_FALSE(ThumbThreadRunning);
    EXPECT_FALSE(host.Making.back());
    // The list may change now; nothing made before the stop lands in it.
    host.List.SetSortType(stTime);
    host.List.UpdateFileList();
    host.Scheduler.SetCount(host.List.Count());
    ASSERT_TRUE(WaitWorkerIdle());
    host.ExpectOwnColours();

    host.Binding.Close();
    host.Scheduler.DeleteAll();
    host.Scheduler.UpdateRange();
    EXPECT_FALSE(ThumbThreadRunning) << "no worker after closing";
    EXPECT_TRUE(host.WithThumbs().empty());
}

TEST(ThumbBinding, TheInfoLineShowsAKnownSizeAndLeavesAnUnknownOneEmpty) {
    // A size the thumbnail taught, without the header scan; a file that
    // gives none; then sizes as an item may hold them.
    const QString folder = MakeFolder("binding-info", 1, QSize(40, 30));
    ASSERT_TRUE(lumi::tests::WriteFile(folder + "/f01.jpg", QByteArray("no JPEG at all")));
    TThumbHost host(folder);
    ASSERT_EQ(host.List.Count(), 2);
    host.Binding.Show();
    ASSERT_TRUE(WaitWorkerIdle());
    const int good = host.List.Item(0)->Caption() == "f00.jpg" ? 0 : 1;
    const int bad = 1 - good;
    ASSERT_TRUE(host.List.Item(good)->Thumb);
    ASSERT_TRUE(host.List.Item(bad)->ThumbFailed);
    QString info = "unset";
    host.Binding.NeedFileInfo(good, info);
    EXPECT_EQ(info, "40 x 30");
    info = "unset";
    host.Binding.NeedFileInfo(bad, info);
    EXPECT_EQ(info, "") << "no picture has the size 0 x 0";

    struct Case {
        const char* name;
        int width, height;
        const char* info;
    } cases[] = {
        {"known", 640, 480, "640 x 480"}, {"not learnt", 0, 0, ""},       {"no height", 16, 0, ""},
        {"no width", 0, 16, ""},          {"a side below 0", -5, 16, ""}, {"one pixel", 1, 1, "1 x 1"},
    };
    TFileListItem* item = host.List.Item(good);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        item->ImageWidth = c.width;
        item->ImageHeight = c.height;
        info = "unset";
        host.Binding.NeedFileInfo(good, info);
        EXPECT_EQ(info, c.info);
    }
    // An index past the items leaves the line as it was.
    info = "unset";
    host.Binding.NeedFileInfo(2, info);
    EXPECT_EQ(info, "unset");
}
