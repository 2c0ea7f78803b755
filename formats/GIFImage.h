// The object model of a GIF file and its stream layout: the blocks every GIF
// is made of (header with the logical screen and global colour table, frames
// with their descriptor, local colour table, extensions and raster, trailer),
// the colour tables, the unit's small stream and error routines, and the
// image object that owns a header and a frame list and reads and writes them.
// Frames also have a pixel side (rendering onto 8-bit bitmaps, palettes,
// masks, drawing, bitmap import, see GIFPixels.h), and the image is a graphic
// with a cached first-frame bitmap, a palette and a list of painters.
#pragma once

#include "formats/GIFStream.h"
#include "formats/Images.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <QThread>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

class QMimeData;
class QPainter;
class QPixmap;

namespace lumi::platform {
class TJPEGImage;
}

namespace lumi::formats {

class TGIFImage;
class TGIFSubImage;
struct TGIFSampling;
class TGIFHeader;
class TGIFExtensionList;
class TGIFGraphicControlExtension;
class TGIFPainter;
class TCanvas;
class TImageCanvas;

// A colour with red in the low byte, green in the next and blue in the third.
using TColor = std::uint32_t;
constexpr TColor clNone = 0x1FFFFFFF;

// A colour table entry in the file's order.
struct TGIFColor {
    std::uint8_t Red = 0;
    std::uint8_t Green = 0;
    std::uint8_t Blue = 0;
};

// Base of every error about a picture's content.
class EInvalidGraphic : public std::runtime_error {
public:
    explicit EInvalidGraphic(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString Message() const { return QString::fromUtf8(what()); }
};

// Raised for every malformed GIF and unsupported operation.
class GIFException : public EInvalidGraphic {
public:
    using EInvalidGraphic::EInvalidGraphic;
};

// A progress handler raises it to cancel the work it reports on.
class EAbort : public std::runtime_error {
public:
    EAbort() : std::runtime_error("Operation aborted") {}
};

// A bitmap operation asked of something that cannot do it.
class EInvalidGraphicOperation : public std::runtime_error {
public:
    explicit EInvalidGraphicOperation(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString Message() const { return QString::fromUtf8(what()); }
};

class EOutOfMemory : public std::runtime_error {
public:
    explicit EOutOfMemory(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString Message() const { return QString::fromUtf8(what()); }
};

// A value that does not fit the 16-bit field it is to be stored in.
class ERangeError : public std::out_of_range {
public:
    ERangeError() : std::out_of_range("Range check error") {}
};

// A palette: the colours of an 8-bit bitmap's table. Empty means "no palette".
using TGIFPalette = QList<QRgb>;

// Receives warnings: the object that found the problem, its severity, the text.
using TGIFWarningEvent =
    std::function<void(const void* sender, std::uint8_t severity, const QString& message)>;

enum TProgressStage : std::uint8_t { psStarting, psRunning, psEnding };
using TGIFProgressEvent = std::function<void(const void* sender, TProgressStage stage, int percentDone,
                                             bool redrawNow, const QRect& rect, const QString& message)>;

// Runs work between a starting and an ending report(stage, percentDone); the
// ending report says 100 per cent, or 0 when an exception is on its way.
template <class TReport, class TWork> void BracketProgress(TReport&& report, TWork&& work) {
    report(psStarting, 0);
    try {
        work();
    } catch (...) {
        report(psEnding, 0);
        throw;
    }
    report(psEnding, 100);
}

// The largest raster one frame may hold, and all frames of an image together,
// in bytes. Width and height are 16-bit in the file, so a hostile descriptor
// could otherwise ask for 4 GiB per frame.
constexpr std::uint64_t MaxFramePixels = std::uint64_t(MaxImageSide) * MaxImageSide;
constexpr std::uint64_t MaxImageRasterBytes = std::uint64_t(1) << 31;
// Zero bytes tolerated between blocks; more end the data, so a file whose
// frames are followed by gigabytes of zeros is not walked byte by byte.
constexpr int MaxPaddingBytes = 256;

// Work the GIF code has done, in the whole process: tests and probes bound
// what a picture costs by the work it takes instead of by the time.
struct TGIFWorkCounts {
    // Whole rasters decoded, and frame rows expanded from image data
    // (whole rasters and rows decoded for drawing alike).
    std::atomic<std::uint64_t> FramesDecoded{0};
    std::atomic<std::uint64_t> RowsDecoded{0};
    // Frames the painters drew, and the pixels they wrote for them into
    // their buffers and targets (saved areas and copies included).
    std::atomic<std::uint64_t> FramesComposed{0};
    std::atomic<std::uint64_t> PixelsComposed{0};
    // Frame objects the readers kept, and extension blocks they walked
    // (kept or passed over).
    std::atomic<std::uint64_t> FramesRead{0};
    std::atomic<std::uint64_t> ExtensionsWalked{0};
    void Reset();
};
TGIFWorkCounts& GIFWorkCounts();

// Extension blocks one image may hold, and the memory they may take as
// counted by ChargeExtension: a file beyond either is refused.
constexpr std::uint64_t MaxExtensionBlocks = std::uint64_t(1) << 18;
constexpr std::uint64_t MaxExtensionBytes = std::uint64_t(32) << 20;

// ---- Unit routines --------------------------------------------------------

[[noreturn]] void GIFError(const QString& message);
// "Image is too large": a frame, screen or bitmap beyond the limits above or
// beyond the memory at hand.
[[noreturn]] void GIFTooLargeError();
// Reads exactly count bytes; fewer raise "Premature end of data".
void ReadCheck(TGIFStream& stream, void* buffer, std::size_t count);
// One byte, or -1 at the end; callers compare the value with what they expect.
int ReadByte(TGIFStream& stream);
void WriteByte(TGIFStream& stream, std::uint8_t value);
// 0 for 0; else the smallest n in 1..8 with count <= 2^n; 8 above 256.
int ColorsToBits(int colorCount);
int BytesPerScanline(int pixels, int bitsPerPixel, int alignment);
// Text as data sub-blocks: every line in pieces of at most 255 bytes, then 0.
void WriteTextBlocks(TGIFStream& stream, const QStringList& text);
// Every sub-block becomes one line, cut at its first zero byte; each is
// charged to owner (when given) as it is read.
void ReadTextBlocks(TGIFStream& stream, QStringList& text, TGIFImage* owner = nullptr);
void ColorToRGB(TColor color, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue);
constexpr TColor RGBToColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return TColor(red) | (TColor(green) << 8) | (TColor(blue) << 16);
}

// ---- Blocks and lists -----------------------------------------------------

// Base of every block; knows the image it belongs to.
class TGIFItem {
public:
    explicit TGIFItem(TGIFImage* image) : FImage(image) {}
    virtual ~TGIFItem();
    TGIFItem(const TGIFItem&) = delete;
    TGIFItem& operator=(const TGIFItem&) = delete;

