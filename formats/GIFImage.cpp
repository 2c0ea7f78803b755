// GIF blocks, colour tables, the image's stream reading and writing, and the
// image as a graphic: palette, first-frame bitmap, frames added from bitmaps,
// assignment and the painter list.
#include "formats/GIFImage.h"

#include "formats/GIFExtensions.h"
#include "formats/GIFLZW.h"
#include "formats/GIFPainter.h"
#include "formats/GIFPixels.h"
#include "platform/ByteCursor.h"
#include "platform/JPEGImage.h"
#include "platform/ZeroPages.h"

#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>
#include <QScopedValueRollback>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace lumi::formats {

namespace {
const QString Loading = QStringLiteral("Loading...");
const QString Saving = QStringLiteral("Saving...");
const QString Copying = QStringLiteral("Copying...");
// Raised as errors by SetWidth and SetHeight, but Add only warns with them, because Add grows the
// screen instead.
const QString WidthTooSmall = QStringLiteral("Image width too small for contained frames");
const QString HeightTooSmall = QStringLiteral("Image height too small for contained frames");
const QString NoClipboard = QStringLiteral("Clipboard operations not supported for GIF objects");

// Set through SetPaletteDisplay and read by DoDither through PaletteDisplay; being atomic, it can
// be written and read from different threads without a lock.
std::atomic<bool> ScreenHasPalette{false};

// A white bitmap of the screen's size. A header of a few bytes can claim a
// 65535 x 65535 screen; that is refused like a frame of that size.
std::unique_ptr<QImage> WhiteScreenBitmap(const QSize& size) {
    // The product is taken in 64 bits, since 65535 * 65535 does not fit in an int.
    if (std::uint64_t(size.width()) * std::uint64_t(size.height()) > MaxFramePixels) GIFTooLargeError();
    auto bitmap = std::make_unique<QImage>(size, QImage::Format_RGB32);
    // A null QImage is how a failed allocation shows; it is refused the same way as an oversized
    // screen.
    if (bitmap->isNull()) GIFTooLargeError();
    platform::AdviseHugePages(bitmap->bits(), std::size_t(bitmap->sizeInBytes()));
    bitmap->fill(Qt::white);
    return bitmap;
}

// Unit start: the extension registries are complete before any thread can
// read a GIF, so readers on worker threads only ever read them.
const struct TUnitStart {
    TUnitStart() {
        // Called only for the side effect of building the registries; the results are discarded.
        ExtensionRegistry();
        AppExtensionRegistry();
    }
} UnitStart;
} // namespace

bool PaletteDisplay() {
    return ScreenHasPalette.load();
}

void SetPaletteDisplay(bool palette) {
    ScreenHasPalette.store(palette);
}

// ---- Unit routines --------------------------------------------------------

void TGIFWorkCounts::Reset() {
    // Zeroes the counters named here. The counts are shared by every image through GIFWorkCounts,
    // so a reset affects all readers.
    FramesDecoded = 0;
    RowsDecoded = 0;
    FramesComposed = 0;
    PixelsComposed = 0;
    FramesRead = 0;
    ExtensionsWalked = 0;
}

TGIFWorkCounts& GIFWorkCounts() {
    // A function-local static: one set of counts for the whole process, created on the first call.
    static TGIFWorkCounts counts;
    return counts;
}

void GIFError(const QString& message) {
    // Parse and limit failures in this file leave through this exception rather than a return
    // code, and the caller unwinds out of the read.
    throw GIFException(message);
}

void GIFTooLargeError() {
    GIFError(QStringLiteral("Image is too large"));
}

void ReadCheck(TGIFStream& stream, void* buffer, std::size_t count) {
    // A short read is an error here, while ReadByte reports the end of data as a negative value
    // that callers test.
    if (stream.Read(buffer, count) != count) GIFError(QStringLiteral("Premature end of data"));
}

int ReadByte(TGIFStream& stream) {
    return stream.ReadByte();
}

void WriteByte(TGIFStream& stream, std::uint8_t value) {
    stream.WriteByte(value);
}

// Gives the smallest n in 1..8 with colorCount <= 2^n: 1 and 2 give 1, 5 gives 3 and 256 gives 8.
// Counts above 256 fall through to 8, and zero or less gives 0.
int ColorsToBits(int colorCount) {
    if (colorCount <= 0) return 0;
    for (int n = 1; n <= 8; ++n)
        if (colorCount <= (1 << n)) return n;
    return 8;
}

// The bit count is rounded up to a multiple of alignment (in bits) before it becomes bytes: 10
// pixels at 4 bits with alignment 32 are 40 bits, aligned to 64, so 8 bytes. 64-bit arithmetic
// keeps wide rows from overflowing.
int BytesPerScanline(int pixels, int bitsPerPixel, int alignment) {
    const std::int64_t bits = std::int64_t(pixels) * bitsPerPixel;
    const std::int64_t aligned = (bits + alignment - 1) / alignment * alignment;
    return static_cast<int>(aligned / 8);
}

// Each line is cut into sub-blocks of at most 255 bytes, each led by its length byte, so a
// 600-byte line gives 255, 255 and 90. An empty line writes no block, and one zero byte after all
// lines ends the list.
void WriteTextBlocks(TGIFStream& stream, const QStringList& text) {
    for (const QString& line : text) {
        const QByteArray bytes = line.toLatin1();
        for (qsizetype pos = 0; pos < bytes.size(); pos += 255) {
            const auto n = static_cast<std::uint8_t>(std::min<qsizetype>(255, bytes.size() - pos));
            WriteByte(stream, n);
            stream.Write(bytes.constData() + pos, n);
        }
    }
    WriteByte(stream, 0);
}

// Walks the sub-blocks (length byte, then that many bytes) until a zero length or the end of data,
// where ReadByte goes below zero. Each sub-block becomes one line of text.
void ReadTextBlocks(TGIFStream& stream, QStringList& text, TGIFImage* owner) {
    text.clear();
    // 256 bytes are enough, because a length byte can say at most 255.
    char block[256];
    int size = ReadByte(stream);
    while (size > 0) {
        // A line costs its string besides its bytes.
        if (owner) owner->ChargeExtension(0, std::uint64_t(size) + 64);
        ReadCheck(stream, block, static_cast<std::size_t>(size));
        // The line ends at the first zero byte in the block, if there is one, and the rest of that
        // block is dropped.
        const void* zero = std::memchr(block, 0, static_cast<std::size_t>(size));
        const qsizetype length = zero ? static_cast<const char*>(zero) - block : size;
        text.append(QString::fromLatin1(block, length));
        size = ReadByte(stream);
    }
}

// TColor holds red in the low byte, then green, then blue: 0x00336699 gives red 0x99, green 0x66
// and blue 0x33.
void ColorToRGB(TColor color, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) {
    red = static_cast<std::uint8_t>(color & 0xFF);
    green = static_cast<std::uint8_t>((color >> 8) & 0xFF);
    blue = static_cast<std::uint8_t>((color >> 16) & 0xFF);
}

// ---- Blocks and lists -----------------------------------------------------

TGIFItem::~TGIFItem() = default;

// Without an owning image the warning is dropped.
void TGIFItem::Warn(std::uint8_t severity, const QString& message) {
    if (FImage) FImage->Warn(this, severity, message);
}

TGIFList::~TGIFList() {
    Clear();
}

void TGIFList::Warn(std::uint8_t severity, const QString& message) {
    if (FImage) FImage->Warn(this, severity, message);
}

void TGIFList::SaveToStream(TGIFStream& stream) {
    for (auto& item : FItems)
        item->SaveToStream(stream);
}

