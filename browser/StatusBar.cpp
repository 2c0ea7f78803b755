// A row of fixed-width status panels (see StatusBar.h).
#include "browser/StatusBar.h"

#include "platform/NativeNames.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace lumi::browser {

TStatusBar::TStatusBar(std::vector<int> widths, QWidget* parent) : QWidget(parent) {
    // Panels keep the vector's order from left to right, and each starts with empty text.
    for (int w : widths)
        FPanels.push_back({w, QString()});
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

int TStatusBar::PanelWidth(int index) const {
    // The accessors answer 0 or an empty string for an index out of range, and the setters ignore
    // it.
    if (index < 0 || index >= PanelCount()) return 0;
    return FPanels[static_cast<std::size_t>(index)].Width;
}

void TStatusBar::SetPanelWidth(int index, int width) {
    if (index < 0 || index >= PanelCount()) return;
    FPanels[static_cast<std::size_t>(index)].Width = width;
    update();
}

QString TStatusBar::PanelText(int index) const {
    if (index < 0 || index >= PanelCount()) return {};
    return FPanels[static_cast<std::size_t>(index)].Text;
}

void TStatusBar::SetPanelText(int index, const QString& text) {
    if (index < 0 || index >= PanelCount()) return;
    auto& panel = FPanels[static_cast<std::size_t>(index)];
    if (panel.Text == text) return;
    panel.Text = text;
    // Unchanged text has already returned without painting. Otherwise only this panel's rectangle
    // is painted, and only while the bar is visible.
    if (isVisible()) repaint(PanelRect(index));
}

QRect TStatusBar::PanelRect(int index) const {
    if (index < 0 || index >= PanelCount()) return {};
    int x = 0;
    for (int i = 0; i < index; ++i)
        x += FPanels[static_cast<std::size_t>(i)].Width;
    // The last panel ignores its own width and takes the rest. For example, with widths {100, 50,
    // 80} on a 300-pixel bar, panel 2 starts at 150 and is 150 wide. On a bar narrower than 150,
    // it gets 0.
    const int w = index + 1 == PanelCount() ? std::max(width() - x, 0) : PanelWidth(index);
    return QRect(x, 0, w, height());
}

QSize TStatusBar::sizeHint() const {
    int w = 0;
    for (const auto& p : FPanels)
        w += p.Width;
    // The height is the font's line height plus 6, but never below 21.
    return QSize(w, std::max(fontMetrics().height() + 6, 21));
}

void TStatusBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    for (int i = 0; i < PanelCount(); ++i) {
        // Dropping 2 pixels at the top and right of each frame leaves a gap between neighbouring
        // panels; the text is inset a further 3 pixels on the left and 2 on the right.
        const QRect r = PanelRect(i).adjusted(0, 2, -2, 0);
        QStyleOptionFrame frame;
        frame.initFrom(this);
        frame.rect = r;
        frame.lineWidth = 1;
        frame.state |= QStyle::State_Sunken;
        style()->drawPrimitive(QStyle::PE_Frame, &frame, &p, this);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(r.adjusted(3, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                   platform::ShownName(PanelText(i)));
    }
}

void TStatusBar::resizeEvent(QResizeEvent*) {
    // The bar moves nothing itself; the owner's handler repositions any controls placed on it.
    if (OnResize) OnResize(this);
}

} // namespace lumi::browser
