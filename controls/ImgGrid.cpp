// The thumbnail grid's layout and cell painting.
#include "controls/ImgGrid.h"

#include "platform/NativeNames.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

namespace lumi::controls {

namespace {

const QColor Silver(ThumbCellFace);

int RowsFor(int count, int cols) {
    return std::max(int((std::int64_t(count) + cols - 1) / cols), 1);
}

// A one-pixel edge inside r (right and bottom exclusive): the top and left
// lines in topLeft, the bottom and right lines, with the top-right and
// bottom-left corners, in bottomRight.
void Edge(QPainter& p, const QRect& r, const QColor& topLeft, const QColor& bottomRight) {
    const int l = r.left(), t = r.top(), w = r.width(), h = r.height();
    if (w <= 0 || h <= 0) return;
    p.fillRect(QRect(l, t, w - 1, 1), topLeft);
    p.fillRect(QRect(l, t, 1, h - 1), topLeft);
    p.fillRect(QRect(l + w - 1, t, 1, h), bottomRight);
    p.fillRect(QRect(l, t + h - 1, w, 1), bottomRight);
}

} // namespace

TImgGrid::TImgGrid(QWidget* parent) : TCustomYGrid(parent) {
    // Size starts as tsSmall without the setter, so ClickMargin stays 0
    // until another size is chosen.
    SetColWidth(ThumbCellSizes[tsSmall]);
    SetRowHeight(ThumbCellSizes[tsSmall]);
    SetDrawsBackground(true);
    SetGridLineWidth(0);
    setMouseTracking(true);
}

TImgGrid::~TImgGrid() = default;

int TImgGrid::TextHeight() const {
    return QFontMetrics(font()).height();
}

void TImgGrid::SetSize(TThumbSize value) {
    if (value == FSize || value == tsUser || value > tsMaxi) return;
    FSize = value;
    FCellWidth = FCellHeight = ThumbCellSizes[value];
    FImageWidth = FImageHeight = ThumbImageSizes[value];
    SetRowHeight(FCellHeight + (FShowFileNames ? FNameBandHeight : 0));
    SetColWidth(FCellWidth);
    // Both counts in one step, so the current and selected items survive.
    const int cols = std::max(viewport()->width() / ColWidth(), 1);
    ChangeSize(cols, RowsFor(Count(), cols));
    SetClickMargin((FCellWidth - FImageWidth - 12) / 2);
}

void TImgGrid::SetShowFileNames(bool value) {
    if (value == FShowFileNames) return;
    FShowFileNames = value;
    FNameBandHeight = 2 * TextHeight();
    SetRowHeight(FCellHeight + (FShowFileNames ? FNameBandHeight : 0));
    PaintAtOnce();
}

void TImgGrid::ChangeCount(int newCount, bool reset) {
    newCount = std::max(newCount, 0);
    if (newCount == Count()) return;
    // Fewer rows pull the current cell up in its column; an item that is
    // gone is replaced by the last one instead.
    const bool currentGone = ItemIndex() >= newCount;
    StoreCount(newCount);
    SetRowCount(RowsFor(newCount, ColCount()));
    if (reset) {
        if (newCount > 0) SetCurrentCell(0, 0, true, false);
        SetTopRow(0);
    } else if (newCount > 0 && (currentGone || ItemIndex() >= newCount)) {
        SetItemIndex(newCount - 1);
    }
    if (newCount == 0) PaintAtOnce();
    SetDrawsBackground(newCount != 0);
}

void TImgGrid::ResetItems(int newCount) {
    SetItemIndex(0);
    SetCount(newCount);
    ClearSelection();
}

void TImgGrid::RedrawItem(int index) {
    if (index < 0) return;
    RedrawCell(index % ColCount(), index / ColCount());
}

void TImgGrid::RedrawCell(int col, int row) {
    const QRect shown = CellBounds(col, row);
    if (shown.isEmpty()) return;
    // The whole cell, also where the client area cuts it off.
    DrawCellAtOnce(col, row, QRect(shown.topLeft(), QSize(ColWidth(), RowHeight())), {});
}

void TImgGrid::ShowItem(int /*oldIndex*/, int newIndex) {
    SetItemIndex(newIndex);
    PaintAtOnce();
}

int TImgGrid::ItemsPerPage() const {
    return (viewport()->width() / ColWidth()) * (viewport()->height() / RowHeight());
}

void TImgGrid::GetItemHint(QString& hintStr, bool& canShow, THintInfo& hintInfo) {
    canShow = false;
    const TGridCoord cell = CellAtPoint(hintInfo.CursorPos.x(), hintInfo.CursorPos.y());
    if (!OnNeedFileName || cell.Col < 0 || cell.Row < 0) return;
    const int index = CellToIndex(cell);
    if (index >= Count()) return;
    hintStr.clear();
    OnNeedFileName(this, index, hintStr);
    hintStr = platform::ShownName(hintStr);
    hintInfo.CursorRect = CellBounds(cell.Col, cell.Row);
    canShow = true;
    if (OnNeedFileInfo) {
        QString info;
        OnNeedFileInfo(this, index, info);
        hintStr += QStringLiteral("\r\n") + info;
    }
}

bool TImgGrid::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        QString text;
        bool canShow = false;
        THintInfo info{help->pos(), {}};
        GetItemHint(text, canShow, info);
        if (canShow) {
            // Qt breaks lines at the line feed; the carriage return is dropped.
            QToolTip::showText(help->globalPos(), QString(text).remove('\r'), viewport(), info.CursorRect);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return TCustomYGrid::viewportEvent(e);
}

bool TImgGrid::CanSelectCell(int col, int row) const {
    return TCustomYGrid::CanSelectCell(col, row);
}

void TImgGrid::TopLeftChanged() {
    if (OnTopLeftChanged) OnTopLeftChanged(this);
}

void DrawNotAvailable(QPainter& canvas, const QRect& r) {
    const QFontMetrics metrics(canvas.font());
    const int t = metrics.height();
    const QString notText = QStringLiteral("not");
    const QString available = QStringLiteral("available");
    canvas.drawText(r.left() + (r.width() - metrics.horizontalAdvance(notText)) / 2,
                    r.top() + (r.height() - 3 * t) / 2 + metrics.ascent(), notText);
    canvas.drawText(r.left() + (r.width() - metrics.horizontalAdvance(available)) / 2,
                    r.top() + (r.height() - t) / 2 + metrics.ascent(), available);
}

void TImgGrid::DrawCell(QPainter& canvas, int col, int row, const QRect& rect, TYGridDrawState /*state*/) {
    if (Count() == 0) {
        canvas.fillRect(rect, Color());
        return;
    }
    const int index = row * ColCount() + col;
    if (index >= Count()) return;

    // The frame: a silver face, a raised edge, two pixels of face, a sunken edge.
    QRect r = rect.adjusted(10, 10, -10, -10);
    canvas.fillRect(r, Silver);
    Edge(canvas, r, Qt::white, Qt::black);
    r.adjust(3, 3, -3, -3);
    Edge(canvas, r, Qt::black, Qt::white);
    r.adjust(1, 1, -1, -1); // the inner area: the cell less 14 pixels each side

    const QFontMetrics metrics(canvas.font());
    if (OnNeedBmp) {
        const QImage* bitmap = nullptr;
        bool error = false;
        OnNeedBmp(this, index, bitmap, error);
        if (bitmap && !bitmap->isNull()) {
            canvas.drawImage(r.left() + 2 + (FImageWidth - bitmap->width()) / 2,
                             r.top() + 2 + (FImageHeight - bitmap->height()) / 2, *bitmap);
        } else if (error) {
            DrawNotAvailable(canvas, r);
        }
    }

    if (FShowFileNames && OnNeedFileName) {
        QString name;
        OnNeedFileName(this, index, name);
        const QRect band(QPoint(r.left(), r.bottom() + 1 - FNameBandHeight), QPoint(r.right(), r.bottom()));
        canvas.fillRect(band, Silver);
        canvas.save();
        canvas.setClipRect(band, Qt::IntersectClip);
        // A name wider than the band ends in an ellipsis rather than being cut on both sides.
        const QString shown = metrics.elidedText(platform::ShownName(name), Qt::ElideRight, band.width());
        canvas.drawText(r.left() + (r.width() - metrics.horizontalAdvance(shown)) / 2,
                        r.bottom() + 1 - (2 * FNameBandHeight) / 3 + metrics.ascent(), shown);
        canvas.restore();
    }
}

} // namespace lumi::controls