    TGIFImage* Image() const { return FImage; }
    // 1 = 87a, 2 = 89a.
    virtual int RequiredVersion() const { return 1; }
    virtual void Warn(std::uint8_t severity, const QString& message);
    virtual void SaveToStream(TGIFStream& stream) = 0;
    virtual void LoadFromStream(TGIFStream& stream) = 0;

protected:
    TGIFImage* FImage;
};

// An owning list of blocks. Clear frees the items front to back, so that an
// item's destructor always sees the items after it still alive.
class TGIFList {
public:
    explicit TGIFList(TGIFImage* image) : FImage(image) {}
    virtual ~TGIFList();
    TGIFList(const TGIFList&) = delete;
    TGIFList& operator=(const TGIFList&) = delete;

    TGIFImage* Image() const { return FImage; }
    virtual void Warn(std::uint8_t severity, const QString& message);
    // Each item's SaveToStream in list order.
    virtual void SaveToStream(TGIFStream& stream);

    int Count() const { return static_cast<int>(FItems.size()); }
    TGIFItem* Items(int index) const { return FItems.at(static_cast<std::size_t>(index)).get(); }
    TGIFItem* First() const { return FItems.empty() ? nullptr : FItems.front().get(); }
    int Add(std::unique_ptr<TGIFItem> item);
    void Delete(int index);
    void Clear();

protected:
    TGIFImage* FImage;
    std::vector<std::unique_ptr<TGIFItem>> FItems;
};

// ---- Colour tables --------------------------------------------------------

class TGIFColorMap {
public:
    TGIFColorMap() = default;
    virtual ~TGIFColorMap();
    TGIFColorMap(const TGIFColorMap&) = delete;
    TGIFColorMap& operator=(const TGIFColorMap&) = delete;

    // Copies capacity, count, sort flag and colours, then Changed.
    void Assign(const TGIFColorMap& source);
    virtual void Warning(std::uint8_t severity, const QString& message) = 0;
    virtual bool SortByUsage() = 0;
    virtual void Changed() = 0;

    void Clear();
    void Allocate(int count);
    int IndexOf(TColor color) const;
    // The colour's index, appended when absent; a 257th colour raises "Color table overflow".
    int Add(TColor color);
    // Outside the table: the warning "Invalid color index" and black.
    TColor Colors(int index);
    // From count entries of a DIB or QImage colour table (blue, green, red,
    // reserved in memory); at most 256 are taken.
    void ImportPalette(const QRgb* entries, int count);
    // The colours as an opaque colour table; empty for an empty map.
    QList<QRgb> ExportPalette() const;
    int BitsPerPixel() const { return ColorsToBits(FCount); }
    void LoadFromStream(TGIFStream& stream, int count);
    void SaveToStream(TGIFStream& stream) const;
    // Orders the table by the use the frame makes of it and rewrites the
    // frame's raster to match; with cut, unused colours are dropped.
    bool SortColorsByUsage(TGIFSubImage& frame, bool cut);

