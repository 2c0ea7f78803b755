// The thumbnail grid as a shown widget: its sizes and name band, the cell
// frame with a thumbnail, a failed item and a file name probed in the
// grabbed pixels, one-cell redraws, and the hints.
#include "controls/ImgGrid.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace lumi::controls;

namespace {

// The face colour the frame probes expect; its grey level is 192, so Ink, which counts only grey
// below 120, never counts it as text.
const QColor Silver(192, 192, 192);

// Delivers posted events and then processes the queue three times over, so repaints queued while
// earlier events were handled also reach the viewport before it is grabbed.
void Flush() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// A shown grid of width for `cols` tsSmall cells, whose owner answers from maps.
struct TGridHost {
    std::unique_ptr<TImgGrid> Grid = std::make_unique<TImgGrid>();
    std::map<int, QImage> Bitmaps;
    std::map<int, bool> Errors;
    std::map<int, QString> Names;
    int BmpRequests = 0;

    // The default size gives four 128-pixel columns and two 128-pixel rows plus two spare pixels;
    // with no border the viewport starts at the widget's corner.
    explicit TGridHost(int count, int width = 4 * 128 + 2, int height = 2 * 128 + 2) {
        Grid->SetBorderStyle(bsNone);
        Grid->resize(width, height);
        Grid->SetCount(count);
        // Asserts that the grid clears both outputs before each call, and counts the requests for
        // the redraw test; Errors[index] inserts false for an index never set.
        Grid->OnNeedBmp = [this](TImgGrid*, int index, const QImage*& bmp, bool& error) {
            ++BmpRequests;
            EXPECT_EQ(bmp, nullptr);
            EXPECT_FALSE(error);
            if (auto it = Bitmaps.find(index); it != Bitmaps.end()) bmp = &it->second;
            error = Errors[index];
        };
        // operator[] default-constructs a name for any index never set, so such cells get an empty
        // name.
        Grid->OnNeedFileName = [this](TImgGrid*, int index, QString& name) { name = Names[index]; };
        Grid->show();
        // Waits until the window is exposed, so later grabs hold painted pixels.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Grid.get()));
        Flush();
    }
    // Grabs the viewport rather than the whole widget, so pixel coordinates count from the corner
    // of the cell area.
    QImage Shot() { return Grid->viewport()->grab().toImage(); }
};

QImage Solid(int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// Pixels in r darker than the silver face, i.e. text strokes.
int Ink(const QImage& shot, const QRect& r) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(shot.pixel(x, y)) < 120) ++n;
    return n;
}

} // namespace

TEST(ImgGrid, SizeSetsCellsImagesRowsAndClickMargin) {
    TGridHost host(40, 900, 600);
    TImgGrid& g = *host.Grid;
    EXPECT_EQ(g.Size(), tsSmall);
    EXPECT_EQ(g.ColWidth(), 128);
    EXPECT_EQ(g.RowHeight(), 128);
    // With no grid lines the cells abut, so column c starts at x = c * 128 and row r at y = r *
    // 128.
    EXPECT_EQ(g.GridLineWidth(), 0);

    // Setting the size the grid already has leaves the click margin at 0, and tsUser is refused,
    // so the size stays tsSmall.
    g.SetSize(tsSmall);
    EXPECT_EQ(g.ClickMargin(), 0) << "the current size changes nothing";
    g.SetSize(tsUser);
    EXPECT_EQ(g.Size(), tsSmall);

    struct Case {
        TThumbSize size;
        int cell, image;
    };
    // Each image is the cell minus 32, and the list ends on tsSmall so the rest of the test runs
    // at the default size.
    const Case cases[] = {
        {tsMini, 96, 64}, {tsMedium, 188, 156}, {tsLarge, 320, 288}, {tsMaxi, 432, 400}, {tsSmall, 128, 96}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        g.SetSize(c.size);
        EXPECT_EQ(g.CellWidth(), c.cell);
        EXPECT_EQ(g.CellHeight(), c.cell);
        EXPECT_EQ(g.ImageWidth(), c.image);
        EXPECT_EQ(g.ColWidth(), c.cell);
        EXPECT_EQ(g.RowHeight(), c.cell);
        // Columns are the whole cells that fit, at least one; with 320-pixel cells and a 900-pixel
        // viewport that is 2 columns, and 40 items need (40 + 1) / 2 = 20 rows.
        const int cols = std::max(g.viewport()->width() / c.cell, 1);
        EXPECT_EQ(g.ColCount(), cols);
        EXPECT_EQ(g.RowCount(), (40 + cols - 1) / cols);
        EXPECT_EQ(g.ClickMargin(), 10);
        // A page counts only fully shown rows, since the viewport height is divided with
        // truncation.
        EXPECT_EQ(g.ItemsPerPage(), cols * (g.viewport()->height() / c.cell));
    }

    const int t = QFontMetrics(g.font()).height();
    g.SetShowFileNames(true);
    // The name band is two text lines tall and is added to the row height only; the column width
    // stays at the cell size.
    EXPECT_EQ(g.NameBandHeight(), 2 * t);
    EXPECT_EQ(g.RowHeight(), 128 + 2 * t);
    g.SetSize(tsMini);
    EXPECT_EQ(g.RowHeight(), 96 + 2 * t);
    g.SetSize(tsSmall);
    g.SetShowFileNames(false);
    EXPECT_EQ(g.RowHeight(), 128);
}

