#include "formats/Icons.h"

#include "formats/BMPReader.h"
#include "formats/Images.h"
#include "platform/ByteCursor.h"
#include "platform/FileStream.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace lumi::formats {

namespace {

constexpr QSize StandardIconSize(32, 32);
// An icon file may announce any number of pictures; a real one has a handful.
constexpr int MaxIconPictures = 64;
// Icon pictures are 256 pixels a side at most in practice; larger ones are
// not read, nor pictures whose stored bytes could not belong to one.
constexpr int MaxIconSide = 2048;
constexpr std::uint32_t MaxIconBytes = 4 * MaxIconSide * MaxIconSide + MaxIconSide * MaxIconSide / 8 + 4096;
// Pictures tried when the chosen one does not decode, and the bytes they
// may bring to the decoder together: one of the largest pictures and a few
// of the sizes real icons have.
constexpr int MaxIconTries = 4;
constexpr std::uint64_t MaxTriedBytes = std::uint64_t(MaxIconBytes) + (std::uint64_t(1) << 20);

constexpr int DirHeaderSize = 6;
constexpr int DirEntrySize = 16;

const unsigned char PNGSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The sizes of a bitmap's info header other than OS/2 1.x's: OS/2 2.x's of
// any length from its bit count on, and Windows' of versions 3 to 5.
bool BitmapHeaderSize(std::uint32_t size) {
    return (size >= 16 && size <= 64) || size == 108 || size == 124;
}

struct TIconEntry {
    unsigned char Raw[DirEntrySize] = {};
    std::uint32_t Size = 0;
    std::uint32_t Offset = 0;
    QSize Picture; // as its own header says
};

// The size a picture's own header gives: a PNG's IHDR, or a bitmap's info
// header whose height counts the colour rows and the mask rows.
QSize StoredPictureSize(const unsigned char* b, std::size_t n) {
    if (n >= 24 && std::memcmp(b, PNGSignature, sizeof PNGSignature) == 0) {
        platform::TByteCursor c(b + 16, 8);
        const std::uint32_t w = c.ReadU32BE(), h = c.ReadU32BE();
        if (w > std::uint32_t(MaxImageSide) || h > std::uint32_t(MaxImageSide)) return {};
        return QSize(int(w), int(h));
    }
    if (n < 12) return {};
    platform::TByteCursor c(b, n);
    const std::uint32_t headerSize = c.ReadU32LE();
    if (headerSize == 12) {
        const int w = c.ReadU16LE(), h = c.ReadU16LE();
        if (w <= 0 || h < 2) return {};
        return QSize(w, h / 2);
    }
    if (!BitmapHeaderSize(headerSize)) return {};
    const std::int32_t w = c.ReadI32(platform::boLittleEndian), h = c.ReadI32(platform::boLittleEndian);
    if (w <= 0 || h <= 0 || w > MaxImageSide) return {};
    return QSize(w, h / 2);
}

// The colour bitmap of a picture stored as a bitmap (info header, colour
// table, colour rows, then the rows of the transparency mask), read by the
// BMP reader as a file of its own; the mask, or a 32-bit picture's own
// alpha when it has any, gives the transparency, as other readers take it.
// Any header version is read this way.
QImage DecodeBitmapEntry(const unsigned char* b, std::size_t n, QSize picture) {
    if (n < 16 || picture.isEmpty()) return {};
    platform::TByteCursor c(b, n);
    const std::uint32_t headerSize = c.ReadU32LE();
    const bool core = headerSize == 12;
    if (!core && !BitmapHeaderSize(headerSize)) return {};
    if (n < headerSize) return {};
    const int bits = platform::TByteCursor(b + (core ? 10 : 14), 2).ReadU16LE();
    const std::uint32_t compression =
        !core && headerSize >= 20 ? platform::TByteCursor(b + 16, 4).ReadU32LE() : 0;
    const std::uint32_t used = !core && headerSize >= 36 ? platform::TByteCursor(b + 32, 4).ReadU32LE() : 0;
    const std::uint64_t width = std::uint64_t(picture.width()), height = std::uint64_t(picture.height());
    const std::uint32_t colours = bits >= 1 && bits <= 8 ? (used > 0 && used <= 256u ? used : 1u << bits) : 0;
    const std::uint64_t masks = headerSize == 40 ? (compression == 3 ? 12 : compression == 6 ? 16 : 0) : 0;
    const std::uint64_t pixels = headerSize + masks + std::uint64_t(colours) * (core ? 3 : 4);
    const std::uint64_t stride = (width * std::uint64_t(bits) + 31) / 32 * 4;
    const std::uint64_t maskStart = pixels + stride * height;
    if (compression != 0 && compression != 3 && compression != 6) return {};
    const std::uint64_t maskStride = (width + 31) / 32 * 4;
    // A picture without its mask rows is cut short, as Qt's reader takes it.
    if (maskStart + maskStride * height > n) return {};

    // A file of the colour bitmap alone: its own height, its pixels behind the table.
    QByteArray file(qsizetype(14 + maskStart), '\0');
    auto* f = reinterpret_cast<unsigned char*>(file.data());
    f[0] = 'B';
    f[1] = 'M';
    qToLittleEndian<std::uint32_t>(std::uint32_t(file.size()), f + 2);
    qToLittleEndian<std::uint32_t>(std::uint32_t(14 + pixels), f + 10);
    std::memcpy(f + 14, b, std::size_t(maskStart));
    if (core) {
        qToLittleEndian<std::uint16_t>(std::uint16_t(height), f + 14 + 6);
    } else {
        qToLittleEndian<std::int32_t>(std::int32_t(height), f + 14 + 8);
        if (headerSize >= 24) qToLittleEndian<std::uint32_t>(0, f + 14 + 20);
    }
    QImage image;
    bool ownAlpha = false;
    if (bits == 32 && compression == 0) {
        // Blue, green, red and alpha, bottom-up.
        image = QImage(picture, QImage::Format_ARGB32);
        if (image.isNull()) return {};
        for (std::uint64_t y = 0; y < height; ++y) {
            const unsigned char* row = b + pixels + stride * (height - 1 - y);
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
            for (std::uint64_t x = 0; x < width; ++x, row += 4) {
                out[x] = qRgba(row[2], row[1], row[0], row[3]);
                ownAlpha = ownAlpha || row[3] != 0;
            }
        }
    } else {
        image = ReadBMPData(file);
        if (image.size() != picture) return {};
        image = image.convertToFormat(QImage::Format_ARGB32);
    }
    if (ownAlpha) return image;
    for (std::uint64_t y = 0; y < height; ++y) {
        const unsigned char* row = b + maskStart + maskStride * (height - 1 - y);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
        for (std::uint64_t x = 0; x < width; ++x) {
            const bool clear = (row[x / 8] >> (7 - x % 8)) & 1;
            out[x] = clear ? 0 : out[x] | 0xFF000000u;
        }
    }
    return image;
}

// The chunks of a PNG picture that its decoding and drawing use: the
// critical ones, transparency, and what gives its colours (one ICC
// profile). Text, of which the compressed kinds are inflated by the decoder
// whatever their number, time stamps, histograms and unknown chunks go.
bool ChunkKept(const unsigned char* type, bool& profileSeen) {
    static const char* const kept[] = {"IHDR", "PLTE", "IDAT", "IEND", "tRNS", "gAMA",
                                       "cHRM", "sRGB", "sBIT", "bKGD", "pHYs"};
    for (const char* k : kept)
        if (std::memcmp(type, k, 4) == 0) return true;
    if (std::memcmp(type, "iCCP", 4) == 0 && !profileSeen) return profileSeen = true;
    return false;
}

// The CRC of PNG chunks (ISO 3309), continued from crc over n more bytes.
std::uint32_t ChunkCrc(std::uint32_t crc, const unsigned char* p, std::size_t n) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// A PNG picture of size bytes at b compacted in place to the chunks kept;
// returns its new size. The decoder's cost follows the number of chunks as
// well as their bytes, so it gets a handful whatever the file holds: the
// image data of consecutive chunks joined into one (as the format allows
// the data to be split anywhere), one chunk of each other kind (a decoder
// takes the first), and no empty chunk but the end. Nothing behind IEND is
// kept. A kept chunk cut by the end of the picture (its data cut short)
// stays for the decoder to judge; any other cut chunk goes, since the
// decoder would make room for all the bytes its length claims before it
// finds them missing. The buffer holds ChunkSlack bytes beyond size: the
// joined data of a cut chunk gets its CRC there.
constexpr std::size_t ChunkSlack = 4;
std::size_t KeepDrawnChunks(unsigned char* b, std::size_t size, TIconWork& work) {
    std::size_t in = sizeof PNGSignature, out = in;
    bool profileSeen = false;
    std::vector<std::array<unsigned char, 4>> seen;
    // The image data chunk being joined: where it starts, its CRC so far.
    std::size_t joined = 0;
    bool joining = false;
    std::uint32_t crc = 0;
    const auto drop = [&](std::uint64_t bytes) {
        ++work.ChunksDropped;
        work.BytesDropped += bytes;
    };
    const auto endJoin = [&] {
        if (!joining) return;
        joining = false;
        const std::size_t length = out - joined - 8;
        for (int i = 0; i < 4; ++i)
            b[joined + std::size_t(i)] = static_cast<unsigned char>(length >> (24 - 8 * i));
        for (int i = 0; i < 4; ++i)
            b[out++] = static_cast<unsigned char>(crc >> (24 - 8 * i));
    };
    while (in < size) {
        if (size - in < 8) {
            drop(size - in);
            break;
        }
        const std::uint64_t length = platform::TByteCursor(b + in, 4).ReadU32BE();
        const std::uint64_t whole = std::min<std::uint64_t>(12 + length, size - in);
        const unsigned char* type = b + in + 4;
        const bool end = std::memcmp(type, "IEND", 4) == 0;
        if (std::memcmp(type, "IDAT", 4) == 0 && length > 0) {
            // Its data, as far as the picture holds it, onto the chunk being joined.
            const std::size_t data = std::size_t(std::min<std::uint64_t>(length, whole - 8));
            if (!joining) {
                joining = true;
                joined = out;
                std::memmove(b + out, b + in, 8);
                out += 8;
                crc = ChunkCrc(0, b + joined + 4, 4);
            }
            std::memmove(b + out, b + in + 8, data);
            crc = ChunkCrc(crc, b + out, data);
            out += data;
            ++work.ChunksJoined;
        } else {
            std::array<unsigned char, 4> kind{};
            std::memcpy(kind.data(), type, 4);
            const bool first = std::find(seen.begin(), seen.end(), kind) == seen.end();
            if (first && (length > 0 || end) && ChunkKept(type, profileSeen)) {
                endJoin();
                seen.push_back(kind);
                std::memmove(b + out, b + in, std::size_t(whole));
                out += std::size_t(whole);
            } else {
                drop(whole);
            }
        }
        in += std::size_t(whole);
        if (end) {
            // Whatever follows the end counts as one piece dropped.
            if (in < size) drop(size - in);
            break;
        }
    }
    endJoin();
    return out;
}

// The picture of one entry, decoded by Qt's reader from an icon file in
// memory that holds this entry alone.
QImage DecodeEntry(platform::TFileReader& file, const TIconEntry& e, TIconWork& work) {
    QByteArray one(qsizetype(DirHeaderSize + DirEntrySize + e.Size + ChunkSlack), '\0');
    auto* b = reinterpret_cast<unsigned char*>(one.data());
    const unsigned char header[DirHeaderSize] = {0, 0, 1, 0, 1, 0};
    std::memcpy(b, header, sizeof header);
    std::memcpy(b + DirHeaderSize, e.Raw, DirEntrySize);
    const std::uint32_t offset = DirHeaderSize + DirEntrySize;
    b[DirHeaderSize + 12] = offset & 0xFF;
    b[DirHeaderSize + 13] = (offset >> 8) & 0xFF;
    b[DirHeaderSize + 14] = b[DirHeaderSize + 15] = 0;
    ++work.Decodes;
    work.BytesRead += e.Size;
    if (!file.Seek(e.Offset) || !file.ReadExact(b + offset, e.Size)) return {};
    if (std::memcmp(b + offset, PNGSignature, sizeof PNGSignature) == 0) {
        const std::size_t size = KeepDrawnChunks(b + offset, e.Size, work);
        one.truncate(qsizetype(offset + size));
        b = reinterpret_cast<unsigned char*>(one.data());
        for (int i = 0; i < 4; ++i)
            b[DirHeaderSize + 8 + i] = static_cast<unsigned char>(size >> (8 * i));
    } else {
        one.truncate(qsizetype(offset + e.Size));
        b = reinterpret_cast<unsigned char*>(one.data());
    }
    const bool png = std::memcmp(b + offset, PNGSignature, sizeof PNGSignature) == 0;
    QImage image;
    if (png || platform::TByteCursor(b + offset, 4).ReadU32LE() == 40) {
        QBuffer buffer(&one);
        if (!buffer.open(QIODevice::ReadOnly)) return {};
        QImageReader reader(&buffer, "ico");
        reader.setDecideFormatFromContent(false);
        reader.setAutoDetectImageFormat(false);
        image = reader.read();
    }
    // Qt's reader knows the 40-byte bitmap header only, and not all it may say.
    if (image.isNull() && !png) image = DecodeBitmapEntry(b + offset, e.Size, e.Picture);
    // Qt may go by the directory; a picture other than its header says is
    // not the one that was checked.
    if (image.size() != e.Picture) return {};
    return image;
}

} // namespace

