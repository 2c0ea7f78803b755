/*
 * Lays out the bands in rows and moves their controls. Every setter changes a band and calls
 * Relayout, which runs Place for the current width, keeps the result in FPlaced and puts each
 * control inside its rectangle, right of the grip. Painting, grip hits and dragging all read
 * FPlaced, so they see the layout of the last Relayout. A press on a grip records the band and
 * where the drag started, each move resizes that band through SetBandWidth, and the release emits
 * LayoutChanged.
 */
#include "platform/ui/CoolBar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>

namespace lumi::platform {

TCoolBar::TCoolBar(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMouseTracking(true);
}

int TCoolBar::AddBand(QWidget* control, int width) {
    TCoolBand band;
    band.Control = control;
    // A width of zero or less means the control's size hint plus the grip, or 100 pixels when
    // there is no control.
    band.Width = width > 0 ? width : (control ? control->sizeHint().width() + GripWidth : 100);
    band.MinHeight = control ? control->minimumSizeHint().height() : 0;
    if (control) {
        control->setParent(this);
        control->show();
    }
    FBands.push_back(band);
    Relayout();
    return BandCount() - 1;
}

int TCoolBar::IndexOfControl(const QWidget* control) const {
    for (int i = 0; i < BandCount(); ++i)
        if (FBands[static_cast<std::size_t>(i)].Control == control) return i;
    return -1;
}

void TCoolBar::MoveBand(int from, int to) {
    if (from < 0 || from >= BandCount() || to < 0 || to >= BandCount() || from == to) return;
    // The band is copied before the erase, which would invalidate a reference to it. The indices
    // are checked against the count before the removal, so a to of the last index still inserts at
    // the end: moving 0 to 2 in A,B,C gives B,C,A.
    TCoolBand band = FBands[static_cast<std::size_t>(from)];
    FBands.erase(FBands.begin() + from);
    FBands.insert(FBands.begin() + to, band);
    Relayout();
}

void TCoolBar::SetBandWidth(int index, int width) {
    if (index < 0 || index >= BandCount()) return;
    auto& b = FBands[static_cast<std::size_t>(index)];
    // A band's width never goes below its least width.
    b.Width = std::max(width, b.MinWidth);
    Relayout();
}

void TCoolBar::SetBandBreak(int index, bool brk) {
    if (index < 0 || index >= BandCount()) return;
    FBands[static_cast<std::size_t>(index)].Break = brk;
    Relayout();
}

void TCoolBar::SetBandMinHeight(int index, int height) {
    if (index < 0 || index >= BandCount()) return;
    FBands[static_cast<std::size_t>(index)].MinHeight = height;
    Relayout();
}

void TCoolBar::SetBandMinWidth(int index, int width) {
    if (index < 0 || index >= BandCount()) return;
    auto& b = FBands[static_cast<std::size_t>(index)];
    b.MinWidth = width;
    // Raising the least width raises the width with it, so Width stays at least MinWidth.
    b.Width = std::max(b.Width, width);
    Relayout();
}

void TCoolBar::SetBandFixedSize(int index, bool fixed) {
    if (index < 0 || index >= BandCount()) return;
    FBands[static_cast<std::size_t>(index)].FixedSize = fixed;
    Relayout();
}

// Rows break at a band with Break set (the first band always starts one);
// within a row the last band takes whatever width is left, as a rebar does.
std::vector<TCoolBar::TPlaced> TCoolBar::Place(int width) const {
    std::vector<TPlaced> placed(FBands.size());
    std::size_t i = 0;
    int y = 0, row = 0;
    while (i < FBands.size()) {
        // The band at i is taken whatever its Break flag, so the first band always starts a row;
        // the row then runs up to the next band with Break set.
        std::size_t end = i + 1;
        while (end < FBands.size() && !FBands[end].Break)
            ++end;
        int rowHeight = 0;
        for (std::size_t k = i; k < end; ++k)
            rowHeight = std::max(rowHeight, FBands[k].MinHeight);
        // A row is at least 4 pixels high, even when no band in it has a control.
        rowHeight = std::max(rowHeight, 4);
        int x = 0;
        for (std::size_t k = i; k < end; ++k) {
            const auto& b = FBands[k];
            int w = std::max(b.Width, b.MinWidth);
            // Example: at width 500, a row holding bands of width 100 and 150 places the second at
            // x 100 with width 400. A last band that is FixedSize keeps its own width, and when
            // the row overruns, the last band still gets its MinWidth.
            if (k + 1 == end && !b.FixedSize) w = std::max(width - x, b.MinWidth);
            placed[k].Rect = QRect(x, y, w, rowHeight);
            placed[k].Row = row;
            x += w;
        }
        // Rows are 2 pixels apart.
        y += rowHeight + 2;
        ++row;
        i = end;
    }
    return placed;
}

void TCoolBar::Relayout() {
    FPlaced = Place(width());
    for (std::size_t k = 0; k < FBands.size(); ++k) {
        const auto& b = FBands[k];
        if (!b.Control) continue;
        QRect r = FPlaced[k].Rect;
        // A FixedSize band has no grip, so its control is inset by only 2 pixels.
        const int grip = b.FixedSize ? 2 : GripWidth;
        b.Control->setGeometry(r.adjusted(grip, 0, 0, 0));
    }
    updateGeometry();
    update();
}

QRect TCoolBar::BandRect(int index) const {
    if (index < 0 || index >= static_cast<int>(FPlaced.size())) return {};
    return FPlaced[static_cast<std::size_t>(index)].Rect;
}

int TCoolBar::RowCount() const {
    return FPlaced.empty() ? 0 : FPlaced.back().Row + 1;
}

QSize TCoolBar::sizeHint() const {
    // The height comes from placing at the current width, at least 1. The width is the sum of all
    // band widths, whatever the rows.
    auto placed = Place(std::max(width(), 1));
    int h = placed.empty() ? 4 : placed.back().Rect.bottom() + 1;
    int w = 0;
    for (const auto& b : FBands)
        w += std::max(b.Width, b.MinWidth);
    return QSize(w, h);
}

QSize TCoolBar::minimumSizeHint() const {
    // A least width of zero lets the bar be squeezed; the height never goes below what the bands
    // need.
    return QSize(0, sizeHint().height());
}

void TCoolBar::resizeEvent(QResizeEvent*) {
    Relayout();
}

void TCoolBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    for (std::size_t k = 0; k < FBands.size(); ++k) {
        if (FBands[k].FixedSize) continue;
        const QRect r = FPlaced[k].Rect;
        QStyleOption opt;
        opt.initFrom(this);
        // The grip is drawn in the band's left GripWidth pixels, 1 pixel in and 2 pixels short at
        // the top and at the bottom.
        opt.rect = QRect(r.left() + 1, r.top() + 2, GripWidth - 3, r.height() - 4);
        opt.state |= QStyle::State_Horizontal;
        style()->drawPrimitive(QStyle::PE_IndicatorToolBarHandle, &opt, &p, this);
    }
}