TEST(ImgGrid, SizeChangeKeepsTheCurrentItem) {
    TGridHost host(40, 900, 600);
    host.Grid->SetItemIndex(13);
    host.Grid->SetSize(tsMini);
    EXPECT_EQ(host.Grid->ItemIndex(), 13);
}

// Cell 0 has a bitmap and an empty name, cell 1 failed, and cell 2 has only a name, so each probe
// below sees one drawing path.
TEST(ImgGrid, CellShowsFrameCentredThumbnailFailureTextAndNameBand) {
    TGridHost host(3);
    TImgGrid& g = *host.Grid;
    host.Bitmaps[0] = Solid(40, 30, QColor(20, 60, 220));
    host.Errors[1] = true;
    host.Names[2] = "WWWWWW";
    host.Names[0] = "";
    g.SetShowFileNames(true);
    g.SetItemIndex(2); // keep the focus highlight away from cells 0 and 1
    Flush();
    const QImage shot = host.Shot();
    const int nb = g.NameBandHeight();
    ASSERT_EQ(g.RowHeight(), 128 + nb);

    // Frame of cell 0: margin, raised edge, face, sunken edge, inner area.
    EXPECT_EQ(QColor(shot.pixel(64, 10)), QColor(Qt::white)) << "raised top edge";
    // The frame is symmetric inside the 128-pixel cell: columns 10 and 13 on the left mirror 127 -
    // 10 = 117 and 127 - 13 = 114 on the right.
    EXPECT_EQ(QColor(shot.pixel(10, 64)), QColor(Qt::white)) << "raised left edge";
    EXPECT_EQ(QColor(shot.pixel(117, 64)), QColor(Qt::black)) << "raised right edge";
    EXPECT_EQ(QColor(shot.pixel(64, 128 + nb - 11)), QColor(Qt::black)) << "raised bottom edge";
    EXPECT_EQ(QColor(shot.pixel(12, 64)), Silver) << "face between the edges";
    EXPECT_EQ(QColor(shot.pixel(13, 64)), QColor(Qt::black)) << "sunken left edge";
    EXPECT_EQ(QColor(shot.pixel(114, 64)), QColor(Qt::white)) << "sunken right edge";
    // Columns 0 to 9 are the margin outside the frame, filled with the cell background rather than
    // the face.
    EXPECT_NE(QColor(shot.pixel(5, 64)), Silver) << "the margin is the cell background";

    // The 40 x 30 bitmap centred in the 96 x 96 box that starts 16 pixels in.
    const QRect placed(16 + 28, 16 + 33, 40, 30);
    // Centring 40 x 30 in 96 x 96 gives offsets (96 - 40) / 2 = 28 and (96 - 30) / 2 = 33, so the
    // bitmap covers (44, 49) to (83, 78), with the face one pixel outside it.
    EXPECT_EQ(QColor(shot.pixel(placed.topLeft())), QColor(20, 60, 220));
    EXPECT_EQ(QColor(shot.pixel(placed.bottomRight())), QColor(20, 60, 220));
    EXPECT_EQ(QColor(shot.pixel(placed.left() - 1, placed.top())), Silver);
    EXPECT_EQ(QColor(shot.pixel(placed.right() + 1, placed.bottom())), Silver);
    EXPECT_EQ(QColor(shot.pixel(placed.left(), placed.bottom() + 1)), Silver);

    // Cell 1 failed: "not" one line above "available", both inside the frame.
    const int t = QFontMetrics(g.font()).height();
    // The inner area of cell 1 starts 14 pixels into the cell, is 128 - 28 = 100 wide, and runs
    // down through the name band.
    const QRect inner(128 + 14, 14, 100, 100 + nb);
    // The two-line failure text is placed so that "available" is centred; "not" sits exactly one
    // text height t above it, because (h - t) / 2 - (h - 3t) / 2 = t.
    const int notTop = inner.top() + (inner.height() - 3 * t) / 2;
    const int availableTop = inner.top() + (inner.height() - t) / 2;
    EXPECT_GT(Ink(shot, QRect(inner.left() + 2, notTop, inner.width() - 4, t)), 10);
    EXPECT_GT(Ink(shot, QRect(inner.left() + 2, availableTop, inner.width() - 4, t)), 10);
    // The strip from two pixels below the inner top down to two pixels above the "not" line must
    // hold no ink.
    EXPECT_EQ(
        Ink(shot, QRect(inner.left() + 2, inner.top() + 2, inner.width() - 4, notTop - inner.top() - 3)), 0);

    // Cell 2's name in the band below its image box, nothing in cell 0's empty band.
    const QRect band2(256 + 14, 14 + 100 + nb - nb, 100, nb);
    // The name band starts just below the 100-pixel image area at y = 114, since the nb terms
    // cancel.
    EXPECT_GT(Ink(shot, band2), 10);
    // Cell 0's empty name leaves its band without ink.
    EXPECT_EQ(Ink(shot, QRect(16, 14 + 100, 96, nb)), 0);
    // Cell 2 has no bitmap and no error: an empty face.
    EXPECT_EQ(Ink(shot, QRect(256 + 16, 16, 96, 96)), 0);
    // After the last item the frame is not drawn.
    EXPECT_NE(QColor(shot.pixel(3 * 128 + 64, 64)), Silver);
}

