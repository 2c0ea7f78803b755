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

// What the headers say, as far as the choice of decoder needs it.
struct THeader {
    bool Valid = false;
    std::uint32_t PixelOffset = 0;
    std::uint32_t InfoSize = 0;
    std::int64_t Width = 0;
    std::int64_t Height = 0; // negative: rows stored top-down
    int BitCount = 0;
    std::uint32_t Compression = 0;
    std::uint32_t Masks[3] = {};
};

THeader ParseHeader(const QByteArray& b) {
    THeader h;
    if (b.size() < FileHeaderSize + 12 || b[0] != 'B' || b[1] != 'M') return h;
    platform::TByteCursor c(b.constData(), static_cast<std::size_t>(b.size()));
    c.Seek(10);
    h.PixelOffset = c.ReadU32LE();
    h.InfoSize = c.ReadU32LE();
    if (h.InfoSize == 12) {
        // An OS/2 1.x core header: 16-bit width and height, never top-down.
        h.Width = c.ReadU16LE();
        h.Height = c.ReadU16LE();
        c.Skip(2); // planes
        h.BitCount = c.ReadU16LE();
        h.Valid = true;
        return h;
    }
    if (h.InfoSize < 40 || b.size() < FileHeaderSize + 40) return h;
    c.Seek(FileHeaderSize);
    const platform::BITMAPINFOHEADER info = platform::ReadBitmapInfoHeader(c);
    h.Width = info.biWidth;
    h.Height = info.biHeight;
    h.BitCount = info.biBitCount;
    h.Compression = info.biCompression;
    // The masks stand right behind the 40-byte header, whether the header is
    // longer and holds them or they follow it.
    if (c.Remaining() >= 12)
        for (std::uint32_t& mask : h.Masks)
            mask = c.ReadU32LE();
    h.Valid = true;
    return h;
}

bool SizeAcceptable(const THeader& h) {
    const std::int64_t height = std::llabs(h.Height);
    return h.Width > 0 && height > 0 && h.Width <= MaxImageSide && height <= MaxImageSide;
}

bool Is16Bit(const THeader& h) {
    return h.InfoSize >= 40 && h.BitCount == 16 &&
           (h.Compression == BI_RGB || h.Compression == BI_BITFIELDS || h.Compression == BI_ALPHABITFIELDS);
}

// One channel of a 16-bit pixel: where its mask starts and how wide it is.
struct TChannel {
    int Shift = 0;
    int Bits = 0;
    std::uint32_t Mask = 0;
};

TChannel Channel(std::uint32_t mask) {
    TChannel c;
    c.Mask = mask & 0xFFFF;
    if (c.Mask == 0) return c;
    c.Shift = std::countr_zero(c.Mask);
    c.Bits = 32 - std::countl_zero(c.Mask >> c.Shift);
    return c;
}

int Sample(std::uint32_t pixel, const TChannel& c) {
    const unsigned v = (pixel & c.Mask) >> c.Shift;
    if (c.Bits > 8) return int(v >> (c.Bits - 8));
    return ExpandChannel(v, c.Bits);
}

// The 32-bit picture a bitmap whose stored rows all lie within the file is
// decoded into, backed by huge pages; null when a row lies beyond the end.
QImage NewFullPicture(const THeader& h, std::int64_t stride, std::uint64_t fileSize) {
    const int height = int(std::llabs(h.Height));
    if (h.PixelOffset < FileHeaderSize + 40 ||
        std::uint64_t(h.PixelOffset) + std::uint64_t(stride * height) > fileSize)
        return {};
    QImage image(int(h.Width), height, QImage::Format_RGB32);
    if (!image.isNull()) platform::AdviseHugePages(image.bits(), std::size_t(image.sizeInBytes()));
    return image;
}

