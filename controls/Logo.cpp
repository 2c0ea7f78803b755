// The busy logo. Each step moves the window one column to the right over
// the strip and wraps after the last of its 48 positions; the strip repeats
// its picture with that period, so the wrap does not show.
#include "controls/Logo.h"

#include "controls/Resources.h"

#include <QPainter>
#include <QTimer>

namespace lumi::controls {

TLogo::TLogo(QWidget* parent) : QWidget(parent), FLogoBitmap(LoadBitmapResource(QStringLiteral("LOGO"))) {
    setFixedSize(LogoWidth, LogoHeight);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
}

TLogo::~TLogo() = default;

void TLogo::StartAnimation() {
    if (FAnimTimer) return;
    FAnimTimer = std::make_unique<QTimer>();
    FAnimTimer->setInterval(StepInterval);
    connect(FAnimTimer.get(), &QTimer::timeout, this, &TLogo::Step);
    FAnimTimer->start();
}

void TLogo::StopAnimation() {
    FAnimTimer.reset();
    repaint();
}

void TLogo::Step() {
    if (++FLogoOffset >= Positions) FLogoOffset = 0;
    // The step shows at once, even while the interface is busy.
    repaint();
}

void TLogo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(QRect(0, 0, LogoWidth, LogoHeight), FLogoBitmap,
                      QRect(FLogoOffset, 0, LogoWidth, LogoHeight));
}

} // namespace lumi::controls
