// The item grid: geometry of equal cells in the client area, reflow of the
// columns on resize, vertical scrolling that moves the window contents and
// repaints only what it uncovers, painting of lines, cells and focus, the
// three selection modes and the keyboard and mouse handling that drive them.
#include "controls/YGrid.h"
#include "platform/ui/Application.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <algorithm>
#include <cstdlib>

namespace lumi::controls {

// The text every default-constructed EInvalidYGridOperation carries. CheckCell throws that
// exception for any coordinate outside the current column and row counts.
const char* const EInvalidYGridOperation::DefaultMessage = "Gitterindex au\xc3\x9f"
                                                           "erhalb des zul\xc3\xa4ssigen Bereichs";

EInvalidYGridOperation::EInvalidYGridOperation() : std::runtime_error(DefaultMessage) {}

namespace {

// These are two fixed shades for separator lines. PaintCells picks Gray when the background is
// exactly Silver and Silver otherwise, so the lines stay visible against the background.
const QColor Silver(192, 192, 192);
const QColor Gray(128, 128, 128);

// Gives the rows needed for count items at cols per row, rounded up and never below 1, so an empty
// grid still has one row. The sum is taken in 64 bits so a count near INT_MAX cannot overflow.
// Example: 10 items in 4 columns give (10 + 3) / 4 = 3 rows.
int RowsFor(int count, int cols) {
    const std::int64_t rows = (std::int64_t(count) + cols - 1) / cols;
    return int(std::max<std::int64_t>(rows, 1));
}

// The smallest first cell from which cell `target` is still shown whole; the
// target itself when even it does not fit.
int FirstForLast(const TYGridAxisInfo& axis, int target, int clientExtent) {
    // The client plus one gap is divided by the step because the last whole cell needs no line
    // after it. Example: 20 px cells, 1 px gap, 100 px client: fit = 101 / 21 = 4, so for target 9
    // the first cell is 6 and cells 6..9 are whole.
    const int step = axis.CellExtent + axis.GapWidth;
    const std::int64_t fit = (std::int64_t(clientExtent) + axis.GapWidth) / step;
    if (fit < 1) return target;
    return int(std::max<std::int64_t>(target - fit + 1, 0));
}

// Pixel span [start, end) of cells first..last on one axis, clipped to the
// client; false when nothing of it is visible.
bool AxisSpan(const TYGridAxisInfo& axis, int first, int last, bool forInvalidation, int& start, int& end) {
    const std::int64_t step = axis.CellExtent + axis.GapWidth;
    // Cells before the first shown cell are cut off, and a span lying wholly before it has no
    // pixels.
    if (first < axis.FirstCell) {
        if (last < axis.FirstCell) return false;
        first = axis.FirstCell;
    }
    // Beyond the last whole cell only the next one can still be partly on screen. It is kept when
    // it exists and starts inside the client; otherwise the span stops at the last whole cell.
    if (last > axis.LastFullCell) {
        const int next = axis.LastFullCell + 1;
        const std::int64_t nextStart = (std::int64_t(next) - axis.FirstCell) * step;
        last = (next >= axis.CellCount || nextStart >= axis.ClientExtent) ? axis.LastFullCell : next;
    }
    if (last < first) return false;
    const std::int64_t s = (std::int64_t(first) - axis.FirstCell) * step;
    // With forInvalidation the gap after the last cell is added, so a repaint also covers its
    // separator line; the end is then clipped to the client. Example: first shown cell 0, cells
    // 2..3, 20 px + 1 px gap: s = 42 and e = 83, or 84 with the gap.
    std::int64_t e = (std::int64_t(last) - axis.FirstCell) * step + axis.CellExtent;
    if (forInvalidation) e += axis.GapWidth;
    e = std::min<std::int64_t>(e, axis.ClientExtent);
    if (s >= e) return false;
    start = int(s);
    end = int(e);
    return true;
}

// The cell of coordinate n on one axis, -1 when there is none.
int PointToCell(const TYGridAxisInfo& axis, int n) {
    if (n < 0) return -1;
    // A coordinate in a gap belongs to the cell before it, since the division counts the gap with
    // the preceding cell. Example: with 20 px cells and a 1 px gap, x = 20 maps to cell 0 and x =
    // 21 to cell 1, both offset by the first shown cell.
    const std::int64_t cell = axis.FirstCell + std::int64_t(n) / (axis.CellExtent + axis.GapWidth);
    return cell < axis.CellCount ? int(cell) : -1;
}

// Needs cols and rows of at least 1, since std::clamp requires lo ≤ hi; ChangeSize keeps both
// counts at 1 or more.
TGridCoord ClampCell(TGridCoord c, int cols, int rows) {
    return {std::clamp(c.Col, 0, cols - 1), std::clamp(c.Row, 0, rows - 1)};
}

} // namespace

TCustomYGrid::TCustomYGrid(QWidget* parent) : QAbstractScrollArea(parent) {
    // Both bars start hidden. UpdateScrollRange turns the vertical one on only when rows are
    // hidden. The horizontal one stays off because Reflow fits the columns to the width.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Every pixel of the client is painted by the grid: lines, cells and the
    // strips beyond the last cells.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Mouse tracking delivers moves with no button held too, so MouseMove and OnMouseMove see
    // them.
    viewport()->setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    FColor = palette().color(QPalette::Base);
    UpdateFrame();

    QScrollBar* bar = verticalScrollBar();
    // One step is one row, because the bar's range is counted in top rows.
    bar->setSingleStep(1);
    // The bar only reports commands: actions go to OnScrollAction, and the release of a dragged
    // thumb goes to OnSliderReleased, where the grid moves itself.
    connect(bar, &QAbstractSlider::actionTriggered, this, &TCustomYGrid::OnScrollAction);
    connect(bar, &QAbstractSlider::sliderReleased, this, &TCustomYGrid::OnSliderReleased);

    const int frame = 2 * frameWidth();
    // The initial outer size fits the initial cell counts plus the frame on both sides;
    // resizeEvent then reflows the columns.
    resize(FColCount * FColWidth + frame, FRowCount * FRowHeight + frame);
}

TCustomYGrid::~TCustomYGrid() = default;

// ---------------------------------------------------------------- geometry

TYGridAxisInfo TCustomYGrid::AxisInfo(bool columns, int clientExtent) const {
    // Measures one axis for a given client extent: its first shown cell, cell count, cell size,
    // gap, last whole cell and the extents covered. The gap is the line width only when either
    // line option of that axis is set; otherwise cells touch.
    TYGridAxisInfo a;
    a.ClientExtent = clientExtent;
    a.FirstCell = columns ? FTopLeft.Col : FTopLeft.Row;
    a.CellCount = columns ? FColCount : FRowCount;
    a.CellExtent = columns ? FColWidth : FRowHeight;
    const bool lines = columns ? (FOptions.Contains(goFixedVertLine) || FOptions.Contains(goVertLine))
                               : (FOptions.Contains(goFixedHorzLine) || FOptions.Contains(goHorzLine));
    a.GapWidth = lines ? FGridLineWidth : 0;
    // When no cell fits whole, LastFullCell stays on the first cell, so page and visibility
    // arithmetic never sees a last cell before the first one.
    a.LastFullCell = a.FirstCell;
    // Equal cells make the walk over the cells a division: a cell counts as
    // whole while its end, gap included, stays within client + gap.
    const std::int64_t step = a.CellExtent + a.GapWidth;
    const std::int64_t cells = std::int64_t(a.CellCount) - a.FirstCell;
    if (cells > 0) {
        // Example: 100 px client, 20 px cells + 1 px gap, first cell 0, 10 cells: full = min(10,
        // 4) = 4, LastFullCell = 3 and FullExtent = 84. Because more cells follow, DrawnExtent is
        // the whole 100 px; with only 3 cells left it would be 63.
        const std::int64_t full = std::min(cells, (std::int64_t(clientExtent) + a.GapWidth) / step);
        if (full >= 1) {
            a.LastFullCell = int(a.FirstCell + full - 1);
            a.FullExtent = int(full * step);
        }
        a.DrawnExtent = full < cells ? clientExtent : int(cells * step);
    }
    return a;
}

TYGridAxisInfo TCustomYGrid::ColumnAxis() const {
    return AxisInfo(true, viewport()->width());
}
TYGridAxisInfo TCustomYGrid::RowAxis() const {
    return AxisInfo(false, viewport()->height());
}

// The largest top-left that still shows the last column and row whole. Key moves and scroll
// commands clamp against it.
TGridCoord TCustomYGrid::MaxTopLeft() const {
    return {FirstForLast(ColumnAxis(), FColCount - 1, viewport()->width()),
            FirstForLast(RowAxis(), FRowCount - 1, viewport()->height())};
}

int TCustomYGrid::VisibleColumns() const {
    // The count of whole columns from the left one, at least 1 because LastFullCell never lies
    // before the first shown cell.
    return ColumnAxis().LastFullCell - FTopLeft.Col + 1;
}
int TCustomYGrid::VisibleRows() const {
    // The count of whole rows from the top one, at least 1 for the same reason.
    return RowAxis().LastFullCell - FTopLeft.Row + 1;
}
int TCustomYGrid::ShownRows() const {
    // Counts rows with any visible pixels, the partly shown bottom row included: DrawnExtent
    // divided by the step, rounded up. Example: 100 px of 21 px rows gives 5, while VisibleRows
    // gives 4. The step is kept at 1 or more for the division.
    const TYGridAxisInfo rows = RowAxis();
    const int step = std::max(rows.CellExtent + rows.GapWidth, 1);
    return std::max((rows.DrawnExtent + step - 1) / step, VisibleRows());
}

// Returns the pixel rectangle of a block of cells, clipped to the client. It is empty when the
// block is inverted or starts beyond the partly shown cell that follows the last whole one.
QRect TCustomYGrid::BoxRect(const TGridRect& cells, bool forInvalidation) const {
    const TYGridAxisInfo cols = ColumnAxis();
    const TYGridAxisInfo rows = RowAxis();
    if (cells.Left > cells.Right || cells.Top > cells.Bottom) return {};
    if (cells.Left > cols.LastFullCell + 1 || cells.Top > rows.LastFullCell + 1) return {};
    int x0, x1, y0, y1;
    if (!AxisSpan(cols, cells.Left, cells.Right, forInvalidation, x0, x1)) return {};
    if (!AxisSpan(rows, cells.Top, cells.Bottom, forInvalidation, y0, y1)) return {};
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

QRect TCustomYGrid::CellBounds(int col, int row) const {
    // Coordinates outside the grid yield an empty rectangle.
    if (col < 0 || row < 0 || col >= FColCount || row >= FRowCount) return {};
    return BoxRect({col, row, col, row}, false);
}

// Returns (-1, -1) when either axis has no cell there, e.g. at a negative coordinate or past the
// cell count. A cell past the last item but inside the grid is still returned.
TGridCoord TCustomYGrid::CellAtPoint(int x, int y) const {
    const int col = PointToCell(ColumnAxis(), x);
    const int row = PointToCell(RowAxis(), y);
    if (col < 0 || row < 0) return {-1, -1};
    return {col, row};
}

TGridCoord TCustomYGrid::IndexToCell(int index) const {
    // The inverse of reading order: with 4 columns, item 9 is column 1, row 2.
    return {index % FColCount, index / FColCount};
}

TGridRect TCustomYGrid::Selection() const {
    // The rectangle between anchor and selection end, normalised whichever corner each one holds.
    return {std::min(FSelEnd.Col, FAnchor.Col), std::min(FSelEnd.Row, FAnchor.Row),
            std::max(FSelEnd.Col, FAnchor.Col), std::max(FSelEnd.Row, FAnchor.Row)};
}

// ------------------------------------------------------------- properties

void TCustomYGrid::SetCount(int value) {
    value = std::max(value, 0);
    if (value == FCount) return;
    FCount = value;
    // The row count follows from the item count, and ChangeSize keeps at least one row.
    SetRowCount(RowsFor(FCount, FColCount));
    // When there are items and any of current, anchor or selection end differs from the default
    // coordinate, all three are moved to the first cell.
    if (FCount > 0 && (FCurrent != TGridCoord{} || FAnchor != TGridCoord{} || FSelEnd != TGridCoord{}))
        SetCurrentCell(0, 0, true, true);
    // New content always starts scrolled to the top.
    SetTopRow(0);
    // An empty grid paints at once, already without cell backgrounds and
    // focus rectangle, so it looks as every later paint of it will.
    FDrawsBackground = FCount != 0;
    if (FCount == 0) PaintAtOnce();
}

void TCustomYGrid::SetColCount(int value) {
    // Both setters go through ChangeSize, so every shape change shares its clamping, remapping and
    // rollback.
    ChangeSize(value, FRowCount);
}
void TCustomYGrid::SetRowCount(int value) {
    ChangeSize(FColCount, value);
}

void TCustomYGrid::ChangeSize(int newColCount, int newRowCount) {
    // Counts below 1 become 1, so the grid always has a cell and ClampCell always has a valid
    // range.
    newColCount = std::max(newColCount, 1);
    newRowCount = std::max(newRowCount, 1);
    if (newColCount == FColCount && newRowCount == FRowCount) return;
    const int oldCols = FColCount;
    const int oldRows = FRowCount;
    try {
        ApplySizeChange(newColCount, newRowCount, oldCols, oldRows);
    } catch (...) {
        // Back to the old shape, then let the caller see the failure.
        ApplySizeChange(oldCols, oldRows, FColCount, FRowCount);
        InvalidateGrid();
        throw;
    }
}

void TCustomYGrid::ApplySizeChange(int cols, int rows, int fromCols, int fromRows) {
    // Items keep their place in reading order when the number of columns
    // changes, so a resize never changes which items are current or selected.
    if (cols != fromCols) {
        for (TGridCoord* c : {&FCurrent, &FAnchor, &FSelEnd}) {
            if (c->Col < 0 || c->Col >= fromCols || c->Row < 0) continue;
            // Example: with 4 columns the cell at column 1, row 2 is item 9; with 3 columns it
            // becomes column 0, row 3. Coordinates with a negative row or a column outside the old
            // width are left to the clamping below.
            const std::int64_t index = std::int64_t(c->Row) * fromCols + c->Col;
            *c = {int(index % cols), int(std::min<std::int64_t>(index / cols, INT32_MAX))};
        }
    }
    // The counts are stored before any move, so CheckCell inside SetCurrentCell tests against the
    // new shape.
    FColCount = cols;
    FRowCount = rows;
    const TGridCoord current = ClampCell(FCurrent, cols, rows);
    // The current cell is moved through SetCurrentCell, so anchor, repaint and notification
    // follow. This happens only when the clamped cell holds an item.
    if (current != FCurrent && CanSelectCell(current.Col, current.Row))
        SetCurrentCell(current.Col, current.Row, true, true);
    const TGridCoord anchor = ClampCell(FAnchor, cols, rows);
    if (anchor != FAnchor) SetAnchorCell(anchor);
    // The selection end is clamped directly, without repaint or notification of its own.
    FSelEnd = ClampCell(FSelEnd, cols, rows);
    InvalidateGrid();
    UpdateScrollRange();
    SizeChanged(fromCols, fromRows);
}

void TCustomYGrid::SetColWidth(int value) {
    // A width of at least 1 px keeps the cell step positive and Reflow's division by the width
    // defined.
    value = std::max(value, 1);
    if (value == FColWidth) return;
    FColWidth = value;
    UpdateScrollRange();
    InvalidateGrid();
}

void TCustomYGrid::SetRowHeight(int value) {
    // A height of at least 1 px keeps the row step positive for every division by it.
    value = std::max(value, 1);
    if (value == FRowHeight) return;
    FRowHeight = value;
    UpdateScrollRange();
    InvalidateGrid();
}

void TCustomYGrid::SetGridLineWidth(int value) {
    // A width of 0 removes the gaps even while line options are set.
    value = std::max(value, 0);
    if (value == FGridLineWidth) return;
    FGridLineWidth = value;
    // The gaps change the geometry, so the scroll range follows.
    UpdateScrollRange();
    InvalidateGrid();
}

void TCustomYGrid::SetOptions(TYGridOptions value) {
    if (value == FOptions) return;
    FOptions = value;
    // goAlwaysShowEditor switches editing on here. Removing the option later leaves FEditFlag as
    // it was.
    if (!FEditFlag) FEditFlag = FOptions.Contains(goAlwaysShowEditor);
    UpdateScrollRange();
    InvalidateGrid();
}

void TCustomYGrid::SetBorderStyle(TGridBorderStyle value) {
    if (value == FBorderStyle) return;
    FBorderStyle = value;
    UpdateFrame();
}

void TCustomYGrid::SetCtl3D(bool value) {
    if (value == FCtl3D) return;
    FCtl3D = value;
    UpdateFrame();
}

// bsSingle is a sunken client edge in the 3-D look, else a plain one-pixel border.
void TCustomYGrid::UpdateFrame() {
    if (FBorderStyle == bsNone) {
        setFrameStyle(QFrame::NoFrame);
    } else if (FCtl3D) {
        setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    } else {
        setFrameStyle(QFrame::Box | QFrame::Plain);
        setLineWidth(1);
    }
}

void TCustomYGrid::SetTabStop(bool value) {
    FTabStop = value;
    // Without a tab stop the grid takes focus only by click. TakeFocusForScroll also needs
    // Qt::TabFocus, so scrolling then does not take the focus either.
    setFocusPolicy(value ? Qt::StrongFocus : Qt::ClickFocus);
}

void TCustomYGrid::SetColor(const QColor& value) {
    if (value == FColor) return;
    FColor = value;
    // The colour is the background of cells, of line-less gaps and of the strips beyond the cells,
    // and it decides the line colour, so everything is repainted.
    InvalidateGrid();
}

void TCustomYGrid::SetEditFlag(bool value) {
    if (value == FEditFlag) return;
    FEditFlag = value;
    // While editing, the current cell is left unpainted.
    if (FOptions.Contains(goEditing)) InvalidateCell(FCurrent.Col, FCurrent.Row);
}

void TCustomYGrid::SetCol(int value) {
    // Setting the same column does nothing. Any other value goes through MoveToCell, which moves
    // the anchor too and calls Click.
    if (value != FCurrent.Col) MoveToCell(value, FCurrent.Row, true);
}

void TCustomYGrid::SetRow(int value) {
    if (value != FCurrent.Row) MoveToCell(FCurrent.Col, value, true);
}

void TCustomYGrid::SetTopRow(int value) {
    // Negative rows become 0.
    value = std::max(value, 0);
    if (value != FTopLeft.Row) MoveTopLeft(FTopLeft.Col, value);
}

bool TCustomYGrid::CanEditShow() const {
    // The editor is shown only with goEditing and the edit flag on, and then either always or
    // while IsActive holds.
    return FOptions.Contains(goEditing) && FEditFlag && (FOptions.Contains(goAlwaysShowEditor) || IsActive());
}

bool TCustomYGrid::CanSelectCell(int col, int row) const {
    // A cell is selectable only when its reading-order index is below the item count. Example: 10
    // items in 4 columns leave columns 2 and 3 of row 2 (indices 10 and 11) unselectable. 64-bit
    // arithmetic avoids overflow.
    return std::int64_t(col) + std::int64_t(row) * FColCount < FCount;
}

// -------------------------------------------------------------- scrolling

void TCustomYGrid::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    Reflow();
}

// The columns follow the client width; the first item of the top row stays
// in the top row. Showing or hiding the scroll bar changes the width again,
// which runs another pass before anything is painted.
void TCustomYGrid::Reflow() {
    if (FInReflow) return;
    // FInReflow stops the re-entry that ChangeSize and UpdateScrollRange cause, and the rollback
    // clears it on every exit. The loop itself picks up a size change made by showing or hiding
    // the bar, for at most three passes.
    const QScopedValueRollback inReflow(FInReflow, true);
    for (int pass = 0; pass < 3 && viewport()->size() != FReflowedSize; ++pass) {
        FReflowedSize = viewport()->size();
        // Example: top row 5 with 4 columns starts at item 20. After widening to 6 columns, item
        // 20 lies in row 3, which becomes the top row; UpdateScrollRange then clamps it.
        const std::int64_t firstVisible = std::int64_t(FTopLeft.Row) * FColCount;
        // The column count is the number of whole FColWidth columns in the viewport, at least 1;
        // gaps are not counted here.
        const int cols = std::max(viewport()->width() / FColWidth, 1);
        ChangeSize(cols, RowsFor(FCount, cols));
        SetTopRow(int(std::min<std::int64_t>(firstVisible / FColCount, INT32_MAX)));
        UpdateScrollRange();
    }
}

void TCustomYGrid::UpdateScrollRange() {
    QScrollBar* bar = verticalScrollBar();
    const bool shown = verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
    // The width used is the viewport width as it would be without the bar, so the column maximum
    // does not depend on whether the bar is shown right now.
    const int barWidth = shown ? bar->width() : 0;
    const int width = viewport()->width() + barWidth;
    const int height = viewport()->height();
    const TGridCoord maxTopLeft{FirstForLast(AxisInfo(true, width), FColCount - 1, width),
                                FirstForLast(AxisInfo(false, height), FRowCount - 1, height)};
    // Qt counts the range in top rows, so its maximum is the largest top row;
    // the bar is wanted while not all rows are shown whole.
    bar->setRange(0, maxTopLeft.Row);
    // One page is the number of whole rows shown.
    bar->setPageStep(VisibleRows());
    // After a resize or shape change the top-left may lie beyond the new maximum. It is pulled
    // back so the last row and column stay shown whole.
    if (FTopLeft.Row > maxTopLeft.Row || FTopLeft.Col > maxTopLeft.Col)
        MoveTopLeft(std::min(FTopLeft.Col, maxTopLeft.Col), std::min(FTopLeft.Row, maxTopLeft.Row));
    UpdateScrollPosition();
    // Example: with 20 rows of which 4 fit whole, the maximum top is 16 and the bar is shown. When
    // all rows fit, the maximum is 0 and the bar is hidden.
    const bool wanted = maxTopLeft.Row > 0;
    if (wanted != shown) {
        // Changing the policy resizes the viewport. Reflow rebuilds the columns for the new width;
        // when it is already running, it returns and its next loop pass does the work.
        setVerticalScrollBarPolicy(wanted ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        Reflow();
    }
}

void TCustomYGrid::UpdateScrollPosition() {
    QScrollBar* bar = verticalScrollBar();
    // Keeps the bar's value equal to the top row, writing only on a difference.
    if (bar->value() != FTopLeft.Row) bar->setValue(FTopLeft.Row);
}

// The grid moves its contents itself in MoveTopLeft; the scroll bar only
// reports commands.
void TCustomYGrid::scrollContentsBy(int, int) {}

void TCustomYGrid::MoveTopLeft(int leftCol, int topRow) {
    if (leftCol == FTopLeft.Col && topRow == FTopLeft.Row) return;
    // Qt scrolls pending update regions together with the contents, so there
    // is no need to paint them first.
    const TGridCoord old = FTopLeft;
    // The new top-left is stored before the axes are measured, so the shift below and later
    // repaints use the new view.
    FTopLeft = {leftCol, topRow};
    UpdateScrollPosition();
    const TYGridAxisInfo cols = ColumnAxis();
    const TYGridAxisInfo rows = RowAxis();
    // Example: 20 px rows with a 1 px gap, top moving from row 3 to row 5: dy = 42, the contents
    // move 42 px up and Qt repaints only the uncovered strip. A jump larger than the drawn area
    // repaints everything, since nothing on screen could be reused.
    const std::int64_t dx = (std::int64_t(leftCol) - old.Col) * (FColWidth + cols.GapWidth);
    const std::int64_t dy = (std::int64_t(topRow) - old.Row) * (FRowHeight + rows.GapWidth);
    if (std::llabs(dx) > cols.DrawnExtent || std::llabs(dy) > rows.DrawnExtent)
        InvalidateGrid();
    else
        viewport()->scroll(int(-dx), int(-dy));
    TopLeftChanged();
}

void TCustomYGrid::ShowCell(int col, int row) {
    const TYGridAxisInfo cols = ColumnAxis();
    const TYGridAxisInfo rows = RowAxis();
    // A cell that is already fully visible leaves the view unchanged.
    if (col <= cols.LastFullCell && row <= rows.LastFullCell && col >= FTopLeft.Col && row >= FTopLeft.Row)
        return;
    TGridCoord topLeft = FTopLeft;
    // A cell before the view becomes the first shown one. A cell after the last whole one becomes
    // the last whole one, through FirstForLast. Example: 4 whole rows, top 2, row 9 requested: the
    // new top is 6.
    if (col < topLeft.Col)
        topLeft.Col = col;
    else if (col > cols.LastFullCell)
        topLeft.Col = FirstForLast(cols, col, cols.ClientExtent);
    if (row < topLeft.Row)
        topLeft.Row = row;
    else if (row > rows.LastFullCell)
        topLeft.Row = FirstForLast(rows, row, rows.ClientExtent);
    MoveTopLeft(topLeft.Col, topLeft.Row);
}

void TCustomYGrid::TakeFocusForScroll() {
    // The focus is taken only when the user could tab to the grid: visible, enabled, a tab stop,
    // with tab focus allowed.
    if (isVisible() && isEnabled() && FTabStop && (focusPolicy() & Qt::TabFocus))
        setFocus(Qt::OtherFocusReason);
}

void TCustomYGrid::ScrollCommand(TYGridScrollCode code, int position) {
    // The wheel reaches a Linux window under the pointer, not only the focused
    // one, so it scrolls without taking the focus.
    if (!FInWheel) TakeFocusForScroll();
    const TGridCoord maxTopLeft = MaxTopLeft();
    const int top = FTopLeft.Row;
    std::int64_t target = top;
    switch (code) {
    case scLineUp:
        target = std::int64_t(top) - 1;
        break;
    case scLineDown:
        target = std::int64_t(top) + 1;
        break;
    case scPageUp: {
        const TYGridAxisInfo rows = RowAxis();
        // Page up moves back until the old top row becomes the last whole row. Example: 4 whole
        // rows and top 10: FirstForLast gives 7 and the grid moves 3 rows up. It moves at least
        // one row even when no row fits whole.
        target = std::int64_t(top) - std::max(top - FirstForLast(rows, top, rows.ClientExtent), 1);
        break;
    }
    case scPageDown:
        // Page down makes the last whole row the new top: top 10 with last whole row 13 moves to
        // 13, and it moves at least one row.
        target = std::int64_t(top) + std::max(RowAxis().LastFullCell - top, 1);
        break;
    case scThumbPosition:
        target = position;
        break;
    case scThumbTrack:
        // Without goThumbTracking a drag leaves the grid still until the thumb is released.
        if (FOptions.Contains(goThumbTracking)) target = position;
        break;
    case scTop:
        target = 0;
        break;
    case scBottom:
        target = maxTopLeft.Row;
        break;
    case scEndScroll:
        break;
    }
    // Every command ends clamped to 0 and the maximum top row, so line steps past either end do
    // nothing.
    const int newTop = int(std::clamp<std::int64_t>(target, 0, maxTopLeft.Row));
    if (newTop != top) MoveTopLeft(FTopLeft.Col, newTop);
}

void TCustomYGrid::OnScrollAction(int action) {
    QScrollBar* bar = verticalScrollBar();
    // Maps Qt slider actions to scroll codes; actions not listed are ignored and leave the slider
    // alone.
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
        ScrollCommand(scLineDown);
        break;
    case QAbstractSlider::SliderSingleStepSub:
        ScrollCommand(scLineUp);
        break;
    case QAbstractSlider::SliderPageStepAdd:
        ScrollCommand(scPageDown);
        break;
    case QAbstractSlider::SliderPageStepSub:
        ScrollCommand(scPageUp);
        break;
    case QAbstractSlider::SliderToMinimum:
        ScrollCommand(scTop);
        break;
    case QAbstractSlider::SliderToMaximum:
        ScrollCommand(scBottom);
        break;
    case QAbstractSlider::SliderMove:
        if (bar->isSliderDown()) {
            ScrollCommand(scThumbTrack, bar->sliderPosition());
            // Without thumb tracking the thumb follows the pointer and the
            // grid moves on release.
            if (!FOptions.Contains(goThumbTracking)) return;
        } else {
            ScrollCommand(scThumbPosition, bar->sliderPosition());
        }
        break;
    default:
        return;
    }
    // Qt reports the action with the slider position already moved but not yet applied. Setting it
    // to the grid's top here makes the bar show where the grid really stopped, e.g. after
    // clamping.
    bar->setSliderPosition(FTopLeft.Row);
}

void TCustomYGrid::OnSliderReleased() {
    // Ends a drag made without thumb tracking: the grid moves to the released position, then the
    // bar takes the resulting top row.
    ScrollCommand(scThumbPosition, verticalScrollBar()->sliderPosition());
    UpdateScrollPosition();
}

void TCustomYGrid::wheelEvent(QWheelEvent* e) {
    // The flag lasts only for the base handler, during which the wheel reaches the bar and,
    // through it, ScrollCommand.
    const QScopedValueRollback inWheel(FInWheel, true);
    QAbstractScrollArea::wheelEvent(e);
}

// --------------------------------------------------------------- painting

void TCustomYGrid::InvalidateGrid() {
    // Schedules a repaint of the whole client; painting happens later in paintEvent.
    viewport()->update();
}

void TCustomYGrid::InvalidateRect(const TGridRect& cells) {
    // The area includes the line after the cells. A block wholly out of view schedules nothing.
    const QRect r = BoxRect(cells, true);
    if (!r.isEmpty()) viewport()->update(r);
}

void TCustomYGrid::InvalidateCell(int col, int row) {
    InvalidateRect({col, row, col, row});
}

void TCustomYGrid::InvalidateRows(int topRow, int bottomRow) {
    // Full-width rows, since a run in reading order covers whole rows between its ends.
    InvalidateRect({0, topRow, FColCount - 1, bottomRow});
}

void TCustomYGrid::PaintAtOnce() {
    // repaint() paints before returning, unlike update().
    viewport()->repaint();
}

void TCustomYGrid::DrawCellAtOnce(int col, int row, const QRect& rect, TYGridDrawState state) {
    // A cell cut off by the client area keeps its whole rectangle as layout;
    // only the painting is clipped, so it looks as a full paint would draw it.
    FDirectCell = {true, col, row, rect, rect & viewport()->rect(), state};
    // The pending mark lets paintEvent recognise this paint. It is cleared afterwards whichever
    // branch ran, so a later paint is never mistaken for it.
    if (!FDirectCell.Clip.isEmpty()) viewport()->repaint(FDirectCell.Clip);
    FDirectCell.Pending = false;
}

void TCustomYGrid::paintEvent(QPaintEvent* e) {
    QPainter p(viewport());
    const QRegion region = e->region();
    // Only an event whose region is exactly the cell's clip counts as the direct paint.
    if (FDirectCell.Pending && region == QRegion(FDirectCell.Clip)) {
        // Only the cell's content, over what is on screen. When other updates
        // were pending, Qt paints them in the same event and the normal paint
        // below covers the cell too.
        FDirectCell.Pending = false;
        p.setFont(font());
        p.setPen(palette().color(QPalette::Text));
        p.setBrush(FColor);
        p.setClipRect(FDirectCell.Clip);
        DrawCell(p, FDirectCell.Col, FDirectCell.Row, FDirectCell.Rect, FDirectCell.State);
        return;
    }
    // Any other paint drops a pending direct cell.
    FDirectCell.Pending = false;
    PaintCells(p, region);
}

// Fills in order: erase, then lines, then cells, then the strips beyond the cells. Cells outside
// the region are skipped; lines and strips are filled whole and clipped to the event region by the
// painter.
void TCustomYGrid::PaintCells(QPainter& p, const QRegion& region) {
    const int clientWidth = viewport()->width();
    const int clientHeight = viewport()->height();
    const TYGridAxisInfo cols = ColumnAxis();
    const TYGridAxisInfo rows = RowAxis();
    const int colStep = FColWidth + cols.GapWidth;
    const int rowStep = FRowHeight + rows.GapWidth;

    // Without the grid's own backgrounds, uncovered areas are erased first.
    if (!FDrawsBackground)
        for (const QRect& r : region)
            p.fillRect(r, FColor);

    // Separator lines fill the gap after each cell.
    const QColor lineColor = FColor == Silver ? Gray : Silver;
    if (cols.GapWidth > 0) {
        // Gaps exist even when only the fixed-line option of an axis is set; they are then filled
        // with the background instead of a line.
        const QColor c = FOptions.Contains(goVertLine) ? lineColor : FColor;
        // Lines start after the first cell and repeat every step up to the drawn extent. With 20
        // px cells and a 1 px gap they sit at x = 20, 41, 62 and so on.
        for (int x = FColWidth; x < cols.DrawnExtent; x += colStep)
            p.fillRect(QRect(x, 0, cols.GapWidth, rows.DrawnExtent), c);
    }
    if (rows.GapWidth > 0) {
        const QColor c = FOptions.Contains(goHorzLine) ? lineColor : FColor;
        for (int y = FRowHeight; y < rows.DrawnExtent; y += rowStep)
            p.fillRect(QRect(0, y, cols.DrawnExtent, rows.GapWidth), c);
    }

    const QColor highlight = palette().color(QPalette::Highlight);
    const QColor highlightText = palette().color(QPalette::HighlightedText);
    const QColor text = palette().color(QPalette::Text);
    const bool editing = FOptions.Contains(goEditing);
    int y = 0;
    // Cells are walked from the top-left while they start inside the drawn area, so the partly
    // shown last row and column are drawn too.
    for (int row = FTopLeft.Row; y < rows.DrawnExtent && row < FRowCount; ++row, y += rowStep) {
        int x = 0;
        for (int col = FTopLeft.Col; x < cols.DrawnExtent && col < FColCount; ++col, x += colStep) {
            const QRect r(x, y, FColWidth, FRowHeight);
            if (!region.intersects(r)) continue;
            const TYGridDrawState state = CellState(col, row);
            const bool focused = state.Contains(dsFocused);
            // While editing, the focused cell is skipped entirely.
            if (editing && FEditFlag && focused) continue;
            // save/restore keeps each DrawCell's painter changes from reaching the next cell.
            p.save();
            p.setFont(font());
            // A focused, selected cell is highlighted only with goDrawFocusSelected; otherwise the
            // focus rectangle alone marks it.
            const bool highlighted =
                state.Contains(dsSelected) && (!focused || FOptions.Contains(goDrawFocusSelected));
            // Without own backgrounds, as in an empty grid, no highlight colours are used, because
            // the region was already erased.
            const QColor brush = FDrawsBackground && highlighted ? highlight : FColor;
            p.setBrush(brush);
            p.setPen(FDrawsBackground && highlighted ? highlightText : text);
            if (FDrawsBackground) p.fillRect(r, brush);
            DrawCell(p, col, row, r, state);
            p.restore();
            // The focus rectangle is drawn after restore, over what DrawCell drew. It is left out
            // while editing with goAlwaysShowEditor.
            if (FDrawsBackground && focused && !(editing && FOptions.Contains(goAlwaysShowEditor)))
                DrawFocusRect(p, r);
        }
    }

    // Fills the strip right of the last column, then the strip below the last row.
    if (cols.DrawnExtent < clientWidth)
        p.fillRect(QRect(cols.DrawnExtent, 0, clientWidth - cols.DrawnExtent, rows.DrawnExtent), FColor);
    if (rows.DrawnExtent < clientHeight)
        p.fillRect(QRect(0, rows.DrawnExtent, clientWidth, clientHeight - rows.DrawnExtent), FColor);
}

// The classic focus rectangle: every other pixel of the outline inverted, so
// it shows on any background. The dots count from the cell's corner, so a
// scrolled cell looks exactly like a freshly painted one.
void TCustomYGrid::DrawFocusRect(QPainter& p, const QRect& r) const {
    if (r.isEmpty()) return;
    QList<QPoint> points;
    const auto dot = [&](int x, int y) {
        // Example: for a cell with corner (10, 5), points (10, 5), (12, 5) and (11, 6) are drawn,
        // and (11, 5) is not.
        if (((x - r.left() + y - r.top()) & 1) == 0) points.append(QPoint(x, y));
    };
    for (int x = r.left(); x <= r.right(); ++x) {
        // A one-pixel-high rectangle skips the repeated bottom edge. The side loop leaves out the
        // corners, which the edge loop already covered.
        dot(x, r.top());
        if (r.bottom() != r.top()) dot(x, r.bottom());
    }
    for (int y = r.top() + 1; y < r.bottom(); ++y) {
        dot(r.left(), y);
        if (r.right() != r.left()) dot(r.right(), y);
    }
    p.save();
    // XOR with white inverts each dot, so drawing the same rectangle twice restores the pixels.
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.setPen(QPen(Qt::white, 1));
    p.drawPoints(points.constData(), int(points.size()));
    p.restore();
}

// ------------------------------------------------------------- selection

bool TCustomYGrid::IsActive() const {
    const QWidget* w = window();
    // The grid counts as active when it is its window's focus widget. Qt keeps that widget while
    // the window is inactive, so highlights survive a window switch.
    return w && w->focusWidget() == this;
}

std::pair<int, int> TCustomYGrid::RunRows() const {
    // Gives the rows from anchor to current, lowest first; SelectionChanged repaints them before
    // and after a change.
    return {std::min(FAnchor.Row, FCurrent.Row), std::max(FAnchor.Row, FCurrent.Row)};
}

bool TCustomYGrid::InRun(int index) const {
    // Example: 4 columns, anchor (2, 0) at index 2 and current (1, 2) at index 9: items 2..9 form
    // the run, wrapping across rows 0 to 2.
    const int a = CellToIndex(FAnchor);
    const int c = CellToIndex(FCurrent);
    return index >= std::min(a, c) && index <= std::max(a, c);
}

bool TCustomYGrid::IsSelected(int index) const {
    switch (FSelMode) {
    case smSingle:
        return index == ItemIndex();
    case smRange:
        return InRun(index);
    case smSet:
        return BitSet(index);
    }
    return false;
}

TYGridDrawState TCustomYGrid::CellState(int col, int row) const {
    TYGridDrawState state;
    const bool active = IsActive();
    // Focus shows only while the grid is active.
    if (active && FCurrent == TGridCoord{col, row}) state.Include(dsFocused);
    if (FOptions.Contains(goNormSelect)) {
        // Painted exactly as IsSelected answers: a single selection is the
        // current item even when the anchor was left elsewhere.
        const int index = CellToIndex({col, row});
        bool selected = false;
        switch (FSelMode) {
        case smSingle:
            // Single and range highlights show only while active; a set shows always.
            selected = active && index == ItemIndex();
            break;
        case smRange:
            selected = active && InRun(index);
            break;
        case smSet:
            selected = BitSet(index);
            break;
        }
        if (selected) state.Include(dsSelected);
    } else if (Selection().Contains(col, row)) {
        state.Include(dsSelected);
    }
    return state;
}

void TCustomYGrid::CheckCell(int col, int row) const {
    // Throws for any coordinate outside the grid's shape, before any test for an item.
    if (col < 0 || row < 0 || col >= FColCount || row >= FRowCount) throw EInvalidYGridOperation();
}

void TCustomYGrid::SetCurrentCell(int col, int row, bool moveAnchor, bool show) {
    CheckCell(col, row);
    // A cell in the grid but past the last item is ignored without error.
    if (!CanSelectCell(col, row)) return;
    const TGridRect oldSelection = Selection();
    const TGridCoord oldCurrent = FCurrent;
    // The run rows before the move are saved so SelectionChanged can repaint them.
    FRunRowsBefore = RunRows();
    FCurrent = {col, row};
    FSelEnd = FCurrent;
    // Moving ends editing unless the editor is always shown.
    if (!FOptions.Contains(goAlwaysShowEditor)) FEditFlag = false;
    // Without goRangeSelect the anchor always follows, so the rectangle stays one cell.
    if (moveAnchor || !FOptions.Contains(goRangeSelect)) FAnchor = FCurrent;
    // Scrolling first lets the following repaints be placed in the new view.
    if (show) ShowCell(col, row);
    SelectionChanged(oldSelection);
    InvalidateCell(oldCurrent.Col, oldCurrent.Row);
    InvalidateCell(col, row);
}

void TCustomYGrid::SetAnchorCell(TGridCoord cell) {
    // Only range selection without editing keeps the current cell and moves the anchor alone.
    // Otherwise it acts as a move to the cell.
    if (FOptions.Contains(goRangeSelect) && !FOptions.Contains(goEditing)) {
        CheckCell(cell.Col, cell.Row);
        const TGridRect oldSelection = Selection();
        FRunRowsBefore = RunRows();
        FAnchor = cell;
        ShowCell(cell.Col, cell.Row);
        SelectionChanged(oldSelection);
    } else {
        SetCurrentCell(cell.Col, cell.Row, true, true);
    }
}

void TCustomYGrid::MoveToCell(int col, int row, bool moveAnchor) {
    SetCurrentCell(col, row, moveAnchor, true);
    Click();
}

void TCustomYGrid::MoveFocusOnly(int col, int row) {
    CheckCell(col, row);
    if (!CanSelectCell(col, row)) return;
    // A run depends on the current cell, so it is first turned into a set that stays put. Anchor,
    // selection end and the selection callback are left alone.
    if (FSelMode == smRange) RangeToBits();
    const TGridCoord old = FCurrent;
    FCurrent = {col, row};
    if (!FOptions.Contains(goAlwaysShowEditor)) FEditFlag = false;
    ShowCell(col, row);
    InvalidateCell(old.Col, old.Row);
    InvalidateCell(col, row);
}

void TCustomYGrid::SelectionChanged(const TGridRect& oldSelection) {
    const TGridRect now = Selection();
    if (FOptions.Contains(goNormSelect)) {
        // The run runs from the anchor to the current cell, which a focus-only
        // move may have taken away from SelEnd, so its rows are repainted too.
        const auto [runTop, runBottom] = RunRows();
        InvalidateRows(std::min({oldSelection.Top, now.Top, FRunRowsBefore.first, runTop}),
                       std::max({oldSelection.Bottom, now.Bottom, FRunRowsBefore.second, runBottom}));
        // Items of a set may lie anywhere in view, the row cut off at the
        // bottom included; leaving the set mode repaints them all.
        if (FSelMode == smSet) InvalidateRows(FTopLeft.Row, FTopLeft.Row + VisibleRows());
        // The mode follows the anchor-to-end rectangle: one cell means single, more means range,
        // so any call here leaves set mode. With goExtendedSelect the bits are dropped too.
        const bool single = now.Left == now.Right && now.Top == now.Bottom;
        FSelMode = single ? smSingle : smRange;
        if (FOptions.Contains(goExtendedSelect)) FBits.clear();
    } else {
        // Without goNormSelect only the cells that entered or left the rectangle are repainted:
        // the symmetric difference of the old and new areas.
        const QRegion changed = QRegion(BoxRect(oldSelection, true)).xored(QRegion(BoxRect(now, true)));
        if (!changed.isEmpty()) viewport()->update(changed);
    }
    // The callback runs after the repaints are scheduled, in both modes.
    if (OnSelectionChange) OnSelectionChange(this);
}

void TCustomYGrid::SetItemIndex(int value) {
    // Indices outside 0 to count - 1 are ignored.
    if (value < 0 || value >= FCount) return;
    const TGridCoord cell = IndexToCell(value);
    MoveToCell(cell.Col, cell.Row, true);
}

void TCustomYGrid::RangeToBits() {
    // A single selection is the current item, wherever the anchor was left.
    const int a = FSelMode == smSingle ? ItemIndex() : CellToIndex(FAnchor);
    const int c = ItemIndex();
    // Example: anchor item 7 and current item 3 give 8 bits with items 3..7 set. A negative lower
    // end is raised to 0, and a negative upper end leaves the vector empty.
    const int first = std::max(std::min(a, c), 0);
    const int last = std::max(a, c);
    FBits.assign(std::size_t(std::max(last + 1, 0)), false);
    for (int i = first; i <= last; ++i)
        FBits[std::size_t(i)] = true;
    FSelMode = smSet;
}

void TCustomYGrid::SetSelected(int index, bool value) {
    // Negative indices and unchanged values do nothing. Turning the current selection into bits
    // first keeps the rest of it.
    if (index < 0 || IsSelected(index) == value) return;
    if (FSelMode != smSet) RangeToBits();
    // The vector grows on demand to reach the index.
    if (std::size_t(index) >= FBits.size()) FBits.resize(std::size_t(index) + 1, false);
    FBits[std::size_t(index)] = value;
}

void TCustomYGrid::ClearSelection() {
    // Back to single mode, where the current item is the selection.
    FBits.clear();
    FSelMode = smSingle;
    InvalidateGrid();
}

void TCustomYGrid::SelectAll() {
    FSelMode = smSet;
    // One set bit per item.
    FBits.assign(std::size_t(FCount), true);
    InvalidateGrid();
}

void TCustomYGrid::InvertSelection() {
    if (FSelMode != smSet) RangeToBits();
    // The vector is sized to the item count first, so the flip covers exactly the items: bits past
    // the count are dropped and missing ones are added unset, then flipped.
    FBits.resize(std::size_t(FCount), false);
    FBits.flip();
    InvalidateGrid();
}

// ------------------------------------------------------------------ input

bool TCustomYGrid::event(QEvent* e) {
    // Tab normally moves the focus on; with goTabs the grid keeps it.
    if (e->type() == QEvent::KeyPress && FOptions.Contains(goTabs)) {
        // The cast is valid because the type is KeyPress. Tab reaches keyPressEvent here, before
        // the base event handling would use it to move the focus; Ctrl or Alt with Tab passes on.
        auto* k = static_cast<QKeyEvent*>(e);
        if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) &&
            !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            keyPressEvent(k);
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

void TCustomYGrid::keyPressEvent(QKeyEvent* e) {
    int key = e->key();
    Qt::KeyboardModifiers shift = e->modifiers();
    // Qt reports Shift+Tab as Backtab. It is folded into Tab with Shift, so KeyDown sees a single
    // key.
    if (key == Qt::Key_Backtab) {
        key = Qt::Key_Tab;
        shift |= Qt::ShiftModifier;
    }
    // The key as pressed is kept, because KeyDown zeroes key when OnKeyDown consumes it.
    const int pressed = key;
    KeyDown(key, shift);
    // The event is handled when the handler zeroed the key or it is one of the grid's navigation
    // keys; Tab counts only with goTabs.
    bool handled = key == 0;
    switch (pressed) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_F2:
        handled = true;
        break;
    case Qt::Key_Tab:
        handled = handled || FOptions.Contains(goTabs);
        break;
    default:
        break;
    }
    // The character of the key, as a separate message would bring it.
    const QString text = e->text();
    if (!text.isEmpty() && pressed != Qt::Key_Tab) {
        QChar ch = text.front();
        const ushort code = ch.unicode();
        // With goEditing, a backspace or a character from 32 to 255 starts editing instead of
        // reaching KeyPress.
        if (FOptions.Contains(goEditing) && (code == 8 || (code >= 32 && code <= 255))) {
            SetEditFlag(true);
            handled = true;
        } else {
            KeyPress(ch);
            // KeyPress reports consumption by nulling the character, as Enter does.
            if (ch.isNull()) handled = true;
        }
    }
    // Unaccepted key events go on to the parent widget.
    e->setAccepted(handled);
}

void TCustomYGrid::KeyDown(int& key, Qt::KeyboardModifiers shift) {
    // OnKeyDown may change or zero key. The new current cell c and top-left t are worked out
    // first, then each is clamped and applied.
    if (OnKeyDown) OnKeyDown(this, key, shift);
    if (key == 0) return;
    const bool ctrl = shift & Qt::ControlModifier;
    bool shifted = shift & Qt::ShiftModifier;
    TGridCoord c = FCurrent;
    TGridCoord t = FTopLeft;
    const TYGridAxisInfo cols = ColumnAxis();
    const TYGridAxisInfo rows = RowAxis();
    // A page is the whole cells shown minus one, at least 1, so page moves keep one row of
    // overlap. Example: whole rows 10..13 give a page of 3.
    const int pageWidth = std::max(cols.LastFullCell - FTopLeft.Col, 1);
    const int pageHeight = std::max(rows.LastFullCell - FTopLeft.Row, 1);
    const TGridCoord last = IndexToCell(FCount - 1);
    if (ctrl) {
        switch (key) {
        // Ctrl+Left and Ctrl+Right move the current cell and the view a page sideways. Ctrl+Up and
        // Ctrl+Down scroll one row and leave the current cell. Ctrl+Page keys go to the view's top
        // or last whole row, and Ctrl+Home and Ctrl+End go to the first or last item.
        case Qt::Key_Left:
            c.Col -= pageWidth;
            t.Col -= pageWidth;
            break;
        case Qt::Key_Right:
            c.Col += pageWidth;
            t.Col += pageWidth;
            break;
        case Qt::Key_Up:
            t.Row -= 1;
            break;
        case Qt::Key_Down:
            t.Row += 1;
            break;
        case Qt::Key_PageUp:
            c.Row = FTopLeft.Row;
            break;
        case Qt::Key_PageDown:
            c.Row = rows.LastFullCell;
            break;
        case Qt::Key_Home:
            c = {0, 0};
            break;
        case Qt::Key_End:
            c = last;
            break;
        default:
            break;
        }
    } else {
        switch (key) {
        case Qt::Key_Left:
            c.Col -= 1;
            // Left from column 0 wraps to the end of the previous row. FColCount is one past the
            // last column and is clamped to it below.
            if (c.Col < 0 && c.Row > 0) c = {FColCount, c.Row - 1};
            break;
        case Qt::Key_Right:
            c.Col += 1;
            // Right past the last column wraps to the start of the next row, except on the last
            // row.
            if (c.Col == FColCount && c.Row < FRowCount - 1) c = {0, c.Row + 1};
            break;
        case Qt::Key_Up:
            c.Row -= 1;
            break;
        case Qt::Key_Down:
            c.Row += 1;
            // Down into the last row stops at the last item's column. Example: 10 items in 4
            // columns put the last item at (1, 2), so Down from (3, 1) lands on (1, 2).
            if (c.Row == FRowCount - 1 && last.Col < c.Col) c.Col = last.Col;
            break;
        case Qt::Key_PageUp:
            c.Row -= pageHeight;
            t.Row -= pageHeight;
            break;
        case Qt::Key_PageDown:
            c.Row += pageHeight;
            t.Row += pageHeight;
            break;
        case Qt::Key_Home:
            c.Col = 0;
            break;
        case Qt::Key_End:
            // End on the last row stops at the last item; on other rows it goes to the last
            // column.
            c.Col = c.Row == FRowCount - 1 ? last.Col : FColCount - 1;
            break;
        case Qt::Key_Tab:
            // Tab walks reading order and wraps at both ends of the grid. Shift+Tab walks back and
            // clears the shift, so the anchor moves too. Alt+Tab, and Tab without goTabs, do
            // nothing.
            if (!FOptions.Contains(goTabs) || (shift & Qt::AltModifier)) break;
            if (shifted) {
                if (--c.Col < 0) {
                    c.Col = FColCount - 1;
                    if (--c.Row < 0) c.Row = FRowCount - 1;
                }
                shifted = false;
            } else if (++c.Col >= FColCount) {
                c.Col = 0;
                if (++c.Row >= FRowCount) c.Row = 0;
            }
            break;
        case Qt::Key_F2:
            // F2 only switches editing on; the current cell stays.
            SetEditFlag(true);
            break;
        default:
            break;
        }
    }
    const TGridCoord maxTopLeft = MaxTopLeft();
    // The top-left is clamped to 0 and the maximum, and the current cell into the grid. Shift
    // keeps the anchor, so the move extends the range. A target past the last item is refused by
    // SetCurrentCell.
    t = {std::clamp(t.Col, 0, maxTopLeft.Col), std::clamp(t.Row, 0, maxTopLeft.Row)};
    if (t != FTopLeft) MoveTopLeft(t.Col, t.Row);
    c = ClampCell(c, FColCount, FRowCount);
    if (c != FCurrent) MoveToCell(c.Col, c.Row, !shifted);
}

void TCustomYGrid::KeyPress(QChar& key) {
    if (OnKeyPress) OnKeyPress(this, key);
    // Enter toggles editing unless the editor is always shown; nulling the key marks it consumed.
    if (!FOptions.Contains(goAlwaysShowEditor) && key == QChar('\r')) {
        SetEditFlag(!FEditFlag);
        key = QChar();
    }
}

void TCustomYGrid::Click() {
    if (OnClick) OnClick(this);
}

void TCustomYGrid::mousePressEvent(QMouseEvent* e) {
    // Press and double-click events both reach MouseDown, told apart by a flag. The position is in
    // viewport pixels, rounded to whole ones.
    const QPoint pos = e->position().toPoint();
    MouseDown(e->button(), e->modifiers(), pos.x(), pos.y(), false);
}

void TCustomYGrid::mouseDoubleClickEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    MouseDown(e->button(), e->modifiers(), pos.x(), pos.y(), true);
}