// Answers the first band without FixedSize whose grip strip holds pos, or -1 when there is none.
int TCoolBar::GripAt(const QPoint& pos) const {
    for (std::size_t k = 0; k < FPlaced.size(); ++k) {
        if (FBands[k].FixedSize) continue;
        const QRect r = FPlaced[k].Rect;
        if (QRect(r.left(), r.top(), GripWidth, r.height()).contains(pos)) return static_cast<int>(k);
    }
    return -1;
}

void TCoolBar::mousePressEvent(QMouseEvent* event) {
    const int grip = GripAt(event->position().toPoint());
    // Dragging a band's grip resizes the band before it in the same row.
    if (event->button() == Qt::LeftButton && grip > 0 &&
        FPlaced[static_cast<std::size_t>(grip)].Row == FPlaced[static_cast<std::size_t>(grip - 1)].Row) {
        FDragBand = grip - 1;
        FDragStartX = event->position().toPoint().x();
        FDragStartWidth = FPlaced[static_cast<std::size_t>(FDragBand)].Rect.width();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TCoolBar::mouseMoveEvent(QMouseEvent* event) {
    if (FDragBand >= 0) {
        const int dx = event->position().toPoint().x() - FDragStartX;
        // The new width is measured from the width at the press, not from the last move, and is at
        // least GripWidth + 4 = 12; SetBandWidth then raises it to MinWidth where needed.
        SetBandWidth(FDragBand, std::max(FDragStartWidth + dx, GripWidth + 4));
        event->accept();
        return;
    }
    // The resize cursor shows over any grip past the first band's.
    setCursor(GripAt(event->position().toPoint()) > 0 ? Qt::SizeHorCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

void TCoolBar::mouseReleaseEvent(QMouseEvent* event) {
    if (FDragBand >= 0) {
        FDragBand = -1;
        // LayoutChanged comes once per drag, at its end, not on every move.
        emit LayoutChanged();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

} // namespace lumi::platform