    int Count() const { return FCount; }
    int Capacity() const { return FCapacity; }
    bool Sorted() const { return FSorted; }
    void SetSorted(bool sorted) { FSorted = sorted; }
    const TGIFColor* Data() const { return FColors.data(); }
    TGIFColor Entry(int index) const { return FColors.at(static_cast<std::size_t>(index)); }

protected:
    // Sorts by the use that all the given frames make of the table and
    // remaps their rasters and transparent indices, and *background when set.
    bool SortColorsByUsage(const std::vector<TGIFSubImage*>& frames, bool cut, std::uint8_t* background);

private:
    std::vector<TGIFColor> FColors; // Capacity entries
    int FCount = 0;
    int FCapacity = 0;
    bool FSorted = false;
};

class TGIFGlobalColorMap final : public TGIFColorMap {
public:
    explicit TGIFGlobalColorMap(TGIFHeader* header) : FHeader(header) {}
    void Warning(std::uint8_t severity, const QString& message) override;
    bool SortByUsage() override;
    void Changed() override;

private:
    TGIFHeader* FHeader;
};

class TGIFLocalColorMap final : public TGIFColorMap {
public:
    explicit TGIFLocalColorMap(TGIFSubImage* frame) : FFrame(frame) {}
    void Warning(std::uint8_t severity, const QString& message) override;
    bool SortByUsage() override;
    void Changed() override;

private:
    TGIFSubImage* FFrame;
};

// ---- Header ---------------------------------------------------------------

// Signature, version and logical screen descriptor with the global table.
// The version is not kept: it is ignored when read and computed when written.
class TGIFHeader final : public TGIFItem {
public:
    explicit TGIFHeader(TGIFImage* image);
    ~TGIFHeader() override;

    // Copies the global table and the seven descriptor bytes.
    void Assign(const TGIFHeader& source);
    int RequiredVersion() const override;
    void SaveToStream(TGIFStream& stream) override;
    void LoadFromStream(TGIFStream& stream) override;
    // Recomputes the packed byte from the tables of the image.
    void Prepare();

    std::uint16_t ScreenWidth() const { return FScreenWidth; }
    void SetScreenWidth(std::uint16_t value) { FScreenWidth = value; }
    std::uint16_t ScreenHeight() const { return FScreenHeight; }
    void SetScreenHeight(std::uint16_t value) { FScreenHeight = value; }
    std::uint8_t PackedFields() const { return FPackedFields; }
    void SetPackedFields(std::uint8_t value) { FPackedFields = value; }
    std::uint8_t BackgroundColorIndex() const { return FBackgroundColorIndex; }
    void SetBackgroundColorIndex(std::uint8_t value) { FBackgroundColorIndex = value; }
    std::uint8_t AspectRatio() const { return FAspectRatio; }
    void SetAspectRatio(std::uint8_t value) { FAspectRatio = value; }
    TGIFGlobalColorMap& ColorMap() { return FColorMap; }
    const TGIFGlobalColorMap& ColorMap() const { return FColorMap; }

    TColor BackgroundColor();
    int BitsPerPixel() const { return FColorMap.BitsPerPixel(); }
    int ColorResolution() const { return FColorMap.BitsPerPixel() - 1; }

private:
    std::uint16_t FScreenWidth = 0;
    std::uint16_t FScreenHeight = 0;
    std::uint8_t FPackedFields = 0;
    std::uint8_t FBackgroundColorIndex = 0;
    std::uint8_t FAspectRatio = 0;
    TGIFGlobalColorMap FColorMap;
};

// ---- Frame ----------------------------------------------------------------

// One frame as stored: descriptor, local table, the extensions in front of
// it and its raster of colour indices (Width bytes per row, top to bottom,
// already de-interlaced), and its pixel side: the rendered 8-bit bitmap, the
// mask of transparent pixels and the palette, all caches built on demand.
class TGIFSubImage : public TGIFItem {
public:
    explicit TGIFSubImage(TGIFImage* image);
    ~TGIFSubImage() override;

