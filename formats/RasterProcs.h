// Row converters of the TIFF reader: each turns one row of TIFF samples into
// one row of BMP pixels (blue, green, red order), undoing the horizontal
// predictor where the name says so, plus the byte-order helpers for "MM" files.
#pragma once

#include <cstdint>

namespace lumi::formats {

// Arguments of every converter: source row, destination row, pixel count.
using TRowConverter = void (*)(const std::uint8_t* source, std::uint8_t* dest, int count);

// R, G, B triples to B, G, R triples.
void SwapRGB(const std::uint8_t* source, std::uint8_t* dest, int count);
// C, M, Y, K quadruples to B, G, R triples: R = 255 - (C + K), 0 when the sum reaches 255.
void CMYKToBGR(const std::uint8_t* source, std::uint8_t* dest, int count);
// As CMYKToBGR after undoing the horizontal differences of each channel.
void CMYKDiffToBGR(const std::uint8_t* source, std::uint8_t* dest, int count);
// Horizontally differenced R, G, B triples to B, G, R triples.
void RGBDiffDecode(const std::uint8_t* source, std::uint8_t* dest, int count);
// Horizontally differenced bytes to bytes (running sum modulo 256).
void ByteDiffDecode(const std::uint8_t* source, std::uint8_t* dest, int count);

// Reverses the four bytes of a 32-bit value.
constexpr std::uint32_t SwapLong(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
// Exchanges the two 16-bit halves of a 32-bit value.
constexpr std::uint32_t SwapWord(std::uint32_t v) {
    return (v >> 16) | (v << 16);
}

} // namespace lumi::formats
