// A GIF frame's pixels: the raster of colour indices rendered into an 8-bit
// bitmap (with the frame's colours, or dithered onto the colour cube by
// Floyd-Steinberg error diffusion), the mask of its transparent pixels,
// its palette, drawing it scaled onto a painter, and building a frame from
// a bitmap. The DIB routines give a bitmap the row layout of a Windows DIB
// (bottom-up, rows padded to 32 bits) so that the import reads 1-, 4- and
// 8-bit rows the same way whatever QImage format they came from.
#include "formats/GIFPixels.h"

#include "formats/GIFExtensions.h"
#include "formats/GIFLZW.h"
#include "platform/ZeroPages.h"

#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace lumi::formats {

namespace {

const QString Rendering = QStringLiteral("Rendering...");
const QString Converting = QStringLiteral("Converting...");
const QString NoColorTable = QStringLiteral("No global or local color table defined");
// Progress is reported before every 32nd row.
constexpr int ProgressRowMask = 31;

static_assert(sizeof(BITMAPINFOHEADER) == 40, "a DIB header is 40 bytes");

// floor(a / b) for b > 0.
int FloorDiv(int a, int b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The nearest cube level 0..5 of a channel value: round(v / 51). v is an
// integer and 51 is odd, so v / 51 never falls on a half.
int CubeLevel(int v) {
    return std::clamp(FloorDiv(2 * v + 51, 102), 0, 5);
}

int CubeIndex(int red, int green, int blue) {
    return 36 * CubeLevel(red) + 6 * CubeLevel(green) + CubeLevel(blue);
}

bool IsIndexed(const QImage& image) {
    return image.format() == QImage::Format_Indexed8 || image.format() == QImage::Format_Mono ||
           image.format() == QImage::Format_MonoLSB;
}

int NearestEntry(const TGIFPalette& palette, QRgb color) {
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < palette.size(); ++i) {
        const long dr = qRed(palette[i]) - qRed(color), dg = qGreen(palette[i]) - qGreen(color),
                   db = qBlue(palette[i]) - qBlue(color);
        const long distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace

// ---- Unit routines --------------------------------------------------------

TGIFPalette CreateColorCubePalette() {
    TGIFPalette palette;
    palette.reserve(216);
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                palette.append(qRgb(51 * r, 51 * g, 51 * b));
    return palette;
}

QList<QRgb> PaddedColorTable(const TGIFPalette& palette) {
    QList<QRgb> table = palette.mid(0, 256);
    table.reserve(256);
    while (table.size() < 256)
        table.append(qRgb(0, 0, 0));
    return table;
}

int MulDiv(int a, int b, int c) {
    if (c == 0) return -1;
    const std::int64_t product = std::int64_t(a) * b;
    const std::int64_t magnitude = (std::llabs(product) + std::llabs(c) / 2) / std::llabs(c);
    const std::int64_t result = (product < 0) != (c < 0) ? -magnitude : magnitude;
    if (result > INT32_MAX || result < INT32_MIN) return -1;
    return static_cast<int>(result);
}

int PixelFormatBits(const QImage& bitmap) {
    switch (bitmap.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return 1;
    case QImage::Format_Indexed8:
        return bitmap.colorCount() >= 1 && bitmap.colorCount() <= 16 ? 4 : 8;
    default:
        // Grey and alpha formats of 8 bits have no palette: they count as
        // true colour and are reduced like it.
        return std::max(bitmap.depth(), 15);
    }
}

void InitBitmapInfoHeader(const QImage& bitmap, BITMAPINFOHEADER& info, int bitsPerPixel) {
    if (bitmap.isNull()) GIFError(QStringLiteral("Bitmap ist ungültig"));
    if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 24)
        GIFError(QStringLiteral("Unsupported PixelFormat"));
    info = BITMAPINFOHEADER();
    info.biSize = 40;
    info.biWidth = bitmap.width();
    info.biHeight = bitmap.height();
    if (IsIndexed(bitmap) && bitsPerPixel <= 8)
        info.biClrUsed = static_cast<std::uint32_t>(std::min(bitmap.colorCount(), 1 << bitsPerPixel));
    info.biBitCount = static_cast<std::uint16_t>(bitsPerPixel);
    info.biPlanes = 1;
    info.biSizeImage =
        static_cast<std::uint32_t>(std::uint64_t(BytesPerScanline(bitmap.width(), bitsPerPixel, 32)) *
                                   std::uint32_t(std::abs(info.biHeight)));
}

void CalcDIBSizes(const QImage& bitmap, int bitsPerPixel, std::uint32_t& infoHeaderSize,
                  std::uint32_t& imageSize) {
    BITMAPINFOHEADER info;
    InitBitmapInfoHeader(bitmap, info, bitsPerPixel);
    if (bitsPerPixel <= 8)
        infoHeaderSize = 40 + 4 * (1u << bitsPerPixel);
    else
        infoHeaderSize = 40 + ((info.biCompression & 3) != 0 ? 12 : 0);
    imageSize = info.biSizeImage;
}

bool ReadDIBits(const QImage& bitmap, const TGIFPalette& palette, std::uint8_t* bitmapInfo, int bitsPerPixel,
                std::uint8_t* bits) {
    BITMAPINFOHEADER info;
    InitBitmapInfoHeader(bitmap, info, bitsPerPixel);
    std::memcpy(bitmapInfo, &info, sizeof info);
    const int width = bitmap.width(), height = bitmap.height();
    const std::size_t stride = static_cast<std::size_t>(BytesPerScanline(width, bitsPerPixel, 32));
    std::memset(bits, 0, info.biSizeImage);
    // Bottom-up: the DIB's first row is the picture's last.
    auto row = [&](int y) { return bits + stride * std::size_t(height - 1 - y); };

    if (bitsPerPixel == 24) {
        const QImage rgb = bitmap.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < height; ++y) {
            const QRgb* src = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
            std::uint8_t* dst = row(y);
            for (int x = 0; x < width; ++x) {
                dst[3 * x] = static_cast<std::uint8_t>(qBlue(src[x]));
                dst[3 * x + 1] = static_cast<std::uint8_t>(qGreen(src[x]));
                dst[3 * x + 2] = static_cast<std::uint8_t>(qRed(src[x]));
            }
        }
        return true;
    }

    // Indices at the asked depth: an indexed bitmap keeps its own, other
    // bitmaps take the nearest palette entry.
    const int limit = 1 << bitsPerPixel;
    QImage indexed;
    QList<QRgb> table;
    if (IsIndexed(bitmap)) {
        indexed = bitmap.format() == QImage::Format_Indexed8
                      ? bitmap
                      : bitmap.convertToFormat(QImage::Format_Indexed8);
        table = bitmap.colorTable();
    } else {
        if (palette.isEmpty()) return false;
        table = palette.mid(0, limit);
        indexed = QImage(width, height, QImage::Format_Indexed8);
        if (indexed.isNull()) return false;
        const QImage rgb = bitmap.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < height; ++y) {
            const QRgb* src = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
            std::uint8_t* dst = indexed.scanLine(y);
            for (int x = 0; x < width; ++x)
                dst[x] = static_cast<std::uint8_t>(NearestEntry(table, src[x]));
        }
    }
    std::uint8_t* colors = bitmapInfo + sizeof info;
    for (int i = 0; i < limit; ++i) {
        const QRgb c = i < table.size() ? table[i] & 0x00FFFFFF : 0;
        std::memcpy(colors + 4 * i, &c, 4);
    }
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* src = indexed.constScanLine(y);
        std::uint8_t* dst = row(y);
        for (int x = 0; x < width; ++x) {
            const int index = src[x];
            if (index >= limit) return false;
            switch (bitsPerPixel) {
            case 8:
                dst[x] = static_cast<std::uint8_t>(index);
                break;
            case 4:
                dst[x >> 1] |= static_cast<std::uint8_t>(x & 1 ? index : index << 4);
                break;
            default:
                dst[x >> 3] |= static_cast<std::uint8_t>(index << (7 - (x & 7)));
                break;
            }
        }
    }
    return true;
}