int TGIFList::Add(std::unique_ptr<TGIFItem> item) {
    FItems.push_back(std::move(item));
    // The new item is always the last one, so its index is Count() - 1.
    return Count() - 1;
}

// index must lie in 0..Count()-1. The item is destroyed while its slot is still in the vector, and
// only then is the slot erased.
void TGIFList::Delete(int index) {
    const auto at = FItems.begin() + index;
    at->reset();
    FItems.erase(at);
}

void TGIFList::Clear() {
    // Items are destroyed front to back before the vector is emptied; while this runs, the slots
    // already handled hold null.
    for (auto& item : FItems)
        item.reset();
    FItems.clear();
}

// ---- Colour tables --------------------------------------------------------

TGIFColorMap::~TGIFColorMap() = default;

// Copies the entries, capacity, count and sort flag. Changed then lets the owner drop any palette
// built from the old colours.
void TGIFColorMap::Assign(const TGIFColorMap& source) {
    if (&source == this) return;
    FColors = source.FColors;
    FCapacity = source.FCapacity;
    FCount = source.FCount;
    FSorted = source.FSorted;
    Changed();
}

// Storage and capacity are kept; only the count and the sort flag are reset, so refilling up to
// the old capacity reallocates nothing.
void TGIFColorMap::Clear() {
    FCount = 0;
    FSorted = false;
}

// Capacity grows in steps: up to 16 entries get 16, and more are rounded up to a multiple of 32
// and capped at 256, so 17 gives 32 and 200 gives 224. It never shrinks.
void TGIFColorMap::Allocate(int count) {
    if (count < FCapacity) return;
    const int capacity = count <= 16 ? 16 : std::min(256, (count + 31) / 32 * 32);
    if (capacity <= FCapacity) return;
    FCapacity = capacity;
    FColors.resize(static_cast<std::size_t>(capacity));
}

// Matches on the three colour bytes. A sorted table is scanned from the front, where the most used
// colours stand, and an unsorted one from the back. With duplicates, the scan direction decides
// which index is found. The result is -1 when the colour is absent.
int TGIFColorMap::IndexOf(TColor color) const {
    std::uint8_t r, g, b;
    ColorToRGB(color, r, g, b);
    auto same = [&](int i) {
        const TGIFColor& c = FColors[static_cast<std::size_t>(i)];
        return c.Red == r && c.Green == g && c.Blue == b;
    };
    if (FSorted) {
        for (int i = 0; i < FCount; ++i)
            if (same(i)) return i;
    } else {
        for (int i = FCount - 1; i >= 0; --i)
            if (same(i)) return i;
    }
    return -1;
}

// A colour already present returns its index and changes nothing. A new colour is appended, which
// clears the sort flag, and the 257th distinct colour throws.
int TGIFColorMap::Add(TColor color) {
    const int found = IndexOf(color);
    if (found >= 0) return found;
    if (FCount >= 256) GIFError(QStringLiteral("Color table overflow"));
    // Allocate grows the storage by a whole step, not by one entry.
    if (FCount >= FCapacity) Allocate(FCount + 1);
    TGIFColor& c = FColors[static_cast<std::size_t>(FCount)];
    ColorToRGB(color, c.Red, c.Green, c.Blue);
    ++FCount;
    FSorted = false;
    Changed();
    return FCount - 1;
}

// An index outside 0..Count-1, including one inside the allocated storage, warns through the
// concrete map's Warning and gives black.
TColor TGIFColorMap::Colors(int index) {
    if (index < 0 || index >= FCount) {
        Warning(1, QStringLiteral("Invalid color index"));
        return RGBToColor(0, 0, 0);
    }
    const TGIFColor& c = FColors[static_cast<std::size_t>(index)];
    return RGBToColor(c.Red, c.Green, c.Blue);
}

// Only red, green and blue are taken; the alpha of the QRgb entries is ignored. More than 256
// entries are cut to 256.
void TGIFColorMap::ImportPalette(const QRgb* entries, int count) {
    Clear();
    count = std::min(count, 256);
    if (count <= 0) return;
    Allocate(count);
    for (int i = 0; i < count; ++i) {
        TGIFColor& c = FColors[static_cast<std::size_t>(i)];
        c.Red = static_cast<std::uint8_t>(qRed(entries[i]));
        c.Green = static_cast<std::uint8_t>(qGreen(entries[i]));
        c.Blue = static_cast<std::uint8_t>(qBlue(entries[i]));
    }
    FCount = count;
    Changed();
}

// The exported entries are opaque, as qRgb sets full alpha.
QList<QRgb> TGIFColorMap::ExportPalette() const {
    QList<QRgb> result;
    result.reserve(FCount);
    for (int i = 0; i < FCount; ++i) {
        const TGIFColor& c = FColors[static_cast<std::size_t>(i)];
        result.append(qRgb(c.Red, c.Green, c.Blue));
    }
    return result;
}

// The descriptor readers pass a count of 2..256. After Allocate has made room for count entries,
// the 3 * count bytes are read straight into the table's storage.
void TGIFColorMap::LoadFromStream(TGIFStream& stream, int count) {
    Clear();
    Allocate(count);
    ReadCheck(stream, FColors.data(), std::size_t(count) * 3);
    FCount = count;
}

// Writes Count entries, then zero triples up to the next power of two, because the packed size
// field can only state 2^n entries: 5 colours go out as 8, the last 3 zero. An empty table writes
// nothing.
void TGIFColorMap::SaveToStream(TGIFStream& stream) const {
    if (FCount == 0) return;
    stream.Write(FColors.data(), std::size_t(FCount) * 3);
    const int padded = 1 << ColorsToBits(FCount);
    static const std::uint8_t zeros[3 * 256] = {};
    stream.Write(zeros, std::size_t(padded - FCount) * 3);
}

bool TGIFColorMap::SortColorsByUsage(TGIFSubImage& frame, bool cut) {
    // Counts and remaps a single frame's raster, and unused colours are cut.
    return SortColorsByUsage(std::vector<TGIFSubImage*>{&frame}, cut, nullptr);
}

