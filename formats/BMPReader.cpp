#include "formats/BMPReader.h"

#include "formats/Images.h"
#include "formats/Sampling.h"
#include "platform/AVIHeaders.h"
#include "platform/ByteCursor.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/ZeroPages.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QtEndian>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace lumi::formats {

namespace {

constexpr int FileHeaderSize = 14;
// File header, the longest info header (V5) and three bit-field masks.
constexpr int HeaderBytes = FileHeaderSize + 124 + 12;
using platform::BI_BITFIELDS;
using platform::BI_RGB;
constexpr std::uint32_t BI_ALPHABITFIELDS = 6;

// What the headers say, as far as the choice of decoder needs it, and where
// the palette and the pixels are.
struct THeader {
    bool Valid = false;
    std::uint32_t PixelOffset = 0;
    std::uint32_t InfoSize = 0;
    std::int64_t Width = 0;
    std::int64_t Height = 0; // negative: rows stored top-down
    int BitCount = 0;
    std::uint32_t Compression = 0;
    std::uint32_t Masks[4] = {}; // red, green, blue, alpha
    std::int32_t XPels = 0, YPels = 0;
    // The colour table: where it starts, the size of an entry, how many
    // entries the depth takes and how many of them the file stores.
    std::uint64_t PaletteStart = 0;
    std::uint32_t EntrySize = 4;
    std::uint32_t PaletteCount = 0;
    std::uint32_t PaletteStored = 0;
    // Where the first stored row starts.
    std::uint64_t PixelStart = 0;
};

// The pixels start at the file's pixel offset. An offset that points at or
// before the colour table's start (a writer that left the table out of its
// count) stands for the pixels right behind the table, as other readers
// take it; one that points inside the table cuts the table short there (an
// OS/2 file stores only the colours it uses).
void PlacePixels(THeader& h) {
    const std::uint64_t tableEnd =
        std::uint64_t(h.PaletteStart) + std::uint64_t(h.PaletteCount) * h.EntrySize;
    h.PaletteStored = h.PaletteCount;
    if (h.PixelOffset <= h.PaletteStart) {
        h.PixelStart = tableEnd;
    } else if (h.PixelOffset < tableEnd) {
        h.PaletteStored = std::uint32_t((h.PixelOffset - h.PaletteStart) / h.EntrySize);
        h.PixelStart = h.PixelOffset;
    } else {
        h.PixelStart = h.PixelOffset;
    }
}

THeader ParseHeader(const QByteArray& b) {
    THeader h;
    if (b.size() < FileHeaderSize + 12 || b[0] != 'B' || b[1] != 'M') return h;
    platform::TByteCursor c(b.constData(), static_cast<std::size_t>(b.size()));
    c.Seek(10);
    h.PixelOffset = c.ReadU32LE();
    h.InfoSize = c.ReadU32LE();
    std::uint32_t colorsUsed = 0;
    if (h.InfoSize == 12) {
        // An OS/2 1.x core header: 16-bit width and height, never top-down,
        // colours of three bytes.
        h.Width = c.ReadU16LE();
        h.Height = c.ReadU16LE();
        c.Skip(2); // planes
        h.BitCount = c.ReadU16LE();
        h.EntrySize = 3;
    } else {
        if (h.InfoSize < 16 || b.size() < FileHeaderSize + 16) return h;
        // An OS/2 2.x header may stop after any field from the bit count on
        // (16 of its 64 bytes, say): the fields it leaves out are zero.
        QByteArray wide = b.mid(FileHeaderSize, std::min<qsizetype>(h.InfoSize, 40));
        if (wide.size() < 40) wide.append(QByteArray(40 - wide.size(), '\0'));
        platform::TByteCursor fields(wide.constData(), 40);
        const platform::BITMAPINFOHEADER info = platform::ReadBitmapInfoHeader(fields);
        c.Seek(FileHeaderSize + 40);
        h.Width = info.biWidth;
        h.Height = info.biHeight;
        h.BitCount = info.biBitCount;
        h.Compression = info.biCompression;
        colorsUsed = info.biClrUsed;
        h.XPels = info.biXPelsPerMeter;
        h.YPels = info.biYPelsPerMeter;
        // The masks stand right behind the 40-byte header, whether the
        // header is longer and holds them (52 bytes and more; the alpha
        // mask from 56) or they follow it.
        const bool alpha = h.InfoSize >= 56 || h.Compression == BI_ALPHABITFIELDS;
        for (int i = 0; i < (alpha ? 4 : 3) && h.InfoSize >= 40 && c.Remaining() >= 4; ++i)
            h.Masks[i] = c.ReadU32LE();
    }
    std::uint32_t maskBytes = 0;
    if (h.InfoSize == 40)
        maskBytes = h.Compression == BI_BITFIELDS ? 12 : h.Compression == BI_ALPHABITFIELDS ? 16 : 0;
    h.PaletteStart = std::uint64_t(FileHeaderSize) + h.InfoSize + maskBytes;
    if (h.BitCount >= 1 && h.BitCount <= 8)
        h.PaletteCount = colorsUsed > 0 && colorsUsed <= 256 ? colorsUsed : 1u << h.BitCount;
    PlacePixels(h);
    h.Valid = true;
    return h;
}

// A device-independent bitmap as the clipboard holds it: the info header
// first, with no file header. Its first word is the size of a header
// version (OS/2 1.x, OS/2 2.x of any length, Windows 3 and its versions 2
// to 5) and its planes are 1.
bool IsHeaderlessDIB(const QByteArray& b) {
    if (b.size() < 16) return false;
    const auto size = qFromLittleEndian<std::uint32_t>(b.constData());
    const bool known = size == 12 || (size >= 16 && size <= 64) || size == 108 || size == 124;
    if (!known) return false;
    const auto planes = qFromLittleEndian<std::uint16_t>(b.constData() + (size == 12 ? 8 : 12));
    return planes == 1;
}

// The file header a headerless bitmap lacks: its pixels right behind the
// colour table, as a pixel offset of 0 says.
QByteArray FileHeaderFor(const QByteArray& dib) {
    QByteArray head(FileHeaderSize, '\0');
    head[0] = 'B';
    head[1] = 'M';
    qToLittleEndian<std::uint32_t>(std::uint32_t(dib.size() + FileHeaderSize), head.data() + 2);
    return head;
}

bool SizeAcceptable(const THeader& h) {
    const std::int64_t height = std::llabs(h.Height);
    return h.Width > 0 && height > 0 && h.Width <= MaxImageSide && height <= MaxImageSide;
}

// Pixels of 16 or 32 bits whose channels the masks give: every 16-bit
// file, and 32-bit files of bit fields.
bool Masked(const THeader& h) {
    if (h.InfoSize < 40) return false;
    if (h.BitCount == 16)
        return h.Compression == BI_RGB || h.Compression == BI_BITFIELDS || h.Compression == BI_ALPHABITFIELDS;
    return h.BitCount == 32 && (h.Compression == BI_BITFIELDS || h.Compression == BI_ALPHABITFIELDS);
}

// The header sizes Qt's reader takes; it takes the colour table whole and
// the pixels behind it or at the pixel offset, whichever comes later.
bool QtReadsAsStored(const THeader& h) {
    const bool known =
        h.InfoSize == 12 || h.InfoSize == 40 || h.InfoSize == 64 || h.InfoSize == 108 || h.InfoSize == 124;
    return known && h.PaletteStored == h.PaletteCount;
}

// One channel of a masked pixel: where its mask starts, how wide it is, and
// its values scaled to 8 bits (at most 16 bits of it looked up).
struct TChannel {
    int Shift = 0;
    int Drop = 0;
    std::uint32_t Mask = 0;
    std::vector<std::uint8_t> Levels;

