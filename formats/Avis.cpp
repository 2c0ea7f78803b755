// The AVI operations over the binding; see Avis.h. The unit's start code
// binds the AVI library and its end code frees it, after main has returned
// and every window and AVI object is gone.
#include "formats/Avis.h"

#include "platform/AVIHeaders.h"
#include "platform/NativeNames.h"

namespace lumi::formats {

using namespace lumi::platform;

namespace {

// One row of a bit-to-text table: the mask tested and the text appended when that bit is set.
struct TBitText {
    std::uint32_t Bit;
    const char* Text;
};

// Every text but the last ends in ", ", which BitsText trims; with flags 0x110 it builds "has
// index, interleaved, " and returns "has index, interleaved".
constexpr TBitText FlagTexts[] = {
    {0x10, "has index, "},        {0x20, "must use index, "}, {0x100, "interleaved, "},
    {0x10000, "captured file, "}, {0x20000, "copyrighted"},
};
// When only 0x20 is set, "not compressed" is the whole text; with 0x3 the result is "read, write".
constexpr TBitText CapsTexts[] = {
    {0x1, "read, "},
    {0x2, "write, "},
    {0x10, "all key frames, "},
    {0x20, "not compressed"},
};

// Texts follow the table's order, not the order of the bits. Bits the table lacks are ignored, so
// 0 or unknown bits give an empty text.
template <std::size_t N> QString BitsText(std::uint32_t bits, const TBitText (&table)[N]) {
    QString text;
    for (const auto& t : table)
        if (bits & t.Bit) text += QLatin1String(t.Text);
    // Only a text that ends in a separator loses its last two characters.
    if (text.endsWith(QLatin1Char(' '))) text.chop(2);
    return text;
}

// A packed DIB starts with its 40-byte header, stored little-endian.
BITMAPINFOHEADER HeaderOf(const void* dib) {
    // Reads the fixed header only; the caller's pointer must cover at least
    // sizeof(BITMAPINFOHEADER) bytes.
    platform::TByteCursor header(dib, sizeof(BITMAPINFOHEADER));
    return platform::ReadBitmapInfoHeader(header);
}

// DIB rows are padded to whole 32-bit words: width 3 at 24 bits is 72 bits, (72 + 31) / 32 = 3
// words, so 12 bytes.
std::size_t RowBytes(std::int64_t width, int bits) {
    return static_cast<std::size_t>(((width * bits + 31) / 32) * 4);
}

// Only uncompressed DIBs with positive widths and bounded heights pass. A negative biHeight marks
// a top-down DIB, so both signs are checked against the limit. A biSize cap of 1024 keeps the
// colour table close to the header.
bool Convertible(const BITMAPINFOHEADER& h) {
    const std::int64_t height = h.biHeight;
    const int bits = h.biBitCount;
    const bool bitsOk = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    // A paletted DIB may not list more colours than its bits can index (16 for 4 bits). Deeper
    // formats may carry up to 256 entries, which the pixels never use.
    const bool colorsOk = bits <= 8 ? h.biClrUsed <= (1u << bits) : h.biClrUsed <= 256;
    return h.biSize >= sizeof(BITMAPINFOHEADER) && h.biSize <= 1024 && h.biCompression == BI_RGB && bitsOk &&
           colorsOk && h.biWidth > 0 && h.biWidth <= MaxAVIFrameDimension && height != 0 &&
           height <= MaxAVIFrameDimension && -height <= MaxAVIFrameDimension;
}

// Table entries are blue, green, red, reserved. An index past the table gives black instead of
// reading beyond it.
QRgb PaletteColor(const unsigned char* table, std::size_t entries, std::size_t index) {
    if (index >= entries) return qRgb(0, 0, 0);
    const unsigned char* q = table + 4 * index;
    return qRgb(q[2], q[1], q[0]);
}

// Unit start and end code.
struct TAVIUnit {
    // The binding is made during static initialisation and released during static destruction.
    TAVIUnit() { LoadAVIFileLib(); }
    ~TAVIUnit() { FreeAVIFileLib(); }
    TAVIUnit(const TAVIUnit&) = delete;
    TAVIUnit& operator=(const TAVIUnit&) = delete;
} AVIUnit;

} // namespace

QString AVIFileFlagsText(std::uint32_t flags) {
    return BitsText(flags, FlagTexts);
}

QString AVIFileCapsText(std::uint32_t caps) {
    return BitsText(caps, CapsTexts);
}

std::size_t DIBPaletteSize(const void* packedDib) {
    if (!packedDib) return 0;
    const BITMAPINFOHEADER h = HeaderOf(packedDib);
    // An 8-bit DIB with biClrUsed 0 carries 256 × 4 = 1024 bytes of table. A 24-bit one with
    // biClrUsed 0 carries none.
    if (h.biClrUsed == 0 && h.biBitCount >= 1 && h.biBitCount <= 8)
        return (std::size_t(1) << h.biBitCount) * 4;
    return std::size_t(h.biClrUsed) * 4;
}

std::size_t PackedDIBSize(const void* packedDib) {
    if (!packedDib) return 0;
    const BITMAPINFOHEADER h = HeaderOf(packedDib);
    if (!Convertible(h)) return 0;
    const std::int64_t height = h.biHeight < 0 ? -std::int64_t(h.biHeight) : h.biHeight;
    // For a 4×2 bottom-up 24-bit DIB: 40 + 0 + 12 × 2 = 64 bytes.
    return h.biSize + DIBPaletteSize(packedDib) + RowBytes(h.biWidth, h.biBitCount) * std::size_t(height);
}

QImage DIBToBitmap(const void* packedDib) {
    // The size check runs Convertible, so every field used below lies in its checked range.
    if (PackedDIBSize(packedDib) == 0) return QImage();
    const BITMAPINFOHEADER h = HeaderOf(packedDib);
    const auto* base = static_cast<const unsigned char*>(packedDib);
    const unsigned char* table = base + h.biSize;
    const std::size_t entries = DIBPaletteSize(packedDib) / 4;
    const unsigned char* pixels = table + entries * 4;
    const int width = h.biWidth;
    const bool topDown = h.biHeight < 0;
    const int height = topDown ? -h.biHeight : h.biHeight;
    const std::size_t stride = RowBytes(width, h.biBitCount);

    QImage image(width, height, QImage::Format_RGB32);
    // A null image here means the bitmap could not be allocated.
    if (image.isNull()) return image;
    for (int y = 0; y < height; ++y) {
        // A bottom-up DIB stores its last row first, so image row y comes from stored row height −
        // 1 − y.
        const unsigned char* src = pixels + stride * std::size_t(topDown ? y : height - 1 - y);
        auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
        switch (h.biBitCount) {
        case 1:
            for (int x = 0; x < width; ++x)
                dst[x] = PaletteColor(table, entries, (src[x >> 3] >> (7 - (x & 7))) & 1);
            break;
        case 4:
            for (int x = 0; x < width; ++x)
                dst[x] = PaletteColor(table, entries, (x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4);
            break;
        case 8:
            for (int x = 0; x < width; ++x)
                dst[x] = PaletteColor(table, entries, src[x]);
            break;
        case 16:
            for (int x = 0; x < width; ++x) {
                // The pixel is little-endian 5-5-5 with its top bit unused. Its channels are
                // widened as (c << 3) | (c >> 2), so 31 gives 255.
                const unsigned v = src[2 * x] | src[2 * x + 1] << 8;
                // 5 bits per channel, widened so that 31 becomes 255.
                const auto c5 = [](unsigned c) { return static_cast<int>((c << 3) | (c >> 2)); };
                dst[x] = qRgb(c5((v >> 10) & 31), c5((v >> 5) & 31), c5(v & 31));
            }
            break;
        case 24:
            for (int x = 0; x < width; ++x)
                dst[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
            break;
        case 32:
            for (int x = 0; x < width; ++x)
                dst[x] = qRgb(src[4 * x + 2], src[4 * x + 1], src[4 * x]);
            break;
        }
    }
    return image;
}

bool LoadAVIFrame(const QString& fileName, QImage& bitmap) {
    if (!AVIAvailable()) return false;
    const TAVIFileLib& l = AVIFileLib;
    PAVISTREAM stream = nullptr;
    // AVIAvailable guarantees that every entry point is bound before any is called.
    if (l.AVIStreamOpenFromFile(&stream, platform::NativeName(fileName).constData(), streamtypeVIDEO, 0,
                                OF_READ, nullptr) != AVIERR_OK)
        return false;
    bool loaded = false;
    if (PGETFRAME decoder = l.AVIStreamGetFrameOpen(stream, nullptr)) {
        // The DIB belongs to the decoder, so it is converted before AVIStreamGetFrameClose.
        if (const void* dib = l.AVIStreamGetFrame(decoder, 0)) {
            QImage frame = DIBToBitmap(dib);
            if (!frame.isNull()) {
                bitmap = std::move(frame);
                loaded = true;
            }
        }
        l.AVIStreamGetFrameClose(decoder);
    }
    l.AVIStreamRelease(stream);
    return loaded;
}

bool GetAVIInfo(const QString& fileName, AVIFILEINFO& fileInfo, AVISTREAMINFO& streamInfo) {
    if (!AVIAvailable()) return false;
    const TAVIFileLib& l = AVIFileLib;
    PAVIFILE file = nullptr;
    if (l.AVIFileOpen(&file, platform::NativeName(fileName).constData(), OF_READ, nullptr) != AVIERR_OK)
        return false;
    PAVISTREAM stream = nullptr;
    if (l.AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) != AVIERR_OK) {
        l.AVIFileRelease(file);
        return false;
    }
    // If the first call fails, the second is skipped. Either record may then be partly filled
    // although the result is false.
    const bool ok = l.AVIFileInfo(file, &fileInfo, sizeof fileInfo) == AVIERR_OK &&
                    l.AVIStreamInfo(stream, &streamInfo, sizeof streamInfo) == AVIERR_OK;
    // The stream is released before the file it came from.
    l.AVIStreamRelease(stream);
    l.AVIFileRelease(file);
    return ok;
}

bool GetAVIUniInfo(const QString& fileName, TUniInfoRec& info) {
    AVIFILEINFO fileInfo;
    AVISTREAMINFO streamInfo;
    // On failure only Valid and SubType are set; the other fields keep their values.
    if (!GetAVIInfo(fileName, fileInfo, streamInfo)) {
        info.Valid = false;
        info.SubType = -1;
        return false;
    }
    info.Valid = true;
    // The library refuses frames above MaxAVIFrameDimension, so both fit.
    info.Width = static_cast<std::int32_t>(fileInfo.dwWidth);
    info.Height = static_cast<std::int32_t>(fileInfo.dwHeight);
    info.SubType = 0;
    info.ColorMode = cmNone;
    return true;
}

} // namespace lumi::formats