void SafeSetPixelFormat(QImage& bitmap, QImage::Format format) {
    if (format == QImage::Format_Indexed8)
        bitmap = QImage(bitmap.size(), QImage::Format_Indexed8);
    else
        bitmap = bitmap.convertToFormat(format);
}

bool DrawTransparent(QPainter& dest, const QRect& destRect, const QImage& source, const QRect& sourceRect,
                     const QImage& mask, const QPoint& maskOrigin) {
    QImage part = source.copy(sourceRect).convertToFormat(QImage::Format_ARGB32);
    if (part.isNull()) return true;
    const bool mono = mask.format() == QImage::Format_Mono;
    for (int y = 0; y < part.height(); ++y) {
        const int my = maskOrigin.y() + y;
        if (my < 0 || my >= mask.height()) continue;
        QRgb* pixels = reinterpret_cast<QRgb*>(part.scanLine(y));
        const std::uint8_t* bitsOfRow = mask.constScanLine(my);
        for (int x = 0; x < part.width(); ++x) {
            const int mx = maskOrigin.x() + x;
            if (mx < 0 || mx >= mask.width()) continue;
            const bool set = mono ? (bitsOfRow[mx >> 3] >> (7 - (mx & 7))) & 1 : mask.pixelIndex(mx, my) == 1;
            if (set) pixels[x] = 0;
        }
    }
    // Nearest-neighbour stretching keeps every pixel either fully opaque or
    // fully transparent, so the target shows through exactly where the mask says.
    dest.save();
    dest.setCompositionMode(QPainter::CompositionMode_SourceOver);
    dest.setRenderHint(QPainter::SmoothPixmapTransform, false);
    dest.drawImage(destRect, part);
    dest.restore();
    return true;
}