    int operator()(std::uint32_t pixel) const { return Mask ? Levels[((pixel & Mask) >> Shift) >> Drop] : 0; }
};

// A channel narrower than 8 bits is widened by repeating its bit pattern,
// so that full intensity stays 255; a wider one is scaled to the nearest
// 8-bit level.
TChannel Channel(std::uint32_t mask) {
    TChannel c;
    c.Mask = mask;
    if (c.Mask == 0) return c;
    c.Shift = std::countr_zero(c.Mask);
    const int bits = 32 - std::countl_zero(c.Mask >> c.Shift);
    c.Drop = std::max(bits - 16, 0);
    const int kept = bits - c.Drop;
    const std::uint64_t top = (std::uint64_t(1) << kept) - 1;
    c.Levels.resize(std::size_t(top + 1));
    for (std::uint64_t v = 0; v <= top; ++v)
        c.Levels[std::size_t(v)] =
            std::uint8_t(kept <= 8 ? ExpandChannel(unsigned(v), kept) : (v * 255 + top / 2) / top);
    return c;
}

// Bytes of one stored row: whole 32-bit words.
std::uint64_t RowStride(std::int64_t width, int bitCount) {
    return (std::uint64_t(width) * std::uint64_t(bitCount) + 31) / 32 * 4;
}

// Bytes of a row's pixels, without the padding to whole words.
std::uint64_t RowPixelBytes(std::int64_t width, int bitCount) {
    return (std::uint64_t(width) * std::uint64_t(bitCount) + 7) / 8;
}

// Where the stored rows end: the last one needs its pixels only, since a
// writer may leave out the padding behind them at the end of the file.
std::uint64_t RowsEnd(const THeader& h) {
    const std::uint64_t height = std::uint64_t(std::llabs(h.Height));
    if (height == 0 || h.Width <= 0) return h.PixelStart;
    return h.PixelStart + RowStride(h.Width, h.BitCount) * (height - 1) + RowPixelBytes(h.Width, h.BitCount);
}

// Reads stored row `stored` of stride bytes into row through read (offset,
// destination, count: the bytes got); the last row may lack its padding,
// which then reads as zeros.
template <class Read>
bool ReadStoredRow(const THeader& h, std::int64_t stored, unsigned char* row, Read read) {
    const std::uint64_t stride = RowStride(h.Width, h.BitCount);
    const std::int64_t got = read(h.PixelStart + std::uint64_t(stored) * stride, row, stride);
    if (got == std::int64_t(stride)) return true;
    if (got < std::int64_t(RowPixelBytes(h.Width, h.BitCount))) return false;
    std::memset(row + got, 0, std::size_t(stride - std::uint64_t(got)));
    return true;
}

// The 32-bit picture a bitmap whose stored rows all lie within the file is
// decoded into, backed by huge pages; null when a row lies beyond the end.
QImage NewFullPicture(const THeader& h, std::uint64_t fileSize,
                      QImage::Format format = QImage::Format_RGB32) {
    const int height = int(std::llabs(h.Height));
    if (h.PixelStart < FileHeaderSize + 40 || RowsEnd(h) > fileSize) return {};
    QImage image(int(h.Width), height, format);
    if (!image.isNull()) platform::AdviseHugePages(image.bits(), std::size_t(image.sizeInBytes()));
    return image;
}

using TRowReader = std::function<bool(std::int64_t stored, unsigned char* row)>;

// The rows of a masked bitmap, each stored row handed over by readRow
// (stored index, destination of stride bytes; false when it cannot be had).
// An alpha mask gives a picture with alpha, as the 32-bit reader keeps it.
QImage DecodeMasked(const THeader& h, std::uint64_t fileSize, const TRowReader& readRow) {
    std::uint32_t masks[4] = {0x7C00, 0x03E0, 0x001F, 0}; // 5-5-5 without bit fields
    if (h.Compression != BI_RGB)
        for (int i = 0; i < 4; ++i)
            masks[i] = h.Masks[i];
    if (h.BitCount == 16)
        for (std::uint32_t& m : masks)
            m &= 0xFFFF;
    const TChannel red = Channel(masks[0]), green = Channel(masks[1]), blue = Channel(masks[2]),
                   alpha = Channel(masks[3]);
    const bool hasAlpha = masks[3] != 0;
    const int width = int(h.Width);
    const int height = int(std::llabs(h.Height));
    const std::int64_t stride = (std::int64_t(width) * h.BitCount + 31) / 32 * 4;
    QImage image = NewFullPicture(h, fileSize, hasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) return image;
    const auto colour = [&](std::uint32_t p) {
        return qRgba(red(p), green(p), blue(p), hasAlpha ? alpha(p) : 255);
    };
    // 32 bits: each channel one look-up of its bits, without a branch; no
    // mask reads 0, no alpha 255.
    static constexpr std::uint8_t Zero[1] = {0}, Opaque[1] = {255};
    struct TLookup {
        std::uint32_t Mask = 0;
        int Shift = 0;
        const std::uint8_t* Levels = Zero;
    };
    const auto lookup = [](const TChannel& c, const std::uint8_t* none) {
        return c.Mask ? TLookup{c.Mask, c.Shift + c.Drop, c.Levels.data()} : TLookup{0, 0, none};
    };
    const TLookup r = lookup(red, Zero), g = lookup(green, Zero), b = lookup(blue, Zero),
                  a = lookup(alpha, hasAlpha ? Zero : Opaque);
    // 16 bits: every value once, so a large picture costs one look-up a pixel.
    std::vector<QRgb> colours;
    if (h.BitCount == 16) {
        colours.resize(std::size_t(1) << 16);
        for (std::uint32_t p = 0; p < colours.size(); ++p)
            colours[p] = colour(p);
    }
    std::vector<unsigned char> row(static_cast<std::size_t>(stride));
    const bool topDown = h.Height < 0;
    for (int y = 0; y < height; ++y) {
        if (!readRow(topDown ? y : height - 1 - y, row.data())) return {};
        auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
        if (h.BitCount == 16) {
            for (int x = 0; x < width; ++x)
                dst[x] = colours[qFromLittleEndian<std::uint16_t>(row.data() + 2 * x)];
        } else {
            for (int x = 0; x < width; ++x) {
                const std::uint32_t p = qFromLittleEndian<std::uint32_t>(row.data() + 4 * x);
                dst[x] = qRgba(r.Levels[(p & r.Mask) >> r.Shift], g.Levels[(p & g.Mask) >> g.Shift],
                               b.Levels[(p & b.Mask) >> b.Shift], a.Levels[(p & a.Mask) >> a.Shift]);
            }
        }
    }
    return image;
}

QImage DecodeMasked(const QByteArray& file, const THeader& h) {
    return DecodeMasked(h, std::uint64_t(file.size()), [&](std::int64_t stored, unsigned char* row) {
        return ReadStoredRow(h, stored, row, [&](std::uint64_t at, unsigned char* to, std::uint64_t count) {
            const std::uint64_t n = at < std::uint64_t(file.size())
                                        ? std::min<std::uint64_t>(count, std::uint64_t(file.size()) - at)
                                        : 0;
            std::memcpy(to, file.constData() + at, std::size_t(n));
            return std::int64_t(n);
        });
    });
}

// 24-bit pixels, and 32-bit ones of the usual masks without alpha, behind
// a 40-byte header: decoded here as Qt's reader decodes them, which costs
// seconds for a picture near the side limit.
bool PlainRGB(const THeader& h) {
    if (h.InfoSize != 40) return false;
    if (h.BitCount == 24) return h.Compression == BI_RGB;
    return h.BitCount == 32 &&
           (h.Compression == BI_RGB || (h.Compression == BI_BITFIELDS && h.Masks[0] == 0xFF0000 &&
                                        h.Masks[1] == 0xFF00 && h.Masks[2] == 0xFF));
}

// The rows of a plain bitmap that holds all of them, each stored row handed
// over by readRow as for DecodeMasked; null when the file is shorter.
QImage DecodePlainRGB(const THeader& h, std::uint64_t fileSize, const TRowReader& readRow) {
    const int width = int(h.Width);
    const int height = int(std::llabs(h.Height));
    const int bytes = h.BitCount / 8;
    const std::int64_t stride = (std::int64_t(width) * h.BitCount + 31) / 32 * 4;
    QImage image = NewFullPicture(h, fileSize);
    if (image.isNull()) return image;
    image.setDotsPerMeterX(h.XPels);
    image.setDotsPerMeterY(h.YPels);
    std::vector<unsigned char> row(static_cast<std::size_t>(stride));
    const bool topDown = h.Height < 0;
    for (int y = 0; y < height; ++y) {
        if (!readRow(topDown ? y : height - 1 - y, row.data())) return {};
        auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
        const unsigned char* p = row.data();
        for (int x = 0; x < width; ++x, p += bytes)
            dst[x] = qRgb(p[2], p[1], p[0]);
    }
    return image;
}

// The bytes of the headers and the colour table at most.
constexpr std::uint32_t MaxHeadLength = FileHeaderSize + 124 + 16 + 256 * 4;

// The headers of a bitmap as Qt's reader takes them, for pixels that
// follow right behind: the stored headers when Qt reads them as they are,
// else a 40-byte header (an OS/2 header widened) with the whole colour
// table in four-byte entries, colours the file does not store left black.
// Masked pixels get their four masks behind a 40-byte header. stored: the
// file's bytes from its start, as far as they go up to the pixels.
QByteArray HeadForQt(const QByteArray& stored, const THeader& h, std::int64_t width, std::int64_t height,
                     std::uint64_t pixelBytes) {
    QByteArray out;
    const auto* in = reinterpret_cast<const unsigned char*>(stored.constData());
    const bool masked = Masked(h);
    if (QtReadsAsStored(h) && !masked) {
        const std::uint64_t tableEnd =
            std::uint64_t(h.PaletteStart) + std::uint64_t(h.PaletteCount) * h.EntrySize;
        out = stored.left(qsizetype(tableEnd));
        out.append(QByteArray(qsizetype(tableEnd) - out.size(), '\0'));
        auto* b = reinterpret_cast<unsigned char*>(out.data());
        if (h.InfoSize == 12) {
            qToLittleEndian<std::uint16_t>(std::uint16_t(width), b + 18);
            qToLittleEndian<std::uint16_t>(std::uint16_t(height), b + 20);
        } else {
            qToLittleEndian<std::int32_t>(std::int32_t(width), b + 18);
            qToLittleEndian<std::int32_t>(std::int32_t(h.Height < 0 ? -height : height), b + 22);
            qToLittleEndian<std::uint32_t>(0, b + 34); // image size: implied by the rows
        }
    } else {
        const std::uint32_t tableEntries = masked ? 0 : h.PaletteCount;
        out = QByteArray(qsizetype(FileHeaderSize + 40 + (masked ? 16 : 0) + tableEntries * 4), '\0');
        auto* b = reinterpret_cast<unsigned char*>(out.data());
        b[0] = 'B';
        b[1] = 'M';
        if (h.InfoSize >= 40) std::memcpy(b + FileHeaderSize, in + FileHeaderSize, 40);
        qToLittleEndian<std::uint32_t>(40, b + 14);
        qToLittleEndian<std::int32_t>(std::int32_t(width), b + 18);
        qToLittleEndian<std::int32_t>(std::int32_t(h.Height < 0 ? -height : height), b + 22);
        qToLittleEndian<std::uint16_t>(1, b + 26);
        qToLittleEndian<std::uint16_t>(std::uint16_t(h.BitCount), b + 28);
        qToLittleEndian<std::uint32_t>(masked && h.Compression != BI_RGB ? BI_ALPHABITFIELDS : h.Compression,
                                       b + 30);
        qToLittleEndian<std::uint32_t>(0, b + 34);
        qToLittleEndian<std::uint32_t>(tableEntries, b + 46);
        if (masked)
            for (int i = 0; i < 4; ++i)
                qToLittleEndian<std::uint32_t>(h.Masks[i], b + 54 + 4 * i);
        for (std::uint32_t i = 0; i < h.PaletteStored && i < tableEntries; ++i) {
            const std::uint64_t at = std::uint64_t(h.PaletteStart) + std::uint64_t(i) * h.EntrySize;
            if (at + 3 > std::uint64_t(stored.size())) break;
            std::memcpy(b + 54 + 4 * i, in + at, 3);
        }
    }
    auto* b = reinterpret_cast<unsigned char*>(out.data());
    qToLittleEndian<std::uint32_t>(std::uint32_t(std::uint64_t(out.size()) + pixelBytes), b + 2);
    qToLittleEndian<std::uint32_t>(std::uint32_t(out.size()), b + 10);
    return out;
}

// Qt's reader with the BMP format only: without this, a reader that finds
// no BMP goes on to guess the format from the content.
QImage ReadWithQt(QIODevice* device) {
    QImageReader reader(device, "bmp");
    reader.setDecideFormatFromContent(false);
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

// Rows of a bitmap stored uncompressed, which can be read one by one.
bool RowsReadable(const THeader& h) {
    const bool plain =
        h.Compression == BI_RGB || h.Compression == BI_BITFIELDS || h.Compression == BI_ALPHABITFIELDS;
    switch (h.BitCount) {
    case 1:
    case 4:
    case 8:
    case 24:
        return h.Compression == BI_RGB;
    case 16:
    case 32:
        return plain;
    default:
        return false;
    }
}

// Pixel i of a row of bitCount bits per pixel copied to pixel j of another.
void CopyPixel(const unsigned char* from, std::int64_t i, unsigned char* to, std::int64_t j, int bitCount) {
    if (bitCount >= 8) {
        const int bytes = bitCount / 8;
        std::memcpy(to + j * bytes, from + i * bytes, std::size_t(bytes));
        return;
    }
    const int mask = (1 << bitCount) - 1;
    const int perByte = 8 / bitCount;
    const int value = (from[i / perByte] >> (8 - bitCount * (1 + i % perByte))) & mask;
    to[j / perByte] =
        static_cast<unsigned char>(to[j / perByte] | value << (8 - bitCount * (1 + j % perByte)));
}

// A bitmap of the kept rows and columns only, with the file's headers,
// masks and colour table as the whole picture is decoded with them, so
// that it decodes exactly as the whole would. Only the bytes of the kept
// rows are read. Empty when the file does not hold every row it announces.
QByteArray SampledBMP(platform::TFileReader& file, const THeader& h, const TSampleAxis& sx,
                      const TSampleAxis& sy) {
    const std::int64_t height = std::llabs(h.Height);
    const std::uint64_t stride = RowStride(h.Width, h.BitCount);
    if (h.InfoSize > 124 || h.PixelStart < FileHeaderSize + h.InfoSize) return {};
    if (RowsEnd(h) > file.Size()) return {};
    QByteArray stored(qsizetype(std::min<std::uint64_t>(h.PixelStart, MaxHeadLength)), '\0');
    if (!file.Seek(0) || !file.ReadExact(stored.data(), std::size_t(stored.size()))) return {};
    const std::uint64_t newStride = RowStride(sx.Count, h.BitCount);
    const std::uint64_t pixelBytes = newStride * std::uint64_t(sy.Count);
    QByteArray out = HeadForQt(stored, h, sx.Count, sy.Count, pixelBytes);
    const std::uint64_t headLength = std::uint64_t(out.size());
    out.append(QByteArray(qsizetype(pixelBytes), '\0'));
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    std::vector<unsigned char> row(stride);
    const bool topDown = h.Height < 0;
    for (int j = 0; j < sy.Count; ++j) {
        const std::int64_t y = sy.Position(j);
        const std::int64_t storedRow = topDown ? y : height - 1 - y;
        const bool got = ReadStoredRow(
            h, storedRow, row.data(), [&](std::uint64_t at, unsigned char* to, std::uint64_t count) {
                return file.Seek(at) ? std::int64_t(file.Read(to, std::size_t(count))) : std::int64_t(-1);
            });
        if (!got) return {};
        unsigned char* dest = bytes + headLength + newStride * std::uint64_t(topDown ? j : sy.Count - 1 - j);
        for (int i = 0; i < sx.Count; ++i)
            CopyPixel(row.data(), sx.Position(i), dest, i, h.BitCount);
    }
    return out;
}

// A file whose headers or colour table Qt's reader would take otherwise
// than they are meant: its headers as Qt takes them, then every byte from
// the first row on. Empty when the file cannot be read.
QByteArray ForQt(QIODevice& file, const THeader& h) {
    if (!file.seek(0)) return {};
    const QByteArray stored = file.read(qint64(std::min<std::uint64_t>(h.PixelStart, MaxHeadLength)));
    const std::uint64_t size = std::uint64_t(file.size());
    // The rows, or for run-length data what the worst coding of them takes:
    // a tail behind them is not read.
    const std::uint64_t rows =
        RowStride(h.Width, std::max(h.BitCount, 1)) * std::uint64_t(std::llabs(h.Height));
    const std::uint64_t most = h.Compression == BI_RGB ? rows : 2 * rows + 4096;
    const std::uint64_t pixelBytes = size > h.PixelStart ? std::min(size - h.PixelStart, most) : 0;
    QByteArray out = HeadForQt(stored, h, h.Width, std::llabs(h.Height), pixelBytes);
    const qsizetype headLength = out.size();
    // Straight into place: a picture near the side limit is read once, into
    // huge pages.
    out.resize(headLength + qsizetype(pixelBytes));
    platform::AdviseHugePages(out.data(), std::size_t(out.size()));
    if (!file.seek(qint64(h.PixelStart))) return {};
    const qint64 got = file.read(out.data() + headLength, qint64(pixelBytes));
    out.truncate(headLength + qsizetype(std::max<qint64>(got, 0)));
    return out;
}

// Where the stored rows end with the last one's padding.
std::uint64_t FullRowsEnd(const THeader& h) {
    return h.PixelStart + RowStride(h.Width, h.BitCount) * std::uint64_t(std::llabs(h.Height));
}

// An uncompressed bitmap of size bytes that holds every pixel but lacks
// the padding of its last row, which Qt's reader takes for a row missing
// at some depths.
bool PaddingOnlyMissing(const THeader& h, std::uint64_t size) {
    return RowsReadable(h) && RowsEnd(h) <= size && size < FullRowsEnd(h);
}

// A bitmap without a file header is read into memory whole: no more than
// this many bytes of it.
constexpr std::uint64_t MaxDIBBytes = 256ULL << 20;

// Run-length bitmaps are decoded whole by Qt, so for a small picture only
// those of up to this many pixels are read.
constexpr std::int64_t MaxWholeDecodePixels = std::int64_t(4096) * 4096;

} // namespace

int ExpandChannel(unsigned value, int bits) {
    if (bits <= 0) return 0;
    if (bits >= 8) return int(value & 0xFF);
    unsigned wide = 0;
    int have = 0;
    while (have < 8) {
        wide = (wide << bits) | value;
        have += bits;
    }
    return int((wide >> (have - 8)) & 0xFF);
}

QImage ReadBMPData(const QByteArray& bytes) {
    QByteArray data = IsHeaderlessDIB(bytes) ? FileHeaderFor(bytes) + bytes : bytes;
    const THeader header = ParseHeader(data.left(HeaderBytes));
    if (!header.Valid || !SizeAcceptable(header)) return {};
    if (PaddingOnlyMissing(header, std::uint64_t(data.size())))
        data.append(QByteArray(qsizetype(FullRowsEnd(header) - std::uint64_t(data.size())), '\0'));
    if (Masked(header)) return DecodeMasked(data, header);
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    if (QtReadsAsStored(header)) return ReadWithQt(&buffer);
    QBuffer normal;
    normal.setData(ForQt(buffer, header));
    if (!normal.open(QIODevice::ReadOnly)) return {};
    return ReadWithQt(&normal);
}

QImage ReadBMPFile(const QString& fileName) {
    // One descriptor for the header and the pixels: what was checked to be
    // a regular file is what is read.
    const int fd = platform::OpenRegularFile(fileName);
    if (fd < 0) return {};
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        platform::CloseDescriptor(fd);
        return {};
    }
    const QByteArray head = file.peek(HeaderBytes);
    if (IsHeaderlessDIB(head)) {
        // Rare enough to be read into memory, its headers and rows only.
        const THeader h = ParseHeader(FileHeaderFor(head) + head);
        if (!h.Valid || !SizeAcceptable(h)) return {};
        const std::uint64_t rows =
            RowStride(h.Width, std::max(h.BitCount, 1)) * std::uint64_t(std::llabs(h.Height));
        const bool plain =
            h.Compression == BI_RGB || h.Compression == BI_BITFIELDS || h.Compression == BI_ALPHABITFIELDS;
        const std::uint64_t want = h.PixelStart - FileHeaderSize + (plain ? rows : 2 * rows + 4096);
        if (want > MaxDIBBytes) return {};
        return ReadBMPData(file.read(qint64(std::min<std::uint64_t>(want, std::uint64_t(file.size())))));
    }
    const THeader header = ParseHeader(head);
    if (!header.Valid || !SizeAcceptable(header)) return {};
    // Row by row, only the bytes of the rows: a tail behind them is not read.
    const TRowReader readRow = [&](std::int64_t stored, unsigned char* row) {
        return ReadStoredRow(
            header, stored, row, [&](std::uint64_t at, unsigned char* to, std::uint64_t count) {
                return file.seek(qint64(at))
                           ? std::int64_t(file.read(reinterpret_cast<char*>(to), qint64(count)))
                           : std::int64_t(-1);
            });
    };
    if (PlainRGB(header)) {
        // A file short of its rows is left to Qt, which shows what it holds.
        if (RowsEnd(header) <= std::uint64_t(file.size()))
            return DecodePlainRGB(header, std::uint64_t(file.size()), readRow);
        return ReadWithQt(&file);
    }
    if (Masked(header)) return DecodeMasked(header, std::uint64_t(file.size()), readRow);
    if (PaddingOnlyMissing(header, std::uint64_t(file.size()))) {
        // Given to Qt with the padding put back.
        if (!file.seek(0)) return {};
        return ReadBMPData(file.read(file.size()));
    }
    if (QtReadsAsStored(header)) return ReadWithQt(&file);
    QBuffer normal;
    normal.setData(ForQt(file, header));
    if (!normal.open(QIODevice::ReadOnly)) return {};
    return ReadWithQt(&normal);
}

