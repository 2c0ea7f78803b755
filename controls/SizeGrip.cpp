// The size grip. A press asks the window system to resize the window from
// its bottom-right corner; where it cannot, the grip runs the resize itself
// while the button is held. Either way the grip hides during the resize and
// comes back to the new corner through WM_GRIPRESTORE, visible again only
// without AutoHide. The two groups of diagonal lines of a classic size grip
// are drawn directly, light ones first, then the grey ones inside them.
#include "controls/SizeGrip.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QWindow>

#include <algorithm>

namespace lumi::controls {

namespace {

// Pixels of a font of the given points on a screen of the given dots per
// inch, rounded as the font height of the class library was.
int PointsToPixels(int points, int dpi) {
    return (points * dpi + 36) / 72;
}

// One diagonal line at distance r from the bottom-right pixel of rect.
void Diagonal(QPainter& painter, const QRect& rect, int r) {
    painter.drawLine(QPoint(rect.right() - r, rect.bottom()), QPoint(rect.right(), rect.bottom() - r));
}

} // namespace

TSizeGrip::TSizeGrip(QWidget* parent) : QWidget(parent) {
    hide();
    setCursor(Qt::SizeFDiagCursor);
    FSize = PointsToPixels(14, logicalDpiY() > 0 ? logicalDpiY() : 96);
    resize(FSize, FSize);
}

QRect TSizeGrip::CornerBounds(int size) const {
    const QWidget* p = parentWidget();
    const int pw = p ? p->width() : size;
    const int ph = p ? p->height() : size;
    return QRect(pw - size - FDistance, ph - size - FDistance, size, size);
}

void TSizeGrip::SetSize(int value) {
    if (value == height() || value <= 0) return;
    setGeometry(CornerBounds(value));
    FSize = value;
    update();
}

void TSizeGrip::SetTransparent(bool value) {
    FTransparent = value;
    update();
}

void TSizeGrip::SetAutoHide(bool value) {
    FAutoHide = value;
    update();
}

void TSizeGrip::SetDistance(int value) {
    FDistance = value;
}

void TSizeGrip::PlaceInCorner() {
    setGeometry(CornerBounds(height()));
}

void TSizeGrip::ShowGrip() {
    PlaceInCorner();
    show();
    raise();
}

void TSizeGrip::PostRestore() {
    if (FRestorePosted) return;
    FRestorePosted = true;
    QCoreApplication::postEvent(this, new QEvent(WM_GRIPRESTORE));
}

void TSizeGrip::ResizeDone() {
    hide();
    PostRestore();
}

bool TSizeGrip::event(QEvent* event) {
    if (event->type() == WM_GRIPRESTORE) {
        FRestorePosted = false;
        PlaceInCorner();
        if (!FAutoHide) show();
        return true;
    }
    return QWidget::event(event);
}

bool TSizeGrip::eventFilter(QObject* watched, QEvent* event) {
    if (FFollowParent && watched == parentWidget() && event->type() == QEvent::Resize) PostRestore();
    return QWidget::eventFilter(watched, event);
}

void TSizeGrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    QWidget* form = window();
    QWindow* handle = form->windowHandle();
    if (handle && handle->startSystemResize(Qt::BottomEdge | Qt::RightEdge)) {
        if (!FFollowParent && parentWidget()) {
            parentWidget()->installEventFilter(this);
            FFollowParent = true;
        }
        ResizeDone();
        return;
    }
    FSizing = true;
    FPressGlobal = event->globalPosition().toPoint();
    FStartSize = form->size();
}

void TSizeGrip::mouseMoveEvent(QMouseEvent* event) {
    if (!FSizing) return;
    QWidget* form = window();
    const QPoint delta = event->globalPosition().toPoint() - FPressGlobal;
    const QSize least = form->minimumSizeHint().expandedTo(form->minimumSize()).expandedTo(QSize(1, 1));
    const QSize wanted = (FStartSize + QSize(delta.x(), delta.y())).expandedTo(least);
    form->resize(wanted.boundedTo(form->maximumSize()));
}

void TSizeGrip::mouseReleaseEvent(QMouseEvent* event) {
    if (!FSizing || event->button() != Qt::LeftButton) return;
    FSizing = false;
    ResizeDone();
}

void TSizeGrip::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (FAutoHide && !FSizing) hide();
}

void TSizeGrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect r = rect();
    // With AutoHide the parent shows through; otherwise the grip erases its
    // own square in its colour first.
    if (!FAutoHide) painter.fillRect(r, palette().color(backgroundRole()));
    const QColor face = palette().color(QPalette::Button);
    if (!FTransparent) {
        painter.setPen(QPen(face, 0));
        painter.setBrush(face);
        const QPolygon triangle({QPoint(r.right() + 1, r.bottom() + 1), QPoint(r.left(), r.bottom() + 1),
                                 QPoint(r.right() + 1, r.top())});
        painter.drawPolygon(triangle);
    }
    painter.setBrush(Qt::NoBrush);
    // Ridges of one light and two grey lines, one face-coloured line apart,
    // filling about three quarters of the grip.
    const int ridges = std::max(1, (FSize - 4) / 4);
    painter.setPen(QPen(Qt::white, 0));
    for (int k = 0; k < ridges; ++k)
        Diagonal(painter, r, 4 * k + 3);
    painter.setClipRect(r.adjusted(2, 2, 0, 0));
    painter.setPen(QPen(QColor(128, 128, 128), 0));
    for (int k = 0; k < ridges; ++k) {
        Diagonal(painter, r, 4 * k + 1);
        Diagonal(painter, r, 4 * k + 2);
    }
}

} // namespace lumi::controls
