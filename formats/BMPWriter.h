// Writes BMP files (BITMAPFILEHEADER + BITMAPINFOHEADER + palette + rows) into
// memory, byte for byte as the readers of this program produce them: the TIFF
// reader builds its whole image inside such a buffer, and decoded thumbnails
// are saved through it. The converter's files are written a part at a time,
// the same bytes as the whole buffer would hold.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRgb>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace lumi::formats {

constexpr int BMPFileHeaderSize = 14;
constexpr int BMPInfoHeaderSize = 40;

struct TBMPLayout {
    std::int32_t Width = 0;
    std::int32_t Height = 0; // positive: bottom-up rows
    std::uint16_t BitCount = 24;
    std::uint32_t ClrUsed = 0;
    std::uint32_t ClrImportant = 0;
    std::int32_t XPelsPerMeter = 0;
    std::int32_t YPelsPerMeter = 0;
    bool WriteSizeImage = false; // biSizeImage = the pixel bytes, else 0
};

// Whether NewBMPFile clears the pixel rows.
enum TBMPPixels : std::uint8_t { bpZeroed, bpUninitialized };

// Bytes of one pixel row: bitCount x width bits rounded up to 32 bits.
constexpr std::int64_t BMPRowSize(std::int64_t width, int bitCount) {
    return (width * bitCount + 31) / 32 * 4;
}

// A complete BMP file with every header field and the palette (paletteCount
// entries, written blue, green, red, 0) filled in and the pixel rows zeroed,
// or left for a caller that writes every byte of them; rows start at
// BMPPixelOffset(). An empty array when the size is absurd.
QByteArray NewBMPFile(const TBMPLayout& layout, const QRgb* palette, int paletteCount,
                      TBMPPixels pixels = bpZeroed);
// Offset of the first pixel row in a file made by NewBMPFile.
std::int64_t BMPPixelOffset(const QByteArray& bmp);

// An image as a BMP file: indexed images as 8-bit (mono as 1-bit) with their
// colour table, everything else as 24-bit. Empty for a null image.
QByteArray SaveImageAsBMP(const QImage& image);

// Takes the next bytes of a file; false when they could not be written.
using TBMPSink = std::function<bool(const char* data, std::size_t size)>;
// The same file as SaveImageAsBMP makes, handed to write a part at a time:
// the rows are converted a band at a time, so that a picture at the side
// limit is not held a second time as its file. False when the image is
// null or a part could not be had or written.
bool WriteImageAsBMP(const QImage& image, const TBMPSink& write);

} // namespace lumi::formats