void TCustomYGrid::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    MouseMove(e->modifiers(), pos.x(), pos.y());
}

void TCustomYGrid::mouseReleaseEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    MouseUp(e->button(), e->modifiers(), pos.x(), pos.y());
}

void TCustomYGrid::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y,
                             bool doubleClick) {
    // A click takes the focus when the policy allows it. If the grid is still not the focus widget
    // afterwards, the press is ignored.
    if ((focusPolicy() & Qt::ClickFocus) && isEnabled()) setFocus(Qt::MouseFocusReason);
    if (!IsActive()) return;
    const TYGridAxisInfo cols = ColumnAxis();
    const TYGridAxisInfo rows = RowAxis();
    const TGridCoord cell{PointToCell(cols, x), PointToCell(rows, y)};
    if (cell.Col < 0 || cell.Row < 0) return;
    const int index = CellToIndex(cell);
    // Presses on cells past the last item do nothing.
    if (index >= FCount) return;
    if (FClickMargin > 0) {
        // A press on the margin around a cell's frame counts for no cell.
        const QRect r = CellBounds(cell.Col, cell.Row);
        // Example: a cell spanning x 0..19 with a margin of 2 accepts x from 2 to 18.
        const int left = r.x() + FClickMargin;
        const int top = r.y() + FClickMargin;
        const int right = r.x() + r.width() - FClickMargin;
        const int bottom = r.y() + r.height() - FClickMargin;
        if (x < left || x > right || y < top || y > bottom) return;
    }
    // Ctrl toggles items only with both goNormSelect and goExtendedSelect; otherwise a Ctrl-click
    // is a plain click.
    const bool ctrlToggle = (shift & Qt::ControlModifier) && FOptions.Contains(goNormSelect) &&
                            FOptions.Contains(goExtendedSelect);
    // A left double click only reports OnDblClick; the press before it already did the selecting.
    if (button == Qt::LeftButton && doubleClick) {
        if (OnDblClick) OnDblClick(this);
    } else if (button == Qt::LeftButton && !ctrlToggle) {
        // In editing mode a click on the current cell starts editing, and a click elsewhere moves
        // there; Click follows in both cases.
        if (FOptions.Contains(goEditing)) {
            if (cell == FCurrent)
                SetEditFlag(true);
            else
                SetCurrentCell(cell.Col, cell.Row, true, true);
            Click();
        } else {
            FPressState = psSelecting;
            // A Shift-click goes to SetAnchorCell.
            if (shift & Qt::ShiftModifier) {
                SetAnchorCell(cell);
            } else if (FSelMode != smSingle && IsSelected(index)) {
                // Maybe the start of a drag of the whole selection: decide on
                // release or when the pointer leaves the cell.
                FPressedCell = cell;
                FPressState = psHoldSelection;
            } else {
                SetCurrentCell(cell.Col, cell.Row, true, true);
            }
        }
    } else if (button == Qt::LeftButton) {
        // A Ctrl-click toggles the item's bit after turning a single item or run into a set, so
        // the earlier selection stays.
        if (FSelMode != smSet) RangeToBits();
        if (std::size_t(index) >= FBits.size()) FBits.resize(std::size_t(index) + 1, false);
        FBits[std::size_t(index)] = !FBits[std::size_t(index)];
        InvalidateCell(cell.Col, cell.Row);
    } else if (button == Qt::RightButton) {
        // A right click on a selected item moves only the focus and keeps the selection. On any
        // other item it selects that item.
        if (IsSelected(index))
            MoveFocusOnly(cell.Col, cell.Row);
        else
            MoveToCell(cell.Col, cell.Row, true);
    }
    if (OnMouseDown) {
        // A failing handler must not leave the press half done: its
        // exception is shown here and the press ends normally.
        try {
            OnMouseDown(this, button, shift, x, y);
        } catch (const std::exception& e) {
            platform::ShowException(e);
        }
    }
}

