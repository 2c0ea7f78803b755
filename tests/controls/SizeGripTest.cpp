// The size grip in a real parent window: placement, the resize it runs from
// the corner, its return to the new corner, hiding, and its painting.
#include "controls/SizeGrip.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumi::controls;

namespace {

// The two colours differ, so a grabbed pixel tells the parent's background from the grip's face.
const QColor WindowC(10, 120, 10);
const QColor FaceC(200, 200, 200);

class TViewer : public QWidget {
public:
    // The palette is set on the parent; the grip, as a child, inherits it, so its face is expected
    // in FaceC.
    TViewer() {
        QPalette p;
        p.setColor(QPalette::Window, WindowC);
        p.setColor(QPalette::Button, FaceC);
        setPalette(p);
        setAutoFillBackground(true);
        resize(300, 200);
        Grip = new TSizeGrip(this);
    }
    TSizeGrip* Grip;
};

// Sends the event synchronously; the acting button is always the left one, while buttons gives the
// held state, which is empty on release.
void Mouse(QWidget* w, QEvent::Type type, QPoint local, QPoint global, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(local), QPointF(global), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Takes the grip and drags it by (dx, dy).
void DragGrip(TSizeGrip* grip, int dx, int dy) {
    // Drags in two moves, first half way and then the rest; for dx = -60 the moves are -30 and
    // then -60.
    const QPoint local(5, 5);
    const QPoint start = grip->mapToGlobal(local);
    Mouse(grip, QEvent::MouseButtonPress, local, start, Qt::LeftButton);
    Mouse(grip, QEvent::MouseMove, local + QPoint(dx / 2, dy / 2), start + QPoint(dx / 2, dy / 2),
          Qt::LeftButton);
    Mouse(grip, QEvent::MouseMove, local + QPoint(dx, dy), start + QPoint(dx, dy), Qt::LeftButton);
    Mouse(grip, QEvent::MouseButtonRelease, local + QPoint(dx, dy), start + QPoint(dx, dy), Qt::NoButton);
}

} // namespace

TEST(SizeGrip, StartsHiddenAtTheSizeOfAFourteenPointFont) {
    TViewer viewer;
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    TSizeGrip* g = viewer.Grip;
    EXPECT_FALSE(g->isVisible());
    // The side is 14 points at the logical DPI, rounded; at 96 DPI that is (1344 + 36) / 72 = 19.
    EXPECT_EQ(g->Size(), (14 * viewer.logicalDpiY() + 36) / 72);
    EXPECT_EQ(g->size(), QSize(g->Size(), g->Size()));
    EXPECT_TRUE(g->AutoHide());
    EXPECT_FALSE(g->Transparent());
    EXPECT_EQ(g->cursor().shape(), Qt::SizeFDiagCursor);

    g->SetDistance(5);
    g->SetSize(25);
    // The grip is placed at the parent's corner, inset by its size and the distance: (300 - 30,
    // 200 - 30) = (270, 170). Resizing it leaves it hidden.
    EXPECT_EQ(g->geometry(), QRect(300 - 25 - 5, 200 - 25 - 5, 25, 25));
    EXPECT_FALSE(g->isVisible());
    g->SetSize(19);
    g->ShowGrip();
    EXPECT_TRUE(g->isVisible());
    EXPECT_EQ(g->geometry(), QRect(300 - 19 - 5, 200 - 19 - 5, 19, 19));
}

TEST(SizeGrip, ResizesFromTheCornerAndReturnsToTheNewCorner) {
    struct Case {
        const char* name;
        bool autoHide;
    };
    // Both cases run the same two drags, (+40, +30) and then (-60, +10); after the first, the
    // viewer is 340 x 230 and the grip returns to (316, 206).
    for (const Case c : {Case{"auto hide", true}, Case{"stays", false}}) {
        SCOPED_TRACE(c.name);
        TViewer viewer;
        viewer.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
        TSizeGrip* g = viewer.Grip;
        g->SetSize(19);
        g->SetDistance(5);
        g->SetAutoHide(c.autoHide);
        for (const QSize step : {QSize(40, 30), QSize(-60, 10)}) {
            const QSize before = viewer.size();
            g->ShowGrip();
            DragGrip(g, step.width(), step.height());
            EXPECT_EQ(viewer.size(), before + step);
            // The grip stays hidden after a drag until the posted restore message is delivered,
            // which moves it to the new corner and shows it again only when auto-hide is off.
            EXPECT_FALSE(g->isVisible()) << "hidden until the restore message";
            QCoreApplication::sendPostedEvents(g, WM_GRIPRESTORE);
            EXPECT_EQ(g->geometry(), QRect(viewer.width() - 19 - 5, viewer.height() - 19 - 5, 19, 19));
            EXPECT_EQ(g->isVisible(), !c.autoHide);
        }
    }
}

TEST(SizeGrip, LeavingHidesOnlyWithAutoHide) {
    TViewer viewer;
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    TSizeGrip* g = viewer.Grip;
    g->ShowGrip();
    QEvent leave(QEvent::Leave);
    g->SetAutoHide(false);
    QApplication::sendEvent(g, &leave);
    EXPECT_TRUE(g->isVisible());
    g->SetAutoHide(true);
    QApplication::sendEvent(g, &leave);
    EXPECT_FALSE(g->isVisible());

    // A right press starts nothing.
    g->ShowGrip();
    // A right-button press must neither start a resize nor hide the grip.
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(g->mapToGlobal(QPoint(5, 5))),
                      Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(g, &right);
    EXPECT_TRUE(g->isVisible());
}

TEST(SizeGrip, PaintsLightAndGreyDiagonalsOverAFaceTriangle) {
    TViewer viewer;
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    TSizeGrip* g = viewer.Grip;
    g->SetSize(19);
    g->ShowGrip();
    // Grabs the grip's area from the parent on each call, so pixels read after SetTransparent
    // reflect the repaint.
    auto at = [&](int x, int y) { return viewer.grab(g->geometry()).toImage().pixel(x, y); };
    // Distance r from the bottom-right pixel (18, 18) along the diagonal.
    EXPECT_EQ(at(18 - 3, 18), qRgb(255, 255, 255));
    EXPECT_EQ(at(18, 18 - 7), qRgb(255, 255, 255));
    EXPECT_EQ(at(18 - 1, 18), qRgb(128, 128, 128));
    EXPECT_EQ(at(18 - 6, 18), qRgb(128, 128, 128));
    EXPECT_EQ(at(18 - 4, 18), FaceC.rgb()) << "the gap between ridges";
    // (2, 17) is at distance 17, still inside the face triangle, while (2, 2) lies above the
    // diagonal, where the parent's background shows.
    EXPECT_EQ(at(2, 17), FaceC.rgb()) << "lower-left corner of the triangle";
    EXPECT_EQ(at(2, 2), WindowC.rgb()) << "above the diagonal the parent shows";

    g->SetTransparent(true);
    // When transparent, the triangle shows the parent through it, while the ridges are still
    // drawn.
    EXPECT_EQ(at(2, 17), WindowC.rgb());
    EXPECT_EQ(at(18 - 3, 18), qRgb(255, 255, 255));
}
