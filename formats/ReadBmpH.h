// The BMP header reader: the 14-byte file header and the 40 bytes of
// BITMAPINFOHEADER that follow it, for the properties dialog and the summary.
#pragma once

#include "formats/Images.h"
#include "platform/AVIHeaders.h"

namespace lumi::formats {

// The Windows structure, little-endian fields as stored (one definition,
// shared with the AVI layer).
using BITMAPINFOHEADER = platform::BITMAPINFOHEADER;

// Parses the first 54 bytes of a BMP file held in memory.
bool ParseBMPHeader(const unsigned char* bytes, std::size_t size, BITMAPINFOHEADER& header);
bool ReadBMPHeader(const QString& fileName, BITMAPINFOHEADER& header);
bool GetBMPUniInfo(const QString& fileName, TUniInfoRec& info);

} // namespace lumi::formats