bool BMPRowsMissing(const QString& fileName) {
    platform::TFileReader file(4096);
    if (!file.Open(fileName)) return false;
    QByteArray head(HeaderBytes, '\0');
    head.truncate(qsizetype(file.Read(head.data(), std::size_t(head.size()))));
    const bool dib = IsHeaderlessDIB(head);
    const THeader h = ParseHeader(dib ? FileHeaderFor(head) + head : head);
    if (!h.Valid || h.Width <= 0 || h.BitCount <= 0) return false;
    if (h.Compression != BI_RGB && h.Compression != BI_BITFIELDS && h.Compression != BI_ALPHABITFIELDS)
        return false;
    return RowsEnd(h) > file.Size() + (dib ? FileHeaderSize : 0);
}

QImage ReadBMPFileScaled(const QString& fileName, const TFitTarget& fit, QSize& imageSize) {
    platform::TFileReader file(64 * 1024);
    if (!file.Open(fileName)) return {};
    QByteArray head(HeaderBytes, '\0');
    head.truncate(qsizetype(file.Read(head.data(), std::size_t(head.size()))));
    const bool dib = IsHeaderlessDIB(head);
    const THeader header = ParseHeader(dib ? FileHeaderFor(head) + head : head);
    if (!header.Valid || !SizeAcceptable(header)) return {};
    imageSize = QSize(int(header.Width), int(std::llabs(header.Height)));
    const QSize target = fit(imageSize);
    if (target.isEmpty()) return {};
    if (dib || !RowsReadable(header)) {
        if (std::int64_t(imageSize.width()) * imageSize.height() > MaxWholeDecodePixels) return {};
        file.Close();
        return ReadBMPFile(fileName);
    }
    const QByteArray sampled = SampledBMP(file, header, TSampleAxis::For(imageSize.width(), target.width()),
                                          TSampleAxis::For(imageSize.height(), target.height()));
    if (sampled.isEmpty()) return {};
    return ReadBMPData(sampled);
}

} // namespace lumi::formats
