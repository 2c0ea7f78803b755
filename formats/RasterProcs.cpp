// Row converters for the TIFF reader. Sums are taken modulo 256 (TIFF 6.0,
// section 14: the horizontal predictor stores each sample as the difference to
// the same sample of the pixel on its left).
#include "formats/RasterProcs.h"

namespace lumi::formats {

namespace {

// Darkness of colorant plus black, turned into a light level and clamped at 0: colorant 100 with
// black 50 gives 105, while 200 with 100 gives 0.
inline std::uint8_t Ink(unsigned colorant, unsigned black) {
    const unsigned sum = colorant + black;
    return static_cast<std::uint8_t>(sum < 255 ? 255 - sum : 0);
}

} // namespace

// Swaps the first and third byte of each 3-byte pixel; the first is saved before d[0] is written,
// so s and d may be the same buffer.
void SwapRGB(const std::uint8_t* s, std::uint8_t* d, int count) {
    for (int i = 0; i < count; ++i, s += 3, d += 3) {
        const std::uint8_t r = s[0];
        d[1] = s[1];
        d[0] = s[2];
        d[2] = r;
    }
}

// Each 4-byte C, M, Y, K pixel becomes 3 bytes in blue, green, red order.
void CMYKToBGR(const std::uint8_t* s, std::uint8_t* d, int count) {
    for (int i = 0; i < count; ++i, s += 4, d += 3) {
        d[2] = Ink(s[0], s[3]);
        d[1] = Ink(s[1], s[3]);
        d[0] = Ink(s[2], s[3]);
    }
}

void CMYKDiffToBGR(const std::uint8_t* s, std::uint8_t* d, int count) {
    // The running sums start at 0 for each call, so each row is decoded on its own: differences
    // 200 then 100 give cyan 200, then 44.
    std::uint8_t c = 0, m = 0, y = 0, k = 0;
    for (int i = 0; i < count; ++i, s += 4, d += 3) {
        c = static_cast<std::uint8_t>(c + s[0]);
        m = static_cast<std::uint8_t>(m + s[1]);
        y = static_cast<std::uint8_t>(y + s[2]);
        k = static_cast<std::uint8_t>(k + s[3]);
        d[2] = Ink(c, k);
        d[1] = Ink(m, k);
        d[0] = Ink(y, k);
    }
}

void RGBDiffDecode(const std::uint8_t* s, std::uint8_t* d, int count) {
    std::uint8_t r = 0, g = 0, b = 0;
    for (int i = 0; i < count; ++i, s += 3, d += 3) {
        r = static_cast<std::uint8_t>(r + s[0]);
        g = static_cast<std::uint8_t>(g + s[1]);
        b = static_cast<std::uint8_t>(b + s[2]);
        d[0] = b;
        d[1] = g;
        d[2] = r;
    }
}

// Each s[i] is read before d[i] is written, so this can decode in place.
void ByteDiffDecode(const std::uint8_t* s, std::uint8_t* d, int count) {
    std::uint8_t v = 0;
    for (int i = 0; i < count; ++i) {
        v = static_cast<std::uint8_t>(v + s[i]);
        d[i] = v;
    }
}

} // namespace lumi::formats
