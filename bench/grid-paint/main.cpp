// Paint speed of the item grid against Qt's QListView in icon mode: both show
// the same 100,000 items (a 64-pixel picture and a caption each) in 96-pixel
// cells on a 1920x1080 client, in one run. Measured: a full repaint, and a
// one-page scroll down including the repaint it causes. Runs alternate between
// the two views and the medians are reported.
#include "bench/Timing.h"
#include "controls/YGrid.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QWindow>
#include <cstdio>
#include <functional>
#include <vector>

using namespace lumi::controls;
using lumi::bench::Median;

namespace {

// At 96 pixels a cell, 1920 pixels hold 20 cells across, so 100,000 items fill 5,000 rows and the
// list scrolls far beyond one screen.
constexpr int ItemCount = 100000;
constexpr int Cell = 96;
constexpr int ClientWidth = 1920;
constexpr int ClientHeight = 1080;
// Each round adds one sample per measure, so each reported median is taken over nine samples.
constexpr int Rounds = 9;
constexpr int RepaintsPerRound = 20;
constexpr int ScrollsPerRound = 20;

// Both views build their own copy of this picture, so the grid and the list draw identical
// content.
QPixmap Picture() {
    QPixmap p(64, 64);
    p.fill(QColor(90, 140, 200));
    QPainter painter(&p);
    painter.fillRect(8, 8, 48, 48, QColor(220, 180, 60));
    return p;
}

QString Caption(int index) {
    return QStringLiteral("Item %1").arg(index);
}

class TBenchGrid : public TCustomYGrid {
public:
    TBenchGrid() : FPicture(Picture()) {}

protected:
    void DrawCell(QPainter& canvas, int col, int row, const QRect& rect, TYGridDrawState) override {
        // Cells past the last item, as in a short last row, draw nothing.
        const int index = CellToIndex({col, row});
        if (index >= Count()) return;
        // Centres the 64-pixel picture across the cell and puts it 4 pixels below the top: in a
        // 96-pixel cell its left edge is at +16.
        canvas.drawPixmap(rect.left() + (rect.width() - 64) / 2, rect.top() + 4, FPicture);
        // The caption band starts at +70, just under the picture that ends at +68, and is 26
        // pixels high in a 96-pixel cell.
        canvas.drawText(QRect(rect.left(), rect.top() + 70, rect.width(), rect.height() - 70),
                        Qt::AlignHCenter, Caption(index));
    }

private:
    QPixmap FPicture;
};

class TBenchModel : public QAbstractListModel {
public:
    TBenchModel() : FPicture(Picture()) {}
    // The model is flat: only the invisible root has rows, and no item has children.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : ItemCount; }
    QVariant data(const QModelIndex& index, int role) const override {
        // Any role other than the caption or the picture gets an empty QVariant, so the view falls
        // back to its defaults for those.
        if (role == Qt::DisplayRole) return Caption(index.row());
        if (role == Qt::DecorationRole) return FPicture;
        return {};
    }

private:
    QPixmap FPicture;
};

// Shows the widget, then pumps events until the offscreen window is exposed, for at most 200
// passes. One extra pass lets the pending layout and first paint run before anything is timed.
void WaitExposed(QWidget& w) {
    w.show();
    for (int i = 0; i < 200 && !(w.windowHandle() && w.windowHandle()->isExposed()); ++i)
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// Milliseconds per call of fn, over n calls.
double TimeEach(int n, const std::function<void()>& fn) {
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < n; ++i)
        fn();
    // Nanoseconds become milliseconds per call: for example, 40,000,000 ns over 20 calls gives 2.0
    // ms.
    return double(t.nsecsElapsed()) / 1e6 / n;
}

} // namespace

