// The unit routines behind a GIF frame's pixels: the 216-colour cube that
// frames are dithered onto, the device-independent bitmap (DIB) form in which
// a bitmap is read for import, and drawing with a mask of transparent pixels.
// The frame methods that use them are declared with TGIFSubImage.
#pragma once

#include "formats/GIFImage.h"
#include "formats/ReadBmpH.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <cstdint>

class QPainter;

namespace lumi::formats {

// Entry 36 r + 6 g + b (r, g, b in 0..5) holds (51 r, 51 g, 51 b).
TGIFPalette CreateColorCubePalette();
// A bitmap's colour table from a palette: padded with black to 256 entries,
// so that a raster index beyond the palette still names a colour.
QList<QRgb> PaddedColorTable(const TGIFPalette& palette);

// a * b / c in 64 bits, rounded to nearest (halves away from zero); -1 for c = 0.
int MulDiv(int a, int b, int c);

// The bits per pixel of a bitmap as the import sees them: 1 for the mono
// formats, 4 for an indexed bitmap of at most 16 colours, 8 for other
// indexed bitmaps, else the format's depth.
int PixelFormatBits(const QImage& bitmap);

// The header of a bottom-up DIB of the bitmap at bitsPerPixel (1, 4, 8 or
// 24): size 40, the bitmap's width and height, one plane, colours used =
// the bitmap's colour count, image size = rows padded to 32 bits times the
// height. A null bitmap raises "Bitmap ist ungültig", another depth
// "Unsupported PixelFormat".
void InitBitmapInfoHeader(const QImage& bitmap, BITMAPINFOHEADER& info, int bitsPerPixel);
// Header size: 40 + 4 x 2^bits up to 8 bits, else 40; image size from the header.
void CalcDIBSizes(const QImage& bitmap, int bitsPerPixel, std::uint32_t& infoHeaderSize,
                  std::uint32_t& imageSize);
// Fills bitmapInfo (header and colour table, CalcDIBSizes' header size) and
// bits (its image size) with the bitmap at bitsPerPixel. Indexed bitmaps keep
// their indices and colour table (palette is then unused); deeper depths take
// the colours. False when the pixels cannot be expressed at that depth.
bool ReadDIBits(const QImage& bitmap, const TGIFPalette& palette, std::uint8_t* bitmapInfo, int bitsPerPixel,
                std::uint8_t* bits);
// For Format_Indexed8: an 8-bit bitmap of the same size whose pixels are
// undefined (only for bitmaps about to be written); other formats are
// converted.
void SafeSetPixelFormat(QImage& bitmap, QImage::Format format);
// Copies sourceRect of source into destRect, stretched, leaving every
// destination pixel whose mask bit (mask pixel index 1, read from
// maskOrigin on) is set as it was. The painter's state is as it was
// afterwards. Always true.
bool DrawTransparent(QPainter& dest, const QRect& destRect, const QImage& source, const QRect& sourceRect,
                     const QImage& mask, const QPoint& maskOrigin);

} // namespace lumi::formats