// ---- Frame: mask ------------------------------------------------------------

// Collects the transparent pixels of one rendering. Mask building is on when
// a mask is due and the frame is transparent; every rendering clears the
// due flag. The mask is kept only when some pixel was transparent.
class TGIFSubImage::TMaskBuilder {
public:
    explicit TMaskBuilder(TGIFSubImage& frame)
        : FOn(frame.FNeedMask && frame.FTransparent && frame.FGraphicControlExtension) {
        frame.FNeedMask = false;
        if (!FOn) return;
        FIndex = frame.FGraphicControlExtension->TransparentColorIndex();
        FMask = QImage(frame.FWidth, frame.FHeight, QImage::Format_Mono);
        if (FMask.isNull()) GIFTooLargeError();
        FMask.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        FMask.fill(0);
    }
    bool On() const { return FOn; }
    int Index() const { return FIndex; }
    void Mark(int x, int y) {
        FMask.scanLine(y)[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        FAny = true;
    }
    void MarkRow(int y, const std::uint8_t* raster, int width) {
        for (int x = 0; x < width; ++x)
            if (raster[x] == FIndex) Mark(x, y);
    }
    void Finish(TGIFSubImage& frame) {
        if (FOn) frame.FMask = FAny ? std::move(FMask) : QImage();
    }

private:
    bool FOn;
    int FIndex = -1;
    bool FAny = false;
    QImage FMask;
};

// ---- Frame: progress --------------------------------------------------------

void TGIFSubImage::Progress(TProgressStage stage, int percentDone, const QString& message) {
    if (FImage)
        FImage->Progress(this, stage, percentDone, stage == psEnding && FImage->PaletteModified(), QRect(),
                         message);
}

template <class TWork> void TGIFSubImage::ReportAround(const QString& message, TWork&& work) {
    BracketProgress([&](TProgressStage stage, int percentDone) { Progress(stage, percentDone, message); },
                    work);
}

// ---- Frame: rendering -------------------------------------------------------

QImage* TGIFSubImage::RenderFrame() {
    if (FBitmap) return FBitmap.get();
    if (Empty()) return nullptr;
    std::unique_ptr<QImage> made;
    const bool dither = FImage && FImage->DoDither();
    // Rendered with its own colours, a frame not decoded yet is rendered
    // straight from its data, without a raster beside the bitmap.
    if (dither) EnsureDecoded();
    try {
        ReportAround(Rendering, [&] { made = dither ? RenderDithered() : RenderDirect(); });
    } catch (const EAbort&) {
        return nullptr;
    }
    FBitmap = std::move(made);
    FBitmapRendered = !dither;
    return FBitmap.get();
}

namespace {
struct TZeroPagesBlock {
    void* Pages;
    std::size_t Size;
};
void FreeZeroPagesBlock(void* info) {
    auto* block = static_cast<TZeroPagesBlock*>(info);
    platform::FreeZeroPages(block->Pages, block->Size);
    delete block;
}
constexpr std::size_t ZeroPagedBitmapSize = std::size_t(1) << 20;
} // namespace

std::unique_ptr<QImage> TGIFSubImage::NewRendering() {
    // A large bitmap starts as untouched zero pages, so rows that stay zero
    // (data that ended early) cost no memory.
    const qsizetype stride = (qsizetype(FWidth) + 3) / 4 * 4;
    const std::size_t size = std::size_t(stride) * FHeight;
    std::unique_ptr<QImage> bitmap;
    if (size >= ZeroPagedBitmapSize) {
        void* pages = platform::AllocateZeroPages(size);
        if (!pages) GIFTooLargeError();
        auto* block = new TZeroPagesBlock{pages, size};
        bitmap = std::make_unique<QImage>(static_cast<uchar*>(pages), FWidth, FHeight, stride,
                                          QImage::Format_Indexed8, &FreeZeroPagesBlock, block);
    } else {
        bitmap = std::make_unique<QImage>(FWidth, FHeight, QImage::Format_Indexed8);
    }
    if (bitmap->isNull()) GIFTooLargeError();
    bitmap->setColorTable(PaddedColorTable(GetPalette()));
    return bitmap;
}

std::unique_ptr<QImage> TGIFSubImage::RenderDirect() {
    auto bitmap = NewRendering();
    TMaskBuilder mask(*this);
    const bool zeroed = bitmap->sizeInBytes() >= qsizetype(ZeroPagedBitmapSize);
    const int zeroFrom = ZeroRowsFrom() >= 0 ? ZeroRowsFrom() : FHeight;
    const std::vector<std::uint8_t> zeros(zeroFrom < FHeight ? FWidth : 0, 0);
    uchar* bits = bitmap->bits();
    const qsizetype stride = bitmap->bytesPerLine();
    if (TGIFStream* stream = FImage ? FImage->Source() : nullptr; stream && DecodePending()) {
        std::vector<bool> wanted(FHeight, true);
        stream->Seek(FDataPosition);
        int reported = -1;
        LZWDecodeRows(*this, *stream, wanted, [&](int y, const std::uint8_t* src, bool blank) {
            if ((y & ProgressRowMask) == 0 && y > reported) Progress(psRunning, y * 100 / FHeight, Rendering);
            reported = std::max(reported, y);
            if (!blank || !zeroed) std::memcpy(bits + stride * y, src, FWidth);
            if (mask.On()) mask.MarkRow(y, src, FWidth);
        });
        mask.Finish(*this);
        return bitmap;
    }
    for (int y = 0; y < FHeight; ++y) {
        if ((y & ProgressRowMask) == 0) Progress(psRunning, y * 100 / FHeight, Rendering);
        // Rows the data never reached are zeros on both sides.
        const bool zeroRow = y >= zeroFrom;
        const std::uint8_t* src = zeroRow ? zeros.data() : std::as_const(*this).Scanline(y);
        if (!zeroRow || !zeroed) std::memcpy(bits + stride * y, src, FWidth);
        if (mask.On()) mask.MarkRow(y, src, FWidth);
    }
    mask.Finish(*this);
    return bitmap;
}

// Floyd-Steinberg error diffusion onto the 6 x 6 x 6 colour cube, serpentine
// (even rows left to right, odd rows right to left), in integers scaled by
// 1024. Pixel x uses error entry x + 1, so the entries 0 and Width + 1 take
// what falls off the edges without bounds tests. Every share is at most 25
// in magnitude, so a channel plus its error stays within -25..280.
std::unique_ptr<QImage> TGIFSubImage::RenderDithered() {
    TGIFColorMap& map = ActiveColorMap();
    if (map.Count() == 0) GIFError(NoColorTable);
    // Indices beyond the table read as black.
    std::array<TGIFColor, 256> colors{};
    std::copy(map.Data(), map.Data() + map.Count(), colors.begin());

    auto bitmap = NewRendering();
    TMaskBuilder mask(*this);
    const std::size_t entries = std::size_t(FWidth) + 2;
    std::array<std::vector<std::int32_t>, 3> current, next;
    for (int c = 0; c < 3; ++c) {
        current[std::size_t(c)].assign(entries, 0);
        next[std::size_t(c)].assign(entries, 0);
    }
    for (int y = 0; y < FHeight; ++y) {
        if ((y & ProgressRowMask) == 0) Progress(psRunning, y * 100 / FHeight, Rendering);
        for (auto& n : next)
            std::fill(n.begin(), n.end(), 0);
        const bool leftToRight = (y & 1) == 0;
        const std::uint8_t* src = Scanline(y);
        std::uint8_t* dst = bitmap->scanLine(y);
        for (int k = 0; k < FWidth; ++k) {
            const int x = leftToRight ? k : FWidth - 1 - k;
            const int index = src[x];
            const TGIFColor& color = colors[std::size_t(index)];
            if (mask.On() && index == mask.Index()) {
                // A transparent pixel takes no error and passes none on.
                mask.Mark(x, y);
                dst[x] = static_cast<std::uint8_t>(CubeIndex(color.Red, color.Green, color.Blue));
                continue;
            }
            const std::size_t at = std::size_t(x) + 1;
            const std::size_t ahead = leftToRight ? at + 1 : at - 1;
            const std::size_t behind = leftToRight ? at - 1 : at + 1;
            const int channel[3] = {color.Red, color.Green, color.Blue};
            int level[3];
            for (std::size_t c = 0; c < 3; ++c) {
                const int v = channel[c] + current[c][at] / 1024;
                level[c] = CubeLevel(v);
                const int d = (v - 51 * level[c]) * 1024;
                current[c][ahead] += d * 7 / 16;
                next[c][behind] += d * 3 / 16;
                next[c][at] += d * 5 / 16;
                next[c][ahead] += d / 16;
            }
            dst[x] = static_cast<std::uint8_t>(36 * level[0] + 6 * level[1] + level[2]);
        }
        std::swap(current, next);
    }
    mask.Finish(*this);
    return bitmap;
}

bool TGIFSubImage::HasMask() {
    if (FNeedMask && FTransparent) {
        FreeBitmap();
        RenderFrame();
    }
    return !FMask.isNull();
}

QImage* TGIFSubImage::NewBitmap() {
    FreeBitmap();
    FBitmap = std::make_unique<QImage>();
    return FBitmap.get();
}

void TGIFSubImage::FreeBitmap() {
    FBitmap.reset();
    FBitmapRendered = false;
}

void TGIFSubImage::FreeMask() {
    FMask = QImage();
    FNeedMask = true;
}

// ---- Frame: palette ---------------------------------------------------------

TGIFPalette TGIFSubImage::GetPalette() {
    if (FBitmap && FBitmap->colorCount() > 0) return FBitmap->colorTable();
    if (!FPalette.isEmpty()) return FPalette;
    if (FImage && FImage->DoDither()) {
        FPalette = CreateColorCubePalette();
        return FPalette;
    }
    if (FColorMap.Count() > 0) {
        FPalette = FColorMap.ExportPalette();
        return FPalette;
    }
    // Without a table of its own a frame is in the global table's colours.
    // The image's palette may be that of its cached first-frame bitmap, which
    // holds frame 0's local table: a later frame rendered with it is garbled.
    if (FImage && FImage->GlobalColorMap().Count() > 0) return FImage->GlobalTablePalette();
    return FImage ? FImage->GetPalette() : TGIFPalette();
}

void TGIFSubImage::SetPalette(const TGIFPalette& palette) {
    if (palette == FPalette) return;
    FPalette = palette;
    // The rendered bitmap holds a copy of the old palette.
    if (FBitmap) {
        FreeBitmap();
        if (FImage) {
            FImage->SetPaletteModified(true);
            FImage->Changed(this);
        }
    }
}

// ---- Frame: drawing ---------------------------------------------------------

QRect TGIFSubImage::ScaleRect(const QRect& rect) const {
    const QSize screen = FImage ? FImage->PaintScreenSize() : QSize(FLeft + FWidth, FTop + FHeight);
    const int w = screen.width(), h = screen.height();
    // A screen without extent has nothing to place the frame on.
    if (w <= 0 || h <= 0) return QRect(rect.topLeft(), QSize(0, 0));
    const int l = rect.left(), t = rect.top();
    const int r = l + rect.width(), b = t + rect.height();
    const int left = MulDiv(FLeft, r - l, w) + l;
    const int top = MulDiv(FTop, b - t, h) + t;
    const int right = MulDiv(FLeft + FWidth, r - l, w) + l;
    const int bottom = MulDiv(FTop + FHeight, b - t, h) + t;
    return QRect(left, top, right - left, bottom - top);
}

void TGIFSubImage::Draw(QPainter& canvas, const QRect& rect, bool transparent) {
    StretchDraw(canvas, ScaleRect(rect), transparent);
}

void TGIFSubImage::StretchDraw(QPainter& canvas, const QRect& rect, bool transparent) {
    if (FNoPixels) return;
    if (transparent && FTransparent && HasMask()) {
        if (QImage* bitmap = RenderFrame())
            DrawTransparent(canvas, rect, *bitmap, QRect(0, 0, FWidth, FHeight), FMask, QPoint(0, 0));
        return;
    }
    if (QImage* bitmap = RenderFrame()) canvas.drawImage(rect, *bitmap);
}

void TGIFSubImage::DrawInto(QImage& target, const QRect& rect, bool transparent) {
    if (FNoPixels || target.isNull()) return;
    // A frame not decoded yet that lands at its own size is written from
    // its data: the same pixels, without a raster.
    if (DecodePending() && !FBitmap && ScaleRect(rect).size() == QSize(FWidth, FHeight) &&
        (target.format() == QImage::Format_RGB32 || target.format() == QImage::Format_ARGB32 ||
         target.format() == QImage::Format_ARGB32_Premultiplied) &&
        DrawsSampled()) {
        DrawSampled(target, rect, target.rect(), transparent);
        return;
    }
    EnsureDecoded();
    const QRect place = ScaleRect(rect);
    const bool wide = target.format() == QImage::Format_RGB32 || target.format() == QImage::Format_ARGB32 ||
                      target.format() == QImage::Format_ARGB32_Premultiplied;
    // A rendered bitmap may be an import or dithered, and its mask may be
    // stale: only a fresh rendering is known to be the raster in its colours.
    bool direct = wide && !FBitmap && FNeedMask && !(FImage && FImage->DoDither()) &&
                  place.size() == QSize(FWidth, FHeight);
    TGIFPalette palette;
    if (direct) {
        palette = PaddedColorTable(GetPalette());
        // A colour that is not opaque blends with the target, as drawing does.
        direct = std::all_of(palette.cbegin(), palette.cend(), [](QRgb c) { return qAlpha(c) == 255; });
    }
    if (!direct) {
        QPainter painter(&target);
        StretchDraw(painter, place, transparent);
        return;
    }
    if (Empty()) return;
    const QRect clip = place.intersected(target.rect());
    if (clip.isEmpty()) return;
    // As rendering builds the mask: only with a control extension.
    const int key = transparent && FTransparent && FGraphicControlExtension
                        ? FGraphicControlExtension->TransparentColorIndex()
                        : -1;
    QRgb colors[256];
    std::copy(palette.cbegin(), palette.cbegin() + 256, colors);
    const int dx = clip.left() - place.left(), dy = clip.top() - place.top();
    const int width = clip.width();
    const TGIFSubImage& self = *this;
    const int zeroFrom = ZeroRowsFrom() >= 0 ? ZeroRowsFrom() : FHeight;
    for (int y = 0; y < clip.height(); ++y) {
        auto* dst = reinterpret_cast<QRgb*>(target.scanLine(clip.top() + y)) + clip.left();
        // Rows the data never reached are index 0 throughout; they are not
        // read, so their zero pages never become memory.
        if (dy + y >= zeroFrom) {
            if (key != 0) std::fill(dst, dst + width, colors[0]);
            continue;
        }
        const std::uint8_t* src = self.Scanline(dy + y) + dx;
        if (key < 0) {
            for (int x = 0; x < width; ++x)
                dst[x] = colors[src[x]];
            continue;
        }
        // A whole row of the transparent index leaves the target as it is.
        if (src[0] == key && std::memcmp(src, src + 1, std::size_t(width) - 1) == 0) continue;
        for (int x = 0; x < width; ++x)
            if (src[x] != key) dst[x] = colors[src[x]];
    }
}

bool TGIFSubImage::DrawsSampled() {
    if (FImage && FImage->DoDither()) return false;
    if (FBitmap && !FBitmapRendered) return false;
    const TGIFPalette palette = GetPalette();
    return std::all_of(palette.cbegin(), palette.cend(), [](QRgb c) { return qAlpha(c) == 255; });
}

void TGIFSubImage::DrawSampled(QImage& target, const QRect& rect, const QRect& clip, bool transparent) {
    if (FNoPixels || target.isNull() || Empty()) return;
    const bool wide = target.format() == QImage::Format_RGB32 || target.format() == QImage::Format_ARGB32 ||
                      target.format() == QImage::Format_ARGB32_Premultiplied;
    if (!wide || !DrawsSampled()) {
        QPainter painter(&target);
        painter.setClipRect(clip);
        Draw(painter, rect, transparent);
        return;
    }
    const QRect place = ScaleRect(rect);
    const QRect area = place.intersected(clip).intersected(target.rect());
    if (area.isEmpty() || place.isEmpty()) return;
    const TGIFPalette palette = PaddedColorTable(GetPalette());
    QRgb colors[256];
    std::copy(palette.cbegin(), palette.cbegin() + 256, colors);
    // As rendering builds the mask: only with a control extension.
    const int key = transparent && FTransparent && FGraphicControlExtension
                        ? FGraphicControlExtension->TransparentColorIndex()
                        : -1;
    // The frame pixel under the centre of every target pixel.
    const auto source = [](int offset, int span, int size) {
        return static_cast<int>((std::int64_t(2) * offset + 1) * size / (std::int64_t(2) * span));
    };
    std::vector<int> columns(static_cast<std::size_t>(area.width()));
    for (int i = 0; i < area.width(); ++i)
        columns[std::size_t(i)] = source(area.left() + i - place.left(), place.width(), FWidth);
    std::vector<int> rows(static_cast<std::size_t>(area.height()));
    for (int i = 0; i < area.height(); ++i)
        rows[std::size_t(i)] = source(area.top() + i - place.top(), place.height(), FHeight);
    const auto writeRow = [&](int y, const std::uint8_t* src) {
        auto* dst = reinterpret_cast<QRgb*>(target.scanLine(y)) + area.left();
        const std::size_t n = columns.size();
        if (key < 0) {
            for (std::size_t i = 0; i < n; ++i)
                dst[i] = colors[src[columns[i]]];
            return;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const int index = src[columns[i]];
            if (index != key) dst[i] = colors[index];
        }
    };
    GIFWorkCounts().PixelsComposed += std::uint64_t(area.width()) * std::uint64_t(area.height());
    if (!DecodePending()) {
        const int zeroFrom = ZeroRowsFrom() >= 0 ? ZeroRowsFrom() : FHeight;
        const std::vector<std::uint8_t> zeros(FWidth, 0);
        const TGIFSubImage& self = *this;
        for (int i = 0; i < area.height(); ++i) {
            const int r = rows[std::size_t(i)];
            // Rows the data never reached are not read, so their zero
            // pages never become memory.
            writeRow(area.top() + i, r >= zeroFrom ? zeros.data() : self.Scanline(r));
        }
        return;
    }
    // Straight from the image data: only the rows that land somewhere.
    TGIFStream* stream = FImage ? FImage->Source() : nullptr;
    if (!stream) return;
    std::vector<bool> wanted(FHeight, false);
    for (int r : rows)
        wanted[std::size_t(r)] = true;
    stream->Seek(FDataPosition);
    LZWDecodeRows(*this, *stream, wanted, [&](int r, const std::uint8_t* pixels, bool) {
        // Rows map onto the target in order, so the target rows of frame
        // row r are one run.
        const auto from = std::lower_bound(rows.begin(), rows.end(), r);
        for (auto it = from; it != rows.end() && *it == r; ++it)
            writeRow(area.top() + int(it - rows.begin()), pixels);
    });
}

// ---- Frame: assignment and import -------------------------------------------

void TGIFSubImage::Assign(TGIFSubImage& source) {
    if (&source == this) return;
    Clear();
    if (source.Empty()) return;
    TGIFMemoryStream stream;
    source.SaveToStream(stream);
    stream.Seek(0);
    LoadFromStream(stream);
    if (source.FBitmap) *NewBitmap() = source.FBitmap->copy();
}

void TGIFSubImage::AssignTo(QImage& dest) {
    QImage* bitmap = RenderFrame();
    dest = bitmap ? bitmap->copy() : QImage();
}

void TGIFSubImage::Assign(const QImage& bitmap) {
    Clear();
    if (bitmap.isNull()) return;
    QImage& copy = *NewBitmap();
    copy = bitmap;
    if (PixelFormatBits(copy) > 8) {
        // Without alpha first, so that a picture of at most 256 colours
        // keeps them exactly.
        copy = copy.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_Indexed8);
        if (copy.isNull()) GIFTooLargeError();
    }
    if (copy.width() > 0xFFFF || copy.height() > 0xFFFF) throw ERangeError();
    FWidth = static_cast<std::uint16_t>(copy.width());
    FHeight = static_cast<std::uint16_t>(copy.height());
    NewImage();
    // Every row is written: huge pages cost a fraction of the page faults.
    platform::AdviseHugePages(FData.get(), FDataSize);
    if (copy.format() == QImage::Format_Indexed8 && PixelFormatBits(copy) == 8) {
        // The rows as they stand: a temporary DIB would be one more copy of
        // a picture that may be a quarter gigabyte. Its colours are those a
        // DIB of the picture would give.
        ReportAround(Converting, [&] {
            const QList<QRgb> colors = copy.colorTable();
            const int count = colors.isEmpty() ? 256 : std::min<int>(int(colors.size()), 256);
            std::vector<QRgb> table(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i)
                table[std::size_t(i)] = i < colors.size() ? colors[i] & 0x00FFFFFF : 0;
            FColorMap.ImportPalette(table.data(), count);
            for (int y = 0; y < FHeight; ++y) {
                if ((y & ProgressRowMask) == 0) Progress(psRunning, y * 100 / FHeight, Converting);
                std::memcpy(Scanline(y), copy.constScanLine(y), FWidth);
            }
        });
        return;
    }
    ReportAround(Converting, [&] {
        struct TFreeDIB {
            TGIFSubImage& Frame;
            ~TFreeDIB() { Frame.FreeDIB(); }
        } freeDIB{*this};
        CreateDIB(copy);
        BITMAPINFOHEADER info;
        std::memcpy(&info, FDIBInfo.data(), sizeof info);
        const int limit = 1 << info.biBitCount;
        const int count = info.biClrUsed ? std::min<int>(static_cast<int>(info.biClrUsed), limit) : limit;
        std::vector<QRgb> table(static_cast<std::size_t>(count));
        std::memcpy(table.data(), FDIBInfo.data() + sizeof info, table.size() * sizeof(QRgb));
        FColorMap.ImportPalette(table.data(), count);
        ImportDIB(info.biBitCount);
    });
}

