// BMP file writer: little-endian headers, palette, zeroed rows.
#include "formats/BMPWriter.h"

#include "platform/ByteCursor.h"

#include <QList>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <vector>

namespace lumi::formats {

namespace {

// Far above any image this program builds; keeps every size in range.
constexpr std::int64_t MaxBMPBytes = std::int64_t(1) << 34;

void Put16(char* p, std::uint16_t v) {
    qToLittleEndian(v, p);
}
void Put32(char* p, std::uint32_t v) {
    qToLittleEndian(v, p);
}

} // namespace

namespace {

// The file header, the info header and the palette of a file of total
// bytes whose rows start at offBits.
void PutHeaders(char* p, const TBMPLayout& l, std::int64_t total, std::int64_t offBits, std::int64_t pixels,
                const QRgb* palette, int paletteCount) {
    // Bytes 6 to 9 (reserved) are not written here: both callers pass a buffer already zeroed up
    // to offBits.
    p[0] = 'B';
    p[1] = 'M';
    Put32(p + 2, static_cast<std::uint32_t>(total));
    Put32(p + 10, static_cast<std::uint32_t>(offBits));
    // The info header follows the 14-byte file header, so its fields start at file offset 14.
    char* h = p + BMPFileHeaderSize;
    Put32(h + 0, BMPInfoHeaderSize);
    Put32(h + 4, static_cast<std::uint32_t>(l.Width));
    Put32(h + 8, static_cast<std::uint32_t>(l.Height));
    Put16(h + 12, 1);
    Put16(h + 14, l.BitCount);
    Put32(h + 16, 0); // BI_RGB
    // Example: width 3 at 24 bits, height 2 gives rows of (72+31)/32*4 = 12 bytes and 24 pixel
    // bytes.
    Put32(h + 20, l.WriteSizeImage ? static_cast<std::uint32_t>(pixels) : 0);
    Put32(h + 24, static_cast<std::uint32_t>(l.XPelsPerMeter));
    Put32(h + 28, static_cast<std::uint32_t>(l.YPelsPerMeter));
    Put32(h + 32, l.ClrUsed);
    Put32(h + 36, l.ClrImportant);
    // The palette follows the info header at offset 54, four bytes per colour, with the QRgb
    // channels reordered to blue, green, red and a zero byte.
    auto* q = reinterpret_cast<unsigned char*>(h + BMPInfoHeaderSize);
    for (int i = 0; i < paletteCount; ++i, q += 4) {
        q[0] = static_cast<unsigned char>(qBlue(palette[i]));
        q[1] = static_cast<unsigned char>(qGreen(palette[i]));
        q[2] = static_cast<unsigned char>(qRed(palette[i]));
        q[3] = 0;
    }
}

} // namespace

// Returns an empty array for a negative width or a palette count outside 0 to 256. A negative
// height (top-down rows) is accepted, and its absolute value gives the row count. Example: width
// 3, 8-bit, height 2, 256 colours gives rows of (24+31)/32*4 = 4 bytes, 8 pixel bytes, offBits
// 14+40+1024 = 1078 and total 1086.
QByteArray NewBMPFile(const TBMPLayout& l, const QRgb* palette, int paletteCount, TBMPPixels pixelFill) {
    if (l.Width < 0 || paletteCount < 0 || paletteCount > 256) return {};
    // The negation is done in 64 bits, so a height of INT32_MIN does not overflow.
    const std::int64_t rows = l.Height < 0 ? -static_cast<std::int64_t>(l.Height) : l.Height;
    const std::int64_t pixels = BMPRowSize(l.Width, l.BitCount) * rows;
    const std::int64_t offBits = BMPFileHeaderSize + BMPInfoHeaderSize + 4 * std::int64_t(paletteCount);
    const std::int64_t total = offBits + pixels;
    // The size is checked before anything is allocated, so an absurd layout costs nothing.
    if (total > MaxBMPBytes) return {};
    QByteArray bmp(static_cast<qsizetype>(total), Qt::Uninitialized);
    char* p = bmp.data();
    // Headers and palette are always cleared, which leaves the reserved bytes 6 to 9 and any
    // unwritten field zero. With bpUninitialized the pixel rows, padding included, are left for
    // the caller to fill.
    std::memset(p, 0, static_cast<std::size_t>(pixelFill == bpZeroed ? total : offBits));
    PutHeaders(p, l, total, offBits, pixels, palette, paletteCount);
    return bmp;
}

// Returns bfOffBits from byte 10, or 0 when the array is shorter than a file header.
std::int64_t BMPPixelOffset(const QByteArray& bmp) {
    if (bmp.size() < BMPFileHeaderSize) return 0;
    platform::TByteCursor header(bmp.constData(), static_cast<std::size_t>(bmp.size()));
    header.Seek(10); // bfOffBits
    return header.ReadU32LE();
}

// Positive heights make rows bottom-up, so image row y goes to file row Height-1-y. Padding stays
// zero because NewBMPFile is called with its default bpZeroed and only pixel bytes are written.
QByteArray SaveImageAsBMP(const QImage& image) {
    if (image.isNull()) return {};
    const bool mono = image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB;
    const bool indexed =
        image.format() == QImage::Format_Indexed8 || image.format() == QImage::Format_Grayscale8;
    TBMPLayout l;
    l.Width = image.width();
    l.Height = image.height();
    l.WriteSizeImage = true;
    QList<QRgb> palette;
    QImage src;
    if (mono) {
        // Format_Mono packs the leftmost pixel in the high bit, the bit order a 1-bit BMP row
        // uses, so MonoLSB images are converted too.
        src = image.convertToFormat(QImage::Format_Mono);
        palette = src.colorTable();
        // This forces exactly two entries: missing ones become white, extra ones are dropped.
        palette.resize(2, qRgb(255, 255, 255));
        l.BitCount = 1;
    } else if (indexed) {
        src = image.convertToFormat(QImage::Format_Indexed8);
        // A grayscale source gets a 256-entry ramp in which entry i is gray level i, instead of
        // the converted image's colour table.
        if (image.format() == QImage::Format_Grayscale8)
            for (int i = 0; i < 256; ++i)
                palette.push_back(qRgb(i, i, i));
        else
            palette = src.colorTable();
        // The palette is capped here, since NewBMPFile rejects more than 256 entries and would
        // return an empty file.
        if (palette.size() > 256) palette.resize(256);
        l.BitCount = 8;
    } else {
        // RGB888 rows hold red, green, blue per pixel; the loop below swaps them to the blue,
        // green, red order of BMP.
        src = image.convertToFormat(QImage::Format_RGB888);
        l.BitCount = 24;
    }
    // ClrUsed is 0 for 24-bit files, which carry no palette.
    l.ClrUsed = static_cast<std::uint32_t>(palette.size());
    QByteArray bmp = NewBMPFile(l, palette.data(), static_cast<int>(palette.size()));
    if (bmp.isEmpty()) return {};
    const std::int64_t rowSize = BMPRowSize(l.Width, l.BitCount);
    char* pixels = bmp.data() + BMPPixelOffset(bmp);
    for (int y = 0; y < l.Height; ++y) {
        char* dest = pixels + rowSize * (l.Height - 1 - y);
        const uchar* line = src.constScanLine(y);
        if (l.BitCount == 24) {
            for (int x = 0; x < l.Width; ++x) {
                dest[3 * x] = static_cast<char>(line[3 * x + 2]);
                dest[3 * x + 1] = static_cast<char>(line[3 * x + 1]);
                dest[3 * x + 2] = static_cast<char>(line[3 * x]);
            }
        } else {
            // Only the pixel bytes: the image's own row padding is not defined.
            std::memcpy(dest, line, (static_cast<std::size_t>(l.Width) * l.BitCount + 7) / 8);
        }
    }
    return bmp;
}

} // namespace lumi::formats

