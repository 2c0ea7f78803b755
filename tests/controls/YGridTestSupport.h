// A concrete item grid for the tests, which records what it is asked to
// paint, and a host window that gives it a second control to lose focus to.
#pragma once

#include "controls/YGrid.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWidget>
#include <string>
#include <vector>

namespace lumi::tests {

using namespace lumi::controls;

class TTestGrid : public TCustomYGrid {
public:
    using TCustomYGrid::CanEditShow;
    using TCustomYGrid::DrawCellAtOnce;
    using TCustomYGrid::MoveFocusOnly;
    using TCustomYGrid::SetAnchorCell;
    using TCustomYGrid::SetCurrentCell;
    using TCustomYGrid::TCustomYGrid;
    using TCustomYGrid::UpdateScrollRange;

    struct TDrawn {
        int Col;
        int Row;
        QRect Rect;
        TYGridDrawState State;
        QColor Pen;
        QColor Brush;
    };
    std::vector<TDrawn> Drawn;
    // (ColCount, client width) at every paint.
    std::vector<std::pair<int, int>> ColCountAtPaint;
    int Paints = 0;
    int TopLeftChanges = 0;
    int SizeChanges = 0;
    // DrawCell paints a 4x4 marker 2 pixels inside the cell, coloured after the item.
    bool Markers = false;
    static QColor MarkerColor(int index) {
        return QColor::fromHsv((index * 37) % 360, 255, 128 + index % 100).toRgb();
    }

    void ClearRecord() {
        Drawn.clear();
        ColCountAtPaint.clear();
        Paints = 0;
    }

protected:
    void DrawCell(QPainter& canvas, int col, int row, const QRect& rect, TYGridDrawState state) override {
        Drawn.push_back({col, row, rect, state, canvas.pen().color(), canvas.brush().color()});
        if (Markers)
            canvas.fillRect(QRect(rect.left() + 2, rect.top() + 2, 4, 4),
                            MarkerColor(CellToIndex({col, row})));
    }
    void paintEvent(QPaintEvent* e) override {
        ++Paints;
        ColCountAtPaint.push_back({ColCount(), viewport()->width()});
        TCustomYGrid::paintEvent(e);
    }
    void TopLeftChanged() override { ++TopLeftChanges; }
    void SizeChanged(int, int) override { ++SizeChanges; }
};

// Lets posted events, paints included, run.
inline void Flush() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// A shown window with a borderless grid whose client area is made exactly
// clientWidth x clientHeight (the scroll bar, when shown, comes on top).
struct TGridHost {
    QWidget Window;
    TTestGrid* Grid;
    QLineEdit* Other;

    TGridHost(int clientWidth, int clientHeight, int count, TYGridOptions options, int lineWidth = 1,
              int colWidth = 64, int rowHeight = 24) {
        // The other control sits in the corner, clear of any grid up to the
        // starting size.
        Window.resize(clientWidth + 100, clientHeight + 100);
        Grid = new TTestGrid(&Window);
        Other = new QLineEdit(&Window);
        Other->setGeometry(clientWidth + 30, clientHeight + 60, 60, 24);
        Grid->SetBorderStyle(bsNone);
        Grid->SetOptions(options);
        Grid->SetGridLineWidth(lineWidth);
        Grid->SetColWidth(colWidth);
        Grid->SetRowHeight(rowHeight);
        Grid->SetCount(count);
        Grid->move(0, 0);
        Grid->resize(clientWidth, clientHeight);
        Window.show();
        (void)QTest::qWaitForWindowExposed(&Window);
        Window.activateWindow();
        (void)QTest::qWaitForWindowActive(&Window);
        SetClientSize(clientWidth, clientHeight);
        Grid->setFocus();
        Flush();
        Grid->ClearRecord();
    }

    void SetClientSize(int w, int h) {
        for (int i = 0; i < 4 && Grid->viewport()->size() != QSize(w, h); ++i) {
            Grid->resize(w + Grid->width() - Grid->viewport()->width(),
                         h + Grid->height() - Grid->viewport()->height());
            Flush();
        }
    }

    // What is on screen now, in the grid's client coordinates.
    QImage Screen() {
        Flush();
        const QImage all = Window.screen()->grabWindow(Window.winId()).toImage();
        const QPoint origin = Grid->viewport()->mapTo(&Window, QPoint(0, 0));
        return all.copy(QRect(origin, Grid->viewport()->size())).convertToFormat(QImage::Format_RGB32);
    }
    // A fresh paint of the whole grid.
    QImage Grab() { return Grid->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    QPoint CenterOf(int index) const {
        const TGridCoord c = Grid->IndexToCell(index);
        return Grid->CellBounds(c.Col, c.Row).center();
    }
};

// Where two images first differ, for failure messages; empty when equal.
inline std::string FirstDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return "sizes differ";
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return QString("at %1,%2: %3 vs %4")
                    .arg(x)
                    .arg(y)
                    .arg(a.pixel(x, y), 8, 16, QChar('0'))
                    .arg(b.pixel(x, y), 8, 16, QChar('0'))
                    .toStdString();
    return {};
}

// '#' for every selected item, '.' for the others, in item order.
inline std::string SelectedItems(const TCustomYGrid& grid) {
    std::string s;
    for (int i = 0; i < grid.Count(); ++i)
        s += grid.IsSelected(i) ? '#' : '.';
    return s;
}

} // namespace lumi::tests
