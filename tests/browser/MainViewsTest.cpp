// The main window's three views, its thumbnail glue and its item commands,
// as a real headless window over temporary folders of JPEGs made at test
// time. Where the order of the worker's calls matters, the test lets the
// worker's synchronised calls through one at a time.
#include "MainFormFixture.h"

#include "browser/FileInfo.h"
#include "browser/FileNameList.h"
#include "browser/MainForm.h"
#include "browser/Options.h"
#include "controls/Buttons.h"
#include "controls/DJPEGThread.h"
#include "controls/DirMonitor.h"
#include "controls/DirTree.h"
#include "controls/FileListView.h"
#include "controls/ImgGrid.h"
#include "controls/Logo.h"
#include "controls/ThumbCtrl.h"
#include "formats/UniInfo.h"
#include "platform/JPEGImage.h"
#include "platform/Launch.h"
#include "platform/Thread.h"
#include "platform/ui/Prompt.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QLineEdit>
#include <QListView>
#include <QStackedWidget>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

using namespace lumi::browser;
using namespace lumi::tests;
using lumi::controls::TFileListItem;
using lumi::controls::THintInfo;
using lumi::controls::ThumbThreadRunning;

namespace {

// A solid colour per file, far enough apart to survive JPEG compression.
QRgb ColourOf(int i) {
    return qRgb((i * 67 + 30) % 256, (i * 131 + 90) % 256, (i * 29 + 200) % 256);
}

void WriteJPEG(const QString& path, QSize size, QRgb colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    lumi::platform::TJPEGImage jpeg;
    jpeg.Assign(image);
    jpeg.SetCompressionQuality(95);
    jpeg.SaveToFile(path);
}

bool Near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 12 && std::abs(qGreen(a) - qGreen(b)) <= 12 &&
           std::abs(qBlue(a) - qBlue(b)) <= 12;
}

// Lets the worker's waiting synchronised call through: waits, without letting
// any other message through, until the worker asks, then runs it (and any
// call the worker manages to queue while the first is being finished).
bool StepWorker() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!lumi::platform::SynchronizePending()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return lumi::platform::CheckSynchronize();
}

bool WaitWorkerIdle() {
    return QTest::qWaitFor([] { return !ThumbThreadRunning.load(); }, 20000);
}

class MainViewsTest : public TMainFormTest {
protected:
    MainViewsTest() : TMainFormTest("mainviews") {}
    void SetUp() override {
        TMainFormTest::SetUp();
        ShownFiles.clear();
        TMainForm::ShowImage = [this](const QString& f) { ShownFiles << f; };
        TMainForm::ShowSlideShow = [this](std::unique_ptr<TFileNameList> list) { Show = std::move(list); };
    }
    // n files "f00.jpg".. of the given sizes (the last size repeats).
    QString MakeFolder(const QString& name, int n, std::vector<QSize> sizes = {QSize(64, 48)}) {
        const QString folder = Root + "/" + name;
        QDir().mkpath(folder);
        for (int i = 0; i < n; ++i)
            WriteJPEG(folder + QString::asprintf("/f%02d.jpg", i),
                      sizes[std::min<std::size_t>(std::size_t(i), sizes.size() - 1)], ColourOf(i));
        return folder;
    }
    TMainForm& Open(const QString& folder) {
        Form = std::make_unique<TMainForm>();
        Form->SetParams({folder});
        Form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        WaitFolderShown(*Form);
        // Only the commands re-read the folder here.
        Form->Ui().DirMonitor->SetActive(false);
        return *Form;
    }
    TFileListItem* Item(int i) const { return Form->Ui().FileList->Item(i); }
    // The number in a file's name, which gave it its colour.
    static int NumberOf(const TFileListItem* item) { return item->Caption().mid(1, 2).toInt(); }
    // Every thumbnail shows its own file's colour.
    void ExpectOwnColours() const {
        for (int i = 0; i < Form->ItemCount(); ++i) {
            const TFileListItem* item = Item(i);
            if (!item->Thumb) continue;
            const QImage& t = *item->Thumb;
            EXPECT_TRUE(Near(t.pixel(t.width() / 2, t.height() / 2), ColourOf(NumberOf(item))))
                << item->Caption().toStdString() << " at " << i;
        }
    }
    int ThumbCount() const {
        int n = 0;
        for (int i = 0; i < Form->ItemCount(); ++i)
            n += Item(i)->Thumb ? 1 : 0;
        return n;
    }

