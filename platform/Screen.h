// Colour depth of the screen as the programs see it. Tests pin it so that the
// low-colour paths (grayscale thumbnails, dithered GIFs) can be exercised on
// any display.
#pragma once

namespace lumi::platform {

// Bits per pixel of the primary screen, or the override when one is set.
int ScreenBitsPerPixel();
// 0 removes the override.
void SetScreenDepthOverride(int bitsPerPixel);

} // namespace lumi::platform
