// The BMP header reader: the 14-byte file header and the 40 bytes of
// BITMAPINFOHEADER that follow it, for the properties dialog and the summary.
#pragma once

#include "formats/Images.h"

namespace lumi::formats {

// The Windows structure, little-endian fields as stored.
struct BITMAPINFOHEADER {
    std::uint32_t biSize = 0;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;
    std::uint16_t biPlanes = 0;
    std::uint16_t biBitCount = 0;
    std::uint32_t biCompression = 0;
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;
};

// Decodes the 40 stored bytes.
BITMAPINFOHEADER DecodeBitmapInfoHeader(const unsigned char* bytes40);
// Parses the first 54 bytes of a BMP file held in memory.
bool ParseBMPHeader(const unsigned char* bytes, std::size_t size, BITMAPINFOHEADER& header);
bool ReadBMPHeader(const QString& fileName, BITMAPINFOHEADER& header);
bool GetBMPUniInfo(const QString& fileName, TUniInfoRec& info);

} // namespace lumi::formats