void TGIFSubImage::ImportDIB(int bitCount) {
    for (int y = 0; y < FHeight; ++y) {
        if ((y & ProgressRowMask) == 0) Progress(psRunning, y * 100 / FHeight, Converting);
        const std::uint8_t* src = DIBScanline(y);
        std::uint8_t* dst = Scanline(y);
        switch (bitCount) {
        case 8:
            std::memcpy(dst, src, FWidth);
            break;
        case 4:
            for (int x = 0; x < FWidth; ++x)
                dst[x] = static_cast<std::uint8_t>(x & 1 ? src[x >> 1] & 0x0F : src[x >> 1] >> 4);
            break;
        default:
            for (int x = 0; x < FWidth; ++x)
                dst[x] = static_cast<std::uint8_t>((src[x >> 3] >> (7 - (x & 7))) & 1);
            break;
        }
    }
}

void TGIFSubImage::Assign(const QPixmap& bitmap) {
    Clear();
    if (bitmap.isNull()) return;
    QImage& copy = *NewBitmap();
    copy = bitmap.toImage();
    if (copy.width() > 0xFFFF || copy.height() > 0xFFFF) throw ERangeError();
    FWidth = static_cast<std::uint16_t>(copy.width());
    FHeight = static_cast<std::uint16_t>(copy.height());
    NewImage();
    // Every row is written: huge pages cost a fraction of the page faults.
    platform::AdviseHugePages(FData.get(), FDataSize);
    ReportAround(Converting, [&] { ImportByPixel(copy); });
}