// The rows of a 16-bit bitmap, each stored row handed over by readRow
// (stored index, destination of stride bytes; false when it cannot be had).
QImage Decode16(const THeader& h, std::uint64_t fileSize,
                const std::function<bool(std::int64_t stored, unsigned char* row)>& readRow) {
    std::uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F}; // 5-5-5 without bit fields
    if (h.Compression != BI_RGB)
        for (int i = 0; i < 3; ++i)
            masks[i] = h.Masks[i];
    const TChannel red = Channel(masks[0]), green = Channel(masks[1]), blue = Channel(masks[2]);
    const int width = int(h.Width);
    const int height = int(std::llabs(h.Height));
    const std::int64_t stride = (std::int64_t(width) * 16 + 31) / 32 * 4;
    QImage image = NewFullPicture(h, stride, fileSize);
    if (image.isNull()) return image;
    // Every 16-bit value once: a large picture then costs one look-up a pixel.
    std::vector<QRgb> colours(std::size_t(1) << 16);
    for (std::uint32_t p = 0; p < colours.size(); ++p)
        colours[p] = qRgb(Sample(p, red), Sample(p, green), Sample(p, blue));
    std::vector<unsigned char> row(static_cast<std::size_t>(stride));
    const bool topDown = h.Height < 0;
    for (int y = 0; y < height; ++y) {
        if (!readRow(topDown ? y : height - 1 - y, row.data())) return {};
        auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            dst[x] = colours[qFromLittleEndian<std::uint16_t>(row.data() + 2 * x)];
    }
    return image;
}

