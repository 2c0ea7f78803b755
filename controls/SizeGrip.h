// The size grip a viewer window shows near its bottom-right corner: pressing
// it resizes the window from that corner, as if the user had taken the
// window's bottom-right frame. It hides when the pointer leaves (AutoHide)
// and moves to the new corner after a resize.
#pragma once

#include "controls/PostedEvents.h"

#include <QEvent>
#include <QPoint>
#include <QSize>
#include <QWidget>

namespace lumi::controls {

class TSizeGrip : public QWidget {
    Q_OBJECT
public:
    explicit TSizeGrip(QWidget* parent = nullptr);

    // Edge length of the square grip; by default the pixel height of a
    // 14-point font on this screen.
    int Size() const { return FSize; }
    void SetSize(int value);
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool value);
    bool AutoHide() const { return FAutoHide; }
    void SetAutoHide(bool value);
    int Distance() const { return FDistance; }
    void SetDistance(int value);

    // Places the grip in the parent's bottom-right corner and shows it.
    void ShowGrip();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QRect CornerBounds(int size) const;
    void PlaceInCorner();
    void ResizeDone();
    void PostRestore();

    int FSize = 0;
    bool FTransparent = false;
    bool FAutoHide = true;
    int FDistance = 0;
    // Our own resize loop, where the window system offers none.
    bool FSizing = false;
    QPoint FPressGlobal;
    QSize FStartSize;
    // After a resize handed to the window system, which runs it on its own
    // time, the grip follows each new size of its parent.
    bool FFollowParent = false;
    bool FRestorePosted = false;
};

} // namespace lumi::controls
