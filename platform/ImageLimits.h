// The one bound on a picture's size that every decoder keeps, the JPEG and
// AVI decoders here as the readers of formats/: a side above it is refused
// before any pixel is decoded, so a header that claims more costs nothing.
#pragma once

namespace lumi::platform {

// At 32 bits a picture of 16384 x 16384 is 1 GiB.
constexpr int MaxImageSide = 16384;

} // namespace lumi::platform