bool TGIFColorMap::SortColorsByUsage(const std::vector<TGIFSubImage*>& frames, bool cut,
                                     std::uint8_t* background) {
    // Returns false only for 0 or 1 colours. Otherwise the table is marked sorted and true is
    // returned, whether or not anything moved.
    if (FCount <= 1) return false;
    FSorted = true;
    std::array<std::uint64_t, 256> uses{};
    // Counts each raster byte. Frames without a raster are skipped, and at most Width * Height
    // bytes are read per frame.
    for (const TGIFSubImage* frame : frames) {
        const std::uint8_t* p = frame->Data();
        if (!p) continue;
        const std::size_t n = std::size_t(frame->Width()) * frame->Height();
        for (std::size_t i = 0; i < std::min<std::size_t>(n, frame->DataSize()); ++i)
            ++uses[p[i]];
    }
    std::vector<int> order(static_cast<std::size_t>(FCount));
    std::iota(order.begin(), order.end(), 0);
    // Most used first. Colours with equal counts have no fixed order among themselves, since
    // std::sort is not stable.
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return uses[std::size_t(a)] > uses[std::size_t(b)]; });
    // When the order is already 0, 1, 2 and so on, pixels and table stay as they are and no cut is
    // made.
    bool unchanged = true;
    for (int i = 0; i < FCount; ++i)
        unchanged = unchanged && order[std::size_t(i)] == i;
    if (unchanged) return true;

    // newIndex maps an old position to its new one; indices at or beyond
    // Count (pixels outside the table) keep their value.
    std::array<std::uint8_t, 256> newIndex;
    for (int i = 0; i < 256; ++i)
        newIndex[std::size_t(i)] = static_cast<std::uint8_t>(i);
    // Example: uses of 5, 20 and 0 for colours 0, 1 and 2 give the order 1, 0, 2, so old 1 becomes
    // 0, old 0 becomes 1, and 2 stays 2.
    for (int i = 0; i < FCount; ++i)
        newIndex[std::size_t(order[std::size_t(i)])] = static_cast<std::uint8_t>(i);
    for (TGIFSubImage* frame : frames) {
        std::uint8_t* p = frame->Data();
        for (std::uint32_t i = 0; p && i < frame->DataSize(); ++i)
            p[i] = newIndex[p[i]];
        // The transparent index follows its colour, but only when it lies inside the table.
        auto* gce = frame->GraphicControlExtension();
        if (frame->Transparent() && gce && gce->TransparentColorIndex() < FCount)
            gce->SetTransparentColorIndex(newIndex[gce->TransparentColorIndex()]);
    }
    // The caller's background index is remapped in place through the same map.
    if (background) *background = newIndex[*background];

    // Starting from a full copy keeps the entries past Count untouched.
    std::vector<TGIFColor> sorted(FColors);
    for (int i = 0; i < FCount; ++i)
        sorted[std::size_t(i)] = FColors[std::size_t(order[std::size_t(i)])];
    FColors = std::move(sorted);
    if (cut) {
        // used counts the leading colours that have at least one pixel. Because the order is by
        // count, the first zero ends them. Example: sorted uses of 20, 5 and 0 give 2, a
        // background at new index 2 raises this to 3, and the table never drops below one entry.
        int used = 0;
        while (used < FCount && uses[std::size_t(order[std::size_t(used)])] > 0)
            ++used;
        // The background colour is part of the picture even when no pixel
        // uses it; keep the table long enough to hold it.
        if (background) used = std::max(used, *background + 1);
        FCount = std::min(FCount, std::max(used, 1));
    }
    Changed();
    return true;
}

void TGIFGlobalColorMap::Warning(std::uint8_t severity, const QString& message) {
    // Reports through the header's image; without an image the warning is dropped.
    if (FHeader->Image()) FHeader->Image()->Warn(this, severity, message);
}

bool TGIFGlobalColorMap::SortByUsage() {
    TGIFImage* image = FHeader->Image();
    // Returns false when there is no image or the image has no frame.
    if (!image || image->Frames().Count() == 0) return false;
    // Every frame that draws with the global table is counted and remapped,
    // not only the first: sorting for one frame would repaint the others.
    std::vector<TGIFSubImage*> users;
    for (int i = 0; i < image->Frames().Count(); ++i) {
        TGIFSubImage* frame = image->Frames().Frames(i);
        if (frame->ColorMap().Count() == 0) users.push_back(frame);
    }
    std::uint8_t background = FHeader->BackgroundColorIndex();
    // The table is shortened only when the image has a single frame. The background index is
    // passed only when it lies inside the table, and it is written back in either case.
    const bool result = TGIFColorMap::SortColorsByUsage(users, image->Frames().Count() == 1,
                                                        background < Count() ? &background : nullptr);
    FHeader->SetBackgroundColorIndex(background);
    return result;
}

void TGIFGlobalColorMap::Changed() {
    // A change of the global table resets the image's cached palette, which may drop a cached
    // bitmap (see SetPalette).
    if (FHeader->Image()) FHeader->Image()->GlobalColorMapChanged();
}

void TGIFLocalColorMap::Warning(std::uint8_t severity, const QString& message) {
    if (FFrame->Image()) FFrame->Image()->Warn(this, severity, message);
}

bool TGIFLocalColorMap::SortByUsage() {
    // A local table is always cut down to the colours its own frame uses.
    return SortColorsByUsage(*FFrame, true);
}

void TGIFLocalColorMap::Changed() {
    // Resets the frame's palette so that it is rebuilt from the new colours.
    FFrame->ColorMapChanged();
}

// ---- Header ---------------------------------------------------------------

TGIFHeader::TGIFHeader(TGIFImage* image) : TGIFItem(image), FColorMap(this) {}

TGIFHeader::~TGIFHeader() = default;

// Copies the header's table and fields; the image this header belongs to stays its own.
void TGIFHeader::Assign(const TGIFHeader& source) {
    if (&source == this) return;
    FColorMap.Assign(source.FColorMap);
    FScreenWidth = source.FScreenWidth;
    FScreenHeight = source.FScreenHeight;
    FPackedFields = source.FPackedFields;
    FBackgroundColorIndex = source.FBackgroundColorIndex;
    FAspectRatio = source.FAspectRatio;
}

int TGIFHeader::RequiredVersion() const {
    // GIF87a has no sort flag and no aspect ratio, so either of them needs version 2.
    return FColorMap.Sorted() || FAspectRatio != 0 ? 2 : 1;
}

void TGIFHeader::LoadFromStream(TGIFStream& stream) {
    // Of the six signature bytes, only the first three are checked, without regard to case; the
    // version bytes are not looked at.
    char signature[6];
    ReadCheck(stream, signature, sizeof signature);
    if (QByteArray(signature, 3).toUpper() != "GIF") GIFError(QStringLiteral("Invalid GIF signature"));
    std::uint8_t raw[7];
    ReadCheck(stream, raw, sizeof raw);
    // Then come the seven bytes of the logical screen descriptor, little-endian: width, height,
    // packed fields, background index and aspect ratio.
    platform::TByteCursor d(raw, sizeof raw);
    FScreenWidth = d.ReadU16LE();
    FScreenHeight = d.ReadU16LE();
    FPackedFields = d.ReadU8();
    FBackgroundColorIndex = d.ReadU8();
    FAspectRatio = d.ReadU8();
    // Bit 7 flags a global table. Its size is 2 << (low 3 bits), so 0 gives 2 entries and 7 gives
    // 256.
    if (FPackedFields & 0x80) {
        const int count = 2 << (FPackedFields & 0x07);
        if (count < 2 || count > 256)
            GIFError(QStringLiteral("Invalid number of colors specified in Screen Descriptor"));
        FColorMap.LoadFromStream(stream, count);
    } else {
        FColorMap.Clear();
    }
}

// Rebuilds the packed byte from the current state: bit 7 for a table, bit 3 for a sorted one, bits
// 4-6 for the colour resolution, and bits 0-2 for bits per pixel minus one (8 bits give 7).
// Without a table, the size bits come from the image's BitsPerPixel.
void TGIFHeader::Prepare() {
    std::uint8_t packed = 0;
    const bool hasColors = FColorMap.Count() > 0;
    if (hasColors) packed |= 0x80;
    if (hasColors && FColorMap.Sorted()) packed |= 0x08;
    const int resolution = FImage ? FImage->ColorResolution() : ColorResolution();
    packed |= static_cast<std::uint8_t>((resolution << 4) & 0x70);
    const int bits = hasColors ? FColorMap.BitsPerPixel() : (FImage ? FImage->BitsPerPixel() : 1);
    packed |= static_cast<std::uint8_t>((bits - 1) & 0x07);
    FPackedFields = packed;
}

void TGIFHeader::SaveToStream(TGIFStream& stream) {
    // The version picks the signature: 1 writes GIF87a and 2 writes GIF89a. Version gives 0 for an
    // image without frames, and 0 is refused.
    const int version = FImage ? FImage->Version() : 0;
    if (version == 0) GIFError(QStringLiteral("Unsupported GIF version"));
    stream.Write(version == 1 ? "GIF87a" : "GIF89a", 6);
    // Prepare runs before the bytes are built, so the packed fields describe the table that is
    // about to be written.
    Prepare();
    const std::uint8_t d[7] = {static_cast<std::uint8_t>(FScreenWidth & 0xFF),
                               static_cast<std::uint8_t>(FScreenWidth >> 8),
                               static_cast<std::uint8_t>(FScreenHeight & 0xFF),
                               static_cast<std::uint8_t>(FScreenHeight >> 8),
                               FPackedFields,
                               FBackgroundColorIndex,
                               FAspectRatio};
    stream.Write(d, sizeof d);
    if (FPackedFields & 0x80) FColorMap.SaveToStream(stream);
}

