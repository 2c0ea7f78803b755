// Holds the desktop's screen saver off while a slide show runs, through the
// freedesktop ScreenSaver service on the session bus. Where there is no such
// service (no session bus, a desktop without it) holding does nothing: a show
// must never fail because the screen saver could not be asked.
#pragma once

#include <QString>
#include <cstdint>

namespace lumi::platform {

class TScreenSaverInhibit {
public:
    TScreenSaverInhibit() = default;
    ~TScreenSaverInhibit() { Release(); }
    TScreenSaverInhibit(const TScreenSaverInhibit&) = delete;
    TScreenSaverInhibit& operator=(const TScreenSaverInhibit&) = delete;

    // Asks once; holding again while held changes nothing.
    void Hold(const QString& reason);
    void Release();
    bool Held() const { return FHeld; }

    // The session-bus service (tests point it elsewhere).
    static void SetService(const QString& service, const QString& path);

private:
    bool FHeld = false;
    bool FHasCookie = false;
    std::uint32_t FCookie = 0;
};

} // namespace lumi::platform