QImage ReadIcon(const QString& fileName, TIconWork* work) {
    TIconWork own;
    TIconWork& counts = work ? *work : own;
    counts = TIconWork();
    platform::TFileReader file(4096);
    if (!file.Open(fileName)) return {};
    unsigned char head[DirHeaderSize];
    if (!file.ReadExact(head, sizeof head)) return {};
    platform::TByteCursor h(head, sizeof head);
    const std::uint16_t reserved = h.ReadU16LE(), type = h.ReadU16LE(), count = h.ReadU16LE();
    if (reserved != 0 || type != 1 || count == 0) return {};
    std::vector<TIconEntry> entries;
    for (int i = 0; i < count && i < MaxIconPictures; ++i) {
        TIconEntry e;
        if (!file.Seek(DirHeaderSize + std::uint64_t(i) * DirEntrySize) ||
            !file.ReadExact(e.Raw, DirEntrySize))
            break;
        platform::TByteCursor c(e.Raw + 8, 8);
        e.Size = c.ReadU32LE();
        e.Offset = c.ReadU32LE();
        if (e.Size < 12 || e.Size > MaxIconBytes || std::uint64_t(e.Offset) + e.Size > file.Size()) continue;
        unsigned char stored[24];
        if (!file.Seek(e.Offset) || !file.ReadExact(stored, std::min<std::size_t>(sizeof stored, e.Size)))
            continue;
        e.Picture = StoredPictureSize(stored, std::min<std::size_t>(sizeof stored, e.Size));
        if (!ImageSizeAcceptable(e.Picture) || e.Picture.width() > MaxIconSide ||
            e.Picture.height() > MaxIconSide)
            continue;
        entries.push_back(e);
    }
    // The standard picture first, then the largest, which shows the most;
    // the file's order among equals.
    const auto rank = [](const TIconEntry& e) {
        return e.Picture == StandardIconSize ? std::numeric_limits<qint64>::max()
                                             : qint64(e.Picture.width()) * e.Picture.height();
    };
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const TIconEntry& a, const TIconEntry& b) { return rank(a) > rank(b); });
    int tries = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> tried;
    for (const TIconEntry& e : entries) {
        // Entries sharing their bytes would fail again the same way.
        const std::pair<std::uint32_t, std::uint32_t> place(e.Offset, e.Size);
        if (std::find(tried.begin(), tried.end(), place) != tried.end()) continue;
        tried.push_back(place);
        if (++tries > MaxIconTries || (tries > 1 && counts.BytesRead + e.Size > MaxTriedBytes)) break;
        QImage image = DecodeEntry(file, e, counts);
        if (!image.isNull()) return image;
    }
    return {};
}

