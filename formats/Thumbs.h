// The preview loaders: one per image kind, each reads a file through its
// kind's row (ImageKinds.h), the picture read for the size that fits a box
// keeping the aspect ratio, as the thumbnails are read for theirs; then it
// stretches that picture to the fitted size (small pictures are enlarged to
// the box as well) and hands back a new bitmap of exactly that size together
// with the image's own size. JPEG files are decoded at libjpeg's reduced
// scales, so large photographs preview quickly. What a loader adds to the
// row is what a preview shows and how it fails.
#pragma once

#include "formats/ImageKinds.h"
#include "formats/Images.h"
#include "platform/JPEGImage.h"

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QString>
#include <memory>
#include <stdexcept>

namespace lumi::formats {

// A preview that cannot be made: a picture without a size to fit, a bitmap
// the reader refuses, a file that cannot be opened. Decoder errors keep
// their own types (EJPEG, GIFException, EStreamError).
class EPreviewError : public std::runtime_error {
public:
    explicit EPreviewError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString Message() const { return QString::fromUtf8(what()); }
};

// The box the preview pane passes.
constexpr int PreviewBoxSize = 128;

// Fits width x height into box keeping the aspect ratio and answers the
// reduction factor (below 1: enlarged). The side whose ratio is strictly
// larger becomes the box's, else the height; the other side is truncated,
// but a sliver keeps one pixel. A side or box edge of 0 or less raises.
float FitPreviewSize(int& width, int& height, QPoint box);

// Draws source stretched over target. Shrinking by more than half averages
// the covered pixels; smaller changes interpolate, so neither a photograph
// nor an enlarged icon turns to noise. Pictures of fewer than 32 bits per
// pixel are widened first, as only 32-bit pixels are averaged.
void DrawStretched(QPainter& canvas, const QRect& target, const QImage& source);

// libjpeg's scale for a reduction factor: below 2 full size, below 4 half,
// below 8 a quarter, else an eighth, so the decoder does most of the work.
platform::TJPEGScale PreviewJPEGScale(float factor);

// Every loader: on entry width and height are the box, on return the size
// the loader reports for the image; the bitmap (Format_RGB32) has the
// fitted size. The caller owns it.
using TPreviewLoader = std::unique_ptr<QImage> (*)(const QString& fileName, int& width, int& height);

// Decoded at 1/1, 1/2, 1/4 or 1/8 by the reduction factor; the size is the
// frame header's. Raises when the header has no size or the data is bad.
std::unique_ptr<QImage> LoadJPEGPreview(const QString& fileName, int& width, int& height);
// The first frame; the size is the logical screen's. A transparent frame
// gives a bitmap with alpha (Format_ARGB32_Premultiplied), so the place it
// is shown in shows through. Raises on bad data.
std::unique_ptr<QImage> LoadGIFPreview(const QString& fileName, int& width, int& height);
// Raises when the bitmap cannot be read.
std::unique_ptr<QImage> LoadBMPPreview(const QString& fileName, int& width, int& height);
// The first frame of the first video stream; raises when there is none.
std::unique_ptr<QImage> LoadAVIPreview(const QString& fileName, int& width, int& height);
// The Photoshop thumbnail when a little-endian file has one, else the full
// image; the size is that picture's. Nothing when the file cannot be
// converted; raises when the converted bitmap cannot be read.
std::unique_ptr<QImage> LoadTIFFPreview(const QString& fileName, int& width, int& height);
// The icon's 32 x 32 picture at (0, 0) on a white 32 x 32 bitmap, whatever
// the box, and the size 32 x 32; an icon without one gives its largest
// picture fitted into the box on white, and that picture's size. Nothing on
// any error.
std::unique_ptr<QImage> LoadICOPreview(const QString& fileName, int& width, int& height);

// The loader of an image kind; nullptr for ifUnknown.
TPreviewLoader PreviewLoader(TImageFormat kind);

} // namespace lumi::formats
