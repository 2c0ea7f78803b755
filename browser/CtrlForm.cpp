// The control bar of a slide show. Its four symbols were characters of a
// Windows symbol font that Linux does not have, so they are drawn here as
// glyphs of our own: a square (pause), a triangle each way and a cross.
#include "browser/CtrlForm.h"

#include "controls/Buttons.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QPainter>
#include <QPolygon>

namespace lumi::browser {

namespace {

// The buttons sit at x = 8, 40, 72 and 104. The last ends at 129, leaving 8 px of the 137 px
// width. Vertically, 8 + 25 = 33 leaves 8 px of the 41 px height below.
constexpr int BarWidth = 137, BarHeight = 41;
constexpr int ButtonTop = 8, ButtonSize = 25;
constexpr QRgb GlyphBack = 0xFF808000; // the glyph's transparent colour (its bottom-left pixel)

enum TSymbol { syStop, syPrev, syNext, syClose };

QImage MakeGlyph(TSymbol symbol) {
    // Prev and Next glyphs are 13 px square and Stop and Close are 11. For 13, m = 11, so Prev's
    // triangle is (11,1), (11,11), (3,6).
    const int s = symbol == syPrev || symbol == syNext ? 13 : 11;
    QImage glyph(s, s, QImage::Format_RGB32);
    glyph.fill(GlyphBack);
    QPainter p(&glyph);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    const int m = s - 2; // last row and column left free, so the corner stays transparent
    switch (symbol) {
    case syStop:
        p.drawRect(2, 1, m - 3, m - 1);
        break;
    case syPrev:
        p.drawPolygon(QPolygon({QPoint(m, 1), QPoint(m, m), QPoint(3, s / 2)}));
        break;
    case syNext:
        p.drawPolygon(QPolygon({QPoint(2, 1), QPoint(2, m), QPoint(m - 1, s / 2)}));
        break;
    case syClose:
        // The cross is drawn with a 2-px pen, replacing the NoPen used by the filled shapes.
        p.setPen(QPen(Qt::black, 2));
        p.drawLine(2, 1, m, m - 1);
        p.drawLine(m, 1, 2, m - 1);
        break;
    }
    return glyph;
}

} // namespace

TSlideCtrl::TSlideCtrl(QWidget* window, TSlideShow* viewer)
    : QWidget(window, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), Viewer(viewer) {
    setObjectName(QStringLiteral("SlideCtrl"));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::ToolTipBase));
    setPalette(pal);
    setAutoFillBackground(true);
    setFixedSize(BarWidth, BarHeight);
    StopBtn = MakeButton(8, MakeGlyph(syStop), QStringLiteral("Halt"));
    StopBtn->SetGroupIndex(7);
    StopBtn->SetAllowAllUp(true);
    StopBtn->OnClick = [this](controls::TBtn*) { StopBtnClick(); };
    PrevBtn = MakeButton(40, MakeGlyph(syPrev), QStringLiteral("Previous Image"));
    PrevBtn->OnClick = [this](controls::TBtn*) { PrevBtnClick(); };
    NextBtn = MakeButton(72, MakeGlyph(syNext), QStringLiteral("Next Image"));
    NextBtn->OnClick = [this](controls::TBtn*) { NextBtnClick(); };
    CloseBtn = MakeButton(104, MakeGlyph(syClose), QStringLiteral("Close"));
    CloseBtn->OnClick = [this](controls::TBtn*) { CloseBtnClick(); };
    // The bar starts hidden and appears only through PopupAtCursor.
    hide();
}

controls::TBtn* TSlideCtrl::MakeButton(int x, const QImage& glyph, const QString& hint) {
    auto* button = new controls::TBtn(this);
    button->SetFlat(true);
    button->setGeometry(x, ButtonTop, ButtonSize, ButtonSize);
    button->SetGlyph(glyph);
    button->setToolTip(hint);
    // The filter sends each button's Leave to eventFilter, so leaving the bar through a button is
    // noticed.
    button->installEventFilter(this);
    return button;
}

void TSlideCtrl::PopupAtCursor() {
    // The first popup, and the one after Close, places the cursor on Next.
    if (!LastBtn) LastBtn = NextBtn;
    const QPoint mouse = QCursor::pos();
    // The cursor lands 10 px into the last button and 12 px below its top (20 - ButtonTop). For
    // Next at x = 72, the bar's left edge is at mouse.x - 82.
    move(mouse.x() - 10 - LastBtn->x(), mouse.y() - 20);
    show();
    raise();
    const QPointF local(LastBtn->width() / 2.0, LastBtn->height() / 2.0);
    // The bar appears under a mouse that has not moved, so no real Enter reaches the button; one
    // is sent by hand.
    QEnterEvent enter(local, local, LastBtn->mapToGlobal(local));
    QCoreApplication::sendEvent(LastBtn, &enter);
}

void TSlideCtrl::NextBtnClick() {
    LastBtn = NextBtn;
    hide();
    Viewer->NextImage();
}

void TSlideCtrl::PrevBtnClick() {
    hide();
    LastBtn = PrevBtn;
    Viewer->PrevImage();
}

void TSlideCtrl::StopBtnClick() {
    hide();
    LastBtn = StopBtn;
    Viewer->TogglePause();
    // The Down state follows the viewer's pause after the toggle, not the click itself.
    StopBtn->SetDown(Viewer->Paused());
}

void TSlideCtrl::CloseBtnClick() {
    hide();
    // A null LastBtn makes the next popup start at Next again.
    LastBtn = nullptr;
    Viewer->StopSlideShow();
    parentWidget()->hide();
}

void TSlideCtrl::FormShow() {
    // Each show re-syncs the Stop button with the viewer's pause state.
    StopBtn->SetDown(Viewer->Paused());
}

void TSlideCtrl::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FormShow();
}

void TSlideCtrl::MouseLeave() {
    if (isHidden()) return;
    QWidget* under = QApplication::widgetAt(QCursor::pos());
    // Moving onto one of the bar's own buttons is not leaving it; only a cursor outside the bar
    // and its children hides the bar and resumes the show.
    if (under == this || (under && isAncestorOf(under))) return;
    hide();
    Viewer->ResumeSlideShow();
}

void TSlideCtrl::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    MouseLeave();
}

bool TSlideCtrl::eventFilter(QObject* watched, QEvent* event) {
    // The buttons pass their leaving on, as the bar's own leaving.
    if (event->type() == QEvent::Leave && watched != this) MouseLeave();
    return QWidget::eventFilter(watched, event);
}

void TSlideCtrl::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    // The rectangle is shrunk by one pixel so its right and bottom edges fall inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace lumi::browser