    // ---- Pixel side (GIFPixels.cpp) ----
    // The rendered bitmap (Format_Indexed8, colour table of 256 entries), made
    // on first use with the frame's own colours or dithered onto the colour
    // cube; after an import, the imported bitmap as it came. nullptr for an
    // empty frame or when a progress handler aborted. The frame keeps ownership.
    QImage* RenderFrame();
    // Renders again when a mask is due; whether the frame has a mask.
    bool HasMask();
    // 1 bit per pixel (Format_Mono), bit set = transparent; null when none.
    const QImage& Mask() const { return FMask; }
    bool NeedMask() const { return FNeedMask; }
    TGIFPalette GetPalette();
    void SetPalette(const TGIFPalette& palette);
    // The frame at its place in a picture of the logical screen stretched over rect.
    void Draw(QPainter& canvas, const QRect& rect, bool transparent);
    // The whole frame stretched into rect; with transparent, the target's
    // pixels under transparent pixels are left as they are.
    void StretchDraw(QPainter& canvas, const QRect& rect, bool transparent);
    // Whether DrawSampled draws this frame from its pixels: not for a
    // dithering image, an imported bitmap or colours that are not opaque,
    // which take the way through the rendered bitmap.
    bool DrawsSampled();
    // The frame at its place in a picture of the logical screen stretched
    // over rect (in target coordinates), written into a 32-bit target only
    // where it falls inside clip: each target pixel takes the frame pixel
    // it lands on (nearest, pixel centres), transparent ones are left out
    // when asked. The work is the target pixels it covers, not the frame's:
    // a frame not decoded yet is decoded only in the rows it needs and
    // keeps no raster. Frames DrawsSampled refuses are drawn as Draw does.
    void DrawSampled(QImage& target, const QRect& rect, const QRect& clip, bool transparent);
    // Draw onto a painter of target, for a 32-bit target. A frame not yet
    // rendered that lands at its own size is written straight from its
    // raster into target's rows: no rendered bitmap, mask or converted copy
    // of a frame that may claim the MaxImageSide side limit.
    void DrawInto(QImage& target, const QRect& rect, bool transparent);
    // The frame's place on the logical screen mapped into rect.
    QRect ScaleRect(const QRect& rect) const;
    // Copies another frame through its stream form, with its rendered bitmap.
    void Assign(TGIFSubImage& source);
    // Imports a bitmap: raster and local table from a 1-, 4- (an indexed
    // bitmap of at most 16 colours) or 8-bit bitmap; deeper bitmaps are
    // reduced to 8 bits first. The bitmap stays as the rendered bitmap.
    void Assign(const QImage& bitmap);
    // Imports a device-dependent bitmap pixel by pixel; more than 256
    // colours raise "Color table overflow".
    void Assign(const QPixmap& bitmap);
    // A copy of the rendered bitmap; an empty frame empties dest.
    void AssignTo(QImage& dest);
    QImage* Bitmap() const { return FBitmap.get(); }
    QImage* NewBitmap();
    void FreeBitmap();
    void FreeMask();
    // The temporary DIB of an import: header, colour table and rows.
    void CreateDIB(const QImage& bitmap);
    void FreeDIB();
    // Row 0 is the top row.
    std::uint8_t* DIBScanline(int row);
    const std::uint8_t* DIBInfo() const { return FDIBInfo.empty() ? nullptr : FDIBInfo.data(); }
    std::uint32_t DIBInfoSize() const { return static_cast<std::uint32_t>(FDIBInfo.size()); }
    std::uint32_t DIBBitsSize() const { return static_cast<std::uint32_t>(FDIBBits.size()); }

    // 89a when the local table is sorted or the frame has an extension.
    int RequiredVersion() const override;
    void SaveToStream(TGIFStream& stream) override;
    void LoadFromStream(TGIFStream& stream) override;
    void LoadFromFile(const QString& fileName);
    // Frames read after this are decoded onto the reduced screen of sampling
    // (see LZWDecodeFrameSampled); nullptr, the default, reads them whole.
    // The sampling must outlive the reads.
    void SetSampling(const TGIFSampling* sampling) { FSampling = sampling; }
    // Frees extensions, colours and raster; size 0, not transparent.
    void Clear();
    // Recomputes the packed byte from the local table.
    void Prepare();

    // Allocates a zeroed raster for Width x Height; none when either is 0.
    // A raster above MaxFramePixels, or beyond the image's share, raises.
    void NewImage();
    void FreeImage();
    bool Empty() const {
        return FWidth == 0 || FHeight == 0 || ((!FData || FDataSize == 0) && !DecodePending());
    }
    // The local table when it has colours, else the global one when it has
    // colours, else the (empty) local table.
    TGIFColorMap& ActiveColorMap();
    // The local table changed: caches built from it are stale.
    void ColorMapChanged();

