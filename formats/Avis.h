// The AVI operations the browser needs, built on the AVI library binding:
// an AVI file's first frame as a bitmap, its file and first-video-stream
// information with the texts of the file flags and capabilities for the
// properties dialog, the header summary of the file list, and the
// conversion of a packed DIB, as frame decoders deliver them, to a bitmap.
// None of them shows a message or throws; they run on worker threads too.
#pragma once

#include "formats/AVIFileLib.h"
#include "formats/Images.h"

#include <QImage>
#include <cstddef>
#include <cstdint>

namespace lumi::formats {

// The first frame of the file's first video stream becomes bitmap. On any
// failure (AVI unavailable, no such file or stream, no decodable frame) the
// bitmap is left as it was and the result is false.
bool LoadAVIFrame(const QString& fileName, QImage& bitmap);

// True when both records were filled from the file and its first video stream.
bool GetAVIInfo(const QString& fileName, platform::AVIFILEINFO& fileInfo,
                platform::AVISTREAMINFO& streamInfo);

QString AVIFileFlagsText(std::uint32_t flags);
QString AVIFileCapsText(std::uint32_t caps);

// Width and height of the file information, subtype 0, colour mode 0; the
// comment is not touched.
bool GetAVIUniInfo(const QString& fileName, TUniInfoRec& info);

// A packed DIB: BITMAPINFOHEADER, colour table, then the rows.
// Bytes of the colour table: biClrUsed entries of four bytes; a DIB of 8 or
// fewer bits per pixel with biClrUsed 0 carries the full table of 2^bits.
std::size_t DIBPaletteSize(const void* packedDib);
// The whole packed DIB's size by its header, or 0 when the header describes
// nothing that DIBToBitmap converts.
std::size_t PackedDIBSize(const void* packedDib);
// A screen-format bitmap (RGB32) of an uncompressed DIB of 1, 4, 8, 16 (5-5-5),
// 24 or 32 bits per pixel, bottom-up or top-down; a null image for anything
// else. The DIB must be complete, as PackedDIBSize gives it.
QImage DIBToBitmap(const void* packedDib);

} // namespace lumi::formats
