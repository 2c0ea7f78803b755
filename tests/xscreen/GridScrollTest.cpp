// The thumbnail grid on a real screen: thumbnails that arrive for the partly
// shown bottom row, and every way of scrolling, leave exactly what a fresh
// paint of the whole grid shows.
#include "ScreenSupport.h"
#include "TestSupport.h"

#include "controls/ImgGrid.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <map>

using namespace lumi::tests;
using lumi::controls::TImgGrid;

namespace {

class TGridWindow {
public:
    explicit TGridWindow(int count) {
        Grid.SetSize(lumi::controls::tsSmall); // 96 pixel thumbnails
        Grid.SetShowFileNames(true);
        Grid.OnNeedBmp = [this](TImgGrid*, int index, const QImage*& bitmap, bool&) {
            const auto it = Thumbs.find(index);
            bitmap = it == Thumbs.end() ? nullptr : &it->second;
        };
        Grid.OnNeedFileName = [](TImgGrid*, int index, QString& name) {
            name = QStringLiteral("photo %1 with a long name.jpg").arg(index);
        };
        Grid.SetCount(count);
    }
    // Thumbnails for every cell on screen that has none yet, each handed
    // over the way the worker delivers one: stored, then its cell redrawn.
    void Deliver() {
        const int first = Grid.TopRow() * Grid.ColCount();
        const int rows = Grid.viewport()->height() / Grid.RowHeight() + 1;
        for (int i = first; i < std::min(first + rows * Grid.ColCount(), Grid.Count()); ++i) {
            if (Thumbs.count(i)) continue;
            QImage thumb = GradientPicture(96, 72);
            thumb.fill(QColor::fromHsv((i * 37) % 360, 200, 220));
            Thumbs[i] = thumb;
            Grid.RedrawItem(i);
        }
    }
    // Pixels on screen now that a repaint of the whole grid changes.
    int AgainstFreshPaint() {
        const QImage shown = GrabWidget(Grid.viewport());
        Grid.viewport()->repaint();
        return DifferentPixels(shown, GrabWidget(Grid.viewport()));
    }

    TImgGrid Grid;
    std::map<int, QImage> Thumbs;
};

} // namespace

TEST(GridScroll, EveryStepLooksLikeAFreshPaint) {
    TGridWindow w(60);
    // Two and a half rows: the bottom row is cut through its picture.
    w.Grid.resize(4 * 128 + 30, 2 * w.Grid.RowHeight() + w.Grid.RowHeight() / 2 + 4);
    ASSERT_TRUE(ShowAndWait(&w.Grid));
    w.Grid.activateWindow();
    w.Grid.setFocus();
    ASSERT_TRUE(WaitUntil([&] { return w.Grid.hasFocus(); }));
    ASSERT_GT(w.Grid.viewport()->height() % w.Grid.RowHeight(), 0);

    struct Step {
        const char* name;
        std::function<void()> act;
    };
    auto wheel = [&](int delta) {
        const QPoint at = w.Grid.viewport()->rect().center();
        QWheelEvent e(at, w.Grid.viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w.Grid.viewport(), &e);
    };
    const std::vector<Step> steps = {
        {"wheel down", [&] { wheel(-120); }},
        {"wheel down again", [&] { wheel(-120); }},
        {"arrow down", [&] { QTest::keyClick(&w.Grid, Qt::Key_Down); }},
        {"arrow down to the next row", [&] { QTest::keyClick(&w.Grid, Qt::Key_Down); }},
        {"page down", [&] { QTest::keyClick(&w.Grid, Qt::Key_PageDown); }},
        {"scroll bar line",
         [&] { w.Grid.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd); }},
        {"scroll bar page",
         [&] { w.Grid.verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd); }},
        {"wheel up", [&] { wheel(120); }},
        {"page up", [&] { QTest::keyClick(&w.Grid, Qt::Key_PageUp); }},
        {"arrow up", [&] { QTest::keyClick(&w.Grid, Qt::Key_Up); }},
        {"scroll bar line up",
         [&] { w.Grid.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub); }},
    };
    w.Deliver();
    QApplication::processEvents();
    EXPECT_EQ(w.AgainstFreshPaint(), 0) << "after the first deliveries";
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const int top = w.Grid.TopRow();
        step.act();
        QApplication::processEvents();
        EXPECT_EQ(w.AgainstFreshPaint(), 0) << "top row " << top << " -> " << w.Grid.TopRow();
        w.Deliver();
        QApplication::processEvents();
        EXPECT_EQ(w.AgainstFreshPaint(), 0) << "after the deliveries";
    }
}