    // The raster; a frame read on demand is decoded here first. Writable
    // access forgets which rows are known to be zero.
    std::uint8_t* Data() {
        EnsureDecoded();
        FZeroRowsFrom = -1;
        return FData.get();
    }
    const std::uint8_t* Data() const {
        EnsureDecoded();
        return FData.get();
    }
    std::uint32_t DataSize() const {
        EnsureDecoded();
        return FDataSize;
    }
    std::uint8_t* Scanline(int row) { return Data() + std::size_t(row) * FWidth; }
    const std::uint8_t* Scanline(int row) const { return Data() + std::size_t(row) * FWidth; }
    // The frame was read from an image loaded on demand and its raster has
    // not been decoded yet: its image data waits in the image's file.
    bool DecodePending() const { return FDataPosition.load() != NoDataPosition; }
    // Decodes a pending raster now; nothing otherwise.
    void EnsureDecoded() const;
    // The block held only extensions: no descriptor followed them.
    bool ExtensionsOnly() const { return FExtensionsOnly; }
    // The first-frame reader keeps of the extensions only the graphic
    // control block that governs the frame, and passes over the others.
    void SetKeepOnlyControl(bool value) { FKeepOnlyControl = value; }
    bool KeepOnlyControl() const { return FKeepOnlyControl; }
    // The rows from this one on are as the raster was made, all zero: data
    // that ended early never reached them. -1 when not known.
    int ZeroRowsFrom() const { return FZeroRowsFrom; }
    void SetZeroRowsFrom(int row) { FZeroRowsFrom = row; }

    TGIFLocalColorMap& ColorMap() { return FColorMap; }
    const TGIFLocalColorMap& ColorMap() const { return FColorMap; }
    TGIFExtensionList& Extensions() { return *FExtensions; }
    const TGIFExtensionList& Extensions() const { return *FExtensions; }

    std::uint8_t Separator() const { return FSeparator; }
    std::uint16_t Left() const { return FLeft; }
    void SetLeft(std::uint16_t value) { FLeft = value; }
    std::uint16_t Top() const { return FTop; }
    void SetTop(std::uint16_t value) { FTop = value; }
    std::uint16_t Width() const { return FWidth; }
    void SetWidth(std::uint16_t value) { FWidth = value; }
    std::uint16_t Height() const { return FHeight; }
    void SetHeight(std::uint16_t value) { FHeight = value; }
    std::uint8_t PackedFields() const { return FPackedFields; }
    void SetPackedFields(std::uint8_t value) { FPackedFields = value; }
    bool Interlaced() const { return FPackedFields & 0x40; }
    void SetInterlaced(bool value);
    int BitsPerPixel() const { return FColorMap.BitsPerPixel(); }
    int ColorResolution() const { return FColorMap.BitsPerPixel() - 1; }

    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool value) { FTransparent = value; }
    // The descriptor gave the frame no size. It is read at the screen's
    // size, but as giflib decodes it, it has no pixels: drawing it leaves
    // the picture as it was.
    bool NoPixels() const { return FNoPixels; }
    // Neither pixels nor a block to keep: only extensions that were passed
    // over, or a descriptor of no extent with nothing in front of it right
    // behind another such frame. A block the first-frame reader passed over
    // counts as kept: the full reader would have kept it. Readers keep no
    // frame object for such a frame.
    bool HoldsNothing() const;
    // A descriptor of no extent with no block in front of it.
    bool CoversNothing() const;
    void SetPassedOver() { FPassedOver = true; }
    // The frame read before this one covers nothing: a run of them changes
    // no more than its first does.
    void SetAfterNothing(bool value) { FAfterNothing = value; }
    TGIFGraphicControlExtension* GraphicControlExtension() const { return FGraphicControlExtension; }
    void SetGraphicControlExtension(TGIFGraphicControlExtension* value) { FGraphicControlExtension = value; }

private:
    // Rasters of a megabyte or more are pages of their own (see
    // platform/ZeroPages.h), smaller ones come from calloc.
    struct TFreeDeleter {
        std::size_t Size; // value-initialised to 0 by the empty pointer
        void operator()(std::uint8_t* p) const;
    };

    static constexpr std::uint64_t NoDataPosition = ~std::uint64_t(0);

    std::unique_ptr<std::uint8_t[], TFreeDeleter> FData;
    std::uint32_t FDataSize = 0;
    // Where the image data of a frame read on demand starts in the image's file.
    // Painter threads ask whether a frame is empty while the interface
    // thread may decode it: the position goes only once the raster is there.
    mutable std::atomic<std::uint64_t> FDataPosition{NoDataPosition};
    mutable bool FDecoding = false;
    bool FExtensionsOnly = false;
    bool FKeepOnlyControl = false;
    bool FPassedOver = false;
    bool FAfterNothing = false;
    int FZeroRowsFrom = -1;
    TGIFLocalColorMap FColorMap;
    std::uint8_t FSeparator = ',';
    std::uint16_t FLeft = 0;
    std::uint16_t FTop = 0;
    std::uint16_t FWidth = 0;
    std::uint16_t FHeight = 0;
    std::uint8_t FPackedFields = 0;
    std::unique_ptr<TGIFExtensionList> FExtensions;
    bool FTransparent = false;
    bool FNoPixels = false;
    TGIFGraphicControlExtension* FGraphicControlExtension = nullptr;
    const TGIFSampling* FSampling = nullptr;

