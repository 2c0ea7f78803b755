// Photoshop image resources: "8BIM", a 16-bit big-endian identifier, a Pascal
// name padded to an even length, a 32-bit big-endian data size and the data,
// padded to an even size. Only the JPEG thumbnail (0x040C) is looked for.
#include "formats/Adobe.h"

#include "platform/ByteCursor.h"

#include <cstdint>
#include <cstring>

namespace lumi::formats {

namespace {

constexpr int ThumbnailHeaderSize = 28; // format, width, height, row bytes, sizes, bits, planes

bool IsSignature(const QByteArray& b, std::int64_t pos) {
    return pos + 4 <= b.size() && std::memcmp(b.constData() + pos, "8BIM", 4) == 0;
}

} // namespace

QByteArray FindPSThumbnailJPEG(const QByteArray& block) {
    const std::int64_t size = block.size();
    platform::TByteCursor b(block.constData(), static_cast<std::size_t>(size));
    std::int64_t pos = 0;
    if (!IsSignature(block, pos)) return {};
    for (;;) {
        if (pos + 7 > size) return {};
        b.Seek(static_cast<std::size_t>(pos + 4));
        const int id = b.ReadU16BE();
        // The name's length byte and characters, padded to an even count.
        const std::int64_t name = 1 + b.ReadU8();
        pos += 6 + name + (name & 1);
        if (id == PSThumbnailResource) {
            pos += 4 + ThumbnailHeaderSize;
            if (pos >= size) return {};
            return block.mid(static_cast<qsizetype>(pos));
        }
        if (pos + 4 > size) return {};
        b.Seek(static_cast<std::size_t>(pos));
        const std::int64_t dataSize = b.ReadU32BE();
        pos += 4 + dataSize + (dataSize & 1);
        if (pos > size || !IsSignature(block, pos)) return {};
    }
}

std::unique_ptr<platform::TJPEGImage> ReadPSThumbnail(const QByteArray& block) {
    const QByteArray jpeg = FindPSThumbnailJPEG(block);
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

} // namespace lumi::formats
