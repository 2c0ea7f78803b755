// Finds the JPEG thumbnail that Photoshop keeps in a TIFF's image-resource
// block (tag 34377), so that thumbnails and previews of large TIFF files can
// come from that small image instead of the full one.
#pragma once

#include "platform/JPEGImage.h"

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <memory>

namespace lumi::formats {

// Identifier of the Photoshop 5 JPEG thumbnail resource.
constexpr int PSThumbnailResource = 0x040C;
// Resources stepped over before the thumbnail; Photoshop writes a few dozen.
constexpr int MaxPSResources = 4096;
// JPEG bytes of a thumbnail taken at most; a real one is a few kilobytes.
constexpr std::uint64_t MaxPSThumbnailBytes = std::uint64_t(8) << 20;

// Reads exactly count bytes at pos of the block, or gives false.
using TPSBlockRead = std::function<bool(std::uint64_t pos, void* dest, std::size_t count)>;

// Where the JPEG data of resource 0x040C lies in a block of size bytes: the
// resource's data behind its 28-byte thumbnail header, cut at the block's
// end and at MaxPSThumbnailBytes. Only the resources' headers are read on the
// way. Resources counts the headers read.
struct TPSThumbnailPlace {
    bool Found = false;
    std::uint64_t Offset = 0; // from the block's start
    std::uint64_t Size = 0;
    int Resources = 0;
};
TPSThumbnailPlace FindPSThumbnail(const TPSBlockRead& read, std::uint64_t size);

// The JPEG data of resource 0x040C in a block of image resources held in
// memory, as FindPSThumbnail places it. Empty when the block is malformed or
// holds no such resource.
QByteArray FindPSThumbnailJPEG(const QByteArray& block);

// A new JPEG image holding that JPEG data, or nothing when it is empty or
// its JPEG header cannot be read. Decoding errors still surface from the
// image's Bitmap() as EJPEG.
std::unique_ptr<platform::TJPEGImage> ReadPSThumbnailJPEG(const QByteArray& jpeg);
// The same for the thumbnail of a block held in memory.
std::unique_ptr<platform::TJPEGImage> ReadPSThumbnail(const QByteArray& block);

} // namespace lumi::formats
