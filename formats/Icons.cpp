#include "formats/Icons.h"

#include "formats/Images.h"
#include "platform/ByteCursor.h"
#include "platform/FileStream.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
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
    if (c.ReadU32LE() != 40) return {};
    const std::int32_t w = c.ReadI32(platform::boLittleEndian), h = c.ReadI32(platform::boLittleEndian);
    if (w <= 0 || h <= 0 || w > MaxImageSide) return {};
    return QSize(w, h / 2);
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

// A PNG picture of size bytes at b compacted in place to the chunks kept;
// returns its new size. Nothing behind IEND is kept. A kept chunk cut by the
// end of the picture (its data cut short) stays for the decoder to judge;
// any other cut chunk goes, since the decoder would make room for all the
// bytes its length claims before it finds them missing.
std::size_t KeepDrawnChunks(unsigned char* b, std::size_t size, TIconWork& work) {
    std::size_t in = sizeof PNGSignature, out = in;
    bool profileSeen = false;
    const auto drop = [&](std::uint64_t bytes) {
        ++work.ChunksDropped;
        work.BytesDropped += bytes;
    };
    while (in < size) {
        if (size - in < 8) {
            drop(size - in);
            break;
        }
        const std::uint64_t length = platform::TByteCursor(b + in, 4).ReadU32BE();
        const std::uint64_t whole = std::min<std::uint64_t>(12 + length, size - in);
        const bool end = std::memcmp(b + in + 4, "IEND", 4) == 0;
        if (ChunkKept(b + in + 4, profileSeen)) {
            std::memmove(b + out, b + in, std::size_t(whole));
            out += std::size_t(whole);
        } else {
            drop(whole);
        }
        in += std::size_t(whole);
        if (end) {
            // Whatever follows the end counts as one piece dropped.
            if (in < size) drop(size - in);
            break;
        }
    }
    return out;
}

// The picture of one entry, decoded by Qt's reader from an icon file in
// memory that holds this entry alone.
QImage DecodeEntry(platform::TFileReader& file, const TIconEntry& e, TIconWork& work) {
    QByteArray one(qsizetype(DirHeaderSize + DirEntrySize + e.Size), '\0');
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
    }
    QBuffer buffer(&one);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer, "ico");
    reader.setDecideFormatFromContent(false);
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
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
