// The thumbnail grid: the item grid whose cells show one image file each as
// a framed thumbnail with an optional file-name band. It stores no images
// and no names; for every cell it paints it asks its owner for the item's
// bitmap (or the fact that none could be made), its caption and a second
// hint line. Also home of the five thumbnail sizes shared with the worker.
#pragma once

#include "controls/YGrid.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>

class QPainter;

namespace lumi::controls {

// The face of a thumbnail cell, behind the thumbnail and the name band.
constexpr QRgb ThumbCellFace = 0xFFC0C0C0;

enum TThumbSize : std::uint8_t { tsUser, tsMini, tsSmall, tsMedium, tsLarge, tsMaxi };

// Indexed by TThumbSize; tsUser has no size of its own (0).
inline constexpr std::array<std::int32_t, 6> ThumbImageSizes{0, 64, 96, 156, 288, 400};
inline constexpr std::array<std::int32_t, 6> ThumbCellSizes{0, 96, 128, 188, 320, 432};

// The words a cell shows for a file whose thumbnail could not be made,
// "not" one line above "available", each centred across r; the viewer
// says the same of a file it cannot show. Drawn with the painter's font and pen.
void DrawNotAvailable(QPainter& canvas, const QRect& r);

// Where a hint is asked for and the area within which it stays valid.
struct THintInfo {
    QPoint CursorPos;
    QRect CursorRect;
};

class TImgGrid : public TCustomYGrid {
    Q_OBJECT
public:
    // The owner's thumbnail (not transferred; only drawn) or null, and
    // error := true when making it failed. Called with null and false.
    using TNeedBmpEvent =
        std::function<void(TImgGrid* sender, int index, const QImage*& bitmap, bool& error)>;
    using TDrawBitmapEvent =
        std::function<void(TImgGrid* sender, QPainter& canvas, int index, int left, int top)>;
    using TNeedFileNameEvent = std::function<void(TImgGrid* sender, int index, QString& fileName)>;

    explicit TImgGrid(QWidget* parent = nullptr);
    ~TImgGrid() override;

    TNeedBmpEvent OnNeedBmp;
    TDrawBitmapEvent OnDrawBitmap; // kept for owners that assign it; never raised
    TNeedFileNameEvent OnNeedFileName;
    TNeedFileNameEvent OnNeedFileInfo;
    TNotifyEvent OnTopLeftChanged;

    bool ShowFileNames() const { return FShowFileNames; }
    void SetShowFileNames(bool value);
    int NameBandHeight() const { return FNameBandHeight; }
    int CellWidth() const { return FCellWidth; }
    int CellHeight() const { return FCellHeight; }
    int ImageWidth() const { return FImageWidth; }
    int ImageHeight() const { return FImageHeight; }
    TThumbSize Size() const { return FSize; }
    void SetSize(TThumbSize value);

    // A new item count; with reset the first item becomes current and the
    // grid scrolls to the top, else the current item is kept where it can be.
    void ChangeCount(int newCount, bool reset);
    // First item current, count set, no selection.
    void ResetItems(int newCount);
    // Paints one item's cell at once, when it is visible.
    void RedrawItem(int index);
    void RedrawCell(int col, int row);
    void ShowItem(int oldIndex, int newIndex);
    int ItemsPerPage() const;
    // Fills the hint of the cell under info.CursorPos: its file name and,
    // with OnNeedFileInfo, a second line.
    void GetItemHint(QString& hintStr, bool& canShow, THintInfo& hintInfo);

protected:
    void DrawCell(QPainter& canvas, int col, int row, const QRect& rect, TYGridDrawState state) override;
    bool CanSelectCell(int col, int row) const override;
    void TopLeftChanged() override;
    bool viewportEvent(QEvent* e) override;

private:
    int TextHeight() const;

    bool FShowFileNames = false;
    int FNameBandHeight = 0;
    int FCellWidth = 128;
    int FCellHeight = 128;
    int FImageWidth = 96;
    int FImageHeight = 96;
    TThumbSize FSize = tsSmall;
};

} // namespace lumi::controls
