// Photoshop image resources: "8BIM", a 16-bit big-endian identifier, a Pascal
// name padded to an even length, a 32-bit big-endian data size and the data,
// padded to an even size. Only the JPEG thumbnail (0x040C) is looked for.
#include "formats/Adobe.h"

#include "platform/ByteCursor.h"

#include <algorithm>
#include <cstring>

namespace lumi::formats {

namespace {

constexpr int ThumbnailHeaderSize = 28; // format, width, height, row bytes, sizes, bits, planes

} // namespace

TPSThumbnailPlace FindPSThumbnail(const TPSBlockRead& read, std::uint64_t size) {
    TPSThumbnailPlace place;
    std::uint64_t pos = 0;
    // A resource's signature, identifier and name length.
    unsigned char head[7];
    for (;;) {
        if (place.Resources >= MaxPSResources || pos + 4 > size) return place;
        const std::size_t have = std::size_t(std::min<std::uint64_t>(sizeof head, size - pos));
        if (!read(pos, head, have) || std::memcmp(head, "8BIM", 4) != 0) return place;
        ++place.Resources;
        if (have < sizeof head) return place;
        platform::TByteCursor h(head + 4, 3);
        const int id = h.ReadU16BE();
        // The name's length byte and characters, padded to an even count.
        const std::uint64_t name = 1 + std::uint64_t(h.ReadU8());
        pos += 6 + name + (name & 1);
        if (pos + 4 > size) return place;
        unsigned char sizeBytes[4];
        if (!read(pos, sizeBytes, 4)) return place;
        const std::uint64_t dataSize = platform::TByteCursor(sizeBytes, 4).ReadU32BE();
        pos += 4;
        if (id == PSThumbnailResource) {
            if (dataSize <= ThumbnailHeaderSize || pos + ThumbnailHeaderSize >= size) return place;
            place.Offset = pos + ThumbnailHeaderSize;
            place.Size = std::min({dataSize - ThumbnailHeaderSize, size - place.Offset, MaxPSThumbnailBytes});
            place.Found = true;
            return place;
        }
        pos += dataSize + (dataSize & 1);
    }
}

QByteArray FindPSThumbnailJPEG(const QByteArray& block) {
    const TPSThumbnailPlace place = FindPSThumbnail(
        [&](std::uint64_t pos, void* dest, std::size_t count) {
            if (pos > std::uint64_t(block.size()) || count > std::uint64_t(block.size()) - pos) return false;
            std::memcpy(dest, block.constData() + pos, count);
            return true;
        },
        std::uint64_t(block.size()));
    if (!place.Found) return {};
    return block.mid(qsizetype(place.Offset), qsizetype(place.Size));
}

std::unique_ptr<platform::TJPEGImage> ReadPSThumbnailJPEG(const QByteArray& jpeg) {
    if (jpeg.isEmpty()) return {};
    auto image = std::make_unique<platform::TJPEGImage>();
    try {
        image->LoadFromBytes(jpeg);
        if (image->Width() <= 0 || image->Height() <= 0) return {};
    } catch (const platform::EJPEG&) {
        return {};
    }
    return image;
}

std::unique_ptr<platform::TJPEGImage> ReadPSThumbnail(const QByteArray& block) {
    return ReadPSThumbnailJPEG(FindPSThumbnailJPEG(block));
}

} // namespace lumi::formats
