// Finds the JPEG thumbnail that Photoshop keeps in a TIFF's image-resource
// block (tag 34377), so that thumbnails and previews of large TIFF files can
// come from that small image instead of the full one.
#pragma once

#include <QByteArray>

namespace lumi::formats {

// Identifier of the Photoshop 5 JPEG thumbnail resource.
constexpr int PSThumbnailResource = 0x040C;

// The JPEG data of resource 0x040C in a block of image resources: everything
// behind the resource's 28-byte thumbnail header up to the block's end. Empty
// when the block is malformed or holds no such resource.
QByteArray FindPSThumbnailJPEG(const QByteArray& block);

} // namespace lumi::formats