// RedrawItem paints at once: one bitmap request, and its pixel can be read without Flush. Item
// ColCount() + 1 sits in row 1, column 1, whose centre is (192, 192).
TEST(ImgGrid, RedrawItemPaintsOnlyAVisibleCellAtOnce) {
    TGridHost host(40);
    TImgGrid& g = *host.Grid;
    host.BmpRequests = 0;
    const int item = g.ColCount() + 1; // row 1, column 1
    host.Bitmaps[item] = Solid(96, 96, QColor(250, 120, 0));
    g.RedrawItem(item);
    EXPECT_EQ(host.BmpRequests, 1);
    EXPECT_EQ(QColor(host.Shot().pixel(128 + 64, 128 + 64)), QColor(250, 120, 0));

    host.BmpRequests = 0;
    // With four columns, item 30 lies in row 7, below the two shown rows, so the owner is not
    // asked for its bitmap.
    g.RedrawItem(30); // row 7: out of view
    EXPECT_EQ(host.BmpRequests, 0);
}

TEST(ImgGrid, TopLeftChangeIsReportedAfterScrolling) {
    TGridHost host(40);
    int changes = 0;
    // Scrolling must report exactly once, with the grid itself as sender.
    host.Grid->OnTopLeftChanged = [&](TCustomYGrid* sender) {
        EXPECT_EQ(sender, host.Grid.get());
        ++changes;
    };
    host.Grid->SetTopRow(3);
    EXPECT_EQ(changes, 1);
}

TEST(ImgGrid, HintNamesTheItemUnderThePointer) {
    TGridHost host(5);
    TImgGrid& g = *host.Grid;
    host.Names[4] = "photo.jpg";
    QString text;
    bool canShow = true;
    // (64, 138) lies in column 0 of row 1, which with four columns is item 1 * 4 + 0 = 4, the last
    // of five.
    THintInfo info{QPoint(64, 128 + 10), {}};
    g.GetItemHint(text, canShow, info);
    EXPECT_TRUE(canShow);
    EXPECT_EQ(text, "photo.jpg");
    EXPECT_EQ(info.CursorRect, g.CellBounds(0, 1));

    g.OnNeedFileInfo = [](TImgGrid*, int, QString& s) { s = "640 x 480"; };
    g.GetItemHint(text, canShow, info);
    // The file info goes on a second line after CR LF.
    EXPECT_EQ(text, "photo.jpg\r\n640 x 480");

    // (192, 138) is column 1 of row 1, item 5, which does not exist, so no hint is shown.
    info.CursorPos = QPoint(128 + 64, 128 + 10); // item 5: after the last one
    g.GetItemHint(text, canShow, info);
    EXPECT_FALSE(canShow);

    // Without the name callback even an existing item gives no hint.
    g.OnNeedFileName = nullptr;
    info.CursorPos = QPoint(64, 64);
    g.GetItemHint(text, canShow, info);
    EXPECT_FALSE(canShow);
}