    QStringList ShownFiles;
    std::unique_ptr<TFileNameList> Show;
};

} // namespace

TEST_F(MainViewsTest, ChoosingTheCurrentViewAgainChangesNothing) {
    Settings.ViewMode = vmThumbnails;
    TMainForm& form = Open(MakeFolder("six", 6));
    ASSERT_TRUE(WaitWorkerIdle());
    ASSERT_EQ(ThumbCount(), 6);
    EXPECT_FALSE(form.Ui().Logo->Animating());
    std::vector<const QImage*> before;
    for (int i = 0; i < 6; ++i)
        before.push_back(Item(i)->Thumb.get());
    form.VorschaubilderClick();
    EXPECT_FALSE(ThumbThreadRunning);
    EXPECT_FALSE(form.Ui().Logo->Animating());
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Item(i)->Thumb.get(), before[std::size_t(i)]);
    EXPECT_TRUE(form.Ui().Vorschaubilder->isChecked());
    EXPECT_TRUE(form.Ui().ThumbBtn->Down());
}

TEST_F(MainViewsTest, ListAndDetailsReadTheHeadersOncePerListing) {
    TMainForm& form = Open(MakeFolder("four", 4, {QSize(640, 480)}));
    std::atomic<int> reads{0};
    form.Ui().FileList->SetInfoReader(
        [&](lumi::formats::TImageFormat kind, const QString& path, lumi::formats::TUniInfoRec& info) {
            ++reads;
            return lumi::formats::GetUniInfo(kind, path, info);
        });
    const auto scanned = [&] {
        return !form.Ui().FileList->ThreadRunning() && form.Ui().FileList->Scanned();
    };
    EXPECT_EQ(form.Ui().FileList->ViewStyle(), lumi::controls::vsList);
    EXPECT_FALSE(form.Ui().FileList->AutoScan());
    form.DetailsClick();
    EXPECT_EQ(form.Ui().FileList->ViewStyle(), lumi::controls::vsReport);
    EXPECT_TRUE(form.Ui().FileList->AutoScan());
    EXPECT_EQ(form.Ui().Pages->currentIndex(), 1);
    ASSERT_TRUE(QTest::qWaitFor(scanned, 10000));
    EXPECT_EQ(reads.load(), 4);
    // Back and forth between list and details keeps the listing.
    form.ListeClick();
    EXPECT_FALSE(form.Ui().FileList->AutoScan());
    form.DetailsClick();
    QTest::qWait(50);
    ASSERT_TRUE(QTest::qWaitFor(scanned, 10000));
    EXPECT_EQ(reads.load(), 4);
    // The sizes read are what the grid's hints show.
    QString info;
    form.ImgGridNeedFileInfo(0, info);
    EXPECT_EQ(info, "640 x 480");
    // A new listing is read again.
    form.RefreshItemClick();
    WaitFolderShown(form);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reads.load() == 8 && scanned(); }, 10000));
    EXPECT_FALSE(ThumbThreadRunning);
}

