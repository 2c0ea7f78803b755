// Finds the JPEG thumbnail that Photoshop keeps in a TIFF's image-resource
// block (tag 34377), so that thumbnails and previews of large TIFF files can
// come from that small image instead of the full one.
#pragma once

#include "platform/JPEGImage.h"

#include <QByteArray>
#include <memory>

namespace lumi::formats {

// Identifier of the Photoshop 5 JPEG thumbnail resource.
constexpr int PSThumbnailResource = 0x040C;

// The JPEG data of resource 0x040C in a block of image resources: everything
// behind the resource's 28-byte thumbnail header up to the block's end. Empty
// when the block is malformed or holds no such resource.
QByteArray FindPSThumbnailJPEG(const QByteArray& block);

// A new JPEG image holding that thumbnail, or nothing when the block has none
// or its JPEG header cannot be read. Decoding errors still surface from the
// image's Bitmap() as EJPEG.
std::unique_ptr<platform::TJPEGImage> ReadPSThumbnail(const QByteArray& block);

} // namespace lumi::formats