bool GetICOUniInfo(const QString& fileName, TUniInfoRec& info) {
    const auto fail = [&] {
        info.Valid = false;
        info.SubType = -1;
        return false;
    };
    platform::TFileReader file(4096);
    if (!file.Open(fileName)) return fail();
    unsigned char head[DirHeaderSize];
    if (!file.ReadExact(head, sizeof head)) return fail();
    platform::TByteCursor h(head, sizeof head);
    const std::uint16_t reserved = h.ReadU16LE(), type = h.ReadU16LE(), count = h.ReadU16LE();
    if (reserved != 0 || type != 1 || count == 0) return fail();
    QSize largest;
    for (int i = 0; i < count && i < MaxIconPictures; ++i) {
        unsigned char entry[DirEntrySize];
        if (!file.ReadExact(entry, sizeof entry)) break;
        const QSize size(entry[0] ? entry[0] : 256, entry[1] ? entry[1] : 256);
        if (qint64(size.width()) * size.height() > qint64(largest.width()) * largest.height() ||
            largest.isEmpty())
            largest = size;
    }
    if (largest.isEmpty()) return fail();
    info.Valid = true;
    info.Width = largest.width();
    info.Height = largest.height();
    info.SubType = 0;
    return true;
}

bool IsStandardIcon(const QImage& icon) {
    return icon.size() == StandardIconSize;
}

QImage IconOnWhite(const QImage& icon, QSize size) {
    QImage bitmap(size, QImage::Format_RGB32);
    if (bitmap.isNull()) return bitmap;
    bitmap.fill(Qt::white);
    QPainter(&bitmap).drawImage(0, 0, icon);
    return bitmap;
}

} // namespace lumi::formats