TEST_F(MainViewsTest, ThumbnailViewMakesVisibleCellsFirstAndLeavingDropsThem) {
    Settings.ViewMode = vmThumbnails;
    Settings.ThumbSize = lumi::controls::tsMini;
    TMainForm& form = Open(MakeFolder("forty", 40));
    ASSERT_TRUE(WaitWorkerIdle());
    EXPECT_EQ(ThumbCount(), 40);
    EXPECT_EQ(form.Ui().Pages->currentIndex(), 0);
    EXPECT_TRUE(form.Ui().SizePanel->isVisible());
    EXPECT_TRUE(form.Ui().ShowNamesItem->isVisible());
    EXPECT_FALSE(form.Ui().ShowWebViewItem->isVisible());
    const int cols = form.Ui().ImgGrid->ColCount();
    ASSERT_GT(form.Ui().ImgGrid->VisibleRows(), 0);
    // Scrolled down, with the current item in view so that it stays there.
    form.Ui().ImgGrid->SetTopRow(2);
    const int first = 2 * cols;
    ASSERT_EQ(form.Ui().ImgGrid->TopRow(), 2);
    form.Ui().ImgGrid->SetItemIndex(first + 1);
    ASSERT_EQ(form.Ui().ImgGrid->TopRow(), 2);

    form.ListeClick();
    EXPECT_EQ(ThumbCount(), 0);
    EXPECT_FALSE(ThumbThreadRunning);
    EXPECT_FALSE(form.Ui().SizePanel->isVisible());
    EXPECT_TRUE(form.Ui().ShowWebViewItem->isVisible());
    EXPECT_FALSE(form.Ui().Logo->Animating());

    // Each delivery paints its cell at once; the grid then asks for the
    // picture, which tells the order in which the thumbnails arrived and
    // how many existed at that moment.
    std::vector<std::pair<int, int>> arrivals; // (cell, thumbnails then)
    std::vector<bool> seen(40, false);
    const auto needBmp = form.Ui().ImgGrid->OnNeedBmp;
    form.Ui().ImgGrid->OnNeedBmp = [&](lumi::controls::TImgGrid* grid, int index, const QImage*& bitmap,
                                       bool& error) {
        needBmp(grid, index, bitmap, error);
        if (bitmap && index >= 0 && index < 40 && !seen[std::size_t(index)]) {
            seen[std::size_t(index)] = true;
            arrivals.emplace_back(index, ThumbCount());
        }
    };
    form.VorschaubilderClick();
    ASSERT_TRUE(ThumbThreadRunning);
    EXPECT_TRUE(form.Ui().Logo->Animating());
    ASSERT_EQ(form.Ui().ImgGrid->TopRow(), 2);
    ASSERT_TRUE(WaitWorkerIdle());
    EXPECT_EQ(ThumbCount(), 40);
    // The visible cells came first, from the top of the page down.
    const int visible = std::min(form.Ui().ImgGrid->VisibleRows() * cols, 40 - first);
    ASSERT_GE(int(arrivals.size()), visible);
    for (int k = 0; k < visible; ++k) {
        EXPECT_EQ(arrivals[std::size_t(k)].first, first + k) << k;
        EXPECT_EQ(arrivals[std::size_t(k)].second, k + 1) << k;
    }
    EXPECT_FALSE(form.Ui().Logo->Animating());
    ExpectOwnColours();
}

TEST_F(MainViewsTest, DeleteThumbsFreesTheClippedRangeAndKeepsFailureMarks) {
    TMainForm& form = Open(MakeFolder("five", 5));
    ASSERT_EQ(form.ItemCount(), 5);
    const struct {
        const char* name;
        int first, count;
        std::vector<int> freed;
    } cases[] = {
        {"inside", 1, 2, {1, 2}},
        {"past the end", 3, 10, {3, 4}},
        {"before the start", -2, 4, {0, 1}},
        {"after the last", 5, 3, {}},
        {"empty", 2, 0, {}},
        {"negative count", 2, -1, {}},
        {"wholly before", -5, 2, {}},
        {"everything, count near the limit", 1, INT_MAX, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 5; ++i) {
            QImage image(8, 8, QImage::Format_RGB32);
            image.fill(Qt::red);
            Item(i)->SetThumb(image, false, {8, 8}, {8, 8});
        }
        Item(3)->ThumbFailed = true;
        form.ThumbCtrlDeleteThumbs(c.first, c.count);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(bool(Item(i)->Thumb), std::find(c.freed.begin(), c.freed.end(), i) == c.freed.end())
                << "item " << i;
        EXPECT_TRUE(Item(3)->ThumbFailed);
        bool state = true;
        form.ThumbCtrlGetIndexState(c.freed.empty() ? 0 : c.freed.front(), state);
        EXPECT_EQ(state, c.freed.empty());
    }
    bool state = true;
    form.ThumbCtrlGetIndexState(99, state);
    EXPECT_FALSE(state);
}