TEST(ImgGrid, CountChangesAndResetItems) {
    TGridHost host(40);
    TImgGrid& g = *host.Grid;
    g.SetItemIndex(30);
    // Shrinking the count clamps the current item to the new last one, 19, and the row count is
    // rounded up.
    g.ChangeCount(20, false);
    EXPECT_EQ(g.Count(), 20);
    EXPECT_EQ(g.ItemIndex(), 19);
    EXPECT_EQ(g.RowCount(), (20 + g.ColCount() - 1) / g.ColCount());
    g.SetItemIndex(10);
    g.ChangeCount(25, false);
    EXPECT_EQ(g.ItemIndex(), 10) << "kept without reset";
    // A reset moves both the current item and the top row back to 0.
    g.ChangeCount(30, true);
    EXPECT_EQ(g.ItemIndex(), 0);
    EXPECT_EQ(g.TopRow(), 0);
    // With no items the background is not drawn; any later count turns it back on.
    g.ChangeCount(0, true);
    EXPECT_FALSE(g.DrawsBackground());
    g.ChangeCount(12, false);
    EXPECT_TRUE(g.DrawsBackground());

    g.SelectAll();
    // ResetItems also drops a multi-selection back to single-selection mode, with items 1 to 7
    // unselected.
    g.ResetItems(8);
    EXPECT_EQ(g.Count(), 8);
    EXPECT_EQ(g.SelMode(), smSingle);
    for (int i = 1; i < 8; ++i)
        EXPECT_FALSE(g.IsSelected(i)) << i;
}

TEST(ImgGrid, ALongNameEndsInAnEllipsisInsideItsBand) {
    TGridHost host(2);
    TImgGrid& g = *host.Grid;
    host.Names[0] = "a very long file name that cannot fit.jpg";
    g.SetShowFileNames(true);
    g.SetItemIndex(1);
    Flush();
    const int nb = g.NameBandHeight();
    // The name band of cell 0 is the 100-pixel inner width at y = 114, below the image area.
    const QRect band(14, 14 + 100, 100, nb);
    const QImage shot = host.Shot().copy(band);

    // The band as it should look: the name shortened with "…" and centred.
    QImage expected(band.size(), QImage::Format_RGB32);
    expected.fill(Silver);
    {
        QPainter p(&expected);
        p.setFont(g.font());
        p.setPen(g.palette().color(QPalette::Text));
        const QFontMetrics m(g.font());
        const QString shown = m.elidedText(host.Names[0], Qt::ElideRight, band.width());
        ASSERT_TRUE(shown.endsWith(QChar(0x2026)));
        // The text is centred across the band, with its top at nb - 2nb/3; with nb = 32 that is 32
        // - 21 = 11 pixels down, and the baseline is that plus the ascent.
        p.drawText((band.width() - m.horizontalAdvance(shown)) / 2, nb - (2 * nb) / 3 + m.ascent(), shown);
    }
    // The grabbed band must match the expected drawing pixel for pixel.
    EXPECT_EQ(lumi::tests::MaxDifference(shot.convertToFormat(QImage::Format_RGB32), expected), 0);
}

TEST(ImgGrid, ShownRowsCountsThePartlyShownBottomRow) {
    // A 316-pixel height holds two full 128-pixel rows plus 60 pixels of a third, so two rows are
    // visible and three are shown.
    TGridHost host(60, 4 * 128 + 2, 2 * 128 + 60);
    EXPECT_EQ(host.Grid->VisibleRows(), 2);
    EXPECT_EQ(host.Grid->ShownRows(), 3);
    host.Grid->resize(4 * 128 + 2, 2 * 128);
    Flush();
    // At exactly 256 pixels the second row ends at the bottom edge, and no partly shown row is
    // counted.
    EXPECT_EQ(host.Grid->ShownRows(), 2) << "rows that end at the bottom edge";
}