// Pixel by pixel, with an 8-entry ring of (colour, index) pairs searched
// backwards from the entry last hit or filled: runs of one colour and
// alternating colours rarely reach the colour table.
void TGIFSubImage::ImportByPixel(const QImage& pixels) {
    struct TEntry {
        TColor Color = 0;
        int Index = 0;
        bool Used = false;
    };
    std::array<TEntry, 8> cache;
    std::size_t last = 0;
    const QImage rgb = pixels.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < FHeight; ++y) {
        if ((y & ProgressRowMask) == 0) Progress(psRunning, y * 100 / FHeight, Converting);
        const QRgb* src = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        std::uint8_t* dst = Scanline(y);
        for (int x = 0; x < FWidth; ++x) {
            const TColor color =
                RGBToColor(static_cast<std::uint8_t>(qRed(src[x])), static_cast<std::uint8_t>(qGreen(src[x])),
                           static_cast<std::uint8_t>(qBlue(src[x])));
            int found = -1;
            std::size_t i = last;
            do {
                if (!cache[i].Used) break;
                if (cache[i].Color == color) {
                    found = cache[i].Index;
                    last = i;
                    break;
                }
                i = (i + 7) & 7;
            } while (i != last);
            if (found < 0) {
                found = FColorMap.Add(color);
                last = (last + 1) & 7;
                cache[last] = {color, found, true};
            }
            dst[x] = static_cast<std::uint8_t>(found);
        }
    }
}

