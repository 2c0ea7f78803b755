// The one table of image kinds: a row per kind holds what every part of the
// browser reads a file of that kind with (its header summary, its whole
// picture, its picture read for a fitted size, its writer) and the few facts
// its callers branch on. The thumbnails, the image view, the preview pane,
// the conversion, the detail view's header reader and the properties dialog
// all go through the row, so a new kind, or a new bound on one kind's
// reader, is one row here. The thumbnail and the preview are both the row's
// picture read for a fitted size, each at its own size. Only what formats
// offers is here: drawing, players and dialog pages stay with their callers.
#pragma once

#include "formats/Images.h"
#include "formats/Sampling.h"
#include "platform/JPEGImage.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>

namespace lumi::formats {

class TGIFImage;

// A file whose picture its reader refuses; the caller fails the file.
class EPictureError : public std::runtime_error {
public:
    explicit EPictureError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// What a caller wants of a whole picture.
struct TPictureRequest {
    // Under a GIF's transparent pixels.
    QColor Background = Qt::white;
    // For the screen: opaque pixels, a JPEG in 32 bits even when decoded to
    // the display's palette, and a bitmap whose file ends before its last
    // row refused rather than shown with rows that were never read.
    bool Shown = false;
};

// What a caller wants of a picture drawn at a fitted size.
struct TFitRequest {
    // The size a picture of a given size is drawn at; an empty answer refuses it.
    TFitTarget Target;
    // Under a GIF's transparent pixels.
    QColor Background = Qt::white;
    // The image's size when the caller knows it already; 0 x 0 when not.
    QSize KnownSize{0, 0};
    // JPEG: the decoder's scale for the image's size (nothing refuses the
    // file; no function: full size), its fast DCT and grey output.
    std::function<std::optional<platform::TJPEGScale>(QSize imageSize)> JPEGScale;
    bool FastJPEG = false;
    bool GrayJPEG = false;
};

struct TFittedPicture {
    // Reduced where the reader can, never below the fitted size; null when
    // the file gives none.
    QImage Picture;
    // The image's own size once the reader learnt it (a TIFF's declared
    // size, not its thumbnail's); invalid when it did not.
    QSize ImageSize;
    // The size the file gives the picture that was read, before any
    // reduction, from a reader whose picture may be another than the image
    // (a TIFF's embedded thumbnail) or whose size it may refuse (a GIF's
    // screen of 0 x 0, which leaves ImageSize invalid). Invalid from the
    // other readers: their picture is the image.
    QSize PictureSize;
};

struct TEncodeOptions {
    int Quality = 80;
    bool Grayscale = false;
    bool Progressive = false;
    bool Interlaced = false;
};

struct TImageKind {
    TImageFormat Format = ifUnknown;
    // Fills the summary; false (Valid false, SubType -1) when the header is
    // not read. Null: the kind has none and the record stays as it was.
    bool (*Summary)(const QString& fileName, TUniInfoRec& info) = nullptr;
    // The properties dialog's type check tries this summary, in table order,
    // to name the kind of a file whatever its extension; AVI's summary asks
    // the AVI library, not the header bytes.
    bool TypeCheck = false;
    // The whole picture, a GIF's or AVI's first frame, at full size. Null
    // when the file holds none; raises when the reader refuses it.
    QImage (*Picture)(const QString& fileName, const TPictureRequest& request) = nullptr;
    // The first picture read for the size the request's target answers.
    // Reader errors raise.
    TFittedPicture (*Fitted)(const QString& fileName, const TFitRequest& request) = nullptr;
    // The file's bytes for a picture; null: the kind is not written.
    QByteArray (*Encode)(const QImage& picture, const TEncodeOptions& options) = nullptr;
    // The same bytes handed to write a part at a time, for a kind whose
    // file is as large as the picture; null: the kind is written whole.
    bool (*EncodeTo)(const QImage& picture, const TEncodeOptions& options,
                     const std::function<bool(const char* data, std::size_t size)>& write) = nullptr;
    // Frames that play: the image view hands such files to its players.
    bool Animated = false;
    // Encode takes at most 256 colours; a picture of more is reduced first.
    bool PaletteOnly = false;

    const QString& Name() const { return ImageFormatNames[Format < ImageFormatCount ? Format : ifUnknown]; }
    const QString& Ext() const { return ImageFormatExts[Format < ImageFormatCount ? Format : ifUnknown]; }
};

// The row of a kind; ifUnknown and anything outside the kinds give a row
// with nothing in it.
const TImageKind& ImageKindOf(TImageFormat format);
// The row of a file name by its extension.
const TImageKind& ImageKindOfFile(const QString& fileName);
// The rows of ifJPEG .. ifTIFF, in that order.
std::span<const TImageKind> ImageKinds();

// The GIF's first frame at its place on its logical screen, laid over
// background where the frame is transparent or does not reach; a transparent
// background gives a picture with alpha. Null when there is nothing to show;
// GIF errors raise. The GIF row's pictures are made by it, and so is the
// first frame the image view shows.
QImage GIFFrameOver(TGIFImage& gif, const QColor& background);

} // namespace lumi::formats