namespace lumi::formats {

namespace {

// How SaveImageAsBMP stores an image: its depth and the format its rows
// are converted to first.
struct TBMPStorage {
    int BitCount = 24;
    QImage::Format Rows = QImage::Format_RGB888;
};

// Chooses the same depth and row format as SaveImageAsBMP, so both writers produce the same bytes
// for an image.
TBMPStorage StorageOf(const QImage& image) {
    switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return {1, QImage::Format_Mono};
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8:
        return {8, QImage::Format_Indexed8};
    default:
        return {24, QImage::Format_RGB888};
    }
}

// Rows converted at a time, and bytes handed to the sink at a time.
constexpr int WriteBand = 64;
// The output buffer is handed to the sink once it reaches this size; a flush can exceed it by up
// to one row.
constexpr std::size_t WriteChunk = std::size_t(1) << 20;

} // namespace

// Headers go into out first, then rows are appended from the bottom image row upward and flushed
// in chunks. Returns false for a null image, an oversize file, a failed band conversion or a sink
// that fails; bytes already handed over stay with the sink.
bool WriteImageAsBMP(const QImage& image, const TBMPSink& write) {
    if (image.isNull()) return false;
    const TBMPStorage storage = StorageOf(image);
    TBMPLayout l;
    l.Width = image.width();
    l.Height = image.height();
    l.WriteSizeImage = true;
    l.BitCount = static_cast<std::uint16_t>(storage.BitCount);
    // A band of the picture where it lies, in the colours of the whole.
    const auto band = [&](int first, int count) {
        // This wraps the band's rows in the image's own memory without copying. The wrapper has no
        // colour table of its own, so the table is set before converting.
        QImage rows(image.constScanLine(first), image.width(), count, image.bytesPerLine(), image.format());
        if (!image.colorTable().isEmpty()) rows.setColorTable(image.colorTable());
        return rows.convertToFormat(storage.Rows);
    };
    QList<QRgb> palette;
    if (storage.BitCount == 1) {
        // The mono palette is taken from a converted one-row band, so only that row is converted
        // here.
        palette = band(0, 1).colorTable();
        palette.resize(2, qRgb(255, 255, 255));
    } else if (storage.BitCount == 8) {
        if (image.format() == QImage::Format_Grayscale8)
            for (int i = 0; i < 256; ++i)
                palette.push_back(qRgb(i, i, i));
        else
            palette = image.colorTable();
        if (palette.size() > 256) palette.resize(256);
    }
    l.ClrUsed = static_cast<std::uint32_t>(palette.size());
    const int paletteCount = static_cast<int>(palette.size());
    const std::int64_t rowSize = BMPRowSize(l.Width, l.BitCount);
    const std::int64_t pixels = rowSize * l.Height;
    const std::int64_t offBits = BMPFileHeaderSize + BMPInfoHeaderSize + 4 * std::int64_t(paletteCount);
    const std::int64_t total = offBits + pixels;
    // The size cap is checked before any byte reaches the sink.
    if (total > MaxBMPBytes) return false;
    std::vector<char> out;
    out.reserve(std::max<std::size_t>(WriteChunk, std::size_t(rowSize) + std::size_t(offBits)));
    // Resizing zero-fills the header area, which keeps the reserved bytes and unset fields zero,
    // as NewBMPFile does.
    out.resize(std::size_t(offBits));
    PutHeaders(out.data(), l, total, offBits, pixels, palette.data(), paletteCount);
    // The rows bottom-up, as they are stored, each band converted once.
    const std::size_t pixelBytes = (static_cast<std::size_t>(l.Width) * l.BitCount + 7) / 8;
    // Example: height 150 gives bands [86,150), [22,86) and [0,22). Each band is walked from end-1
    // down to first, so image row 149 is written first.
    for (int end = l.Height; end > 0; end -= WriteBand) {
        const int first = std::max(0, end - WriteBand);
        // 32-bit pixels whose alpha a conversion drops are read where they lie.
        const bool direct = storage.Rows == image.format() || image.format() == QImage::Format_RGB32 ||
                            image.format() == QImage::Format_ARGB32;
        const QImage rows = direct ? QImage() : band(first, end - first);
        if (!direct && rows.isNull()) return false;
        for (int y = end - 1; y >= first; --y) {
            const uchar* line = rows.isNull() ? image.constScanLine(y) : rows.constScanLine(y - first);
            const std::size_t at = out.size();
            // Each row is appended zero-filled, so its padding bytes match NewBMPFile's zeroed
            // rows.
            out.resize(at + std::size_t(rowSize), '\0');
            char* dest = out.data() + at;
            // Direct 32-bit rows are read as QRgb values and written blue, green, red; a direct
            // RGB888 image falls through to the next branch.
            if (l.BitCount == 24 && rows.isNull() && image.depth() == 32) {
                const auto* pixel = reinterpret_cast<const QRgb*>(line);
                for (int x = 0; x < l.Width; ++x) {
                    dest[3 * x] = static_cast<char>(qBlue(pixel[x]));
                    dest[3 * x + 1] = static_cast<char>(qGreen(pixel[x]));
                    dest[3 * x + 2] = static_cast<char>(qRed(pixel[x]));
                }
            } else if (l.BitCount == 24) {
                for (int x = 0; x < l.Width; ++x) {
                    dest[3 * x] = static_cast<char>(line[3 * x + 2]);
                    dest[3 * x + 1] = static_cast<char>(line[3 * x + 1]);
                    dest[3 * x + 2] = static_cast<char>(line[3 * x]);
                }
            } else {
                // Only the pixel bytes: the image's own row padding is not defined.
                std::memcpy(dest, line, pixelBytes);
            }
            if (out.size() >= WriteChunk) {
                if (!write(out.data(), out.size())) return false;
                out.clear();
            }
        }
    }
    // The remainder is written, and no empty write is made when the last flush already took
    // everything.
    return out.empty() || write(out.data(), out.size());
}

} // namespace lumi::formats