    // Steps over the image data (code size byte and sub-blocks).
    static void SkipImageData(TGIFStream& stream);

    // Pixel side.
    class TMaskBuilder;
    template <class TWork> void ReportAround(const QString& message, TWork&& work);
    void Progress(TProgressStage stage, int percentDone, const QString& message);
    std::unique_ptr<QImage> NewRendering();
    std::unique_ptr<QImage> RenderDirect();
    std::unique_ptr<QImage> RenderDithered();
    void ImportDIB(int bitCount);
    void ImportByPixel(const QImage& pixels);

    std::vector<std::uint8_t> FDIBInfo;
    std::vector<std::uint8_t> FDIBBits;
    std::unique_ptr<QImage> FBitmap;
    // FBitmap is a rendering with the frame's own colours.
    bool FBitmapRendered = false;
    QImage FMask;
    bool FNeedMask = true;
    TGIFPalette FPalette;
};

// The frames of an image, in file order.
class TGIFImageList final : public TGIFList {
public:
    using TGIFList::TGIFList;
    TGIFSubImage* Frames(int index) const { return static_cast<TGIFSubImage*>(Items(index)); }
    // Reads frames up to the trailer (which is left in the stream);
    // extensions behind the last image become the image's trailing blocks.
    void LoadFromStream(TGIFStream& stream, TGIFImage* image);
    void SaveToStream(TGIFStream& stream) override;

private:
    void ReadFrames(TGIFStream& stream, TGIFImage* image);
};

class TGIFTrailer final : public TGIFItem {
public:
    using TGIFItem::TGIFItem;
    void SaveToStream(TGIFStream& stream) override;
    void LoadFromStream(TGIFStream& stream) override;
};

// ---- Painting options and painters ---------------------------------------

// Members of the option set that steers the animation painters; bit n of
// the set stands for member n.
enum TGIFPaintOption : std::uint8_t {
    poThreaded,
    poTransparent,
    poAnimate,
    poLoop,
    poLoopForever,
    poCheckCanvas,
    poNoBuffer,
    poDither,
    poDitherOnPalette
};

class TGIFPaintOptions {
public:
    constexpr TGIFPaintOptions() = default;
    constexpr explicit TGIFPaintOptions(std::uint16_t bits)
        : FBits(static_cast<std::uint16_t>(bits & AllBits)) {}
    constexpr TGIFPaintOptions(std::initializer_list<TGIFPaintOption> options) {
        for (auto o : options)
            Include(o);
    }
    constexpr bool Contains(TGIFPaintOption option) const { return (FBits >> option) & 1; }
    constexpr void Include(TGIFPaintOption option) {
        if (option <= poDitherOnPalette) FBits |= static_cast<std::uint16_t>(1u << option);
    }
    constexpr void Exclude(TGIFPaintOption option) { FBits &= static_cast<std::uint16_t>(~(1u << option)); }
    constexpr std::uint16_t Bits() const { return FBits; }
    constexpr bool operator==(const TGIFPaintOptions&) const = default;

    static constexpr std::uint16_t AllBits = 0x01FF;

private:
    std::uint16_t FBits = 0;
};

// Threaded, transparent, animated, looping, dithered on palette screens.
constexpr TGIFPaintOptions DefaultDrawOptions{0x018F};

// The painters of one image. Painter threads and the interface thread share
// it, so every access holds the list's own lock: the view returned by
// LockList holds it until it goes out of scope.
class TGIFPainterList {
public:
    class TLocked {
    public:
        std::vector<TGIFPainter*>& Items() { return *FItems; }

    private:
        friend class TGIFPainterList;
        TLocked(std::mutex& mutex, std::vector<TGIFPainter*>& items) : FLock(mutex), FItems(&items) {}
        std::unique_lock<std::mutex> FLock;
        std::vector<TGIFPainter*>* FItems;
    };
    TLocked LockList() { return TLocked(FMutex, FItems); }
    void Add(TGIFPainter* painter);
    void Remove(TGIFPainter* painter);
    int Count();

private:
    std::mutex FMutex;
    std::vector<TGIFPainter*> FItems;
};

// Whether the screen shows 8 or fewer bits per pixel. The program block sets
// it once at start from the screen; tests set it to reach the dither path.
bool PaletteDisplay();
void SetPaletteDisplay(bool palette);

// ---- Image ----------------------------------------------------------------

using TGIFNotifyEvent = std::function<void(const void* sender)>;

// A GIF as a graphic: a header and a list of frames read from and written to
// streams, a palette, a cached bitmap of the first frame for thumbnails,
// previews and still display, and the list of its animation painters.
class TGIFImage {
public:
    TGIFImage();
    virtual ~TGIFImage();
    TGIFImage(const TGIFImage&) = delete;
    TGIFImage& operator=(const TGIFImage&) = delete;