TEST_F(MainViewsTest, CellHintShowsNameAndImageSizeAndOtherHintsStay) {
    const QString folder = Root + "/hint";
    QDir().mkpath(folder);
    WriteJPEG(folder + "/wide.jpg", QSize(640, 480), ColourOf(1));
    Settings.ViewMode = vmThumbnails;
    TMainForm& form = Open(folder);
    QString info;
    ASSERT_TRUE(WaitWorkerIdle());
    form.ImgGridNeedFileInfo(0, info);
    EXPECT_EQ(info, "640 x 480");

    const QRect cell = form.Ui().ImgGrid->CellBounds(0, 0);
    ASSERT_FALSE(cell.isEmpty());
    QString hint;
    bool canShow = false;
    THintInfo where{cell.center(), {}};
    form.AppShowHint(hint, canShow, where, form.Ui().ImgGrid);
    EXPECT_TRUE(canShow);
    EXPECT_EQ(hint, "wide.jpg\r\n640 x 480");
    EXPECT_EQ(where.CursorRect, cell);
    // Below the last item there is no hint.
    const QRect empty = form.Ui().ImgGrid->CellBounds(1, 0);
    if (!empty.isEmpty()) {
        THintInfo none{empty.center(), {}};
        canShow = true;
        form.AppShowHint(hint, canShow, none, form.Ui().ImgGrid);
        EXPECT_FALSE(canShow);
    }
    // Another control's hint is left as it is.
    QString treeHint = "a folder";
    canShow = true;
    THintInfo treeInfo{QPoint(5, 5), QRect(1, 2, 3, 4)};
    form.AppShowHint(treeHint, canShow, treeInfo, form.Ui().DirTree);
    EXPECT_EQ(treeHint, "a folder");
    EXPECT_TRUE(canShow);
    EXPECT_EQ(treeInfo.CursorRect, QRect(1, 2, 3, 4));

    // The tool tip the grid shows when the pointer rests on the cell.
    QWidget* viewport = form.Ui().ImgGrid->viewport();
    QHelpEvent help(QEvent::ToolTip, cell.center(), viewport->mapToGlobal(cell.center()));
    QCoreApplication::sendEvent(viewport, &help);
    if (QToolTip::isVisible()) {
        EXPECT_EQ(QToolTip::text(), "wide.jpg\n640 x 480");
    }
    QToolTip::hideText();

    // Before its size is learnt an item's size is left empty.
    form.ListeClick();
    WriteJPEG(folder + "/zz.jpg", QSize(30, 20), ColourOf(2));
    form.RefreshItemClick();
    WaitFolderShown(form);
    form.ImgGridNeedFileInfo(1, info);
    EXPECT_EQ(info, "");
}

TEST_F(MainViewsTest, FailedItemIsHandedOutAgainOnANewWalk) {
    const QString folder = MakeFolder("bad", 3);
    WriteFile(folder + "/f03.jpg", "no JPEG at all");
    Settings.ViewMode = vmThumbnails;
    TMainForm& form = Open(folder);
    ASSERT_TRUE(WaitWorkerIdle());
    ASSERT_EQ(form.ItemCount(), 4);
    EXPECT_TRUE(Item(3)->ThumbFailed);
    EXPECT_FALSE(Item(3)->Thumb);
    const QImage* bitmap = reinterpret_cast<const QImage*>(1);
    bool error = false;
    form.ImgGridNeedBmp(3, bitmap, error);
    EXPECT_EQ(bitmap, nullptr);
    EXPECT_TRUE(error);
    form.ImgGridNeedBmp(99, bitmap, error);
    EXPECT_EQ(bitmap, nullptr);
    EXPECT_FALSE(error);

    // The file is mended; the next walk over the same window tries it again.
    WriteJPEG(folder + "/f03.jpg", QSize(64, 48), ColourOf(3));
    form.Ui().ThumbCtrl->UpdateRange();
    ASSERT_TRUE(WaitWorkerIdle());
    EXPECT_FALSE(Item(3)->ThumbFailed);
    EXPECT_TRUE(Item(3)->Thumb);
    ExpectOwnColours();
}

