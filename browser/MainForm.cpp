#include "browser/MainForm.h"

#include "browser/Options.h"

#include <QCloseEvent>

namespace lumi::browser {

TMainForm* MainForm = nullptr;

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) {
    if (!MainForm) MainForm = this;
    setWindowTitle(QStringLiteral("Lumiscope"));
    FImageFormats = ImageFormats;
    ApplyBounds();
}

TMainForm::~TMainForm() {
    if (MainForm == this) MainForm = nullptr;
}

void TMainForm::ApplyBounds() {
    // X = -1 in either point: no bounds were saved.
    if (TopLeft.x() != -1 && BottomRight.x() != -1) {
        // BottomRight holds left + width and top + height.
        const QSize size(BottomRight.x() - TopLeft.x(), BottomRight.y() - TopLeft.y());
        resize(std::max(size.width(), 100), std::max(size.height(), 100));
        move(TopLeft);
    }
    if (Maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

void TMainForm::StoreWindowState() {
    Maximized = isMaximized();
    if (!Maximized) {
        const QRect r = geometry().isValid() ? QRect(pos(), size()) : QRect();
        TopLeft = r.topLeft();
        BottomRight = QPoint(r.left() + r.width(), r.top() + r.height());
    }
    ImageFormats = FImageFormats;
}

void TMainForm::SetImageFormats(formats::TImageFormats kinds) {
    FImageFormats = kinds;
}

void TMainForm::closeEvent(QCloseEvent* event) {
    StoreWindowState();
    SaveSettings();
    event->accept();
}

} // namespace lumi::browser
