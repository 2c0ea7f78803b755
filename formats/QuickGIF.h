// The GIF reader of thumbnails and previews: a GIF image that reads only the
// header and, when asked, the first frame of a file, so that a folder of
// large animations costs one frame each. Drawn for a small target, the frame
// is decoded onto a reduced screen, so a picture's claimed size costs
// nothing but the decoding of its data.
#pragma once

#include "formats/GIFImage.h"
#include "formats/GIFLZW.h"
#include "formats/Sampling.h"

#include <QSize>
#include <cstdint>

namespace lumi::formats {

// How the first frame's image data is read.
enum TFrameData : std::uint8_t {
    // Passed over and decoded when the frame is drawn or its pixels are
    // asked for: a frame drawn straight into a picture needs no raster.
    fdOnDemand,
};

class TQuickGIF : public TGIFImage {
public:
    // Reads the header and, with readFirstFrame, the first frame. A missing
    // file (EStreamError), a bad signature or corrupt frame data
    // (GIFException) raise out of the constructor.
    TQuickGIF(const QString& fileName, bool readFirstFrame);
    // The same from a stream positioned at the signature.
    TQuickGIF(TGIFStream& stream, bool readFirstFrame);
    // The header and the first frame, its image data read as data says.
    TQuickGIF(const QString& fileName, TFrameData data);
    // The header and the first frame for a picture of the size fit answers
    // for the logical screen: the image's screen becomes the reduced one of
    // at least twice that size, and ImageSize() keeps the file's. A screen
    // outside 1..MaxImageSide, or an empty answer, reads no frame.
    TQuickGIF(const QString& fileName, const TFitTarget& fit);
    TQuickGIF(TGIFStream& stream, const TFitTarget& fit);

    // Another block follows the first frame.
    bool HasMoreImages() const { return FHasMoreImages; }
    // The logical screen's size as the file gives it.
    QSize ImageSize() const { return FImageSize; }

private:
    void ReadFirstFrame(TGIFStream& stream);
    void ReadSampled(TGIFStream& stream, const TFitTarget& fit);

    bool FHasMoreImages = false;
    QSize FImageSize;
    TGIFSampling FSampling;
    bool FSampled = false;
};

} // namespace lumi::formats