TEST_F(MainViewsTest, SlideShowListFollowsTheSelection) {
    QDir().mkpath(Root + "/none");
    TMainForm& form = Open(MakeFolder("ten", 10));
    ASSERT_EQ(form.ItemCount(), 10);
    const struct {
        const char* name;
        int mode; // 0 list, 2 thumbnails
        std::vector<int> selected;
        int current;            // the grid's current item
        std::vector<int> files; // empty: all ten
        int start;
    } cases[] = {
        {"three selected, focused the second of them", 2, {2, 5, 7}, 5, {2, 5, 7}, 1},
        {"three selected, focused none of them", 2, {2, 5, 7}, 8, {2, 5, 7}, 0},
        {"one selected in the grid: all from the focused", 2, {4}, 4, {}, 4},
        {"none selected in the list: all from the first", 0, {}, 0, {}, 0},
        {"one selected in the list: all from it", 0, {6}, 0, {}, 6},
        {"two selected in the list: from the first of them", 0, {3, 6}, 0, {3, 6}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.mode == 2) {
            form.VorschaubilderClick();
            form.Ui().ImgGrid->SetItemIndex(c.current);
            form.Ui().ImgGrid->ClearSelection();
            form.Ui().ImgGrid->SetItemIndex(c.current);
            form.Ui().ImgGrid->SetSelected(c.current, false);
            for (int i : c.selected)
                form.Ui().ImgGrid->SetSelected(i, true);
        } else {
            form.ListeClick();
            form.Ui().FileList->SelectionModel()->clearSelection();
            for (int i : c.selected)
                form.Ui().FileList->SetSelected(i, true);
        }
        Show.reset();
        form.SlideShowBtnClick();
        ASSERT_TRUE(Show);
        QStringList expected;
        for (int i = 0; i < 10; ++i)
            if (c.files.empty() || std::find(c.files.begin(), c.files.end(), i) != c.files.end())
                expected << Form->CurDir + "/" + Item(i)->Caption();
        QStringList got;
        for (int i = 0; i < Show->Count(); ++i)
            got << Show->GetName(i);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(Show->CurrentIndex(), c.start);
    }
    ASSERT_TRUE(WaitWorkerIdle());
    // An empty folder hands nothing over.
    form.Ui().DirTree->SetDirectory(Root + "/none");
    WaitFolderShown(form);
    Show.reset();
    form.SlideShowBtnClick();
    EXPECT_FALSE(Show);
    EXPECT_EQ(form.FocusedIndex(), -1);
    EXPECT_EQ(form.GetFocusedFile(), QString());
}

TEST_F(MainViewsTest, SelectionIsKeptAcrossViews) {
    TMainForm& form = Open(MakeFolder("sel", 6));
    // Five selected in the list count, whatever the grid holds.
    for (int i = 0; i < 5; ++i)
        form.Ui().FileList->SetSelected(i, true);
    form.Ui().ImgGrid->ClearSelection();
    EXPECT_TRUE(form.MoreThanOneSelected());
    EXPECT_EQ(form.GetFocusedFile(), Item(0)->FullName());

    form.VorschaubilderClick();
    // The list's selection came over, its first selected item current.
    EXPECT_EQ(form.Ui().ImgGrid->ItemIndex(), 0);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(form.IsSelected(i), i < 5) << i;
    form.InvSelItemClick();
    EXPECT_FALSE(form.MoreThanOneSelected());
    std::unique_ptr<QStringList> files = form.GetSelectedFiles();
    ASSERT_TRUE(files);
    EXPECT_EQ(*files, QStringList{Item(5)->FullName()});
    form.SelAllItemClick();
    files = form.GetSelectedFiles();
    ASSERT_TRUE(files);
    EXPECT_EQ(files->size(), 6);

    form.ListeClick();
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(form.Ui().FileList->IsSelected(i)) << i;
    form.InvSelItemClick();
    EXPECT_FALSE(form.GetSelectedFiles());
    EXPECT_EQ(form.FocusedIndex(), -1);
    EXPECT_EQ(form.GetFocusedFile(), QString());
    form.SelAllItemClick();
    files = form.GetSelectedFiles();
    ASSERT_TRUE(files);
    EXPECT_EQ(files->size(), 6);
    EXPECT_EQ(files->front(), Item(0)->FullName());
    ASSERT_TRUE(WaitWorkerIdle());
}

