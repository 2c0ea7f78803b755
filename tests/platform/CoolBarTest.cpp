/*
 * Checks the band bar on a real widget: its layout, reordering and grip dragging. Bands are added
 * with a width and flow left to right in rows. The last band of a row stretches to the bar's right
 * edge unless it has a fixed size, and a break on a band starts a new row under the tallest
 * control of the row above. MoveBand reorders bands and carries each band's properties with it.
 * Dragging a band's grip resizes the band before it and emits LayoutChanged.
 */
#include "platform/ui/CoolBar.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

using lumi::platform::TCoolBar;

namespace {
// Returns a label whose minimum height is h, so the height of a row follows the tallest control
// added to it.
QWidget* Box(int h) {
    auto* w = new QLabel("x");
    w->setMinimumHeight(h);
    return w;
}
} // namespace

TEST(CoolBar, BandsFlowInRowsAndTheLastOfARowStretches) {
    TCoolBar bar;
    bar.resize(600, 60);
    auto* a = Box(22);
    auto* b = Box(26);
    auto* c = Box(26);
    bar.AddBand(a, 152);
    bar.AddBand(b, 400);
    bar.AddBand(c, 38);
    bar.SetBandFixedSize(2, true);
    // All three bands fit on one row because 152 + 400 + 38 = 590 of the 600 pixels. Band 0 is 26
    // tall, not its control's 22, because the row takes the 26 of b and c.
    EXPECT_EQ(bar.RowCount(), 1);
    EXPECT_EQ(bar.BandRect(0), QRect(0, 0, 152, 26));
    EXPECT_EQ(bar.BandRect(1).left(), 152);
    EXPECT_EQ(bar.BandRect(2).width(), 38); // fixed size does not stretch

    bar.SetBandBreak(2, true);
    EXPECT_EQ(bar.RowCount(), 2);
    // The break before band 2 leaves b as the last band of row 0, so b stretches from 152 to the
    // bar's right edge at 599.
    EXPECT_EQ(bar.BandRect(1).right(), 599); // now last of row 0: fills the width
    // Row 1 starts at 28: row 0's height of 26 plus 2 pixels between the rows.
    EXPECT_EQ(bar.BandRect(2).top(), 28);
    EXPECT_GE(bar.sizeHint().height(), 28 + 26);
    // controls sit inside their band, right of the grip
    EXPECT_EQ(a->geometry().left(), TCoolBar::GripWidth);
    // Each control sits GripWidth pixels into its band, which leaves room for the grip at the
    // band's left end.
    EXPECT_EQ(b->geometry().left(), 152 + TCoolBar::GripWidth);
}

TEST(CoolBar, MoveBandReordersAndKeepsProperties) {
    TCoolBar bar;
    bar.resize(800, 40);
    auto* loc = Box(20);
    auto* tools = Box(20);
    auto* logo = Box(20);
    bar.AddBand(loc, 152);
    bar.AddBand(tools, 400);
    bar.AddBand(logo, 38);
    bar.SetBandBreak(0, false);
    // Moving band 1 to 0 puts tools first and shifts loc to 1, and the width of 400 moves with
    // tools.
    bar.MoveBand(1, 0);
    EXPECT_EQ(bar.IndexOfControl(tools), 0);
    EXPECT_EQ(bar.IndexOfControl(loc), 1);
    EXPECT_EQ(bar.Band(0).Width, 400);
    // A null control matches no band, so its index is -1.
    EXPECT_EQ(bar.IndexOfControl(nullptr), -1);
    bar.MoveBand(0, 7); // out of range: nothing happens
    EXPECT_EQ(bar.IndexOfControl(tools), 0);
}

TEST(CoolBar, DraggingAGripResizesTheBandBefore) {
    TCoolBar bar;
    bar.resize(800, 40);
    bar.AddBand(Box(20), 152);
    bar.AddBand(Box(20), 400);
    // The bar is shown and exposed before any mouse event, so the press, move and release reach a
    // visible window.
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    int changed = 0;
    QObject::connect(&bar, &TCoolBar::LayoutChanged, [&] { ++changed; });
    // The grip of band 1 starts at x = 152, the end of band 0, and the press lands 3 pixels inside
    // it.
    const QPoint grip(152 + 3, 10);
    QTest::mousePress(&bar, Qt::LeftButton, {}, grip);
    // The move is built by hand so that the left button shows as held while the pointer moves.
    QMouseEvent move(QEvent::MouseMove, QPointF(grip + QPoint(48, 0)),
                     QPointF(bar.mapToGlobal(grip + QPoint(48, 0))), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&bar, &move);
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, grip + QPoint(48, 0));
    // The 48-pixel drag widens band 0 from 152 to 200, and the whole press, move and release emits
    // LayoutChanged once.
    EXPECT_EQ(bar.Band(0).Width, 200);
    EXPECT_EQ(changed, 1);
}