    TGIFImageList& Frames() { return FFrames; }
    const TGIFImageList& Frames() const { return FFrames; }
    TGIFHeader& Header() { return FHeader; }
    const TGIFHeader& Header() const { return FHeader; }
    TGIFColorMap& GlobalColorMap() { return FHeader.ColorMap(); }

    // Frees the cached bitmap and the frames, empties the global table, a
    // 0 x 0 screen, no palette.
    virtual void Clear();
    // Header, frames, trailer. On an exception the image keeps what was read.
    virtual void LoadFromStream(TGIFStream& stream);
    virtual void SaveToStream(TGIFStream& stream);
    void LoadFromFile(const QString& fileName);
    void SaveToFile(const QString& fileName);
    // Reads like LoadFromStream, but a frame's image data is only passed
    // over: its raster is decoded from the stream when first asked for, and
    // painters draw frames straight from their data. The image keeps the
    // stream until it is cleared. Image data that cannot be decoded raises
    // when the frame's pixels are asked for, not here.
    void LoadOnDemand(std::unique_ptr<TGIFStream> stream);
    void LoadFromFileOnDemand(const QString& fileName);
    TGIFStream* Source() const { return FSource.get(); }
    // The extensions behind the last image (a comment after it), which the
    // file holds but which are no frame; null when there are none. Written
    // back behind the frames.
    TGIFSubImage* TrailingBlocks() const { return FTrailingBlocks.get(); }
    void SetTrailingBlocks(std::unique_ptr<TGIFSubImage> blocks) { FTrailingBlocks = std::move(blocks); }
    // Counts extension blocks and the memory they take while an image is
    // read; beyond MaxExtensionBlocks or MaxExtensionBytes the file is
    // refused with "Too much extension data".
    void ChargeExtension(std::uint64_t blocks, std::uint64_t bytes);
    // GIF images do not go through the clipboard: both raise GIFException.
    void LoadFromClipboardFormat(const QMimeData& data);
    void SaveToClipboardFormat(QMimeData& data);

    bool Empty() const { return FFrames.Count() == 0; }
    int Width() const { return FHeader.ScreenWidth(); }
    int Height() const { return FHeader.ScreenHeight(); }
    // The logical screen may not be smaller than any frame needs: values that
    // cut a frame raise GIFException, values outside 0..65535 ERangeError.
    void SetWidth(int value);
    void SetHeight(int value);
    // The size frames are placed on when drawn: the logical screen, where a
    // zero width or height stands for the frames' extent.
    QSize PaintScreenSize() const;
    // 0 without frames; else 2 as soon as one frame needs 89a, else 1.
    int Version() const;
    // The most bits per pixel of the global table and every local table (1..8).
    int BitsPerPixel() const;
    int ColorResolution() const { return BitsPerPixel() - 1; }
    TColor HeaderBackgroundColor() { return FHeader.BackgroundColor(); }

    // ---- Graphic side ----
    // Appends a frame and answers its index; the screen grows to hold it. A
    // bitmap becomes a new frame that imports it; a frame object must have
    // been made for this image and is owned by it from then on.
    int Add(const QImage& bitmap);
    int Add(const QPixmap& bitmap);
    int Add(std::unique_ptr<TGIFSubImage> frame);
    // Copies another image (header, frames and settings, not the paint events).
    void Assign(TGIFImage& source);
    // Becomes a one-frame image of the bitmap.
    void Assign(const QImage& bitmap);
    void Assign(const QPixmap& bitmap);
    // Another graphic: through a bitmap of it.
    void Assign(platform::TJPEGImage& graphic);
    // A copy of the first-frame bitmap; an empty image empties dest.
    void AssignTo(QImage& dest);
    // The cached first-frame bitmap, made on first use: frame 0's rendering
    // when it has the screen's size, else frame 0 drawn at its place on a
    // white screen-sized bitmap (Format_RGB32). nullptr without frames. The
    // image keeps ownership; callers copy or draw it.
    QImage* GetFrameBitmap();
    QImage* Bitmap() const { return FBitmap.get(); }
    // An empty screen-sized bitmap (white, Format_RGB32) when none is cached.
    QImage* NewBitmap();
    // Ends Draw's painter (when there is one) and frees the cached bitmap.
    void FreeBitmap();
    // Raises "No global or local color table defined" for an image that has
    // no colour table at all.
    TGIFPalette GetPalette();
    void SetPalette(const TGIFPalette& palette);
    // The palette of the global colour table (the image's own palette when
    // one was set): what a frame without a local table is rendered with.
    TGIFPalette GlobalTablePalette();
    // Frame 0 at its place in rect. An image of several frames with poAnimate
    // is played by a painter into the cached bitmap, which starts as a copy
    // of what canvas shows under rect when canvas paints on a bitmap, and
    // the bitmap is drawn once the first frame is in it. With poNoBuffer it
    // draws frame 0: a painter cannot go on drawing on a passing QPainter.
    virtual void Draw(QPainter& canvas, const QRect& rect);
    // Only the very same object.
    bool Equals(const TGIFImage* other) const { return other == this; }
    bool DoDither() const;