void TCustomYGrid::MouseMove(Qt::KeyboardModifiers shift, int x, int y) {
    if (FPressState == psHoldSelection) {
        // While a selection is held, moves inside the pressed cell are swallowed, OnMouseMove
        // included. Leaving the cell makes the press idle, so the release keeps the selection.
        if (CellAtPoint(x, y) == FPressedCell) return;
        FPressState = psIdle;
    }
    if (OnMouseMove) OnMouseMove(this, shift, x, y);
}

void TCustomYGrid::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
    struct TIdle {
        TYGridPressState& State;
        // Resets the press state on every exit from MouseUp, a throwing OnMouseUp included.
        ~TIdle() { State = psIdle; }
    } idle{FPressState};
    if (FPressState == psSelecting) {
        // After a normal press, the release reports the pointer position once more, then Click.
        MouseMove(shift, x, y);
        Click();
    } else if (FPressState == psHoldSelection) {
        // A release on the held cell without leaving it turns the press into a plain selection of
        // that cell. The state is reset first, so that move is not taken as held again.
        FPressState = psIdle;
        SetCurrentCell(FPressedCell.Col, FPressedCell.Row, true, true);
    }
    if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

void TCustomYGrid::InvalidateFocusDependent() {
    // Highlights of a single item or a run and the focus rectangle show only
    // while the grid is active.
    const int top = std::min({FAnchor.Row, FCurrent.Row, FSelEnd.Row});
    const int bottom = std::max({FAnchor.Row, FCurrent.Row, FSelEnd.Row});
    if (FOptions.Contains(goNormSelect))
        InvalidateRows(top, bottom);
    else
        InvalidateRect(Selection());
    // The current cell carries the focus rectangle as well.
    InvalidateCell(FCurrent.Col, FCurrent.Row);
}

void TCustomYGrid::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    // The repaints run later, when IsActive already reflects the new focus.
    InvalidateFocusDependent();
}

void TCustomYGrid::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    InvalidateFocusDependent();
    // Leaving the control for another one ends editing; a window switch does not.
    const bool leaving = e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason;
    if (leaving && !FOptions.Contains(goAlwaysShowEditor)) SetEditFlag(false);
}

} // namespace lumi::controls