TColor TGIFHeader::BackgroundColor() {
    // Goes through Colors, so an index past the table warns and gives black.
    return FColorMap.Colors(FBackgroundColorIndex);
}

// ---- Frame ----------------------------------------------------------------

namespace {
// Rasters of 1 MiB or more come from the zero-page allocator and smaller ones from calloc.
constexpr std::size_t PagedRasterSize = std::size_t(1) << 20;
}

void TGIFSubImage::TFreeDeleter::operator()(std::uint8_t* p) const {
    // Size is the allocation size that NewImage stored, so the same threshold picks the free that
    // matches the allocator.
    if (Size >= PagedRasterSize)
        platform::FreeZeroPages(p, Size);
    else
        std::free(p);
}

TGIFSubImage::TGIFSubImage(TGIFImage* image)
    : TGIFItem(image), FColorMap(this), FExtensions(std::make_unique<TGIFExtensionList>(image)) {}

TGIFSubImage::~TGIFSubImage() {
    // The extensions reach back into this frame while they are destroyed.
    FExtensions->Clear();
    // FreeImage also takes the raster's bytes off the image's total.
    FreeImage();
}

int TGIFSubImage::RequiredVersion() const {
    // Any extension block, or a sorted local table, needs GIF89a.
    return FColorMap.Sorted() || FExtensions->Count() > 0 ? 2 : 1;
}

// Puts the frame back into its freshly constructed state before a new read; the extension objects
// go first.
void TGIFSubImage::Clear() {
    FExtensions->Clear();
    FColorMap.Clear();
    FreeImage();
    FWidth = 0;
    FHeight = 0;
    FTransparent = false;
    FNoPixels = false;
    FExtensionsOnly = false;
    FPassedOver = false;
    // With no deferred data recorded, EnsureDecoded does nothing until a later load records a
    // position again.
    FDataPosition = NoDataPosition;
    FGraphicControlExtension = nullptr;
    FreeBitmap();
    FreeMask();
    FPalette.clear();
}

void TGIFSubImage::FreeImage() {
    // Keeps the image-wide raster total in step: each byte that NewImage adds is taken off here.
    if (FData && FImage) FImage->FRasterBytes -= FDataSize;
    FData.reset();
    FDataSize = 0;
    FZeroRowsFrom = -1;
}

// Allocates a zeroed raster of Width * Height bytes, one index per pixel, and a zero-sized frame
// gets no raster. Both the per-frame and the image-wide limits are checked in 64 bits before
// allocating; a 65535 x 65535 frame would be about 4.29 billion bytes.
void TGIFSubImage::NewImage() {
    FreeImage();
    const std::uint64_t size = std::uint64_t(FWidth) * FHeight;
    if (size == 0) return;
    if (size > MaxFramePixels || (FImage && FImage->FRasterBytes + size > MaxImageRasterBytes))
        GIFTooLargeError();
    // Large rasters come as untouched zero pages, so memory and time are
    // only spent on the rows a frame's data really fills.
    const auto bytes = static_cast<std::size_t>(size);
    auto* p = static_cast<std::uint8_t*>(bytes >= PagedRasterSize ? platform::AllocateZeroPages(bytes)
                                                                  : std::calloc(bytes, 1));
    // A failed allocation is reported as too large, just like the limits.
    if (!p) GIFTooLargeError();
    FData = std::unique_ptr<std::uint8_t[], TFreeDeleter>(p, TFreeDeleter{bytes});
    FDataSize = static_cast<std::uint32_t>(size);
    // Counted only once the allocation has succeeded.
    if (FImage) FImage->FRasterBytes += size;
}

// Decodes data that LoadFromStream only passed over; FDataPosition holds where that data starts.
// The position is cleared after a completed decode, so later calls return at once.
void TGIFSubImage::EnsureDecoded() const {
    // The decoder itself reaches the raster through Data().
    if (FDecoding || FDataPosition.load() == NoDataPosition) return;
    auto& self = const_cast<TGIFSubImage&>(*this);
    // The flag is restored on every exit, including when the decoder throws.
    const QScopedValueRollback decoding(FDecoding, true);
    TGIFStream* source = FImage ? FImage->Source() : nullptr;
    if (source) {
        source->Seek(FDataPosition.load());
        LZWDecodeFrame(self, *source);
    } else {
        // When the image holds no source stream any more, the frame gets a blank raster of its
        // size, with every pixel at index 0.
        self.NewImage();
    }
    FDataPosition = NoDataPosition;
}

TGIFColorMap& TGIFSubImage::ActiveColorMap() {
    // The order is the frame's own table if it has entries, then the global table if it has
    // entries, and otherwise the empty local table.
    if (FColorMap.Count() > 0 || !FImage) return FColorMap;
    if (FImage->GlobalColorMap().Count() > 0) return FImage->GlobalColorMap();
    return FColorMap;
}

void TGIFSubImage::ColorMapChanged() {
    // Passes an empty palette, which drops the cached one.
    SetPalette(TGIFPalette());
}

void TGIFSubImage::SetInterlaced(bool value) {
    // Bit 6 of the packed fields is the interlace flag; the other bits are kept.
    if (value)
        FPackedFields |= 0x40;
    else
        FPackedFields &= static_cast<std::uint8_t>(~0x40);
}

// The blocks that open a frame come first, and the byte after them decides what follows. At the
// end of data, a trailer (';') or a zero byte, the frame holds extensions only, and that byte is
// pushed back for the caller.
void TGIFSubImage::LoadFromStream(TGIFStream& stream) {
    Clear();
    FExtensions->LoadFromStream(stream, *this);
    const int next = stream.ReadByte();
    FExtensionsOnly = true;
    if (next < 0) return;
    stream.StepBack();
    if (next == ';' || next == 0) return; // a frame of extensions only
    FExtensionsOnly = false;

    // The image descriptor: separator, left, top, width and height (each 16 bits, little-endian),
    // then the packed byte.
    std::uint8_t raw[10];
    ReadCheck(stream, raw, sizeof raw);
    platform::TByteCursor d(raw, sizeof raw);
    FSeparator = d.ReadU8();
    FLeft = d.ReadU16LE();
    FTop = d.ReadU16LE();
    FWidth = d.ReadU16LE();
    FHeight = d.ReadU16LE();
    FPackedFields = d.ReadU8();
    // A frame with no extent is marked as having no pixels and takes the screen's size, so it
    // still has an area; a warning is issued.
    if (FWidth == 0 || FHeight == 0) {
        FNoPixels = true;
        if (FImage) {
            FWidth = FImage->Header().ScreenWidth();
            FHeight = FImage->Header().ScreenHeight();
        }
        Warn(1, QStringLiteral("Image exceeds Logical Screen size"));
    }
    // Bit 7 flags a local table, sized as in the header: 2 << (low 3 bits).
    if (FPackedFields & 0x80) {
        const int count = 2 << (FPackedFields & 0x07);
        if (count < 2 || count > 256)
            GIFError(QStringLiteral("Invalid number of colors specified in Image Descriptor"));
        FColorMap.LoadFromStream(stream, count);
    }
    if (HoldsNothing()) {
        // Its readers drop such a frame: the data is only passed over, not
        // decoded onto a raster of the screen's size.
        SkipImageData(stream);
        return;
    }
    // The pixel data is handled one of three ways: a sampled decode when sampling is set, a
    // deferred one when the stream is the image's kept source, and otherwise a full decode now.
    if (FSampling) {
        LZWDecodeFrameSampled(*this, stream, *FSampling);
    } else if (FImage && FImage->Source() == &stream) {
        // Read on demand: what a decoding would refuse at once is refused
        // here too; the data itself is only passed over.
        if (std::uint64_t(FWidth) * FHeight > MaxFramePixels) GIFTooLargeError();
        const std::uint64_t position = stream.Position();
        SkipImageData(stream);
        // EnsureDecoded later seeks back here. The position is that of the code-size byte, since
        // nothing of the data was read before it.
        FDataPosition = position;
    } else {
        LZWDecodeFrame(*this, stream);
    }
}

