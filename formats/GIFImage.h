// The object model of a GIF file and its stream layout: the blocks every GIF
// is made of (header with the logical screen and global colour table, frames
// with their descriptor, local colour table, extensions and raster, trailer),
// the colour tables, the unit's small stream and error routines, and the
// image object that owns a header and a frame list and reads and writes them.
// The frame's pixel side (rendering, palettes, bitmap import) and the image's
// graphic side (first-frame bitmap, painters) build on these classes.
#pragma once

#include "formats/GIFStream.h"

#include <QList>
#include <QRect>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace lumi::formats {

class TGIFImage;
class TGIFSubImage;
class TGIFHeader;
class TGIFExtensionList;
class TGIFGraphicControlExtension;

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

// Receives warnings: the object that found the problem, its severity, the text.
using TGIFWarningEvent =
    std::function<void(const void* sender, std::uint8_t severity, const QString& message)>;

enum TProgressStage : std::uint8_t { psStarting, psRunning, psEnding };
using TGIFProgressEvent = std::function<void(const void* sender, TProgressStage stage, int percentDone,
                                             bool redrawNow, const QRect& rect, const QString& message)>;

// The largest raster one frame may hold, and all frames of an image together,
// in bytes. Width and height are 16-bit in the file, so a hostile descriptor
// could otherwise ask for 4 GiB per frame.
constexpr std::uint64_t MaxFramePixels = std::uint64_t(16384) * 16384;
constexpr std::uint64_t MaxImageRasterBytes = std::uint64_t(1) << 31;

// ---- Unit routines --------------------------------------------------------

[[noreturn]] void GIFError(const QString& message);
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
// Every sub-block becomes one line, cut at its first zero byte.
void ReadTextBlocks(TGIFStream& stream, QStringList& text);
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
// already de-interlaced). The rendered bitmap, mask and palette of the pixel
// side attach here; ColorMapChanged is where they are dropped.
class TGIFSubImage : public TGIFItem {
public:
    explicit TGIFSubImage(TGIFImage* image);
    ~TGIFSubImage() override;

    // 89a when the local table is sorted or the frame has an extension.
    int RequiredVersion() const override;
    void SaveToStream(TGIFStream& stream) override;
    void LoadFromStream(TGIFStream& stream) override;
    void LoadFromFile(const QString& fileName);
    // Frees extensions, colours and raster; size 0, not transparent.
    void Clear();
    // Recomputes the packed byte from the local table.
    void Prepare();

    // Allocates a zeroed raster for Width x Height; none when either is 0.
    // A raster above MaxFramePixels, or beyond the image's share, raises.
    void NewImage();
    void FreeImage();
    bool Empty() const { return !FData || FDataSize == 0 || FWidth == 0 || FHeight == 0; }
    // The local table when it has colours, else the global one when it has
    // colours, else the (empty) local table.
    TGIFColorMap& ActiveColorMap();
    // The local table changed: caches built from it are stale.
    void ColorMapChanged();

    std::uint8_t* Data() { return FData.get(); }
    const std::uint8_t* Data() const { return FData.get(); }
    std::uint32_t DataSize() const { return FDataSize; }
    std::uint8_t* Scanline(int row) { return FData.get() + std::size_t(row) * FWidth; }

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
    TGIFGraphicControlExtension* GraphicControlExtension() const { return FGraphicControlExtension; }
    void SetGraphicControlExtension(TGIFGraphicControlExtension* value) { FGraphicControlExtension = value; }

private:
    struct TFreeDeleter {
        void operator()(std::uint8_t* p) const;
    };

    std::unique_ptr<std::uint8_t[], TFreeDeleter> FData;
    std::uint32_t FDataSize = 0;
    TGIFLocalColorMap FColorMap;
    std::uint8_t FSeparator = ',';
    std::uint16_t FLeft = 0;
    std::uint16_t FTop = 0;
    std::uint16_t FWidth = 0;
    std::uint16_t FHeight = 0;
    std::uint8_t FPackedFields = 0;
    std::unique_ptr<TGIFExtensionList> FExtensions;
    bool FTransparent = false;
    TGIFGraphicControlExtension* FGraphicControlExtension = nullptr;
};

// The frames of an image, in file order.
class TGIFImageList final : public TGIFList {
public:
    using TGIFList::TGIFList;
    TGIFSubImage* Frames(int index) const { return static_cast<TGIFSubImage*>(Items(index)); }
    // Reads frames up to the trailer (which is left in the stream).
    void LoadFromStream(TGIFStream& stream, TGIFImage* image);
    void SaveToStream(TGIFStream& stream) override;
};

class TGIFTrailer final : public TGIFItem {
public:
    using TGIFItem::TGIFItem;
    void SaveToStream(TGIFStream& stream) override;
    void LoadFromStream(TGIFStream& stream) override;
};

// ---- Image ----------------------------------------------------------------

// A GIF as a header and a list of frames, read from and written to streams.
// The graphic side (first-frame bitmap, palette, painters) extends this class.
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

    // Frees the frames, empties the global table, a 0 x 0 screen.
    virtual void Clear();
    // Header, frames, trailer. On an exception the image keeps what was read.
    virtual void LoadFromStream(TGIFStream& stream);
    virtual void SaveToStream(TGIFStream& stream);
    void LoadFromFile(const QString& fileName);
    void SaveToFile(const QString& fileName);

    bool Empty() const { return FFrames.Count() == 0; }
    int Width() const { return FHeader.ScreenWidth(); }
    int Height() const { return FHeader.ScreenHeight(); }
    // 0 without frames; else 2 as soon as one frame needs 89a, else 1.
    int Version() const;
    // The most bits per pixel of the global table and every local table (1..8).
    int BitsPerPixel() const;
    int ColorResolution() const { return BitsPerPixel() - 1; }

    virtual void Warn(const void* sender, std::uint8_t severity, const QString& message);
    void Progress(const void* sender, TProgressStage stage, int percentDone, bool redrawNow,
                  const QRect& rect, const QString& message);
    // Runs work between a starting and an ending progress report; the ending
    // report says 100 per cent, or 0 when an exception is on its way.
    template <class TWork>
    void RunWithProgress(const void* sender, const QString& message, bool redrawAtEnd, TWork&& work) {
        Progress(sender, psStarting, 0, false, QRect(), message);
        try {
            work();
        } catch (...) {
            Progress(sender, psEnding, 0, redrawAtEnd, QRect(), message);
            throw;
        }
        Progress(sender, psEnding, 100, redrawAtEnd, QRect(), message);
    }
    // The global table changed: caches built from it are stale.
    virtual void GlobalColorMapChanged() {}

    TGIFWarningEvent OnWarn;
    TGIFProgressEvent OnProgress;

private:
    friend class TGIFSubImage;
    std::uint64_t FRasterBytes = 0; // all frames' rasters, against MaxImageRasterBytes
    TGIFHeader FHeader;
    TGIFImageList FFrames;
};

} // namespace lumi::formats
