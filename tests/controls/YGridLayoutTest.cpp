// Layout, reflow, scrolling and painting of the item grid, on real shown
// widgets: geometry tables, scroll commands, what a scroll repaints, and pixel
// probes of lines, highlight, focus rectangle and the strips beyond the cells.
#include "YGridTestSupport.h"

#include "platform/ui/Prompt.h"

#include <gtest/gtest.h>

#include <set>

using namespace lumi::tests;
using lumi::platform::Prompt;

namespace {

// Options for the cases that select with keys or mouse: all four kinds of line, range, normal and
// extended selection, and goDrawFocusSelected, so a focused selected cell is painted highlighted;
// goThumbTracking is left out.
const TYGridOptions ThumbOptions{goFixedVertLine, goFixedHorzLine,     goVertLine,   goHorzLine,
                                 goRangeSelect,   goDrawFocusSelected, goNormSelect, goExtendedSelect};

// Formats a rectangle as (x,y wxh), so a failed bounds check shows the rectangle actually
// returned.
QString Describe(const QRect& r) {
    return QString("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

TEST(YGridLayout, ColumnsFollowTheClientWidth) {
    struct Case {
        const char* name;
        int width;
        int lineWidth;
        int cols;
        int visibleCols;
    };
    // Columns are width / 64 with at least one, lines not counted. Visible columns are whole cells
    // with the lines between them, so n of them need n*64 + (n-1)*lineWidth pixels: four need 259,
    // at 256 only three (194) fit, and two with lines need 129, one more than 128.
    const Case cases[] = {
        {"narrower than one column", 30, 1, 1, 1},
        {"one pixel short of one column", 63, 1, 1, 1},
        {"exactly one column", 64, 1, 1, 1},
        {"just short of two", 127, 1, 1, 1},
        {"two columns, second line outside", 128, 1, 2, 1},
        {"two columns without lines", 128, 0, 2, 2},
        {"two columns with their lines", 130, 1, 2, 2},
        {"four columns with lines need 259", 259, 1, 4, 4},
        {"four columns, last cut off", 256, 1, 4, 3},
        {"five columns", 320, 0, 5, 5},
    };
    // One host serves every case, so each case sets its own line width before the resize that
    // recomputes the layout.
    TGridHost host(400, 200, 4, DefaultYGridOptions);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.Grid->SetGridLineWidth(c.lineWidth);
        host.SetClientSize(c.width, 200);
        // Four items make at most four rows of 25 pixels, well inside 200, so no case shows the
        // bar and the whole width counts.
        EXPECT_FALSE(host.Grid->verticalScrollBar()->isVisible());
        EXPECT_EQ(host.Grid->ColCount(), c.cols);
        EXPECT_EQ(host.Grid->VisibleColumns(), c.visibleCols);
        EXPECT_EQ(host.Grid->LeftCol(), 0);
        // Rows are the item count divided by the columns, rounded up: one column gives 4 rows, two
        // give 2, five give 1.
        EXPECT_EQ(host.Grid->RowCount(), (4 + c.cols - 1) / c.cols);
    }
}

// The column count is taken from the width left beside the scroll bar, and no
// paint ever sees a column count that does not match its client width.
TEST(YGridLayout, ScrollBarWidthIsTakenBeforeColumnsAreCounted) {
    TGridHost host(390, 200, 4, DefaultYGridOptions);
    TTestGrid& g = *host.Grid;
    const int outer = g.width();
    ASSERT_EQ(outer, 390);
    // 390 / 64 is 6 columns while the bar is hidden.
    EXPECT_EQ(g.ColCount(), 6);

    struct Step {
        const char* name;
        int count;
        bool bar;
    };
    // 1000 items in 6 columns are 167 rows and need the bar; 40 items are 7 rows of 25 pixels, 175
    // of the 200, so the bar goes again.
    const Step steps[] = {{"many items show the bar", 1000, true},
                          {"few items hide it", 4, false},
                          {"many again", 1000, true},
                          {"rows that fit beside the bar", 40, false}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // Only the paints of this step are checked against the column rule below.
        g.ClearRecord();
        g.SetCount(s.count);
        Flush();
        EXPECT_EQ(g.verticalScrollBar()->isVisible(), s.bar);
        // The outer widget keeps its 390 pixels; only the viewport narrows when the bar appears.
        EXPECT_EQ(g.width(), outer);
        EXPECT_EQ(g.ColCount(), g.viewport()->width() / 64);
        EXPECT_EQ(g.viewport()->width(), s.bar ? outer - g.verticalScrollBar()->width() : outer);
        EXPECT_EQ(g.RowCount(), (s.count + g.ColCount() - 1) / g.ColCount());
        EXPECT_GT(g.Paints, 0);
        // Each recorded paint pairs the column count with the viewport width of that moment, so a
        // paint made before the columns were recounted fails here.
        for (auto [cols, width] : g.ColCountAtPaint)
            EXPECT_EQ(cols, width / 64);
    }
}

TEST(YGridLayout, ReflowKeepsTheFirstItemOfTheTopRowInTheTopRow) {
    struct Case {
        const char* name;
        int colsBefore;
        int topBefore;
        int colsAfter;
        int topAfter;
    };
    // The first item of the top row keeps its row: new top = top * colsBefore / colsAfter. Row 5
    // of 4 columns is item 20, and 20 / 3 puts it in row 6; row 3 of 4 is item 12, row 12 of one
    // column.
    const Case cases[] = {
        {"4 to 3 columns: item 20 is in row 6", 4, 5, 3, 6},
        {"3 to 4 columns: item 18 is in row 4", 3, 6, 4, 4},
        {"top row 0 stays", 4, 0, 2, 0},
        {"2 to 5 columns: item 20 starts row 4", 2, 10, 5, 4},
        {"to one column", 4, 3, 1, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Line width 0 makes cols * 64 pixels hold exactly that many columns; 100 items leave room
        // to scroll in every case.
        TGridHost host(c.colsBefore * 64, 100, 100, DefaultYGridOptions, 0);
        TTestGrid& g = *host.Grid;
        ASSERT_EQ(g.ColCount(), c.colsBefore);
        g.SetTopRow(c.topBefore);
        ASSERT_EQ(g.TopRow(), c.topBefore);
        const int changesBefore = g.TopLeftChanges;
        host.SetClientSize(c.colsAfter * 64, 100);
        EXPECT_EQ(g.ColCount(), c.colsAfter);
        EXPECT_EQ(g.TopRow(), c.topAfter);
        EXPECT_EQ(g.verticalScrollBar()->value(), c.topAfter);
        // TopLeftChanged is required only where the top row actually moved; a top row of 0 stays
        // and need not report.
        if (c.topAfter != c.topBefore) {
            EXPECT_GT(g.TopLeftChanges, changesBefore);
        }
    }
}

TEST(YGridLayout, ReflowKeepsTheCurrentAndSelectedItems) {
    TGridHost host(4 * 64, 200, 40, ThumbOptions, 0);
    TTestGrid& g = *host.Grid;
    // Item 9 becomes current and anchor; two shift-right presses extend the run to items 9..11
    // with 11 current.
    g.SetItemIndex(9);
    QTest::keyClick(&g, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&g, Qt::Key_Right, Qt::ShiftModifier);
    ASSERT_EQ(g.ItemIndex(), 11);
    int changes = 0;
    // Installed after the selection is made, so it counts only changes caused by the reflow.
    g.OnSelectionChange = [&](TCustomYGrid*) { ++changes; };
    const std::string before = SelectedItems(g);
    host.SetClientSize(3 * 64, 200);
    ASSERT_EQ(g.ColCount(), 3);
    EXPECT_EQ(g.ItemIndex(), 11);
    // The anchor is a cell, yet after the reflow it still names item 9: at 4 columns that is cell
    // (1,2), at 3 columns (0,3).
    EXPECT_EQ(g.CellToIndex(g.Anchor()), 9);
    EXPECT_EQ(SelectedItems(g), before);
    EXPECT_EQ(changes, 0);
}

TEST(YGridLayout, VisibleRowsCountOnlyWholeRows) {
    struct Case {
        const char* name;
        int height;
        int lineWidth;
        int topRow;
        int visibleRows;
    };
    // Visible rows are whole rows with the lines between them, n*24 + (n-1)*lineWidth: 49 holds
    // two, 48 only one with lines but two without, 90 three (four need 99). Below one row, one is
    // still counted. 40 items in 4 columns are 10 rows, so from top row 8 only rows 8 and 9
    // remain.
    const Case cases[] = {
        {"one row exactly", 24, 1, 0, 1},
        {"less than one row is still one", 10, 1, 0, 1},
        {"second row's line may fall outside", 49, 1, 0, 2},
        {"second row one pixel short", 48, 1, 0, 1},
        {"without lines 48 holds two", 48, 0, 0, 2},
        {"a partial last row is not counted", 90, 1, 0, 3},
        {"four rows", 100, 1, 0, 4},
        {"near the end only the rows left", 100, 1, 8, 2},
    };
    TGridHost host(4 * 64, 200, 40, DefaultYGridOptions);
    TTestGrid& g = *host.Grid;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g.SetGridLineWidth(c.lineWidth);
        // 260 pixels give 4 columns with or without lines.
        host.SetClientSize(4 * 65, c.height);
        g.SetTopRow(c.topRow);
        EXPECT_EQ(g.VisibleRows(), c.visibleRows);
        // The last whole row is the top row plus the visible rows minus one.
        EXPECT_EQ(g.RowAxis().LastFullCell, c.topRow + c.visibleRows - 1);
        // Back to the top, so the next case's resize does not start from a scrolled view.
        g.SetTopRow(0);
    }
}

TEST(YGridLayout, CellBoundsAreClippedToTheClientArea) {
    TGridHost host(200, 60, 40, DefaultYGridOptions);
    TTestGrid& g = *host.Grid;
    ASSERT_EQ(g.ColCount(), 3);
    struct Case {
        const char* name;
        int topRow;
        int col;
        int row;
        QRect bounds;
    };
    // Three columns of 40 items make 14 rows; cell (c, r) starts at x = 65c, y = 25(r - top row).
    // Row 2 starts at y 50 and is cut to the 10 pixels left of 60; row 3 at y 75 lies outside and
    // gives an empty rectangle, as do missing columns and rows above the top row.
    const Case cases[] = {
        {"first cell", 0, 0, 0, QRect(0, 0, 64, 24)},
        {"cells follow at extent plus line", 0, 1, 1, QRect(65, 25, 64, 24)},
        {"partly shown row is cut at the bottom", 0, 2, 2, QRect(130, 50, 64, 10)},
        {"row below the partial one is not visible", 0, 0, 3, QRect()},
        {"no such column", 0, 3, 0, QRect()},
        {"negative column", 0, -1, 0, QRect()},
        {"row above the top row", 1, 0, 0, QRect()},
        {"top row starts at y 0", 1, 0, 1, QRect(0, 0, 64, 24)},
        {"last row at the bottom", 12, 1, 13, QRect(65, 25, 64, 24)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g.SetTopRow(c.topRow);
        const QRect r = g.CellBounds(c.col, c.row);
        EXPECT_EQ(r, c.bounds) << Describe(r).toStdString();
    }

    // A client narrower than a column cuts the single column at the right.
    host.SetClientSize(40, 60);
    // 40 pixels still give one column, cut to the client width.
    ASSERT_EQ(g.ColCount(), 1);
    g.SetTopRow(0);
    EXPECT_EQ(g.CellBounds(0, 0), QRect(0, 0, 40, 24));
    EXPECT_EQ(g.LeftCol(), 0);
}

TEST(YGridLayout, CellAtPointFindsTheCellUnderAClientPoint) {
    TGridHost host(200, 60, 40, DefaultYGridOptions);
    TTestGrid& g = *host.Grid;
    ASSERT_EQ(g.ColCount(), 3);
    struct Case {
        const char* name;
        int topRow;
        QPoint point;
        TGridCoord cell;
    };
    // A line pixel belongs to the cell before it, so (64,24) is still cell (0,0). Three columns
    // end at x 194 with their line, so x 196 misses every column and both coordinates are -1; y
    // 350 would be row 14 of rows 0..13. With top row 2, y 0 is row 2.
    const Case cases[] = {
        {"origin", 0, {0, 0}, {0, 0}},
        {"last pixel of the first cell", 0, {63, 23}, {0, 0}},
        {"the line belongs to the cell before it", 0, {64, 24}, {0, 0}},
        {"next cell", 0, {65, 25}, {1, 1}},
        {"right of the last column", 0, {196, 5}, {-1, -1}},
        {"negative x", 0, {-1, 5}, {-1, -1}},
        {"partly shown row", 0, {10, 55}, {0, 2}},
        {"below the last row", 0, {10, 14 * 25}, {-1, -1}},
        {"rows count from the top row", 2, {10, 0}, {0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g.SetTopRow(c.topRow);
        EXPECT_EQ(g.CellAtPoint(c.point.x(), c.point.y()), c.cell);
    }
}

TEST(YGridLayout, ScrollCommandsMoveTheTopRow) {
    // 40 items in 4 columns: 10 rows, 4 whole rows shown, largest top row 6.
    TGridHost host(4 * 65, 100, 40, DefaultYGridOptions);
    TTestGrid& g = *host.Grid;
    ASSERT_EQ(g.ColCount(), 4);
    ASSERT_EQ(g.MaxTopLeft(), (TGridCoord{0, 6}));
    struct Case {
        const char* name;
        int top;
        TYGridScrollCode code;
        int position;
        bool tracking;
        int expected;
    };
    // Page down makes the last whole row the top: from 2, rows 2..5 are whole, so 5; from 4 it
    // would be 7 and is clamped to 6. Page up is the reverse: from 5 the new top is 5 - 4 + 1 = 2;
    // from 1 it would be -2 and becomes 0. A thumb position of 65538 is clamped to 6, not taken as
    // 2.
    const Case cases[] = {
        {"line down", 0, scLineDown, 0, false, 1},
        {"line up at the top stays", 0, scLineUp, 0, false, 0},
        {"line up", 4, scLineUp, 0, false, 3},
        {"page down: last whole row becomes the top row", 2, scPageDown, 0, false, 5},
        {"page down is clamped", 4, scPageDown, 0, false, 6},
        {"page up: the top row becomes the last whole row", 5, scPageUp, 0, false, 2},
        {"page up near the top", 1, scPageUp, 0, false, 0},
        {"top", 5, scTop, 0, false, 0},
        {"bottom goes to the largest top row", 1, scBottom, 0, false, 6},
        {"thumb position", 0, scThumbPosition, 4, false, 4},
        {"thumb position beyond the end is clamped", 0, scThumbPosition, 100000, false, 6},
        {"thumb position past 16 bits is not wrapped", 0, scThumbPosition, 65536 + 2, false, 6},
        {"thumb track without tracking", 1, scThumbTrack, 3, false, 1},
        {"thumb track with tracking", 1, scThumbTrack, 3, true, 3},
        {"end of scroll", 2, scEndScroll, 0, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TYGridOptions o = DefaultYGridOptions;
        // Options are set anew for each case, so tracking applies only to the case that asks for
        // it.
        if (c.tracking) o.Include(goThumbTracking);
        g.SetOptions(o);
        g.SetTopRow(c.top);
        const int changes = g.TopLeftChanges;
        g.ScrollCommand(c.code, c.position);
        EXPECT_EQ(g.TopRow(), c.expected);
        EXPECT_EQ(g.verticalScrollBar()->value(), c.expected);
        // TopLeftChanged fires exactly once for a move and not at all when the top row stays.
        EXPECT_EQ(g.TopLeftChanges - changes, c.expected != c.top ? 1 : 0);
    }
}

TEST(YGridLayout, ScrollBarActionsAreScrollCommands) {
    TGridHost host(4 * 65, 100, 40, DefaultYGridOptions);
    TTestGrid& g = *host.Grid;
    QScrollBar* bar = g.verticalScrollBar();
    // Focus goes to the other control first, so the grid taking it back can be seen.
    host.Other->setFocus();
    ASSERT_FALSE(g.IsActive());
    // Acts as page down: from top row 0, the last whole row 3 becomes the top.
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(g.TopRow(), 3);
    EXPECT_EQ(bar->value(), 3);
    EXPECT_TRUE(g.IsActive()) << "a scroll command takes the focus";
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(g.TopRow(), 2);
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(g.TopRow(), 6);

    // The wheel scrolls without taking the focus.
    host.Other->setFocus();
    // One wheel notch upward (angle delta +120), sent straight to the viewport.
    QWheelEvent wheel(QPointF(10, 10), g.viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(g.viewport(), &wheel);
    // From the bottom the wheel can only move up; how many rows a notch moves is not fixed here.
    EXPECT_LT(g.TopRow(), 6);
    EXPECT_EQ(bar->value(), g.TopRow());
    EXPECT_FALSE(g.IsActive());
}

TEST(YGridLayout, TopRowBeyondTheLargestIsCorrectedAtTheNextRangeUpdate) {
    TGridHost host(4 * 65, 100, 40, DefaultYGridOptions);
    TTestGrid& g = *host.Grid;
    // SetTopRow takes 9, past the largest top row 6, without clamping.
    g.SetTopRow(9);
    EXPECT_EQ(g.TopRow(), 9);
    // The range update brings both the top row and the bar back to 6.
    g.UpdateScrollRange();
    EXPECT_EQ(g.TopRow(), 6);
    EXPECT_EQ(g.verticalScrollBar()->value(), 6);
}

TEST(YGridLayout, SettingTheCountResetsTheViewAndZeroPaintsAtOnce) {
    TGridHost host(4 * 65, 100, 40, DefaultYGridOptions);
    TTestGrid& g = *host.Grid;
    // Item 37 is cell (1,9) in 4 columns; the view scrolls to the largest top row 6 to show it.
    g.SetItemIndex(37);
    ASSERT_EQ(g.TopRow(), 6);
    ASSERT_EQ(g.Current(), (TGridCoord{1, 9}));

    g.ClearRecord();
    // Zero items still leave one row. Paints is read before any Flush, so the repaint happened
    // inside SetCount.
    g.SetCount(0);
    EXPECT_GT(g.Paints, 0) << "painted without waiting for the event loop";
    EXPECT_EQ(g.RowCount(), 1);
    EXPECT_EQ(g.TopRow(), 0);
    EXPECT_FALSE(g.DrawsBackground());
    EXPECT_EQ(g.Current(), (TGridCoord{1, 9})) << "the current cell keeps its last position";
    EXPECT_FALSE(g.verticalScrollBar()->isVisible());
    EXPECT_EQ(FirstDifference(host.Screen(), host.Grab()), "") << "painted as every later paint";
    // With no items every painted cell is filled with the grid colour.
    for (const auto& d : g.Drawn)
        EXPECT_EQ(d.Brush, g.Color());

    // Seven items in 4 columns are 2 rows; current and anchor go back to the first cell.
    g.SetCount(7);
    EXPECT_TRUE(g.DrawsBackground());
    EXPECT_EQ(g.RowCount(), 2);
    EXPECT_EQ(g.Current(), (TGridCoord{0, 0}));
    EXPECT_EQ(g.Anchor(), (TGridCoord{0, 0}));
    EXPECT_EQ(g.TopRow(), 0);
}

TEST(YGridLayout, MovesOutsideTheGridRaiseAndChangeNothing) {
    TGridHost host(4 * 65, 100, 10, DefaultYGridOptions);
    TTestGrid& g = *host.Grid;
    g.SetItemIndex(5);
    struct Case {
        const char* name;
        std::function<void()> move;
    };
    // 10 items in 4 columns occupy rows 0..2. Column 4, rows -1 and 3, and row 7 lie outside the
    // grid and must raise with the range text, leaving item 5 current.
    const Case cases[] = {
        {"column past the last", [&] { g.SetCol(4); }},
        {"negative row", [&] { g.SetRow(-1); }},
        {"row past the last", [&] { g.SetRow(3); }},
        {"focus-only move", [&] { g.MoveFocusOnly(0, 7); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.move();
            // Reached only if the move returned normally.
            ADD_FAILURE() << "no exception";
        } catch (const EInvalidYGridOperation& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()),
                      QString::fromUtf8("Gitterindex außerhalb des zulässigen Bereichs"));
        }
        EXPECT_EQ(g.ItemIndex(), 5);
    }
    // A cell inside the grid without an item is refused silently.
    g.SetCol(3);
    // Cell (3,1) is item 7 and is accepted.
    EXPECT_EQ(g.ItemIndex(), 7);
    // Cell (3,2) would be item 11 of 10: refused without an exception, so item 7 stays current.
    g.SetRow(2);
    EXPECT_EQ(g.ItemIndex(), 7);
}

TEST(YGridLayout, FailedSizeChangeRestoresTheCounts) {
    TGridHost host(4 * 65, 100, 40, DefaultYGridOptions);
    TTestGrid& g = *host.Grid;
    g.SetItemIndex(39);
    // The selection handler throws while the row count changes; the exception reaches the caller
    // and the counts must be back at 4 columns and 10 rows.
    g.OnSelectionChange = [](TCustomYGrid*) { throw std::runtime_error("refused"); };
    EXPECT_THROW(g.SetRowCount(5), std::runtime_error);
    EXPECT_EQ(g.ColCount(), 4);
    EXPECT_EQ(g.RowCount(), 10);
}

// 100,000 items at the smallest cell size on a large client: a paint touches
// only the cells in view, and a scroll only the strip it uncovers, while the
// pixels on screen stay those of a full paint.
TEST(YGridLayout, ScrollingRepaintsOnlyWhatItUncovers) {
    // Line width 0 and 96-pixel cells: 1920 / 96 = 20 columns, 1080 / 96 = 11.25 rows, and 100000
    // items make 5000 rows.
    TGridHost host(1920, 1080, 100000, ThumbOptions, 0, 96, 96);
    TTestGrid& g = *host.Grid;
    // Markers give each item its own colour, so a cell painted in the wrong place shows in the
    // screen comparison.
    g.Markers = true;
    ASSERT_EQ(g.viewport()->size(), QSize(1920, 1080));
    ASSERT_EQ(g.ColCount(), 20);
    g.viewport()->repaint();
    EXPECT_EQ(g.Drawn.size(), 20u * 12u) << "11 whole rows and one cut off";

    g.ClearRecord();
    g.ScrollCommand(scLineDown);
    Flush();
    ASSERT_EQ(g.TopRow(), 1);
    ASSERT_FALSE(g.Drawn.empty());
    // One line down uncovers at most the bottom strip: two rows of 20 cells, all ending inside the
    // last 96 pixels.
    EXPECT_LE(g.Drawn.size(), 2u * 20u);
    for (const auto& d : g.Drawn)
        EXPECT_GE(d.Rect.bottom(), 1080 - 96);
    // The scrolled pixels plus the repainted strip must equal a fresh full paint.
    EXPECT_EQ(host.Screen(), host.Grab());

    g.ClearRecord();
    g.ScrollCommand(scBottom);
    Flush();
    // Further than the visible extent: the whole grid is painted, not scrolled.
    EXPECT_EQ(g.TopRow(), 5000 - 11);
    // At the bottom, rows 4989..4999 are exactly 11 whole rows with no cut row below, so the full
    // paint draws 220 cells.
    EXPECT_EQ(g.Drawn.size(), 20u * 11u);
    EXPECT_EQ(host.Screen(), host.Grab());
}

TEST(YGridLayout, LinesStripsAndFocusRectangleOnScreen) {
    const QColor yellow(255, 255, 0);
    const QColor silver(192, 192, 192);
    const QColor gray(128, 128, 128);
    struct Case {
        const char* name;
        TYGridOptions options;
        QColor color;
        QColor vertical;
        QColor horizontal;
    };
    // With 8 items, 300 pixels give 4 columns and 2 rows: vertical lines at x 64 and 129,
    // horizontal ones at y 24 and 49, cells ending at x 259 and y 49, so x 280 and y 80 lie in the
    // strips. Lines are silver on a yellow grid and gray on a silver one; a line kind left out
    // leaves a gap in the grid colour.
    const Case cases[] = {
        {"lines in silver", DefaultYGridOptions, yellow, silver, silver},
        {"gray lines on a silver grid", DefaultYGridOptions, silver, gray, gray},
        {"fixed lines only: gaps in the grid colour",
         {goFixedVertLine, goFixedHorzLine},
         yellow,
         yellow,
         yellow},
        {"vertical lines only", {goFixedHorzLine, goVertLine}, yellow, silver, yellow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGridHost host(300, 100, 8, c.options);
        TTestGrid& g = *host.Grid;
        g.SetColor(c.color);
        const QImage img = host.Grab();
        EXPECT_EQ(img.pixelColor(64, 10), c.vertical);
        EXPECT_EQ(img.pixelColor(129, 30), c.vertical);
        EXPECT_EQ(img.pixelColor(10, 24), c.horizontal);
        EXPECT_EQ(img.pixelColor(100, 49), c.horizontal);
        EXPECT_EQ(img.pixelColor(30, 30), c.color) << "cell background";
        EXPECT_EQ(img.pixelColor(280, 10), c.color) << "strip right of the columns";
        EXPECT_EQ(img.pixelColor(10, 80), c.color) << "strip below the rows";
        EXPECT_EQ(img.pixelColor(280, 80), c.color);
        // The focus rectangle inverts every other pixel of the current cell's outline.
        const QColor inverted(255 - c.color.red(), 255 - c.color.green(), 255 - c.color.blue());
        // The current cell is item 0. Its outline pixels alternate, so (0,0) is inverted and (1,0)
        // keeps the grid colour, while (63,23) and (0,12) fall on inverted pixels.
        EXPECT_EQ(img.pixelColor(0, 0), inverted);
        EXPECT_EQ(img.pixelColor(1, 0), c.color);
        EXPECT_EQ(img.pixelColor(63, 23), inverted);
        EXPECT_EQ(img.pixelColor(0, 12), inverted);
        EXPECT_EQ(img.pixelColor(66, 0), c.color) << "no focus on the next cell";
        // Screen flushes pending paints first; the live screen must match the fresh grab pixel for
        // pixel.
        EXPECT_EQ(host.Screen(), img);
    }
}

TEST(YGridLayout, HighlightFollowsTheDrawStates) {
    struct Case {
        const char* name;
        TYGridOptions options;
        bool focusedHighlighted;
    };
    // The same options without goDrawFocusSelected, so the focused cell keeps the base colour
    // although it is selected.
    TYGridOptions plain = ThumbOptions.Without(goDrawFocusSelected);
    const Case cases[] = {{"focused selected cell keeps the normal background", plain, false},
                          {"goDrawFocusSelected highlights it", ThumbOptions, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGridHost host(300, 100, 8, c.options);
        TTestGrid& g = *host.Grid;
        const QColor highlight = g.palette().color(QPalette::Highlight);
        const QColor highlightText = g.palette().color(QPalette::HighlightedText);
        const QColor base = g.Color();
        g.SetItemIndex(1);
        g.SetCurrentCell(2, 1, false, true); // run 1..6, current 6
        // Cleared so Drawn holds only the cells painted for the grab.
        g.ClearRecord();
        const QImage img = host.Grab();
        // Cell centres lie at x 65c + 30, y 25r + 10: item 1 is (1,0), item 5 (1,1), item 6 (2,1),
        // item 7 (3,1).
        EXPECT_EQ(img.pixelColor(10, 10), base) << "item 0";
        EXPECT_EQ(img.pixelColor(65 + 30, 10), highlight) << "item 1";
        EXPECT_EQ(img.pixelColor(65 + 30, 25 + 10), highlight) << "item 5";
        EXPECT_EQ(img.pixelColor(130 + 30, 25 + 10), c.focusedHighlighted ? highlight : base) << "item 6";
        EXPECT_EQ(img.pixelColor(195 + 30, 25 + 10), base) << "item 7";
        for (const auto& d : g.Drawn) {
            const int index = g.CellToIndex({d.Col, d.Row});
            // Lit are items 1..5, and item 6 only with goDrawFocusSelected; dsSelected covers all
            // of 1..6, dsFocused only 6.
            const bool lit = (index >= 1 && index <= 5) || (index == 6 && c.focusedHighlighted);
            EXPECT_EQ(d.Brush, lit ? highlight : base) << index;
            EXPECT_EQ(d.Pen, lit ? highlightText : g.palette().color(QPalette::Text)) << index;
            EXPECT_EQ(d.State.Contains(dsFocused), index == 6) << index;
            EXPECT_EQ(d.State.Contains(dsSelected), index >= 1 && index <= 6) << index;
        }
    }
}

// A descendant can paint one cell's content at once, over what is on screen:
// no background, no focus rectangle.
TEST(YGridLayout, DrawCellAtOnceLeavesTheRestOfTheCell) {
    TGridHost host(300, 100, 8, DefaultYGridOptions);
    TTestGrid& g = *host.Grid;
    // Taken before, with the focus outline already drawn on cell 0.
    const QImage before = host.Screen();
    g.Markers = true;
    g.ClearRecord();
    // Paints cell (0,0)'s content directly, outside a paint event.
    g.DrawCellAtOnce(0, 0, g.CellBounds(0, 0));
    ASSERT_EQ(g.Drawn.size(), 1u);
    // Neither selected nor focused is passed for a cell painted this way.
    EXPECT_TRUE(g.Drawn[0].State.Empty());
    const QImage after = host.Screen();
    // The marker covers x and y 2..5 of the cell, so (3,3) shows item 0's marker colour.
    EXPECT_EQ(after.pixelColor(3, 3), TTestGrid::MarkerColor(0));
    EXPECT_EQ(after.pixelColor(0, 0), before.pixelColor(0, 0)) << "the focus dot is not inverted again";
    // From x 10 on nothing changed; the marker ends at x 5.
    EXPECT_EQ(after.copy(10, 0, 290, 100), before.copy(10, 0, 290, 100));
}

// A press held on a selected item whose cell disappears before the release
// ends in a message, not a crash.
TEST(YGridLayout, PressOnAVanishedCellIsReportedOnRelease) {
    TGridHost host(4 * 65, 100, 10, ThumbOptions);
    TTestGrid& g = *host.Grid;
    g.SetItemIndex(7);
    // Item 7 is current; a shift-click on item 9 selects 7..9.
    QTest::mouseClick(g.viewport(), Qt::LeftButton, Qt::ShiftModifier, host.CenterOf(9));
    const QPoint at = host.CenterOf(9);
    // A plain press on the selected item 9 holds the selection until the release.
    QTest::mousePress(g.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_EQ(g.PressState(), psHoldSelection);
    // Five items leave no item 9 under the held press.
    g.SetCount(5);
    // Queued before the release, so the message shown there is answered without waiting for a
    // user.
    Prompt::ScriptAnswer(QMessageBox::Ok);
    QTest::mouseRelease(g.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_EQ(Prompt::History().size(), 1u);
    EXPECT_EQ(Prompt::History()[0].Text, QString::fromUtf8("Gitterindex außerhalb des zulässigen Bereichs"));
    EXPECT_EQ(g.PressState(), psIdle);
}
