// The slide-show timer: a window timer whose ticks can be held back while
// the user deals with the viewer (its menu, its control bar). At most one
// held tick is remembered and delivered when the hold is released.
#pragma once

#include <QTimer>

#include <functional>

namespace lumi::browser {

class TSlideshowTimer : public QTimer {
    Q_OBJECT
public:
    using QTimer::QTimer;

    // Enabled is running: disabling stops the timer, enabling starts the
    // interval anew.
    bool Enabled() const { return isActive(); }
    void SetEnabled(bool value);

    // Ticks are deferred from now on.
    void Hold();
    // Ends a hold; a tick that came meanwhile is delivered at once. The
    // delivered tick may end the show and free the timer, so nothing here
    // touches the timer after it.
    void Release();

    bool Held() const { return FHeld; }
    bool Pending() const { return FPending; }

    // The tick (sender: the timer).
    std::function<void(TSlideshowTimer* sender)> OnTimer;

protected:
    void timerEvent(QTimerEvent* event) override;
    // One tick.
    virtual void Timer();

private:
    bool FPending = false;
    bool FHeld = false;
};

} // namespace lumi::browser
