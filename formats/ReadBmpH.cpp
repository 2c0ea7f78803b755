#include "formats/ReadBmpH.h"

#include "formats/Images.h"
#include "platform/FileStream.h"

#include <cstdlib>
#include <cstring>

namespace lumi::formats {

bool ParseBMPHeader(const unsigned char* bytes, std::size_t size, BITMAPINFOHEADER& header) {
    if (size < 54) return false;
    platform::TByteCursor c(bytes, size);
    const std::uint16_t signature = c.ReadU16LE();
    // A bitmap as the clipboard holds it starts with its info header: the
    // size of a header version, then (past the sides) one plane.
    const std::uint32_t first = platform::TByteCursor(bytes, 4).ReadU32LE();
    const bool dib = (first == 12 || (first >= 16 && first <= 64) || first == 108 || first == 124) &&
                     platform::TByteCursor(bytes + (first == 12 ? 8 : 12), 2).ReadU16LE() == 1;
    // The rest of the 14-byte file header (size, reserved, pixel offset)
    // says nothing the summary needs. 40 bytes are taken whatever header
    // version follows.
    if (!dib)
        c.Skip(12);
    else
        c.Seek(0);
    header = platform::ReadBitmapInfoHeader(c);
    if (header.biSize > 12 && header.biSize < 40) {
        // An OS/2 2.x header cut short: the fields behind it are zero.
        std::uint8_t wide[40] = {};
        std::memcpy(wide, bytes + (dib ? 0 : 14), header.biSize);
        platform::TByteCursor w(wide, sizeof wide);
        header = platform::ReadBitmapInfoHeader(w);
    }
    return signature == 0x4D42 || dib;
}

bool ReadBMPHeader(const QString& fileName, BITMAPINFOHEADER& header) {
    platform::TFileReader file(64);
    if (!file.Open(fileName)) return false;
    unsigned char b[54];
    const std::size_t n = file.Read(b, sizeof b);
    return ParseBMPHeader(b, n, header);
}

bool GetBMPUniInfo(const QString& fileName, TUniInfoRec& info) {
    BITMAPINFOHEADER h;
    if (!ReadBMPHeader(fileName, h)) {
        info.Valid = false;
        info.SubType = -1;
        return false;
    }
    std::int64_t width = h.biWidth;
    // Negative: rows stored top-down.
    std::int64_t height = std::llabs(std::int64_t(h.biHeight));
    if (h.biSize == 12) {
        // An OS/2 1.x core header holds unsigned 16-bit width and height,
        // planes and bit count; taken as the 40-byte header, the summary
        // would be garbage. Its rows are always bottom-up.
        const auto wh = static_cast<std::uint32_t>(h.biWidth);
        const auto pb = static_cast<std::uint32_t>(h.biHeight);
        width = wh & 0xFFFF;
        height = wh >> 16;
        h.biBitCount = static_cast<std::uint16_t>(pb >> 16);
        h.biCompression = 0;
    }
    if (!SummarySizePlausible(width, height)) {
        info.Valid = false;
        info.SubType = -1;
        return false;
    }
    info.Valid = true;
    info.Width = static_cast<std::int32_t>(width);
    info.Height = static_cast<std::int32_t>(height);
    info.SubType = h.biCompression == 0 ? 1 : 2;
    switch (h.biBitCount) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
        info.ColorMode = static_cast<TColorMode>(h.biBitCount);
        break;
    case 15:
    case 16:
        info.ColorMode = cmHiColor;
        break;
    case 24:
        info.ColorMode = cmRGB;
        break;
    case 32:
        info.ColorMode = cm32BitColors;
        break;
    default:
        break;
    }
    return true;
}

} // namespace lumi::formats