    TGIFPaintOptions DrawOptions() const { return FDrawOptions; }
    void SetDrawOptions(TGIFPaintOptions options) { FDrawOptions = options; }
    QThread::Priority ThreadPriority() const { return FThreadPriority; }
    void SetThreadPriority(QThread::Priority priority) { FThreadPriority = priority; }
    TColor BackgroundColor() const { return FBackgroundColor; }
    void SetBackgroundColor(TColor color) { FBackgroundColor = color; }
    TGIFPainterList& Painters() { return FPainters; }
    // The painter that Draw runs into the cached bitmap; nullptr when none.
    TGIFPainter* Painter() const { return FPainter; }

    // ---- Painters (GIFPainter.h) ----
    // Creates and lists a painter for canvas and rect (in canvas coordinates)
    // and sets *painterRef to it. One without poThreaded (an image of one
    // frame never gets a thread) runs at once on this thread and is gone
    // when this returns: the answer is then nullptr. A threaded one comes
    // back suspended. An empty image or rect answers nullptr.
    TGIFPainter* InternalPaint(TGIFPainter** painterRef, TCanvas* canvas, const QRect& rect,
                               TGIFPaintOptions options);
    // InternalPaint, and a threaded painter that comes back started. The
    // painter frees itself; the caller must not free it, and may use it only
    // while it is listed in Painters (its clean-up runs on this thread).
    TGIFPainter* StartPainter(TCanvas& canvas, const QRect& rect, TGIFPaintOptions options);
    // Stops every painter and, letting only the synchronised calls through,
    // waits until the threaded ones have left the list; then FreeBitmap.
    // Unthreaded painters run further up the stack and end when control
    // returns to them.
    void StopPainters();
    // A painter's Rect may be written between these two.
    void SuspendPainters();
    void ResumePainters();
    // Ends the painter of Draw.
    void StopDrawing();

    bool Modified() const { return FModified; }
    void SetModified(bool value) { FModified = value; }
    bool PaletteModified() const { return FPaletteModified; }
    void SetPaletteModified(bool value) { FPaletteModified = value; }
    // Marks the image modified and fires OnChange.
    virtual void Changed(const void* sender);

    virtual void Warn(const void* sender, std::uint8_t severity, const QString& message);
    void Progress(const void* sender, TProgressStage stage, int percentDone, bool redrawNow,
                  const QRect& rect, const QString& message);
    // BracketProgress with this image's reports; only the ending one may
    // redraw.
    template <class TWork>
    void RunWithProgress(const void* sender, const QString& message, bool redrawAtEnd, TWork&& work) {
        BracketProgress(
            [&](TProgressStage stage, int percentDone) {
                Progress(sender, stage, percentDone, stage == psEnding && redrawAtEnd, QRect(), message);
            },
            work);
    }
    // The global table changed: the palette made from it is stale.
    virtual void GlobalColorMapChanged();

    TGIFWarningEvent OnWarn;
    TGIFProgressEvent OnProgress;
    TGIFNotifyEvent OnChange;
    // Copied into each painter when it is created.
    TGIFNotifyEvent OnPaintStart;
    TGIFNotifyEvent OnFramePaint;
    TGIFNotifyEvent OnLoopStart;
    TGIFNotifyEvent OnPaintEnd;

protected:
    virtual void DrawAnimated(QPainter& canvas, const QRect& rect);
    // Keeps the stream that frames read from it on demand are decoded from,
    // until the image is cleared.
    TGIFStream& KeepSource(std::unique_ptr<TGIFStream> stream);

private:
    friend class TGIFSubImage;
    std::uint64_t FRasterBytes = 0; // all frames' rasters, against MaxImageRasterBytes
    std::uint64_t FExtensionBlocks = 0;
    std::uint64_t FExtensionBytes = 0;
    std::unique_ptr<TGIFStream> FSource;
    std::unique_ptr<TGIFSubImage> FTrailingBlocks;
    bool FDrawing = false;
    bool FPaletteBusy = false;
    bool FModified = false;
    bool FPaletteModified = false;
    TGIFHeader FHeader;
    TGIFImageList FFrames;
    TGIFPalette FGlobalPalette;
    TGIFPainterList FPainters;
    TGIFPaintOptions FDrawOptions = DefaultDrawOptions;
    std::unique_ptr<QImage> FBitmap;
    TGIFPainter* FPainter = nullptr;
    // Where Draw's painter draws: the cached bitmap.
    std::unique_ptr<TImageCanvas> FDrawCanvas;
    QThread::Priority FThreadPriority = QThread::NormalPriority;
    TColor FBackgroundColor = clNone;
};

} // namespace lumi::formats