QImage Decode16(const QByteArray& file, const THeader& h) {
    const std::int64_t stride = (h.Width * 16 + 31) / 32 * 4;
    return Decode16(h, std::uint64_t(file.size()), [&](std::int64_t stored, unsigned char* row) {
        std::memcpy(row, file.constData() + h.PixelOffset + stored * stride, std::size_t(stride));
        return true;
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
// over by readRow as for Decode16; null when the file is shorter.
QImage DecodePlainRGB(const THeader& h, std::uint64_t fileSize, std::int32_t xPels, std::int32_t yPels,
                      const std::function<bool(std::int64_t stored, unsigned char* row)>& readRow) {
    const int width = int(h.Width);
    const int height = int(std::llabs(h.Height));
    const int bytes = h.BitCount / 8;
    const std::int64_t stride = (std::int64_t(width) * h.BitCount + 31) / 32 * 4;
    QImage image = NewFullPicture(h, stride, fileSize);
    if (image.isNull()) return image;
    image.setDotsPerMeterX(xPels);
    image.setDotsPerMeterY(yPels);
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

// Bytes of one stored row: whole 32-bit words.
std::uint64_t RowStride(std::int64_t width, int bitCount) {
    return (std::uint64_t(width) * std::uint64_t(bitCount) + 31) / 32 * 4;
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

// A bitmap of the kept rows and columns only, with the file's own headers,
// masks and colour table, so that it decodes exactly as the whole would.
// Only the bytes of the kept rows are read. Empty when the file does not
// hold every row it announces.
QByteArray SampledBMP(platform::TFileReader& file, const THeader& h, const TSampleAxis& sx,
                      const TSampleAxis& sy) {
    const std::int64_t height = std::llabs(h.Height);
    const std::uint64_t stride = RowStride(h.Width, h.BitCount);
    const std::uint32_t infoEnd = FileHeaderSize + h.InfoSize;
    if (h.InfoSize > 124 || h.PixelOffset < infoEnd) return {};
    if (std::uint64_t(h.PixelOffset) + stride * std::uint64_t(height) > file.Size()) return {};
    // Headers, masks and the largest colour table; a gap beyond them before
    // the pixels holds nothing a reader takes.
    const std::uint32_t headLength = std::min<std::uint32_t>(h.PixelOffset, infoEnd + 12 + 256 * 4);
    const std::uint64_t newStride = RowStride(sx.Count, h.BitCount);
    QByteArray out(qsizetype(headLength + newStride * std::uint64_t(sy.Count)), '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    if (!file.Seek(0) || !file.ReadExact(bytes, headLength)) return {};
    qToLittleEndian<std::uint32_t>(std::uint32_t(out.size()), bytes + 2);
    qToLittleEndian<std::uint32_t>(headLength, bytes + 10);
    if (h.InfoSize == 12) {
        qToLittleEndian<std::uint16_t>(std::uint16_t(sx.Count), bytes + 18);
        qToLittleEndian<std::uint16_t>(std::uint16_t(sy.Count), bytes + 20);
    } else {
        qToLittleEndian<std::int32_t>(sx.Count, bytes + 18);
        qToLittleEndian<std::int32_t>(h.Height < 0 ? -sy.Count : sy.Count, bytes + 22);
        qToLittleEndian<std::uint32_t>(0, bytes + 34); // image size: implied by the rows
    }
    std::vector<unsigned char> row(stride);
    const bool topDown = h.Height < 0;
    for (int j = 0; j < sy.Count; ++j) {
        const std::int64_t y = sy.Position(j);
        const std::int64_t stored = topDown ? y : height - 1 - y;
        if (!file.Seek(h.PixelOffset + std::uint64_t(stored) * stride) ||
            !file.ReadExact(row.data(), row.size()))
            return {};
        unsigned char* dest = bytes + headLength + newStride * std::uint64_t(topDown ? j : sy.Count - 1 - j);
        for (int i = 0; i < sx.Count; ++i)
            CopyPixel(row.data(), sx.Position(i), dest, i, h.BitCount);
    }
    return out;
}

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

QImage ReadBMPData(const QByteArray& data) {
    const THeader header = ParseHeader(data.left(HeaderBytes));
    if (!header.Valid || !SizeAcceptable(header)) return {};
    if (Is16Bit(header)) return Decode16(data, header);
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    return ReadWithQt(&buffer);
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
    const THeader header = ParseHeader(file.peek(HeaderBytes));
    if (!header.Valid || !SizeAcceptable(header)) return {};
    if (Is16Bit(header)) {
        // Row by row, only the bytes of the rows: a tail behind them is not read.
        const std::uint64_t stride = RowStride(header.Width, 16);
        return Decode16(header, std::uint64_t(file.size()), [&](std::int64_t stored, unsigned char* row) {
            return file.seek(qint64(header.PixelOffset + std::uint64_t(stored) * stride)) &&
                   file.read(reinterpret_cast<char*>(row), qint64(stride)) == qint64(stride);
        });
    }
    if (PlainRGB(header)) {
        const std::uint64_t stride = RowStride(header.Width, header.BitCount);
        // A file short of its rows is left to Qt, which shows what it holds.
        if (std::uint64_t(header.PixelOffset) + stride * std::uint64_t(std::llabs(header.Height)) <=
            std::uint64_t(file.size())) {
            const QByteArray head = file.peek(FileHeaderSize + 40);
            platform::TByteCursor c(head.constData(), std::size_t(head.size()));
            c.Seek(FileHeaderSize + 24);
            const auto xPels = std::int32_t(c.ReadU32LE());
            const auto yPels = std::int32_t(c.ReadU32LE());
            return DecodePlainRGB(
                header, std::uint64_t(file.size()), xPels, yPels,
                [&](std::int64_t stored, unsigned char* row) {
                    return file.seek(qint64(header.PixelOffset + std::uint64_t(stored) * stride)) &&
                           file.read(reinterpret_cast<char*>(row), qint64(stride)) == qint64(stride);
                });
        }
    }
    return ReadWithQt(&file);
}

QImage ReadBMPFileScaled(const QString& fileName, const TFitTarget& fit, QSize& imageSize) {
    platform::TFileReader file(64 * 1024);
    if (!file.Open(fileName)) return {};
    QByteArray head(HeaderBytes, '\0');
    head.truncate(qsizetype(file.Read(head.data(), std::size_t(head.size()))));
    const THeader header = ParseHeader(head);
    if (!header.Valid || !SizeAcceptable(header)) return {};
    imageSize = QSize(int(header.Width), int(std::llabs(header.Height)));
    const QSize target = fit(imageSize);
    if (target.isEmpty()) return {};
    if (!RowsReadable(header)) {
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