TEST_F(MainViewsTest, SortBySizeInThumbnailsKeepsTheCurrentItemCurrent) {
    // Sizes grow against the name order, so sorting by size reverses it.
    Settings.ViewMode = vmList;
    TMainForm& form = Open(MakeFolder("sort", 6,
                                      {QSize(360, 300), QSize(300, 250), QSize(240, 200), QSize(180, 150),
                                       QSize(120, 100), QSize(60, 50)}));
    for (int i = 0; i + 1 < 6; ++i)
        ASSERT_GT(Item(i)->Size, Item(i + 1)->Size);
    // A selection left in the list from before must not steer the grid.
    form.Ui().FileList->SetSelected(0, true);
    form.VorschaubilderClick();
    ASSERT_TRUE(WaitWorkerIdle());
    form.Ui().ImgGrid->ClearSelection();
    form.Ui().ImgGrid->SetItemIndex(2);
    form.Ui().ImgGrid->SetSelected(2, false);
    form.Ui().ImgGrid->SetSelected(4, true);
    const QString current = Item(2)->Caption();
    const QString selected = Item(4)->Caption();

    form.Ui().SizeSortItem->trigger();
    EXPECT_EQ(form.Ui().FileList->SortType(), lumi::controls::stSize);
    EXPECT_TRUE(form.Ui().SizeSortItem->isChecked());
    EXPECT_FALSE(form.Ui().NameSortItem->isChecked());
    EXPECT_EQ(Item(0)->Caption(), "f05.jpg");
    ASSERT_GE(form.Ui().ImgGrid->ItemIndex(), 0);
    EXPECT_EQ(Item(form.Ui().ImgGrid->ItemIndex())->Caption(), current);
    // The current item joined the selection on its way through the list.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(form.Ui().ImgGrid->IsSelected(i),
                  Item(i)->Caption() == selected || Item(i)->Caption() == current)
            << i;
    ASSERT_TRUE(WaitWorkerIdle());
    EXPECT_EQ(ThumbCount(), 6);
    ExpectOwnColours();

    // A column click sorts too; the check mark follows the list's order.
    form.Ui().FileList->ColumnClick(4);
    EXPECT_TRUE(form.Ui().TimeSortItem->isChecked());
    form.Ui().NameSortItem->trigger();
    EXPECT_EQ(Item(0)->Caption(), "f00.jpg");
    EXPECT_TRUE(form.Ui().NameSortItem->isChecked());
    ASSERT_TRUE(WaitWorkerIdle());
    ExpectOwnColours();
}

TEST_F(MainViewsTest, EnterViewsAltEnterShowsPropertiesAndNothingWhileEditing) {
    TMainForm& form = Open(MakeFolder("keys", 3));
    QListView* view = form.Ui().FileList->ListWidget();
    form.Ui().FileList->SetSelected(1, true);
    form.Ui().FileList->SetFocusedIndex(1);
    form.Ui().FileList->EditItem(1);
    ASSERT_TRUE(form.Ui().FileList->EditHandle());
    QLineEdit* editor = form.Ui().FileList->EditHandle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->isVisible(); }, 2000));
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::qWait(20);
    EXPECT_TRUE(ShownFiles.isEmpty());
    EXPECT_EQ(Item(1)->Caption(), "f01.jpg");

    // Once the edit is over, Enter views the focused file.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !form.Ui().FileList->EditHandle() || !editor->isVisible(); }, 2000));
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(ShownFiles, QStringList{Item(1)->FullName()});

    // Alt+Enter: the properties dialog for the same file.
    TFileInfo dialog(&form);
    QString shownFor;
    lumi::platform::Prompt::ScriptDialog([&](QDialog*) {
        shownFor = FileInfo->FileName();
        return int(QDialog::Rejected);
    });
    QTest::keyClick(view, Qt::Key_Return, Qt::AltModifier);
    EXPECT_EQ(shownFor, Item(1)->FullName());

    // In the grid: Enter and a double click view the current item.
    form.VorschaubilderClick();
    form.Ui().ImgGrid->SetItemIndex(2);
    form.Ui().ImgGrid->setFocus();
    ShownFiles.clear();
    QTest::keyClick(form.Ui().ImgGrid, Qt::Key_Enter);
    EXPECT_EQ(ShownFiles, QStringList{Item(2)->FullName()});
    const QRect cell = form.Ui().ImgGrid->CellBounds(0, 0);
    QTest::mouseDClick(form.Ui().ImgGrid->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(ShownFiles.size(), 2);
    EXPECT_EQ(ShownFiles.last(), Item(form.Ui().ImgGrid->ItemIndex())->FullName());
    ASSERT_TRUE(WaitWorkerIdle());
}

TEST_F(MainViewsTest, OpenAsksTheDesktopForTheFocusedFile) {
    TMainForm& form = Open(MakeFolder("open", 2));
    std::vector<lumi::platform::TLaunchRequest> launched;
    lumi::platform::SetLaunchHook([&](const lumi::platform::TLaunchRequest& r) {
        launched.push_back(r);
        return true;
    });
    form.ffnen1Click(); // nothing selected: nothing opened
    form.Ui().FileList->SetSelected(1, true);
    form.ffnen1Click();
    lumi::platform::SetLaunchHook({});
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0].Kind, lumi::platform::lkOpenDocument);
    EXPECT_EQ(launched[0].Path, Item(1)->FullName());
    form.Anzeigen1Click();
    EXPECT_EQ(ShownFiles, QStringList{Item(1)->FullName()});
}

