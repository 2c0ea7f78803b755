// The GIF header reader: signature, version and logical screen descriptor,
// for the properties dialog and the detail view's summary.
#pragma once

#include "formats/Images.h"

namespace lumi::formats {

struct TGIFHeaderInfo {
    std::int32_t Width = 0;  // logical screen width
    std::int32_t Height = 0; // logical screen height
    QString Version;         // the three version bytes as stored
    std::int32_t BitsPerPixel = 0;
    std::uint8_t AspectRatio = 0;
};

bool ReadGIFHeader(const QString& fileName, TGIFHeaderInfo& header);
// Parses the first 13 bytes of a GIF held in memory.
bool ParseGIFHeader(const unsigned char* bytes, std::size_t size, TGIFHeaderInfo& header);
bool GetGIFUniInfo(const QString& fileName, TUniInfoRec& info);

} // namespace lumi::formats
