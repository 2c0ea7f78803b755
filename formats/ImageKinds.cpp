#include "formats/ImageKinds.h"

#include "formats/Avis.h"
#include "formats/BMPReader.h"
#include "formats/BMPWriter.h"
#include "formats/GIFImage.h"
#include "formats/GIFStream.h"
#include "formats/Icons.h"
#include "formats/JPEGInfo.h"
#include "formats/QuickGIF.h"
#include "formats/RdGIFH.h"
#include "formats/ReadBmpH.h"
#include "formats/TIFiles.h"
#include "platform/FileNames.h"
#include "platform/ZeroPages.h"

#include <QBuffer>
#include <array>

namespace lumi::formats {

namespace {

// An alpha channel counts for nothing on the screen; in place, as a picture
// near the side limit is a gigabyte.
QImage Opaque(QImage image) {
    if (image.format() == QImage::Format_ARGB32) {
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                row[x] |= 0xFF000000u;
        }
        image.reinterpretAsFormat(QImage::Format_RGB32);
    } else if (image.hasAlphaChannel()) {
        image = image.convertToFormat(QImage::Format_RGB32);
    }
    return image;
}

QImage AsRequested(QImage image, const TPictureRequest& request) {
    return request.Shown ? Opaque(std::move(image)) : image;
}

// ------------------------------------------------------------------ JPEG

QImage JPEGPicture(const QString& fileName, const TPictureRequest& request) {
    platform::TJPEGImage jpeg;
    jpeg.LoadFromFile(fileName);
    if (jpeg.Empty()) return {};
    const QImage& decoded = jpeg.Bitmap();
    if (decoded.isNull()) throw EPictureError(QStringLiteral("JPEG image is not valid"));
    // Shared, not copied: the decoder goes when this returns, and a picture
    // at the side limit is a gigabyte.
    return request.Shown ? decoded.convertToFormat(QImage::Format_RGB32) : decoded;
}

TFittedPicture JPEGFitted(const QString& fileName, const TFitRequest& request) {
    platform::TJPEGImage jpeg;
    if (request.FastJPEG) jpeg.SetPerformance(platform::jpBestSpeed);
    jpeg.SetGrayscale(request.GrayJPEG);
    jpeg.SetBudget(platform::jbThumbnail);
    jpeg.LoadFromFile(fileName);
    TFittedPicture made;
    // The scale follows the size libjpeg will decode, whatever a marker walk
    // or the caller took the header to say.
    made.ImageSize = QSize(jpeg.Width(), jpeg.Height());
    if (request.JPEGScale) {
        const std::optional<platform::TJPEGScale> scale = request.JPEGScale(made.ImageSize);
        if (!scale) return made;
        jpeg.SetScale(*scale);
    }
    jpeg.DIBNeeded();
    made.Picture = jpeg.Bitmap();
    return made;
}

QByteArray JPEGEncode(const QImage& picture, const TEncodeOptions& options) {
    platform::TJPEGImage jpeg;
    jpeg.SetGrayscale(options.Grayscale);
    jpeg.Assign(picture);
    jpeg.SetProgressiveEncoding(options.Progressive);
    jpeg.SetCompressionQuality(options.Quality);
    jpeg.Compress();
    return jpeg.Data();
}

// ------------------------------------------------------------------- GIF

QImage GIFPicture(const QString& fileName, const TPictureRequest& request) {
    // The first frame is the picture: the rest of the file is not read. Its
    // data is decoded as it is drawn, so a frame composed over the
    // background is not held beside the picture as a raster too.
    TQuickGIF gif(fileName, fdOnDemand);
    return AsRequested(GIFFrameOver(gif, request.Background), request);
}

TFittedPicture GIFFitted(const QString& fileName, const TFitRequest& request) {
    // Only the header and the first frame are read, decoded for the fitted
    // size.
    TQuickGIF gif(fileName, request.Target);
    TFittedPicture made;
    made.PictureSize = gif.ImageSize();
    if (!ImageSizeAcceptable(gif.ImageSize())) return made;
    made.ImageSize = gif.ImageSize();
    made.Picture = GIFFrameOver(gif, request.Background);
    return made;
}

QByteArray GIFEncode(const QImage& picture, const TEncodeOptions& options) {
    TGIFImage gif;
    gif.Assign(picture);
    if (gif.Frames().Count() > 0) gif.Frames().Frames(0)->SetInterlaced(options.Interlaced);
    TGIFMemoryStream stream;
    gif.SaveToStream(stream);
    return stream.Bytes();
}

// ------------------------------------------------------------------- BMP

QImage BMPPicture(const QString& fileName, const TPictureRequest& request) {
    // Qt's reader returns a picture of an uncompressed file cut short, with
    // rows it never read.
    if (request.Shown && BMPRowsMissing(fileName)) throw EPictureError(QStringLiteral("Bitmap is cut short"));
    QImage image = ReadBMPFile(fileName);
    if (image.isNull()) throw EPictureError(QStringLiteral("Bitmap image is not valid"));
    return AsRequested(std::move(image), request);
}

TFittedPicture BMPFitted(const QString& fileName, const TFitRequest& request) {
    QSize size;
    TFittedPicture made;
    made.Picture = ReadBMPFileScaled(fileName, request.Target, size);
    if (!made.Picture.isNull()) made.ImageSize = size;
    return made;
}

QByteArray BMPEncode(const QImage& picture, const TEncodeOptions&) {
    return SaveImageAsBMP(picture);
}

bool BMPEncodeTo(const QImage& picture, const TEncodeOptions&,
                 const std::function<bool(const char*, std::size_t)>& write) {
    return WriteImageAsBMP(picture, write);
}

// ------------------------------------------------------------------- ICO

// The icon's chosen picture; null when none reads at a size a picture may have.
QImage IconPicture(const QString& fileName) {
    QImage icon = ReadIcon(fileName);
    return !icon.isNull() && ImageSizeAcceptable(icon.size()) ? icon : QImage();
}

QImage ICOPicture(const QString& fileName, const TPictureRequest&) {
    const QImage icon = IconPicture(fileName);
    if (icon.isNull()) throw EPictureError(QStringLiteral("Icon is not valid"));
    return IconOnWhite(icon, icon.size());
}

TFittedPicture ICOFitted(const QString& fileName, const TFitRequest&) {
    TFittedPicture made;
    made.Picture = IconPicture(fileName);
    if (!made.Picture.isNull()) made.ImageSize = made.Picture.size();
    return made;
}

// ------------------------------------------------------------------- AVI

QImage AVIPicture(const QString& fileName, const TPictureRequest& request) {
    QImage frame;
    LoadAVIFrame(fileName, frame);
    return AsRequested(std::move(frame), request);
}

TFittedPicture AVIFitted(const QString& fileName, const TFitRequest&) {
    TFittedPicture made;
    if (!LoadAVIFrame(fileName, made.Picture) || made.Picture.isNull()) return {};
    made.ImageSize = made.Picture.size();
    return made;
}

// ------------------------------------------------------------------ TIFF

QImage TIFFPicture(const QString& fileName, const TPictureRequest& request) {
    // Straight into the picture: a bitmap in between would hold a large
    // image twice over and cost a second decoding.
    return AsRequested(LoadTIFFImage(fileName), request);
}

TFittedPicture TIFFFitted(const QString& fileName, const TFitRequest& request) {
    TFittedPicture made;
    QSize pictureSize;
    {
        const std::unique_ptr<QBuffer> stream = LoadTIFFThumb(fileName, request.Target, pictureSize);
        if (!stream) return made;
        made.PictureSize = pictureSize;
        made.Picture = QImage::fromData(stream->data(), "BMP");
    }
    if (made.Picture.isNull()) return made;
    // The embedded thumbnail is smaller than the picture; the size the file
    // declares is the image's real size.
    if (request.KnownSize.width() > 0 && request.KnownSize.height() > 0) {
        made.ImageSize = request.KnownSize;
    } else {
        TTifInfo info;
        made.ImageSize = ReadTIFFInfo(fileName, info) && info.Width > 0 && info.Height > 0
                             ? QSize(info.Width, info.Height)
                             : pictureSize;
    }
    return made;
}

// ----------------------------------------------------------------- table

constexpr std::array<TImageKind, ImageFormatCount> Kinds = {{
    {.Format = ifUnknown},
    {.Format = ifJPEG,
     .Summary = GetJPEGUniInfo,
     .TypeCheck = true,
     .Picture = JPEGPicture,
     .Fitted = JPEGFitted,
     .Encode = JPEGEncode},
    {.Format = ifGIF,
     .Summary = GetGIFUniInfo,
     .TypeCheck = true,
     .Picture = GIFPicture,
     .Fitted = GIFFitted,
     .Encode = GIFEncode,
     .Animated = true,
     .PaletteOnly = true},
    {.Format = ifBMP,
     .Summary = GetBMPUniInfo,
     .TypeCheck = true,
     .Picture = BMPPicture,
     .Fitted = BMPFitted,
     .Encode = BMPEncode,
     .EncodeTo = BMPEncodeTo},
    {.Format = ifICO, .Summary = GetICOUniInfo, .Picture = ICOPicture, .Fitted = ICOFitted},
    // Everything of an AVI goes through the AVI library; without it the
    // summary fails and there is no picture.
    {.Format = ifAVI, .Summary = GetAVIUniInfo, .Picture = AVIPicture, .Fitted = AVIFitted, .Animated = true},
    {.Format = ifTIFF,
     .Summary = GetTIFFUniInfo,
     .TypeCheck = true,
     .Picture = TIFFPicture,
     .Fitted = TIFFFitted},
}};

} // namespace

const TImageKind& ImageKindOf(TImageFormat format) {
    return format < Kinds.size() ? Kinds[format] : Kinds[ifUnknown];
}

const TImageKind& ImageKindOfFile(const QString& fileName) {
    return ImageKindOf(GetImageFormatOfFile(fileName));
}

std::span<const TImageKind> ImageKinds() {
    return std::span<const TImageKind>(Kinds).subspan(ifJPEG);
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

} // namespace lumi::formats
