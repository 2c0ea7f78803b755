/*
 * Reads the 13-byte GIF header (version and logical screen descriptor) from a file or from memory
 * and fills the summary record from it. ReadGIFHeader reads up to 13 bytes and hands them to
 * ParseGIFHeader; GetGIFUniInfo builds on ReadGIFHeader.
 */
#include "formats/RdGIFH.h"

#include "platform/ByteCursor.h"
#include "platform/FileStream.h"

namespace lumi::formats {

bool ParseGIFHeader(const unsigned char* b, std::size_t size, TGIFHeaderInfo& header) {
    // A short file fails here and leaves header untouched.
    if (size < 13) return false;
    // The signature bytes 0..2 are not compared: only the version counts.
    header.Version = QString::fromLatin1(reinterpret_cast<const char*>(b + 3), 3);
    const bool versionOk =
        ((b[3] == '8' && b[4] == '7') || (b[3] == '8' && b[4] == '9')) && (b[5] == 'a' || b[5] == 'A');
    if (!versionOk) return false;
    platform::TByteCursor screen(b + 6, size - 6);
    header.Width = screen.ReadU16LE();
    header.Height = screen.ReadU16LE();
    // The low three bits of the packed field give bits per pixel minus one, so 0x91 gives 1 + 1 =
    // 2.
    header.BitsPerPixel = (screen.ReadU8() & 7) + 1;
    screen.Skip(1); // background colour index
    header.AspectRatio = screen.ReadU8();
    return true;
}

bool ReadGIFHeader(const QString& fileName, TGIFHeaderInfo& header) {
    platform::TFileReader file(64);
    if (!file.Open(fileName)) return false;
    unsigned char b[13];
    // n is below 13 for a short file, and the parser then refuses it.
    const std::size_t n = file.Read(b, sizeof b);
    return ParseGIFHeader(b, n, header);
}

bool GetGIFUniInfo(const QString& fileName, TUniInfoRec& info) {
    TGIFHeaderInfo header;
    if (!ReadGIFHeader(fileName, header)) {
        info.Valid = false;
        info.SubType = -1;
        return false;
    }
    info.Valid = true;
    info.Width = header.Width;
    info.Height = header.Height;
    const QString v = header.Version.toUpper();
    // ParseGIFHeader passes only 87a or 89a in either case of the letter, so one branch always
    // matches.
    if (v == QLatin1String("87A"))
        info.SubType = 1;
    else if (v == QLatin1String("89A"))
        info.SubType = 2;
    info.ColorMode = static_cast<TColorMode>(header.BitsPerPixel);
    return true;
}

} // namespace lumi::formats
