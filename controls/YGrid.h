// The item grid: a scrolling control that shows Count items in equal cells,
// row by row, with as many columns as fit the width. It keeps a current cell,
// a selection (one item, a run in reading order, or a free set), answers keys
// and mouse presses, and leaves the look of each cell to DrawCell of its
// descendants, such as the thumbnail grid.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QRect>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

class QPainter;

namespace lumi::controls {

// A cell (Col, Row); -1 in either part means no cell.
struct TGridCoord {
    std::int32_t Col = 0;
    std::int32_t Row = 0;
    constexpr bool operator==(const TGridCoord&) const = default;
};

// A rectangle of cells, corners included.
struct TGridRect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;
    constexpr bool operator==(const TGridRect&) const = default;
    constexpr bool Contains(int col, int row) const {
        return col >= Left && col <= Right && row >= Top && row <= Bottom;
    }
};

// A small set of enumeration values, bit n standing for the value n.
template <typename E, typename Bits> class TEnumSet {
public:
    constexpr TEnumSet() = default;
    constexpr TEnumSet(std::initializer_list<E> values) {
        for (E v : values)
            Include(v);
    }
    static constexpr TEnumSet FromBits(Bits bits) {
        TEnumSet s;
        s.FBits = bits;
        return s;
    }
    constexpr bool Contains(E v) const { return (FBits >> v) & 1u; }
    constexpr void Include(E v) { FBits = static_cast<Bits>(FBits | (Bits(1) << v)); }
    constexpr void Exclude(E v) { FBits = static_cast<Bits>(FBits & ~(Bits(1) << v)); }
    constexpr TEnumSet With(E v) const {
        TEnumSet s = *this;
        s.Include(v);
        return s;
    }
    constexpr TEnumSet Without(E v) const {
        TEnumSet s = *this;
        s.Exclude(v);
        return s;
    }
    constexpr Bits ToBits() const { return FBits; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr bool operator==(const TEnumSet&) const = default;

private:
    Bits FBits = 0;
};

enum TYGridOption : std::uint8_t {
    goFixedVertLine,
    goFixedHorzLine,
    goVertLine,
    goHorzLine,
    goRangeSelect,
    goDrawFocusSelected,
    goRowSizing,
    goColSizing,
    goEditing,
    goTabs,
    goAlwaysShowEditor,
    goThumbTracking,
    goNormSelect,
    goExtendedSelect
};
using TYGridOptions = TEnumSet<TYGridOption, std::uint16_t>;
inline constexpr TYGridOptions DefaultYGridOptions{goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine,
                                                   goRangeSelect};

enum TYGridDrawStateItem : std::uint8_t { dsSelected, dsFocused };
using TYGridDrawState = TEnumSet<TYGridDrawStateItem, std::uint8_t>;

enum TYGridSelMode : std::uint8_t { smSingle, smRange, smSet };
enum TYGridPressState : std::uint8_t { psIdle, psSelecting, psHoldSelection };
enum TGridBorderStyle : std::uint8_t { bsNone, bsSingle };

// The commands of the vertical scroll bar.
enum TYGridScrollCode : std::uint8_t {
    scLineUp,
    scLineDown,
    scPageUp,
    scPageDown,
    scThumbPosition,
    scThumbTrack,
    scTop,
    scBottom,
    scEndScroll
};

// One axis of the grid as it lies in the client area right now.
struct TYGridAxisInfo {
    int GapWidth = 0;     // line width between cells, 0 without lines on this axis
    int DrawnExtent = 0;  // pixel end of the last drawn cell, or the client extent when it is cut off
    int ClientExtent = 0; // client width or height
    int LastFullCell = 0; // last cell shown whole, at least FirstCell
    int FullExtent = 0;   // pixel end of LastFullCell
    int FirstCell = 0;    // LeftCol or TopRow
    int CellCount = 0;    // ColCount or RowCount
    int CellExtent = 0;   // ColWidth or RowHeight
};

// Raised for a move of the current cell outside the grid.
class EInvalidYGridOperation : public std::runtime_error {
public:
    EInvalidYGridOperation();
    static const char* const DefaultMessage; // UTF-8
};

class TCustomYGrid : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TCustomYGrid(QWidget* parent = nullptr);
    ~TCustomYGrid() override;

    // Events, raised only when assigned; the sender comes first.
    using TNotifyEvent = std::function<void(TCustomYGrid* sender)>;
    // The handler may set key to 0 to keep the grid from acting on it.
    using TKeyEvent = std::function<void(TCustomYGrid* sender, int& key, Qt::KeyboardModifiers shift)>;
    using TKeyPressEvent = std::function<void(TCustomYGrid* sender, QChar& key)>;
    using TMouseEvent = std::function<void(TCustomYGrid* sender, Qt::MouseButton button,
                                           Qt::KeyboardModifiers shift, int x, int y)>;
    using TMouseMoveEvent =
        std::function<void(TCustomYGrid* sender, Qt::KeyboardModifiers shift, int x, int y)>;

    TNotifyEvent OnSelectionChange;
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TKeyEvent OnKeyDown;
    TKeyPressEvent OnKeyPress;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TMouseMoveEvent OnMouseMove;

    // Items and geometry.
    int Count() const { return FCount; }
    void SetCount(int value);
    int ColCount() const { return FColCount; }
    void SetColCount(int value);
    int RowCount() const { return FRowCount; }
    void SetRowCount(int value);
    // Changes both counts in one step (values below 1 become 1). When the
    // column count changes, the current, anchor and SelEnd cells keep their
    // items; descendants that set both counts should use this rather than
    // the two setters one after the other.
    void ChangeSize(int newColCount, int newRowCount);
    int ColWidth() const { return FColWidth; }
    void SetColWidth(int value);
    int RowHeight() const { return FRowHeight; }
    void SetRowHeight(int value);
    int GridLineWidth() const { return FGridLineWidth; }
    void SetGridLineWidth(int value);
    TYGridOptions Options() const { return FOptions; }
    void SetOptions(TYGridOptions value);
    TGridBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TGridBorderStyle value);
    bool Ctl3D() const { return FCtl3D; }
    void SetCtl3D(bool value);
    bool TabStop() const { return FTabStop; }
    void SetTabStop(bool value);
    QColor Color() const { return FColor; }
    void SetColor(const QColor& value);
    bool DrawsBackground() const { return FDrawsBackground; }
    void SetDrawsBackground(bool value) { FDrawsBackground = value; }
    bool EditFlag() const { return FEditFlag; }
    void SetEditFlag(bool value);
    int ClickMargin() const { return FClickMargin; }
    void SetClickMargin(int value) { FClickMargin = value; }

    int Col() const { return FCurrent.Col; }
    void SetCol(int value);
    int Row() const { return FCurrent.Row; }
    void SetRow(int value);
    TGridCoord Current() const { return FCurrent; }
    TGridCoord Anchor() const { return FAnchor; }
    TGridCoord SelEnd() const { return FSelEnd; }
    TGridCoord PressedCell() const { return FPressedCell; }
    // The cells between SelEnd and Anchor, corners normalised.
    TGridRect Selection() const;
    TYGridSelMode SelMode() const { return FSelMode; }
    TYGridPressState PressState() const { return FPressState; }

    int TopRow() const { return FTopLeft.Row; }
    void SetTopRow(int value);
    int LeftCol() const { return FTopLeft.Col; }

    TYGridAxisInfo ColumnAxis() const;
    TYGridAxisInfo RowAxis() const;
    // The largest useful (LeftCol, TopRow).
    TGridCoord MaxTopLeft() const;
    int VisibleColumns() const;
    int VisibleRows() const;
    // Rows at least partly shown, from TopRow on: every row with a cell on screen.
    int ShownRows() const;
    // The cell's rectangle in client pixels, clipped to the client area;
    // an empty rectangle when the cell is not visible.
    QRect CellBounds(int col, int row) const;
    // The cell under a client point; (-1, -1) when there is none.
    TGridCoord CellAtPoint(int x, int y) const;
    TGridCoord IndexToCell(int index) const;
    int CellToIndex(TGridCoord cell) const { return cell.Row * FColCount + cell.Col; }

    // Selection.
    int ItemIndex() const { return CellToIndex(FCurrent); }
    void SetItemIndex(int value);
    bool IsSelected(int index) const;
    void SetSelected(int index, bool value);
    void RangeToBits();
    void ClearSelection();
    void SelectAll();
    void InvertSelection();
    // Focus and selection state a cell is painted with.
    TYGridDrawState CellState(int col, int row) const;
    // True while the grid is its window's active control.
    bool IsActive() const;

    // A command of the vertical scroll bar; position is used by the thumb commands.
    void ScrollCommand(TYGridScrollCode code, int position = 0);