TEST_F(MainViewsTest, OpenWithoutAProgramSaysSoNamingTheFile) {
    TMainForm& form = Open(MakeFolder("open-none", 2));
    lumi::platform::SetLaunchHook([](const lumi::platform::TLaunchRequest&) { return false; });
    form.Ui().FileList->SetSelected(0, true);
    lumi::platform::Prompt::ClearHistory();
    lumi::platform::Prompt::ScriptAnswer(QMessageBox::Ok);
    form.ffnen1Click();
    lumi::platform::SetLaunchHook({});
    ASSERT_EQ(lumi::platform::Prompt::History().size(), 1u);
    EXPECT_EQ(lumi::platform::Prompt::History()[0].Text,
              "No program is set up to open \"" + Item(0)->FullName() + "\".");
    EXPECT_EQ(lumi::platform::Prompt::PendingAnswers(), 0);
}

TEST_F(MainViewsTest, ResultForAnotherFileThanHandedOutIsNotStored) {
    // Name order and size order differ, so a re-sort moves every file.
    // The first file is large, so that the worker is still making it when
    // the list changes.
    TMainForm& form =
        Open(MakeFolder("race", 4, {QSize(1600, 1200), QSize(150, 110), QSize(100, 75), QSize(50, 40)}));
    form.VorschaubilderClick();
    ASSERT_TRUE(ThumbThreadRunning);
    ASSERT_TRUE(StepWorker()); // f00 is handed out for item 0
    // The list is reordered behind the worker's back, as no command of the
    // window does; the worker still makes f00 for what was item 0.
    form.Ui().FileList->SetSortType(lumi::controls::stSize);
    ASSERT_EQ(Item(0)->Caption(), "f03.jpg");
    ASSERT_TRUE(WaitWorkerIdle());
    EXPECT_EQ(ThumbCount(), 4);
    ExpectOwnColours();
}

TEST_F(MainViewsTest, ThumbnailSizeFollowsButtonsAndMenuItems) {
    TMainForm& form = Open(MakeFolder("sizes", 3, {QSize(640, 480)}));
    // In the list view only the controls and the grid follow.
    form.SSB1Click(form.Ui().SSB[3]);
    EXPECT_EQ(form.ThumbSize, 4);
    EXPECT_TRUE(form.Ui().SSB[3]->Down());
    EXPECT_TRUE(form.Ui().SizeItems[3]->isChecked());
    EXPECT_EQ(form.Ui().ImgGrid->Size(), lumi::controls::tsLarge);
    EXPECT_FALSE(ThumbThreadRunning);
    EXPECT_EQ(ThumbCount(), 0);

    form.VorschaubilderClick();
    ASSERT_TRUE(WaitWorkerIdle());
    ASSERT_TRUE(Item(0)->Thumb);
    int w = 640, h = 480;
    ASSERT_TRUE(lumi::controls::FitThumbSize(w, h, QPoint(288, 288), 0));
    EXPECT_EQ(Item(0)->Thumb->size(), QSize(w, h));

    // In the thumbnail view every thumbnail is made anew at the new edge.
    form.Ui().SizeItems[0]->trigger();
    EXPECT_EQ(form.ThumbSize, 1);
    EXPECT_TRUE(form.Ui().SSB[0]->Down());
    EXPECT_FALSE(form.Ui().SSB[3]->Down());
    EXPECT_EQ(form.Ui().ImgGrid->Size(), lumi::controls::tsMini);
    ASSERT_TRUE(WaitWorkerIdle());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Item(i)->Thumb);
        EXPECT_EQ(Item(i)->Thumb->size(), QSize(64, 48));
    }
    // The names band and the settings follow the grid.
    const bool names = form.Ui().ImgGrid->ShowFileNames();
    form.ShowNamesItemClick();
    EXPECT_EQ(form.Ui().ImgGrid->ShowFileNames(), !names);
    EXPECT_EQ(form.Ui().ShowNamesItem->isChecked(), !names);
    form.StoreWindowState();
    EXPECT_EQ(Settings.ShowFileNames, !names);
    EXPECT_EQ(Settings.ThumbSize, 1);
}