bool TGIFSubImage::HoldsNothing() const {
    // True for a frame that leaves nothing to keep: one of extensions only, or one of no extent
    // right behind a frame that also covered nothing. In both cases it must also have no extension
    // blocks and FPassedOver must be unset.
    return (FExtensionsOnly || (FNoPixels && FAfterNothing)) && FExtensions->Count() == 0 && !FPassedOver;
}

bool TGIFSubImage::CoversNothing() const {
    // The next frame's read tests this through SetAfterNothing, so a run of empty frames keeps its
    // first and drops the rest. Example: of two 0x0 frames without blocks, the first is kept
    // because nothing stands before it, and the second is dropped.
    return FNoPixels && FExtensions->Count() == 0 && !FPassedOver;
}

void TGIFSubImage::SkipImageData(TGIFStream& stream) {
    // Walks the LZW data without decoding it: the code-size byte, then sub-blocks each led by its
    // length, until a zero length or the end of data. A code size above 11 is refused before
    // anything is skipped.
    const int codeSize = stream.ReadByte();
    if (codeSize > 11) GIFError(QStringLiteral("Invalid LZW minimum code size"));
    if (codeSize < 0) return;
    int size = stream.ReadByte();
    while (size > 0) {
        stream.Skip(static_cast<std::uint64_t>(size));
        size = stream.ReadByte();
    }
}

void TGIFSubImage::LoadFromFile(const QString& fileName) {
    TGIFFileStream stream(fileName, TGIFFileStream::fmOpenRead);
    LoadFromStream(stream);
}

void TGIFSubImage::Prepare() {
    // Keeps interlace (0x40) and bits 3-4 of the old byte. The table flag (0x80), the sort flag
    // (0x20) and the size bits are rebuilt from the local table.
    std::uint8_t packed = FPackedFields & 0x58;
    if (FColorMap.Count() > 0) {
        packed |= 0x80;
        if (FColorMap.Sorted()) packed |= 0x20;
        packed |= static_cast<std::uint8_t>((FColorMap.BitsPerPixel() - 1) & 0x07);
    }
    FPackedFields = packed;
}

void TGIFSubImage::SaveToStream(TGIFStream& stream) {
    // The frame's extensions are written first, and a frame for which Empty() holds writes nothing
    // more: no descriptor and no data.
    FExtensions->SaveToStream(stream);
    if (Empty()) return;
    Prepare();
    const std::uint8_t d[10] = {FSeparator,
                                static_cast<std::uint8_t>(FLeft & 0xFF),
                                static_cast<std::uint8_t>(FLeft >> 8),
                                static_cast<std::uint8_t>(FTop & 0xFF),
                                static_cast<std::uint8_t>(FTop >> 8),
                                static_cast<std::uint8_t>(FWidth & 0xFF),
                                static_cast<std::uint8_t>(FWidth >> 8),
                                static_cast<std::uint8_t>(FHeight & 0xFF),
                                static_cast<std::uint8_t>(FHeight >> 8),
                                FPackedFields};
    stream.Write(d, sizeof d);
    // An empty local table writes nothing, which matches the table flag that Prepare cleared.
    FColorMap.SaveToStream(stream);
    LZWEncodeFrame(*this, stream);
}

// ---- Frame list and trailer -----------------------------------------------

void TGIFImageList::LoadFromStream(TGIFStream& stream, TGIFImage* image) {
    ReadFrames(stream, image);
    // Extensions behind the last image are no frame of their own.
    if (image && Count() > 0 && Frames(Count() - 1)->ExtensionsOnly()) {
        // The frame is moved out of the list, not copied. The image keeps it as its trailing
        // blocks, which SaveToStream writes after the frames.
        std::unique_ptr<TGIFItem> last = std::move(FItems.back());
        FItems.pop_back();
        image->SetTrailingBlocks(std::unique_ptr<TGIFSubImage>(static_cast<TGIFSubImage*>(last.release())));
    }
}

// Reads frames until the end of data, a trailer, too long a run of zero padding, or an unknown
// byte. A trailer or unknown byte is pushed back for the trailer reader.
void TGIFImageList::ReadFrames(TGIFStream& stream, TGIFImage* image) {
    int zeros = 0;
    // A frame that held nothing is read into again.
    std::unique_ptr<TGIFSubImage> frame;
    for (;;) {
        const int b = stream.ReadByte();
        if (b < 0) return;
        if (b == 0) {
            // Padding between blocks is tolerated, but a long run of zeros is
            // no GIF data any more: the picture has ended.
            if (++zeros > MaxPaddingBytes) return;
            continue;
        }
        zeros = 0;
        // Pushed back so that the frame, or the trailer, reads this byte itself.
        stream.StepBack();
        if (b == ';') return;
        if (b != '!' && b != ',') {
            // Reading stops here, and the trailer reader then sees this byte and warns as well.
            Warn(1, QStringLiteral("Unknown GIF block type"));
            return;
        }
        // A new object is made only after the last one was kept; a dropped frame's object is
        // reused and cleared by its next load.
        if (!frame) frame = std::make_unique<TGIFSubImage>(image);
        // Must be set before the load, because HoldsNothing reads it when it is tested during and
        // after the load.
        frame->SetAfterNothing(Count() > 0 && Frames(Count() - 1)->CoversNothing());
        frame->LoadFromStream(stream);
        if (image) {
            const std::uint64_t size = stream.Size();
            // Progress is the stream position as a percentage of the stream's size, or 0 for a
            // stream of zero size.
            const int percent = size ? static_cast<int>(stream.Position() * 100 / size) : 0;
            image->Progress(image, psRunning, percent, false, QRect(), Loading);
        }
        // Blocks that left nothing to keep, and frames of no extent with no
        // block in front of them behind the first of a run, change nothing
        // when shown or written: no frame object for them, so a file of
        // millions costs only their walk.
        if (frame->HoldsNothing()) continue;
        GIFWorkCounts().FramesRead += 1;
        Add(std::move(frame));
    }
}

void TGIFImageList::SaveToStream(TGIFStream& stream) {
    // With a count of 0 the loop never runs, so the percentage never divides by zero.
    const int count = Count();
    for (int i = 0; i < count; ++i) {
        Frames(i)->SaveToStream(stream);
        if (FImage) FImage->Progress(FImage, psRunning, (i + 1) * 100 / count, false, QRect(), Saving);
    }
}

void TGIFTrailer::LoadFromStream(TGIFStream& stream) {
    // The end of data is accepted silently, and any byte other than ';' warns. Nothing past that
    // one byte is consumed.
    const int b = stream.ReadByte();
    if (b >= 0 && b != ';') Warn(1, QStringLiteral("Invalid Image trailer"));
}

void TGIFTrailer::SaveToStream(TGIFStream& stream) {
    WriteByte(stream, ';');
}

