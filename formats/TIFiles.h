// The TIFF reader: the tags of a file's first image directory for the file
// list and the properties dialog, and the first image itself (uncompressed or
// LZW; palette, grey, bilevel, RGB or CMYK) as a BMP file in memory or
// straight into a QImage for the image view. The thumbnail loader prefers the JPEG thumbnail Photoshop embeds
// in the file.
#pragma once

#include "formats/Images.h"
#include "formats/Sampling.h"
#include "formats/TIFFTags.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstdint>
#include <memory>

namespace lumi::formats {

// TTifInfo::Kind.
enum TTifKind : std::uint8_t { tkNone, tkPalette, tkGrey, tkBilevel, tkRGB, tkCMYK };

struct TTifInfo {
    std::uint16_t BitsPerSample = 0;   // BitsPerSample, first value
    std::uint16_t Compression = 0;     // ctNone when absent
    std::int32_t Height = 0;           // ImageLength
    std::int32_t Width = 0;            // ImageWidth
    std::uint16_t SamplesPerPixel = 0; // 1 when absent
    std::uint8_t Photometric = 0;      // PhotometricInterpretation, low byte
    std::uint8_t Planar = 0;           // PlanarConfiguration
    std::uint8_t Kind = tkNone;        // a TTifKind
    bool IsIntel = false;              // "II"
    std::int32_t BitsPerPixel = 0;     // BitsPerSample x SamplesPerPixel
    bool HasExtraSamples = false;      // ExtraSamples with a value field other than 0
    bool Unsupported = false;          // the loaders refuse the image
    bool HasICC = false;               // an ICC profile
    std::uint16_t Predictor = 0;       // prNone when absent
    QByteArray DocumentName;           // DocumentName as stored, with its zero byte
    std::int32_t PhotoshopOffset = 0;  // the Photoshop block; 0 when absent
    std::int32_t PhotoshopSize = 0;
};

// Which picture the loaders deliver.
enum TTIFFPicture : std::uint8_t {
    tpFullImage,
    tpThumbnailWanted, // the Photoshop JPEG thumbnail when the file has one
};

// What reading a file cost: the bytes taken from it, the values of
// directory entries read (strip arrays and the like) and the Photoshop
// resources stepped over on the way to the thumbnail.
struct TTIFFWork {
    std::uint64_t BytesRead = 0;
    std::uint64_t ValuesRead = 0;
    std::uint64_t PSResources = 0;
};

// True when the header and the first directory were read, also for images the
// loaders refuse.
bool ReadTIFFInfo(const QString& fileName, TTifInfo& info, TTIFFWork* work = nullptr);
bool GetTIFFUniInfo(const QString& fileName, TUniInfoRec& info);

// A new buffer holding a BMP file of the first image, open at position 0;
// nothing when the file cannot be read, is no TIFF, is refused or is damaged.
std::unique_ptr<QBuffer> LoadTIFF(const QString& fileName);
// The first image as the picture Qt makes of LoadTIFF's bitmap (Format_Mono,
// Format_Indexed8 or Format_RGB32), decoded straight into it; a null image
// where LoadTIFF gives nothing.
QImage LoadTIFFImage(const QString& fileName, TTIFFWork* work = nullptr);
// As LoadTIFF, but the Photoshop JPEG thumbnail when a little-endian file has one.
std::unique_ptr<QBuffer> LoadTIFFThumb(const QString& fileName, TTIFFWork* work = nullptr);
// As LoadTIFFThumb for drawing at the size fit answers for the picture:
// the full image, when no thumbnail stands for it, is converted reduced
// (of every strip only the rows up to the last one kept are decoded).
// pictureSize receives the size of the picture the bitmap shows, the
// thumbnail's or the image's.
std::unique_ptr<QBuffer> LoadTIFFThumb(const QString& fileName, const TFitTarget& fit, QSize& pictureSize,
                                       TTIFFWork* work = nullptr);

// The same over a whole file held in memory. maxPixels bounds width x height.
bool ReadTIFFInfoFromBytes(const QByteArray& file, TTifInfo& info);
std::unique_ptr<QBuffer> TIFFBytesToBMP(const QByteArray& file, TTIFFPicture picture,
                                        std::int64_t maxPixels = std::int64_t(MaxImageSide) * MaxImageSide);
QImage TIFFBytesToImage(const QByteArray& file,
                        std::int64_t maxPixels = std::int64_t(MaxImageSide) * MaxImageSide);
// LoadTIFFThumb with a fit over a whole file held in memory.
std::unique_ptr<QBuffer> TIFFBytesToBMP(const QByteArray& file, const TFitTarget& fit, QSize& pictureSize);

} // namespace lumi::formats
