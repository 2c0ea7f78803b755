// The GIF variant of LZW: the decoder that turns a frame's image data into
// its raster of colour indices, and the encoder that writes a raster back as
// image data, with the encoder's open-addressing string table.
#pragma once

#include "formats/GIFImage.h"
#include "formats/Sampling.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace lumi::formats {

// Allocates the frame's raster for its Width and Height (zeroed), decodes the
// image data at the stream position into it and leaves the stream after the
// image data's terminator.
void LZWDecodeFrame(TGIFSubImage& frame, TGIFStream& stream);
// The reduced logical screen a frame is decoded onto for a small picture.
struct TGIFSampling {
    TSampleAxis X;
    TSampleAxis Y;
};
// As LZWDecodeFrame, but only the frame's pixels that the sampling keeps
// and that lie on the screen are stored: the frame's place and size become
// those on the reduced screen. Rows below the last kept one are not decoded;
// their image data is skipped.
void LZWDecodeFrameSampled(TGIFSubImage& frame, TGIFStream& stream, const TGIFSampling& sampling);
// Decodes the image data at the stream position without a raster, row by
// row in the order the data holds them: every row that wanted marks (by
// frame row) is delivered (Width bytes, zeros where the data has ended;
// blank when the data had ended before the row began);
// the others are passed over without expanding their strings, so a row not
// wanted costs little more than the codes it takes. Decoding stops after
// the last wanted row and leaves the stream inside the image data.
void LZWDecodeRows(TGIFSubImage& frame, TGIFStream& stream, const std::vector<bool>& wanted,
                   const std::function<void(int row, const std::uint8_t* pixels, bool blank)>& deliver);
// Writes the frame's raster as image data: minimum code size, sub-blocks of
// at most 254 bytes, terminator.
void LZWEncodeFrame(TGIFSubImage& frame, TGIFStream& stream);

// The encoder's string table: (prefix code, pixel) keys of 20 bits mapped to
// 12-bit codes in 8009 slots (a prime), probed by doubling.
class THashTable {
public:
    static constexpr int Size = 8009;
    THashTable() { Clear(); }
    void Clear() { FSlots.fill(0xFFFFFFFFu); }
    void Insert(std::uint32_t key, int code) {
        int h = Hash(key);
        while (!IsEmpty(FSlots[static_cast<std::size_t>(h)]))
            h = NextHash(h);
        FSlots[static_cast<std::size_t>(h)] = (key << 12) | (static_cast<std::uint32_t>(code) & 0xFFF);
    }
    // The code stored for the key, or -1.
    int Lookup(std::uint32_t key) const {
        int h = Hash(key);
        const std::uint32_t wanted = key << 12;
        for (;;) {
            const std::uint32_t slot = FSlots[static_cast<std::size_t>(h)];
            if (IsEmpty(slot)) return -1;
            if ((slot & 0xFFFFF000u) == wanted) return static_cast<int>(slot & 0xFFF);
            h = NextHash(h);
        }
    }
    static int Hash(std::uint32_t key) { return static_cast<int>(((key >> 4) ^ key) % Size); }
    // Doubles h modulo the table size; 0 becomes Size - 1.
    static int NextHash(int h) {
        const int d = h == 0 ? 1 : Size - h;
        h -= d;
        return h < 0 ? h + Size : h;
    }

private:
    static bool IsEmpty(std::uint32_t slot) { return (slot & 0xFFFFF000u) == 0xFFFFF000u; }
    std::array<std::uint32_t, Size> FSlots;
};

} // namespace lumi::formats