// ---- Painters --------------------------------------------------------------

void TGIFPainterList::Add(TGIFPainter* painter) {
    // A mutex guards the list, because threaded painters leave it on their own.
    std::lock_guard lock(FMutex);
    FItems.push_back(painter);
}

void TGIFPainterList::Remove(TGIFPainter* painter) {
    std::lock_guard lock(FMutex);
    // Removes every occurrence of the painter; a painter that is absent is no error.
    FItems.erase(std::remove(FItems.begin(), FItems.end(), painter), FItems.end());
}

int TGIFPainterList::Count() {
    std::lock_guard lock(FMutex);
    return static_cast<int>(FItems.size());
}

// ---- Image ----------------------------------------------------------------

TGIFImage::TGIFImage() : FHeader(this), FFrames(this) {
    // Clear sets the empty state: no frames, a zero screen size and rebuilt header packed fields.
    Clear();
}

TGIFImage::~TGIFImage() {
    // Threaded painters leave the list on their own once stopped; only then
    // may the list forget the image, or their clean-up could not find it.
    StopPainters();
    {
        // An unthreaded painter still runs further up the stack: it must not
        // reach back into the image.
        auto locked = FPainters.LockList();
        // Only the painters still registered after StopPainters are reached here. Clearing their
        // image pointer, and their reference to FPainter, keeps them from touching this object
        // once it is gone.
        for (TGIFPainter* painter : locked.Items()) {
            painter->SetImage(nullptr);
            if (painter->FPainterRef == &FPainter) painter->FPainterRef = nullptr;
        }
    }
    Clear();
    FFrames.Clear();
}

void TGIFImage::Clear() {
    // Painters are stopped first, because they draw from the frames and the bitmap that are freed
    // below.
    StopPainters();
    FreeBitmap();
    FFrames.Clear();
    FTrailingBlocks.reset();
    // Dropping the source ends any on-demand reading; the frames loaded from it were already
    // cleared above.
    FSource.reset();
    FExtensionBlocks = 0;
    FExtensionBytes = 0;
    FHeader.ColorMap().Clear();
    FHeader.SetScreenWidth(0);
    FHeader.SetScreenHeight(0);
    // Rebuilds the packed fields to match the now empty table.
    FHeader.Prepare();
    // Drops the cached palette; any cached bitmap was already freed above.
    SetPalette(TGIFPalette());
}

void TGIFImage::GlobalColorMapChanged() {
    SetPalette(TGIFPalette());
}

void TGIFImage::Changed(const void* sender) {
    FModified = true;
    if (OnChange) OnChange(sender);
}

bool TGIFImage::DoDither() const {
    // Dithering needs poDither, and when poDitherOnPalette is also set it happens only on a
    // palette display.
    return FDrawOptions.Contains(poDither) && (!FDrawOptions.Contains(poDitherOnPalette) || PaletteDisplay());
}

QSize TGIFImage::PaintScreenSize() const {
    // Uses the header size where it is set. A zero width or height is taken from the frames'
    // furthest right or bottom edge: width 0 with frames at left 10 width 20 and at left 0 width
    // 15 gives 30.
    int width = Width(), height = Height();
    if (width == 0 || height == 0) {
        int right = 0, bottom = 0;
        for (int i = 0; i < FFrames.Count(); ++i) {
            const TGIFSubImage* f = FFrames.Frames(i);
            right = std::max(right, f->Left() + f->Width());
            bottom = std::max(bottom, f->Top() + f->Height());
        }
        if (width == 0) width = right;
        if (height == 0) height = bottom;
    }
    return QSize(width, height);
}

void TGIFImage::SetWidth(int value) {
    // The width must lie in 0..65535 and still hold every frame's right edge. The cached bitmap,
    // which is sized by the screen, is then dropped.
    if (value < 0 || value > 0xFFFF) throw ERangeError();
    for (int i = 0; i < FFrames.Count(); ++i) {
        const TGIFSubImage* f = FFrames.Frames(i);
        if (f->Left() + f->Width() > value) GIFError(WidthTooSmall);
    }
    FHeader.SetScreenWidth(static_cast<std::uint16_t>(value));
    FreeBitmap();
    Changed(this);
}

void TGIFImage::SetHeight(int value) {
    // Works as SetWidth does, but for the frames' bottom edges.
    if (value < 0 || value > 0xFFFF) throw ERangeError();
    for (int i = 0; i < FFrames.Count(); ++i) {
        const TGIFSubImage* f = FFrames.Frames(i);
        if (f->Top() + f->Height() > value) GIFError(HeightTooSmall);
    }
    FHeader.SetScreenHeight(static_cast<std::uint16_t>(value));
    FreeBitmap();
    Changed(this);
}

// The sources, in order: the bitmap's own colour table, the cached palette, a colour cube when
// dithering, the global table, frame 0's palette, and otherwise an empty palette. The cube and the
// global table are cached.
TGIFPalette TGIFImage::GetPalette() {
    // An image without any colour table asks frame 0, which asks the image again.
    if (FPaletteBusy) GIFError(QStringLiteral("No global or local color table defined"));
    // Held for the whole call and restored on every exit, including a throw.
    const QScopedValueRollback paletteBusy(FPaletteBusy, true);
    if (FBitmap && FBitmap->colorCount() > 0) return FBitmap->colorTable();
    if (!FGlobalPalette.isEmpty()) return FGlobalPalette;
    if (DoDither()) {
        FGlobalPalette = CreateColorCubePalette();
        return FGlobalPalette;
    }
    if (GlobalColorMap().Count() > 0) {
        FGlobalPalette = GlobalColorMap().ExportPalette();
        return FGlobalPalette;
    }
    if (FFrames.Count() > 0) return FFrames.Frames(0)->GetPalette();
    return TGIFPalette();
}

TGIFPalette TGIFImage::GlobalTablePalette() {
    // The global table's palette, cached until a table change resets it. Unlike GetPalette, it
    // ignores dithering and the bitmap.
    if (FGlobalPalette.isEmpty()) FGlobalPalette = GlobalColorMap().ExportPalette();
    return FGlobalPalette;
}

void TGIFImage::SetPalette(const TGIFPalette& palette) {
    // An equal palette changes nothing. Otherwise the cache is replaced, and a cached bitmap is
    // dropped and the image marked changed.
    if (palette == FGlobalPalette) return;
    FGlobalPalette = palette;
    // The cached bitmap holds a copy of the old palette.
    if (FBitmap) {
        FreeBitmap();
        FPaletteModified = true;
        Changed(this);
    }
}

QImage* TGIFImage::NewBitmap() {
    // Created on first need, white, at the painting screen size.
    if (!FBitmap) FBitmap = WhiteScreenBitmap(PaintScreenSize());
    return FBitmap.get();
}

void TGIFImage::FreeBitmap() {
    // An active painter is stopped first; for a threaded one, StopDrawing waits until it is gone.
    if (FPainter) StopDrawing();
    // An unthreaded painter that was only told to stop no longer draws, but
    // it may still hold the canvas.
    if (!FPainter) FDrawCanvas.reset();
    FBitmap.reset();
}

