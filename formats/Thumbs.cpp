// The preview loaders of the preview pane.
#include "formats/Thumbs.h"

#include "formats/Icons.h"
#include "formats/JPEGInfo.h"
#include "formats/QuickGIF.h"
#include "formats/TIFiles.h"
#include "platform/FileStream.h"
#include "platform/ZeroPages.h"

#include <QBuffer>
#include <QPainter>
#include <algorithm>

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

// The common steps: fit the picture's size into the box, report the
// image's own size, stretch the picture into a bitmap of the fitted size.
std::unique_ptr<QImage> FitAndStretch(const QImage& picture, QSize imageSize, int& width, int& height) {
    int w = imageSize.width();
    int h = imageSize.height();
    FitPreviewSize(w, h, QPoint(width, height));
    width = imageSize.width();
    height = imageSize.height();
    return StretchDraw(picture, w, h);
}

// The fitted size a reader decodes for; a size that cannot be fitted
// raises as the fit itself does.
TFitTarget PreviewTarget(QPoint box) {
    return [box](QSize size) {
        int w = size.width(), h = size.height();
        FitPreviewSize(w, h, box);
        return QSize(w, h);
    };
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

QImage GIFFrameOver(TGIFImage& gif, const QColor& background) {
    if (gif.Empty()) return {};
    TGIFSubImage* first = gif.Frames().Frames(0);
    if (first->Empty() || !first->Transparent()) {
        const QImage* plain = gif.GetFrameBitmap();
        return plain ? *plain : QImage();
    }
    // Composed once, straight over the background: the plain first-frame
    // bitmap would be a second picture of the whole screen.
    const QSize screen = gif.PaintScreenSize();
    if (screen.isEmpty()) return {};
    if (std::uint64_t(screen.width()) * std::uint64_t(screen.height()) > MaxFramePixels) GIFTooLargeError();
    QImage bitmap(screen,
                  background.alpha() == 255 ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    if (bitmap.isNull()) return bitmap;
    platform::AdviseHugePages(bitmap.bits(), std::size_t(bitmap.sizeInBytes()));
    bitmap.fill(background);
    first->DrawInto(bitmap, bitmap.rect(), true);
    return bitmap;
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
    platform::TJPEGImage jpeg;
    jpeg.SetBudget(platform::jbThumbnail);
    jpeg.LoadFromFile(fileName);
    // The frame header as libjpeg reads it, so the scale fits what it decodes.
    QSize imageSize;
    try {
        imageSize = QSize(jpeg.Width(), jpeg.Height());
    } catch (const platform::EJPEG&) {
        // A file with a frame header that libjpeg refuses raises its error;
        // without any, the size is 0 x 0 and the fit below raises.
        TInfoRec info;
        ReadJPEGInfo(fileName, JPEGReadFrame, info);
        if (info.Width > 0 && info.Height > 0) throw;
        imageSize = QSize(0, 0);
    }
    int w = imageSize.width();
    int h = imageSize.height();
    const float factor = FitPreviewSize(w, h, QPoint(width, height));
    jpeg.SetScale(PreviewJPEGScale(factor));
    const QImage& picture = jpeg.Bitmap();
    if (picture.isNull()) throw EPreviewError(QStringLiteral("JPEG image is not valid"));
    auto result = StretchDraw(picture, w, h);
    // The image's size, not the decoder's reduced one.
    width = imageSize.width();
    height = imageSize.height();
    return result;
}

std::unique_ptr<QImage> LoadGIFPreview(const QString& fileName, int& width, int& height) {
    CheckRegularFile(fileName);
    const QPoint box(width, height);
    TQuickGIF gif(fileName, PreviewTarget(box));
    const QSize imageSize = gif.ImageSize();
    int w = imageSize.width();
    int h = imageSize.height();
    FitPreviewSize(w, h, box);
    // Transparent pixels stay transparent, so the pane's own colour shows
    // through them.
    const QImage frame = GIFFrameOver(gif, Qt::transparent);
    if (frame.isNull()) throw EPreviewError(QStringLiteral("GIF file holds no image"));
    auto result = StretchDraw(frame, w, h, frame.hasAlphaChannel() ? Qt::transparent : Qt::white);
    width = imageSize.width();
    height = imageSize.height();
    return result;
}

std::unique_ptr<QImage> LoadBMPPreview(const QString& fileName, int& width, int& height) {
    CheckRegularFile(fileName);
    TFitRequest request;
    request.Target = PreviewTarget(QPoint(width, height));
    const TFittedPicture made = ImageKindOf(ifBMP).Fitted(fileName, request);
    if (made.Picture.isNull()) throw EPreviewError(QStringLiteral("Bitmap image is not valid"));
    return FitAndStretch(made.Picture, made.ImageSize, width, height);
}

std::unique_ptr<QImage> LoadAVIPreview(const QString& fileName, int& width, int& height) {
    CheckRegularFile(fileName);
    // Without a frame the size is 0 x 0, which cannot be fitted.
    const QImage frame = ImageKindOf(ifAVI).Fitted(fileName, TFitRequest()).Picture;
    return FitAndStretch(frame, frame.size(), width, height);
}

std::unique_ptr<QImage> LoadTIFFPreview(const QString& fileName, int& width, int& height) {
    QImage picture;
    QSize pictureSize;
    {
        const std::unique_ptr<QBuffer> stream =
            LoadTIFFThumb(fileName, PreviewTarget(QPoint(width, height)), pictureSize);
        if (!stream) return nullptr;
        picture = QImage::fromData(stream->data(), "BMP");
    }
    if (picture.isNull()) throw EPreviewError(QStringLiteral("Bitmap image is not valid"));
    return FitAndStretch(picture, pictureSize, width, height);
}

std::unique_ptr<QImage> LoadICOPreview(const QString& fileName, int& width, int& height) {
    try {
        if (!platform::IsRegularFile(fileName)) return nullptr;
        const QImage icon = ImageKindOf(ifICO).Fitted(fileName, TFitRequest()).Picture;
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
    return ImageKindOf(kind).Preview;
}

} // namespace lumi::formats
