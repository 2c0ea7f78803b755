// The colour quantiser: reduces a true-colour picture to at most 256 colours
// before it is saved as GIF, by variance-based splitting of a 32 x 32 x 32
// colour histogram, without dithering.
#pragma once

#include <QByteArray>
#include <QImage>
#include <cstddef>
#include <cstdint>

namespace lumi::formats {

// Outcome of the last QuantizeDIB on this thread.
enum TDmgCode : std::uint16_t {
    dmgOK = 0,
    dmgFailed = 128, // a step failed, or the source is not a packed 24-bit DIB
    dmgOutOfMemory = 129,
    dmgNothingToReduce = 139, // 8 or fewer bits per pixel
};
extern thread_local std::uint16_t DmgError;

// Offsets inside the packed DIBs: pixels of the 24-bit source right behind
// the 40-byte info header; those of the 8-bit result behind 256 palette entries.
constexpr int DIBSourcePixels = 40;
constexpr int DIBResultPixels = 40 + 256 * 4;

// A packed 24-bit DIB (BITMAPINFOHEADER, rows padded to 4 bytes, negative
// height for top-down) of size bytes in; a new packed 8-bit DIB with a
// 256-entry palette and the same row order out, or an empty array. The
// source is not changed; DmgError tells the outcome.
QByteArray QuantizeDIB(const unsigned char* dib, std::size_t size);

// Turns a picture of more than 8 bits per pixel into Format_Indexed8 with
// the quantised 256-entry palette; indexed and mono pictures, empty ones and
// those that cannot be reduced stay as they are. An 8-bit grey picture keeps
// its levels, on a palette of the 256 greys.
void ReduceBitmapColors(QImage& bitmap);

// A picture of format whose rows (bytesPerLine apart) were written over
// the start of holder's own pixels: it keeps holder's memory instead of
// copying them, and the pages of holder behind those rows go back to the
// system. A picture at the side limit is then never held beside its
// smaller form. Null when holder is shared or too small for them.
QImage RowsInPlace(QImage holder, QImage::Format format, qsizetype bytesPerLine);

} // namespace lumi::formats