QImage* TGIFImage::GetFrameBitmap() {
    // Returns nullptr for an empty image, a screen of no extent or a failed render; otherwise it
    // returns the cached bitmap, built once.
    if (Empty()) return nullptr;
    if (FBitmap) return FBitmap.get();
    const QSize screen = PaintScreenSize();
    // No frame has pixels and the screen has no extent: nothing to show.
    if (screen.isEmpty()) return nullptr;
    TGIFSubImage* first = FFrames.Frames(0);
    // A shortcut for when frame 0 covers exactly the whole screen: its own rendering is then the
    // picture.
    if (!first->Empty() && first->Width() == screen.width() && first->Height() == screen.height()) {
        QImage* rendered = first->RenderFrame();
        if (!rendered) return nullptr;
        // Shared until one side is written: a copy of a screen-sized frame
        // would cost its whole picture again.
        FBitmap = std::make_unique<QImage>(*rendered);
        return FBitmap.get();
    }
    // Frame 0 at its place on a white screen. A first "frame" of extensions
    // only has no pixels: the screen stays white.
    GetPalette();
    auto bitmap = WhiteScreenBitmap(screen);
    {
        QPainter painter(bitmap.get());
        first->Draw(painter, bitmap->rect(), false);
    }
    FBitmap = std::move(bitmap);
    return FBitmap.get();
}

int TGIFImage::Add(const QImage& bitmap) {
    // The frame belongs to this image from construction, so the checked Add below accepts it.
    auto frame = std::make_unique<TGIFSubImage>(this);
    frame->Assign(bitmap);
    return Add(std::move(frame));
}

int TGIFImage::Add(const QPixmap& bitmap) {
    auto frame = std::make_unique<TGIFSubImage>(this);
    frame->Assign(bitmap);
    return Add(std::move(frame));
}

int TGIFImage::Add(std::unique_ptr<TGIFSubImage> frame) {
    // Its raster is counted against this image's limit, and its blocks
    // report to this image: a frame of another image cannot move here.
    if (!frame || frame->Image() != this) GIFError(QStringLiteral("Object type not supported for operation"));
    TGIFSubImage* f = frame.get();
    const int right = f->Left() + f->Width(), bottom = f->Top() + f->Height();
    // Checked before the frame joins the list, so a refused frame leaves the list unchanged and is
    // destroyed with its unique_ptr.
    if (right > 0xFFFF || bottom > 0xFFFF) throw ERangeError();
    const int index = FFrames.Add(std::move(frame));
    bool grown = false;
    // Unlike SetWidth, a frame that does not fit grows the screen, with warnings for both the
    // image and the frame. Example: a 300-wide frame at left 50 on a 320 screen makes the screen
    // 350 wide.
    if (right > Width()) {
        FHeader.SetScreenWidth(static_cast<std::uint16_t>(right));
        Warn(this, 1, WidthTooSmall);
        grown = true;
    }
    if (bottom > Height()) {
        FHeader.SetScreenHeight(static_cast<std::uint16_t>(bottom));
        Warn(this, 1, HeightTooSmall);
        grown = true;
    }
    if (grown) {
        Warn(f, 1, QStringLiteral("Image exceeds Logical Screen size"));
        FreeBitmap();
        Changed(this);
    }
    return index;
}

void TGIFImage::Assign(TGIFImage& source) {
    // Clears this image, then copies the handlers, header, options and every frame. The frames go
    // through Add, which grows the screen if a frame does not fit.
    if (&source == this) return;
    Clear();
    // Copied before the run starts, so the copy's own progress reaches the source's handler.
    OnProgress = source.OnProgress;
    RunWithProgress(this, Copying, false, [&] {
        OnChange = source.OnChange;
        OnWarn = source.OnWarn;
        FHeader.Assign(source.FHeader);
        FThreadPriority = source.FThreadPriority;
        FBackgroundColor = source.FBackgroundColor;
        FDrawOptions = source.FDrawOptions;
        const int count = source.FFrames.Count();
        for (int i = 0; i < count; ++i) {
            auto frame = std::make_unique<TGIFSubImage>(this);
            frame->Assign(*source.FFrames.Frames(i));
            Add(std::move(frame));
            // Reports the percentage after each frame: frame 3 of 4 reports 75.
            Progress(this, psRunning, (i + 1) * 100 / count, false, QRect(), Copying);
        }
        if (source.FTrailingBlocks) {
            // Through the stream form, as frames are copied; a frame copy
            // would drop a block without pixels.
            TGIFMemoryStream blocks;
            source.FTrailingBlocks->SaveToStream(blocks);
            blocks.Seek(0);
            auto trailing = std::make_unique<TGIFSubImage>(this);
            trailing->LoadFromStream(blocks);
            FTrailingBlocks = std::move(trailing);
        }
    });
}

void TGIFImage::Assign(const QImage& bitmap) {
    Clear();
    Add(bitmap);
}

void TGIFImage::Assign(const QPixmap& bitmap) {
    Clear();
    Add(bitmap);
}

void TGIFImage::Assign(platform::TJPEGImage& graphic) {
    const QImage bitmap = graphic.Bitmap();
    Clear();
    Add(bitmap);
}

void TGIFImage::AssignTo(QImage& dest) {
    QImage* bitmap = GetFrameBitmap();
    // Copies the first-frame bitmap into dest as an independent image; without a bitmap, dest
    // becomes a null image.
    dest = bitmap ? bitmap->copy() : QImage();
}

void TGIFImage::Draw(QPainter& canvas, const QRect& rect) {
    // FDrawing stops a nested Draw of the same image. Images of one frame, or without poAnimate,
    // draw frame 0 directly.
    if (FDrawing || Empty()) return;
    const QScopedValueRollback drawing(FDrawing, true);
    if (FFrames.Count() == 1 || !FDrawOptions.Contains(poAnimate))
        FFrames.Frames(0)->Draw(canvas, rect, FDrawOptions.Contains(poTransparent));
    else
        DrawAnimated(canvas, rect);
}

void TGIFImage::DrawAnimated(QPainter& canvas, const QRect& rect) {
    // A painter keeps drawing after Draw has returned, which only a bitmap
    // allows: straight onto the target (poNoBuffer) the target shows frame 0.
    if (FDrawOptions.Contains(poNoBuffer)) {
        FFrames.Frames(0)->Draw(canvas, rect, FDrawOptions.Contains(poTransparent));
        return;
    }
    // A cached bitmap is shown as it stands.
    if (FBitmap) {
        canvas.drawImage(rect, *FBitmap);
        return;
    }
    // Any earlier painter is stopped before the new bitmap and painter are set up.
    StopDrawing();
    QImage* bitmap = NewBitmap();
    // Only a QImage target can be read back.
    if (canvas.device() && canvas.device()->devType() == QInternal::Image) {
        // The picture under the image, for transparent frames to show.
        const auto* device = static_cast<const QImage*>(canvas.device());
        QPainter p(bitmap);
        // The target area, mapped through the painter's transform, is copied and scaled onto the
        // bitmap.
        p.drawImage(bitmap->rect(), device->copy(canvas.transform().mapRect(rect)));
    }
    FDrawCanvas = std::make_unique<TImageCanvas>(bitmap);
    // FPainter is the painter's reference slot: its address is handed on, and the painter clears
    // it when it ends.
    if (TGIFPainter* painter = InternalPaint(&FPainter, FDrawCanvas.get(), bitmap->rect(), FDrawOptions))
        painter->Start();
    // Waits until the first picture is painted, or the painter has ended or stopped, running only
    // synchronised steps in the meantime.
    if (FPainter)
        platform::WaitSynchronizedUntil(
            [&] { return !FPainter || FPainter->Painted() || FPainter->Terminated(); });
    // The bitmap may have been freed during the wait, and then nothing is drawn.
    if (FBitmap) canvas.drawImage(rect, *FBitmap);
}