int main(int argc, char** argv) {
    // This must be set before QApplication is built, because the platform plugin is chosen during
    // its construction.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    TBenchGrid grid;
    // With no border and no grid lines, cells sit edge to edge like the list's 96-pixel grid.
    grid.SetBorderStyle(bsNone);
    grid.SetGridLineWidth(0);
    grid.SetColWidth(Cell);
    grid.SetRowHeight(Cell);
    grid.SetCount(ItemCount);
    grid.resize(ClientWidth, ClientHeight);
    WaitExposed(grid);
    // Make the client itself 1920x1080, beside the scroll bar.
    grid.resize(ClientWidth + grid.width() - grid.viewport()->width(), ClientHeight);
    QCoreApplication::processEvents();

    TBenchModel model;
    QListView list;
    list.setViewMode(QListView::IconMode);
    list.setMovement(QListView::Static);
    // Adjust lays the items out again on each resize, so the second resize below reflows the
    // columns to the final client width.
    list.setResizeMode(QListView::Adjust);
    list.setUniformItemSizes(true);
    list.setGridSize(QSize(Cell, Cell));
    list.setIconSize(QSize(64, 64));
    list.setFrameShape(QFrame::NoFrame);
    list.setModel(&model);
    list.resize(ClientWidth, ClientHeight);
    WaitExposed(list);
    list.resize(ClientWidth + list.width() - list.viewport()->width(), ClientHeight);
    QCoreApplication::processEvents();

    std::printf("grid-paint: %d items, %dx%d cells, client %dx%d (grid), %dx%d (list), %d columns\n",
                ItemCount, Cell, Cell, grid.viewport()->width(), grid.viewport()->height(),
                list.viewport()->width(), list.viewport()->height(), grid.ColCount());

    // repaint() paints at once rather than queueing an update, so each timed call contains the
    // whole paint.
    const auto gridRepaint = [&] { grid.viewport()->repaint(); };
    const auto listRepaint = [&] { list.viewport()->repaint(); };
    const auto gridScroll = [&] {
        // Once the last page is reached, this jumps back to the top, so every timed call moves a
        // full page instead of doing nothing at the end.
        if (grid.TopRow() >= grid.MaxTopLeft().Row) grid.ScrollCommand(scTop);
        grid.ScrollCommand(scPageDown);
        // Processing events here makes the repaint caused by the scroll fall inside the timed
        // call.
        QCoreApplication::processEvents();
    };
    const auto listScroll = [&] {
        QScrollBar* bar = list.verticalScrollBar();
        if (bar->value() >= bar->maximum()) bar->setValue(0);
        // A page step added through the scroll bar is the list's counterpart of the grid's
        // page-down command.
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QCoreApplication::processEvents();
    };
    // Warm up both, so font and pixmap caches are filled.
    for (int i = 0; i < 3; ++i) {
        gridRepaint();
        listRepaint();
        gridScroll();
        listScroll();
    }

    std::vector<double> gridFull, listFull, gridPage, listPage;
    for (int r = 0; r < Rounds; ++r) {
        // The two views take turns within each round, so slow drift on the machine affects both
        // measures alike.
        gridFull.push_back(TimeEach(RepaintsPerRound, gridRepaint));
        listFull.push_back(TimeEach(RepaintsPerRound, listRepaint));
        listPage.push_back(TimeEach(ScrollsPerRound, listScroll));
        gridPage.push_back(TimeEach(ScrollsPerRound, gridScroll));
    }
    const double gf = Median(gridFull), lf = Median(listFull), gp = Median(gridPage), lp = Median(listPage);
    std::printf("full repaint:    TCustomYGrid %.3f ms   QListView %.3f ms   (x %.2f)\n", gf, lf, gf / lf);
    std::printf("one-page scroll: TCustomYGrid %.3f ms   QListView %.3f ms   (x %.2f)\n", gp, lp, gp / lp);
    // Sums repaint and scroll for each view. For example, grid 2 + 3 ms against list 4 + 6 ms
    // prints 0.500; a value below 1 means the grid spent less time.
    std::printf("ratio QListView %.3f\n", (gf + gp) / (lf + lp));
    return 0;
}
