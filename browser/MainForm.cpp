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
        const QRect r(TopLeft, BottomRight);
        resize(std::max(r.width(), 100), std::max(r.height(), 100));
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

void TMainForm::SetImageFormats(formats::TImageFormats kinds) { FImageFormats = kinds; }

void TMainForm::closeEvent(QCloseEvent* event) {
    StoreWindowState();
    SaveSettings();
    event->accept();
}

} // namespace lumi::browser