// ---- Frame: temporary DIB ---------------------------------------------------

void TGIFSubImage::CreateDIB(const QImage& bitmap) {
    if (bitmap.isNull()) GIFError(QStringLiteral("Bitmap ist ungültig"));
    FreeDIB();
    int bits = PixelFormatBits(bitmap);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) bits = 8;
    std::uint32_t infoSize = 0, imageSize = 0;
    CalcDIBSizes(bitmap, bits, infoSize, imageSize);
    try {
        FDIBInfo.assign(infoSize, 0);
        FDIBBits.assign(imageSize, 0);
    } catch (const std::bad_alloc&) {
        FreeDIB();
        throw EOutOfMemory(QStringLiteral("Failed to allocate memory for GIF DIB"));
    }
    if (!ReadDIBits(bitmap, bitmap.colorTable(), FDIBInfo.data(), bits, FDIBBits.data()))
        GIFError(QStringLiteral("Failed to create DIB from Bitmap"));
}

void TGIFSubImage::FreeDIB() {
    std::vector<std::uint8_t>().swap(FDIBInfo);
    std::vector<std::uint8_t>().swap(FDIBBits);
}

std::uint8_t* TGIFSubImage::DIBScanline(int row) {
    if (FDIBBits.empty() || FDIBInfo.size() < sizeof(BITMAPINFOHEADER))
        GIFError(QStringLiteral("Image has no DIB"));
    if (row < 0 || row >= FHeight)
        throw EInvalidGraphicOperation(QStringLiteral("Bereichsüberschreitung bei Zeilenindex"));
    BITMAPINFOHEADER info;
    std::memcpy(&info, FDIBInfo.data(), sizeof info);
    const std::size_t stride =
        std::size_t((std::int64_t(info.biWidth) * info.biBitCount + 31) & ~std::int64_t(31)) / 8;
    const int r = info.biHeight > 0 ? info.biHeight - row - 1 : row;
    if (r < 0 || r >= std::abs(info.biHeight))
        throw EInvalidGraphicOperation(QStringLiteral("Bereichsüberschreitung bei Zeilenindex"));
    return FDIBBits.data() + stride * std::size_t(r);
}

} // namespace lumi::formats
