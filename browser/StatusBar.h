// The main window's status bar: a row of fixed-width sunken panels with a
// text each, the last one taking what is left. Other controls (the size
// buttons, the favourites bar) may be placed on it as children; the bar
// tells its owner when it was resized so they can follow.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

namespace lumi::browser {

class TStatusBar : public QWidget {
    Q_OBJECT
public:
    // widths: the panels' widths from the left.
    explicit TStatusBar(std::vector<int> widths, QWidget* parent = nullptr);

    int PanelCount() const { return static_cast<int>(FPanels.size()); }
    int PanelWidth(int index) const;
    void SetPanelWidth(int index, int width);
    QString PanelText(int index) const;
    // Paints the new text at once, so a status shown before a long job is seen.
    void SetPanelText(int index, const QString& text);
    // Where a panel lies now (the last one reaches the right edge).
    QRect PanelRect(int index) const;

    QSize sizeHint() const override;

    std::function<void(TStatusBar*)> OnResize;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct TPanel {
        int Width = 0;
        QString Text;
    };
    std::vector<TPanel> FPanels;
};

} // namespace lumi::browser