TEST_F(MainViewsTest, CloseAndRefreshStopTheWorkerFirst) {
    Settings.ViewMode = vmList;
    // Large enough that the worker is still busy when the commands come.
    const QString folder = MakeFolder("stop", 8, {QSize(1200, 900)});
    TMainForm& form = Open(folder);
    form.VorschaubilderClick();
    ASSERT_TRUE(StepWorker());
    ASSERT_TRUE(ThumbThreadRunning);
    // F5 while a file is being made: the list is re-read only after the worker ended.
    WriteJPEG(folder + "/e20.jpg", QSize(64, 48), ColourOf(20));
    form.RefreshItemClick();
    WaitFolderShown(form);
    ASSERT_EQ(form.ItemCount(), 9);
    ASSERT_TRUE(WaitWorkerIdle());
    EXPECT_EQ(ThumbCount(), 9);
    ExpectOwnColours();
    // The folder monitor's refresh keeps what it can and makes the rest.
    WriteJPEG(folder + "/f08.jpg", QSize(64, 48), ColourOf(8));
    form.DirMonitorFilesChange();
    EXPECT_EQ(form.ItemCount(), 10);
    ASSERT_TRUE(WaitWorkerIdle());
    EXPECT_EQ(ThumbCount(), 10);
    ExpectOwnColours();

    // Close while the worker waits for its delivery.
    form.Ui().ThumbCtrl->DeleteAll();
    form.Ui().ThumbCtrl->UpdateRange();
    ASSERT_TRUE(StepWorker());
    ASSERT_TRUE(ThumbThreadRunning);
    form.close();
    EXPECT_FALSE(ThumbThreadRunning);
    EXPECT_FALSE(form.Ui().Logo->Animating());
    EXPECT_EQ(Settings.ViewMode, 2);
}

TEST_F(MainViewsTest, OnlyTheWindowKeepsThumbnailsWhileScrollingAndResizing) {
    // The least window of one item: the window is exactly the visible cells.
    lumi::browser::Settings.ThumbCount = 1;
    Settings.ThumbSize = lumi::controls::tsMini;
    Settings.ViewMode = vmThumbnails;
    TMainForm& form = Open(MakeFolder("scroll", 60));
    ASSERT_TRUE(WaitWorkerIdle());
    // The partly shown bottom row belongs to the window: its cells are on screen.
    ASSERT_GT(form.Ui().ImgGrid->ShownRows(), form.Ui().ImgGrid->VisibleRows()) << "the window cuts a row";
    const auto expectWindow = [&](int first) {
        const int visible = form.Ui().ImgGrid->ShownRows() * form.Ui().ImgGrid->VisibleColumns();
        ASSERT_GT(visible, 0);
        for (int i = 0; i < 60; ++i)
            EXPECT_EQ(bool(Item(i)->Thumb), i >= first && i < first + visible) << "item " << i;
    };
    expectWindow(0);
    const int cols = form.Ui().ImgGrid->ColCount();
    // One row down: the top row is dropped, the new bottom row made.
    form.Ui().ImgGrid->SetTopRow(1);
    ASSERT_TRUE(WaitWorkerIdle());
    expectWindow(cols);
    form.Ui().ImgGrid->SetTopRow(0);
    ASSERT_TRUE(WaitWorkerIdle());
    expectWindow(0);
    // A taller window shows more rows, and they get their thumbnails.
    const int rowsBefore = form.Ui().ImgGrid->VisibleRows();
    form.resize(form.width(), form.height() + 3 * form.Ui().ImgGrid->RowHeight());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Ui().ImgGrid->VisibleRows() > rowsBefore; }, 5000));
    QTest::qWait(20);
    ASSERT_TRUE(WaitWorkerIdle());
    expectWindow(0);
    ExpectOwnColours();
}

TEST_F(MainViewsTest, ChangedKindsWhileTheWorkerRunsKeepThumbnailsOnTheirFiles) {
    const QString folder = MakeFolder("kinds", 4, {QSize(1200, 900)});
    // Bitmaps sort before the JPEGs, so dropping them moves every JPEG up.
    for (int i = 10; i < 13; ++i) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(ColourOf(i));
        ASSERT_TRUE(image.save(folder + QString::asprintf("/b%02d.bmp", i), "BMP"));
    }
    TMainForm& form = Open(folder);
    ASSERT_EQ(form.ItemCount(), 7);
    form.VorschaubilderClick();
    ASSERT_TRUE(StepWorker());
    form.SetImageFormats(lumi::formats::TImageFormats{lumi::formats::ifJPEG});
    ASSERT_EQ(form.ItemCount(), 4);
    ASSERT_TRUE(WaitWorkerIdle());
    EXPECT_EQ(ThumbCount(), 4);
    ExpectOwnColours();
}
