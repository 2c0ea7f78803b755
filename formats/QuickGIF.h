// The GIF reader of thumbnails and previews: a GIF image that reads only the
// header and, when asked, the first frame of a file, so that a folder of
// large animations costs one frame each.
#pragma once

#include "formats/GIFImage.h"

namespace lumi::formats {

class TQuickGIF : public TGIFImage {
public:
    // Reads the header and, with readFirstFrame, the first frame. A missing
    // file (EStreamError), a bad signature or corrupt frame data
    // (GIFException) raise out of the constructor.
    TQuickGIF(const QString& fileName, bool readFirstFrame);
    // The same from a stream positioned at the signature.
    TQuickGIF(TGIFStream& stream, bool readFirstFrame);

    // Another block follows the first frame.
    bool HasMoreImages() const { return FHasMoreImages; }

private:
    void ReadFirstFrame(TGIFStream& stream);

    bool FHasMoreImages = false;
};

} // namespace lumi::formats
