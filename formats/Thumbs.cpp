// The preview loaders of the preview pane: each kind's row read for the
// preview's box, and what the pane is told when it gives nothing.
#include "formats/Thumbs.h"

#include "formats/Icons.h"
#include "formats/JPEGInfo.h"
#include "platform/FileStream.h"

#include <QPainter>
#include <algorithm>
#include <array>

namespace lumi::formats {

namespace {

constexpr int IconPreviewSize = 32;

// Only regular files are read: a FIFO or a device given by name would block
// the reader or never end.
void CheckRegularFile(const QString& fileName) {
    if (!platform::IsRegularFile(fileName))
        throw EPreviewError(QStringLiteral("Cannot open file \"%1\"").arg(fileName));
}

// A new bitmap of the fitted size with source stretched over all of it, on
// ground; a ground that is not opaque gives the bitmap an alpha channel.
std::unique_ptr<QImage> StretchDraw(const QImage& source, int width, int height,
                                    const QColor& ground = Qt::white) {
    auto result = std::make_unique<QImage>(
        width, height, ground.alpha() == 255 ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    if (result->isNull()) throw EPreviewError(QStringLiteral("Out of memory for the preview"));
    result->fill(ground);
    QPainter painter(result.get());
    DrawStretched(painter, QRect(0, 0, width, height), source);
    return result;
}

// The common steps: fit the size the loader reports into the box (a size
// that cannot be fitted raises), report it, and stretch the picture into a
// bitmap of the fitted size on ground. A null picture that passed the fit
// raises refused.
std::unique_ptr<QImage> FitAndStretch(const QImage& picture, QSize imageSize, int& width, int& height,
                                      const QString& refused = {}, const QColor& ground = Qt::white) {
    int w = imageSize.width();
    int h = imageSize.height();
    FitPreviewSize(w, h, QPoint(width, height));
    if (picture.isNull()) throw EPreviewError(refused);
    width = imageSize.width();
    height = imageSize.height();
    return StretchDraw(picture, w, h, ground);
}

// What a preview asks of a row's reader: the picture read for the size the
// box fits (a size that cannot be fitted raises as the fit itself does), a
// JPEG decoded at the scale the fit's factor picks.
TFitRequest PreviewRequest(QPoint box, const QColor& background = Qt::white) {
    TFitRequest request;
    request.Target = [box](QSize size) {
        int w = size.width(), h = size.height();
        FitPreviewSize(w, h, box);
        return QSize(w, h);
    };
    request.Background = background;
    request.JPEGScale = [box](QSize size) -> std::optional<platform::TJPEGScale> {
        int w = size.width(), h = size.height();
        return PreviewJPEGScale(FitPreviewSize(w, h, box));
    };
    return request;
}

TFittedPicture ReadForPreview(TImageFormat kind, const QString& fileName, const TFitRequest& request) {
    return ImageKindOf(kind).Fitted(fileName, request);
}

// A frame header the marker scan finds, whatever libjpeg makes of it.
bool JPEGFrameFound(const QString& fileName) {
    TInfoRec info;
    ReadJPEGInfo(fileName, JPEGReadFrame, info);
    return info.Width > 0 && info.Height > 0;
}

} // namespace

void DrawStretched(QPainter& canvas, const QRect& target, const QImage& source) {
    if (source.isNull() || target.isEmpty()) return;
    // Qt averages only 32-bit pixels; palette, grey and 1-bit pictures
    // would be point-sampled and turn to noise.
    const QImage wide =
        source.depth() == 32
            ? source
            : source.convertToFormat(source.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                              : QImage::Format_RGB32);
    if (wide.isNull()) return;
    if (wide.width() > 2 * target.width() || wide.height() > 2 * target.height()) {
        canvas.drawImage(target.topLeft(),
                         wide.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        return;
    }
    canvas.save();
    canvas.setRenderHint(QPainter::SmoothPixmapTransform);
    canvas.drawImage(target, wide);
    canvas.restore();
}

platform::TJPEGScale PreviewJPEGScale(float factor) {
    if (factor < 2) return platform::jsFullSize;
    if (factor < 4) return platform::jsHalf;
    if (factor < 8) return platform::jsQuarter;
    return platform::jsEighth;
}

float FitPreviewSize(int& width, int& height, QPoint box) {
    if (width <= 0 || height <= 0 || box.x() <= 0 || box.y() <= 0)
        throw EPreviewError(QStringLiteral("Invalid image size %1 x %2").arg(width).arg(height));
    // Both ratios in single precision, so ties fall as they are computed.
    const float rw = float(width) / float(box.x());
    const float rh = float(height) / float(box.y());
    if (rw > rh) {
        width = box.x();
        // A very wide picture still shows as a line instead of nothing.
        height = std::max(int(float(height) / rw), 1);
        return rw;
    }
    height = box.y();
    width = std::max(int(float(width) / rh), 1);
    return rh;
}

std::unique_ptr<QImage> LoadJPEGPreview(const QString& fileName, int& width, int& height) {
    CheckRegularFile(fileName);
    TFitRequest request = PreviewRequest(QPoint(width, height));
    // The scale is asked for once libjpeg has read the frame header.
    bool headerRead = false;
    request.JPEGScale = [&headerRead, scale = request.JPEGScale](QSize size) {
        headerRead = true;
        return scale(size);
    };
    TFittedPicture made;
    try {
        made = ReadForPreview(ifJPEG, fileName, request);
    } catch (const platform::EJPEG& e) {
        // A file with a frame header that libjpeg refuses raises its error,
        // as do the data behind it and the file's access; without any
        // header, the size is 0 x 0 and the fit below raises.
        if (headerRead || e.Code() == 0 || JPEGFrameFound(fileName)) throw;
        made.ImageSize = QSize(0, 0);
    }
    // The frame header's size, not the decoder's reduced one.
    return FitAndStretch(made.Picture, made.ImageSize, width, height,
                         QStringLiteral("JPEG image is not valid"));
}

std::unique_ptr<QImage> LoadGIFPreview(const QString& fileName, int& width, int& height) {
    CheckRegularFile(fileName);
    // Transparent pixels stay transparent, so the pane's own colour shows
    // through them.
    const TFittedPicture made =
        ReadForPreview(ifGIF, fileName, PreviewRequest(QPoint(width, height), Qt::transparent));
    // The logical screen's size, also one the reader refused.
    return FitAndStretch(made.Picture, made.PictureSize, width, height,
                         QStringLiteral("GIF file holds no image"),
                         made.Picture.hasAlphaChannel() ? Qt::transparent : Qt::white);
}

std::unique_ptr<QImage> LoadBMPPreview(const QString& fileName, int& width, int& height) {
    CheckRegularFile(fileName);
    const TFittedPicture made = ReadForPreview(ifBMP, fileName, PreviewRequest(QPoint(width, height)));
    if (made.Picture.isNull()) throw EPreviewError(QStringLiteral("Bitmap image is not valid"));
    return FitAndStretch(made.Picture, made.ImageSize, width, height);
}

std::unique_ptr<QImage> LoadAVIPreview(const QString& fileName, int& width, int& height) {
    CheckRegularFile(fileName);
    // Without a frame the size is 0 x 0, which cannot be fitted.
    const QImage frame = ReadForPreview(ifAVI, fileName, PreviewRequest(QPoint(width, height))).Picture;
    return FitAndStretch(frame, frame.size(), width, height);
}

std::unique_ptr<QImage> LoadTIFFPreview(const QString& fileName, int& width, int& height) {
    const TFittedPicture made = ReadForPreview(ifTIFF, fileName, PreviewRequest(QPoint(width, height)));
    // No picture size: the file could not be converted.
    if (!made.PictureSize.isValid()) return nullptr;
    if (made.Picture.isNull()) throw EPreviewError(QStringLiteral("Bitmap image is not valid"));
    // The size of the picture read: a Photoshop thumbnail's, not the image's.
    return FitAndStretch(made.Picture, made.PictureSize, width, height);
}

std::unique_ptr<QImage> LoadICOPreview(const QString& fileName, int& width, int& height) {
    try {
        if (!platform::IsRegularFile(fileName)) return nullptr;
        const QImage icon = ReadForPreview(ifICO, fileName, PreviewRequest(QPoint(width, height))).Picture;
        if (icon.isNull()) return nullptr;
        if (!IsStandardIcon(icon)) return FitAndStretch(icon, icon.size(), width, height);
        auto result = std::make_unique<QImage>(IconOnWhite(icon, QSize(IconPreviewSize, IconPreviewSize)));
        if (result->isNull()) return nullptr;
        width = IconPreviewSize;
        height = IconPreviewSize;
        return result;
    } catch (const std::exception&) {
        // Icons are best effort: whatever goes wrong gives no preview.
        return nullptr;
    }
}

TPreviewLoader PreviewLoader(TImageFormat kind) {
    static constexpr std::array<TPreviewLoader, ImageFormatCount> Loaders = {
        nullptr,        LoadJPEGPreview, LoadGIFPreview,  LoadBMPPreview,
        LoadICOPreview, LoadAVIPreview,  LoadTIFFPreview,
    };
    return kind < Loaders.size() ? Loaders[kind] : nullptr;
}

} // namespace lumi::formats
