// Holding a slide-show timer: a tick that arrives while held stops the timer
// and waits for the release instead of stepping the show.
#include "browser/SlideshowTimer.h"

#include <QTimerEvent>

namespace lumi::browser {

void TSlideshowTimer::SetEnabled(bool value) {
    if (value)
        start();
    else
        stop();
}

void TSlideshowTimer::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timerId()) {
        QTimer::timerEvent(event);
        return;
    }
    if (isSingleShot()) stop();
    Timer();
}

void TSlideshowTimer::Timer() {
    if (FHeld) {
        FPending = true;
        stop();
        return;
    }
    if (OnTimer) OnTimer(this);
}

void TSlideshowTimer::Hold() {
    FHeld = true;
}

void TSlideshowTimer::Release() {
    if (!FHeld) return;
    FHeld = false;
    if (!FPending) return;
    FPending = false;
    start();
    if (OnTimer) OnTimer(this);
}

} // namespace lumi::browser