protected:
    virtual void SelectionChanged(const TGridRect& oldSelection);
    virtual bool CanEditShow() const;
    // Paints one cell. The painter carries the grid's font, the text colour as
    // its pen and the cell's background colour as its brush.
    virtual void DrawCell(QPainter& canvas, int col, int row, const QRect& rect, TYGridDrawState state) = 0;
    virtual bool CanSelectCell(int col, int row) const;
    // After every change of TopRow or LeftCol.
    virtual void TopLeftChanged() {}
    // After every change of ColCount or RowCount.
    virtual void SizeChanged(int oldColCount, int oldRowCount) {}

    virtual void KeyDown(int& key, Qt::KeyboardModifiers shift);
    virtual void KeyPress(QChar& key);
    virtual void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y,
                           bool doubleClick);
    virtual void MouseMove(Qt::KeyboardModifiers shift, int x, int y);
    virtual void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    virtual void Click();

    // Stores the item count alone, for descendants that adjust the rows and
    // the current cell themselves.
    void StoreCount(int value) { FCount = value < 0 ? 0 : value; }
    void SetCurrentCell(int col, int row, bool moveAnchor, bool show);
    void SetAnchorCell(TGridCoord cell);
    void MoveToCell(int col, int row, bool moveAnchor);
    void MoveFocusOnly(int col, int row);
    void MoveTopLeft(int leftCol, int topRow);
    void ShowCell(int col, int row);
    void UpdateScrollRange();

    void InvalidateGrid();
    void InvalidateCell(int col, int row);
    void InvalidateRows(int topRow, int bottomRow);
    void InvalidateRect(const TGridRect& cells);
    // Paints the whole grid now instead of invalidating it.
    void PaintAtOnce();
    // Paints one cell now through DrawCell only: no background, no focus
    // rectangle; for descendants that refresh a single cell as soon as its
    // content is ready.
    void DrawCellAtOnce(int col, int row, const QRect& rect, TYGridDrawState state = {});

    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    TYGridAxisInfo AxisInfo(bool columns, int clientExtent) const;
    QRect BoxRect(const TGridRect& cells, bool forInvalidation) const;
    bool InRun(int index) const;
    std::pair<int, int> RunRows() const;
    bool BitSet(int index) const { return index >= 0 && std::size_t(index) < FBits.size() && FBits[index]; }
    void CheckCell(int col, int row) const;
    void Reflow();
    void ApplySizeChange(int cols, int rows, int fromCols, int fromRows);
    void UpdateScrollPosition();
    void UpdateFrame();
    void OnScrollAction(int action);
    void OnSliderReleased();
    void TakeFocusForScroll();
    void InvalidateFocusDependent();
    void PaintCells(QPainter& p, const QRegion& region);
    void DrawFocusRect(QPainter& p, const QRect& r) const;

    int FCount = 40;
    int FColCount = 4;
    int FRowCount = 10;
    int FColWidth = 64;
    int FRowHeight = 24;
    int FGridLineWidth = 1;
    int FClickMargin = 0;
    TYGridOptions FOptions = DefaultYGridOptions;
    TGridBorderStyle FBorderStyle = bsSingle;
    bool FCtl3D = true;
    bool FTabStop = true;
    QColor FColor;
    bool FDrawsBackground = true;
    bool FEditFlag = false;
    TGridCoord FCurrent;
    TGridCoord FAnchor;
    TGridCoord FSelEnd;
    TGridCoord FPressedCell;
    TGridCoord FTopLeft;
    TYGridSelMode FSelMode = smSingle;
    TYGridPressState FPressState = psIdle;
    std::vector<bool> FBits;            // the selection set
    std::pair<int, int> FRunRowsBefore; // rows of the run before the last move
    QSize FReflowedSize;                // client size the columns were last computed for
    bool FInReflow = false;
    bool FInWheel = false;
    // A pending DrawCellAtOnce request, handled by the next paint event.
    struct TDirectCell {
        bool Pending = false;
        int Col = 0;
        int Row = 0;
        QRect Rect; // the cell's whole rectangle: its layout
        QRect Clip; // the part of it on screen: what is painted
        TYGridDrawState State;
    } FDirectCell;
};

} // namespace lumi::controls
