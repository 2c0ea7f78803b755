/*
 * Reports colour depth: a nonzero override first, then the primary screen's depth, else 24 bits
 * when there is no screen.
 */
#include "platform/Screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <atomic>

namespace lumi::platform {

namespace {
std::atomic<int> DepthOverride{0};
}

int ScreenBitsPerPixel() {
    if (int d = DepthOverride.load()) return d;
    if (auto* screen = QGuiApplication::primaryScreen()) return screen->depth();
    return 24;
}

void SetScreenDepthOverride(int bitsPerPixel) {
    DepthOverride.store(bitsPerPixel);
}

} // namespace lumi::platform
