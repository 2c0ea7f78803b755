// A band bar: an ordered row (or rows) of bands, each holding one control,
// with a width, a break flag that starts a new row, least sizes, and a grip
// that the user drags to resize the band before it. The main window keeps
// its tool bar, location box and logo in one and stores the band layout.
#pragma once

#include <QWidget>
#include <vector>

namespace lumi::platform {

struct TCoolBand {
    QWidget* Control = nullptr;
    int Width = 0;      // the band's width in pixels, grip included
    bool Break = false; // the band starts a new row
    int MinHeight = 0;
    int MinWidth = 0;
    bool FixedSize = false; // no grip; the width does not change
};

class TCoolBar : public QWidget {
    Q_OBJECT
public:
    explicit TCoolBar(QWidget* parent = nullptr);

    static constexpr int GripWidth = 8;

    // Appends a band holding control (which becomes a child of the bar).
    int AddBand(QWidget* control, int width = 0);
    int BandCount() const { return static_cast<int>(FBands.size()); }
    const TCoolBand& Band(int index) const { return FBands.at(static_cast<std::size_t>(index)); }
    int IndexOfControl(const QWidget* control) const;
    void MoveBand(int from, int to);
    void SetBandWidth(int index, int width);
    void SetBandBreak(int index, bool brk);
    void SetBandMinHeight(int index, int height);
    void SetBandMinWidth(int index, int width);
    void SetBandFixedSize(int index, bool fixed);

    // Where each band is placed now (grip included), for tests and painting.
    QRect BandRect(int index) const;
    int RowCount() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The user changed the layout by dragging a grip.
    void LayoutChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct TPlaced {
        QRect Rect;
        int Row = 0;
    };
    std::vector<TPlaced> Place(int width) const;
    void Relayout();
    int GripAt(const QPoint& pos) const;

    std::vector<TCoolBand> FBands;
    std::vector<TPlaced> FPlaced;
    int FDragBand = -1;
    int FDragStartX = 0;
    int FDragStartWidth = 0;
};

} // namespace lumi::platform