TGIFPainter* TGIFImage::InternalPaint(TGIFPainter** painterRef, TCanvas* canvas, const QRect& rect,
                                      TGIFPaintOptions options) {
    // Nothing is started for an empty image or an empty area, and the caller's slot is cleared.
    if (Empty() || rect.isEmpty()) {
        if (painterRef) *painterRef = nullptr;
        return nullptr;
    }
    // A single frame never paints threaded.
    if (FFrames.Count() == 1) options.Exclude(poThreaded);
    // Neither the list nor the caller owns the painter, which frees itself.
    TGIFPainter* painter = new TGIFPainter(this, canvas, rect, options, painterRef);
    FPainters.Add(painter);
    painter->OnPaintStart = OnPaintStart;
    painter->OnFramePaint = OnFramePaint;
    painter->OnLoopStart = OnLoopStart;
    painter->OnPaintEnd = OnPaintEnd;
    if (!options.Contains(poThreaded)) {
        // Runs to its end here and frees itself, which clears *painterRef.
        painter->RunHere();
        return nullptr;
    }
    return painter;
}

TGIFPainter* TGIFImage::StartPainter(TCanvas& canvas, const QRect& rect, TGIFPaintOptions options) {
    // Returns the painter when it is threaded; otherwise it returns nullptr after the painter has
    // run to its end.
    TGIFPainter* variable = nullptr;
    TGIFPainter* painter = InternalPaint(&variable, &canvas, rect, options);
    if (painter) {
        // The painter outlives this call's variable.
        painter->FPainterRef = nullptr;
        painter->Start();
    }
    return painter;
}

void TGIFImage::StopPainters() {
    // Stops every registered painter, newest first, then waits outside the lock until no threaded
    // painter remains. The loop repeats until a pass finds none threaded, and the bitmap is
    // dropped at the end.
    for (;;) {
        int threaded = 0;
        {
            auto locked = FPainters.LockList();
            auto& items = locked.Items();
            if (items.empty()) break;
            for (auto it = items.rbegin(); it != items.rend(); ++it) {
                (*it)->Stop();
                if ((*it)->DrawOptions().Contains(poThreaded)) ++threaded;
            }
        }
        if (threaded == 0) break;
        // Their pending synchronised steps and clean-ups run here, nothing else.
        platform::WaitSynchronizedUntil([&] {
            auto locked = FPainters.LockList();
            for (TGIFPainter* p : locked.Items())
                if (p->DrawOptions().Contains(poThreaded)) return false;
            return true;
        });
    }
    FreeBitmap();
}

void TGIFImage::SuspendPainters() {
    // Suspend acts on every registered painter under the list lock; ResumePainters resumes them
    // the same way, through Start.
    auto locked = FPainters.LockList();
    for (TGIFPainter* p : locked.Items())
        p->Suspend();
}

void TGIFImage::ResumePainters() {
    auto locked = FPainters.LockList();
    for (TGIFPainter* p : locked.Items())
        p->Start();
}

void TGIFImage::StopDrawing() {
    // A threaded painter is told to stop and waited for until it has cleared FPainter, repeating
    // the stop if needed, before the bitmap is freed. FreeBitmap calls back here only while
    // FPainter is set, so it does not recurse. An unthreaded painter is only told to stop.
    if (!FPainter) return;
    if (FPainter->DrawOptions().Contains(poThreaded)) {
        while (FPainter) {
            FPainter->Stop();
            platform::WaitSynchronizedUntil([&] { return FPainter == nullptr; });
        }
        FreeBitmap();
    } else {
        FPainter->Stop();
    }
}

void TGIFImage::LoadFromClipboardFormat(const QMimeData&) {
    // Clipboard transfer always throws.
    GIFError(NoClipboard);
}

void TGIFImage::SaveToClipboardFormat(QMimeData&) {
    GIFError(NoClipboard);
}

void TGIFImage::LoadFromStream(TGIFStream& stream) {
    // Clear, header, frames and trailer run in this order inside one progress run.
    RunWithProgress(this, Loading, true, [&] {
        Clear();
        FHeader.LoadFromStream(stream);
        FFrames.LoadFromStream(stream, this);
        TGIFTrailer trailer(this);
        trailer.LoadFromStream(stream);
    });
}

void TGIFImage::SaveToStream(TGIFStream& stream) {
    RunWithProgress(this, Saving, true, [&] {
        FHeader.SaveToStream(stream);
        FFrames.SaveToStream(stream);
        // Trailing blocks are written after all the frames and just before the trailer byte, where
        // they were read.
        if (FTrailingBlocks) FTrailingBlocks->SaveToStream(stream);
        TGIFTrailer trailer(this);
        trailer.SaveToStream(stream);
    });
}

void TGIFImage::LoadOnDemand(std::unique_ptr<TGIFStream> stream) {
    // The stream is kept as the image's source before reading, so frames read from it defer their
    // pixel data and EnsureDecoded can seek back into it later.
    RunWithProgress(this, Loading, true, [&] {
        Clear();
        FSource = std::move(stream);
        FHeader.LoadFromStream(*FSource);
        FFrames.LoadFromStream(*FSource, this);
        TGIFTrailer trailer(this);
        trailer.LoadFromStream(*FSource);
    });
}

TGIFStream& TGIFImage::KeepSource(std::unique_ptr<TGIFStream> stream) {
    FSource = std::move(stream);
    return *FSource;
}

void TGIFImage::LoadFromFileOnDemand(const QString& fileName) {
    LoadOnDemand(std::make_unique<TGIFFileStream>(fileName, TGIFFileStream::fmOpenRead));
}

void TGIFImage::ChargeExtension(std::uint64_t blocks, std::uint64_t bytes) {
    // Adds to the process-wide walk counter and to this image's totals, and the read is aborted
    // past either limit. The totals are reset only by Clear.
    GIFWorkCounts().ExtensionsWalked += blocks;
    FExtensionBlocks += blocks;
    FExtensionBytes += bytes;
    if (FExtensionBlocks > MaxExtensionBlocks || FExtensionBytes > MaxExtensionBytes)
        GIFError(QStringLiteral("Too much extension data"));
}

void TGIFImage::LoadFromFile(const QString& fileName) {
    TGIFFileStream stream(fileName, TGIFFileStream::fmOpenRead);
    LoadFromStream(stream);
}

void TGIFImage::SaveToFile(const QString& fileName) {
    TGIFFileStream stream(fileName, TGIFFileStream::fmCreate);
    SaveToStream(stream);
    // Flushes so that buffered bytes reach the file before the stream closes.
    stream.Flush();
}

int TGIFImage::Version() const {
    // The highest RequiredVersion over the frames, stopping once it reaches 2. It is 0 when there
    // are no frames, a value that SaveToStream refuses.
    int version = 0;
    for (int i = 0; i < FFrames.Count(); ++i) {
        version = std::max(version, FFrames.Frames(i)->RequiredVersion());
        if (version >= 2) break;
    }
    // A file of frames always ends with its trailing blocks.
    if (version == 1 && FTrailingBlocks) version = std::max(version, FTrailingBlocks->RequiredVersion());
    return version;
}

int TGIFImage::BitsPerPixel() const {
    int bits = FHeader.ColorMap().BitsPerPixel();
    for (int i = 0; i < FFrames.Count(); ++i)
        bits = std::max(bits, FFrames.Frames(i)->BitsPerPixel());
    // At least 1, even with no table and no frames.
    return std::max(bits, 1);
}

void TGIFImage::Warn(const void* sender, std::uint8_t severity, const QString& message) {
    // Warnings go only to OnWarn; without a handler they are dropped.
    if (OnWarn) OnWarn(sender, severity, message);
}

void TGIFImage::Progress(const void* sender, TProgressStage stage, int percentDone, bool redrawNow,
                         const QRect& rect, const QString& message) {
    if (OnProgress) OnProgress(sender, stage, percentDone, redrawNow, rect, message);
}

} // namespace lumi::formats
