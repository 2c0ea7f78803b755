// TIFF 6.0 baseline reading of the first image file directory, and the
// conversion of its strips (uncompressed or LZW, optionally with the
// horizontal predictor) into a bottom-up BMP held in memory. Every offset and
// size taken from the file is checked against the file before it is used, so
// a damaged or hostile file ends in "nothing", never in a read outside it.
#include "formats/TIFiles.h"

#include "formats/Adobe.h"
#include "formats/BMPWriter.h"
#include "formats/RasterProcs.h"
#include "formats/TIFFLZW.h"
#include "formats/TIFFTags.h"
#include "platform/ByteCursor.h"
#include "platform/FileStream.h"
#include "platform/ZeroPages.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace lumi::formats {

namespace {

// Random access to the bytes of a file or of a buffer.
class TSource {
public:
    virtual ~TSource() = default;
    // Exactly count bytes at pos, or false.
    bool ReadAt(std::uint64_t pos, void* dest, std::size_t count) {
        Work.BytesRead += count;
        return Read(pos, dest, count);
    }
    virtual std::uint64_t Size() const = 0;
    bool Holds(std::uint64_t pos, std::uint64_t count) const {
        return pos <= Size() && count <= Size() - pos;
    }
    TTIFFWork Work;

private:
    virtual bool Read(std::uint64_t pos, void* dest, std::size_t count) = 0;
};

class TFileSource : public TSource {
public:
    bool Open(const QString& name) { return FReader.Open(name); }
    std::uint64_t Size() const override { return FReader.Size(); }

private:
    bool Read(std::uint64_t pos, void* dest, std::size_t count) override {
        return Holds(pos, count) && FReader.Seek(pos) && FReader.ReadExact(dest, count);
    }
    platform::TFileReader FReader{8192};
};

class TMemorySource : public TSource {
public:
    explicit TMemorySource(const QByteArray& bytes) : FBytes(bytes) {}
    std::uint64_t Size() const override { return static_cast<std::uint64_t>(FBytes.size()); }

private:
    bool Read(std::uint64_t pos, void* dest, std::size_t count) override {
        if (!Holds(pos, count)) return false;
        if (count) std::memcpy(dest, FBytes.constData() + pos, count);
        return true;
    }
    const QByteArray& FBytes;
};

// A document name is a line of text; a longer one is cut here.
constexpr std::uint32_t MaxDocumentName = 64 * 1024;

struct TStripTable {
    std::vector<std::uint64_t> Offsets;
    std::vector<std::uint64_t> ByteCounts;
    std::vector<std::uint64_t> Rows;
    std::uint32_t ColorMapOffset = 0;
    std::int64_t Width = 0;
    std::int64_t Height = 0;
    bool Allocated = false;
    bool ByteCountsGiven = false; // StripByteCounts was read
};

// One 12-byte directory entry.
struct TEntry {
    std::uint16_t Tag = 0;
    std::uint16_t Type = 0;
    std::uint32_t Count = 0;
    unsigned char Field[4] = {};
    std::uint32_t Offset = 0; // the field taken as a LONG
};

// Bytes per value of a field type; 0 for types this reader cannot size.
int TypeSize(std::uint16_t type) {
    switch (type) {
    case ftBYTE:
    case ftASCII:
    case ftSBYTE:
    case ftUNDEFINED:
        return 1;
    case ftSHORT:
    case ftSSHORT:
        return 2;
    case ftLONG:
    case ftSLONG:
    case ftFLOAT:
    case ftIFD:
        return 4;
    case ftRATIONAL:
    case ftSRATIONAL:
    case ftDOUBLE:
        return 8;
    default:
        return 0;
    }
}

// What a directory's tags tell beyond the info and the strip table while
// it is read.
struct TTagState {
    std::uint32_t StripLimit = 1;   // the strip arrays are read this far
    std::uint64_t RowsPerStrip = 1; // a single value met before StripOffsets
    std::uint32_t Photometric = 0;
    bool Tiled = false;
};

class TParser {
public:
    explicit TParser(TSource& source) : FSource(source) {}

    // 0 good, 3 bad header, 5 read error.
    int ReadHeader(TTifInfo& info, std::uint32_t& ifdOffset);
    bool ReadDirectory(std::uint32_t ifdOffset, TTifInfo& info, TStripTable& strips);
    bool ReadColorMap(const TStripTable& strips, QRgb* palette);

private:
    // The raw bytes of an entry's values: from the entry itself when they fit
    // in four bytes, else from the file at the offset it holds.
    bool ReadRaw(const TEntry& e, std::uint32_t count, std::vector<unsigned char>& bytes);
    // Up to maxCount values widened to 32 bits.
    bool ReadValues(const TEntry& e, std::uint32_t maxCount, std::vector<std::uint32_t>& values);
    bool ReadValue(const TEntry& e, std::uint32_t& value);
    // One value for every strip (count 1), or one value per strip.
    bool ReadPerStrip(const TEntry& e, std::vector<std::uint64_t>& strips);

    // The directory's 12-byte entries as stored.
    bool ReadEntryTable(std::uint32_t ifdOffset, std::vector<unsigned char>& entries);
    TEntry EntryAt(const std::vector<unsigned char>& entries, std::uint32_t i) const;
    // The image height, at least 1: no picture has more strips than rows.
    std::uint32_t StripLimit(const std::vector<unsigned char>& entries);
    // One entry into info, the strip table or tags; false when its values
    // cannot be read.
    bool ReadTag(const TEntry& e, TTagState& tags, TTifInfo& info, TStripTable& st);
    bool ReadBitsPerSample(const TEntry& e, TTifInfo& info);
    bool ReadStripTag(const TEntry& e, TTagState& tags, TTifInfo& info, TStripTable& st);
    // The rows and byte counts the tags left open, the rows cut to the
    // image's height.
    static void CompleteStrips(const TTifInfo& info, TStripTable& st);
    // The kind of image, and the refusals that follow from it.
    static void Classify(std::uint32_t photometric, TTifInfo& info);

    TSource& FSource;
    platform::TByteOrder FOrder = platform::boLittleEndian;
};

int TParser::ReadHeader(TTifInfo& info, std::uint32_t& ifdOffset) {
    unsigned char h[8];
    if (!FSource.ReadAt(0, h, sizeof h)) return 5;
    if (h[0] == 'I' && h[1] == 'I')
        FOrder = platform::boLittleEndian;
    else if (h[0] == 'M' && h[1] == 'M')
        FOrder = platform::boBigEndian;
    else
        return 3;
    info.IsIntel = FOrder == platform::boLittleEndian;
    platform::TByteCursor head(h + 2, sizeof h - 2);
    const std::uint16_t magic = head.ReadU16(FOrder);
    ifdOffset = head.ReadU32(FOrder);
    if (magic != 42 || ifdOffset > 0x7FFFFFFFu) return 3;
    return 0;
}

bool TParser::ReadRaw(const TEntry& e, std::uint32_t count, std::vector<unsigned char>& bytes) {
    const int size = TypeSize(e.Type);
    if (size == 0) return false;
    const std::uint64_t all = std::uint64_t(e.Count) * size;
    const std::uint64_t want = std::uint64_t(std::min(count, e.Count)) * size;
    FSource.Work.ValuesRead += std::min(count, e.Count);
    if (all <= 4) {
        bytes.assign(e.Field, e.Field + want);
        return true;
    }
    if (!FSource.Holds(e.Offset, want)) return false;
    bytes.resize(want);
    return FSource.ReadAt(e.Offset, bytes.data(), want);
}

bool TParser::ReadValues(const TEntry& e, std::uint32_t maxCount, std::vector<std::uint32_t>& values) {
    std::vector<unsigned char> raw;
    if (!ReadRaw(e, maxCount, raw)) return false;
    const int size = TypeSize(e.Type);
    values.resize(raw.size() / size);
    platform::TByteCursor c(raw.data(), raw.size());
    for (std::uint32_t& value : values) {
        // A RATIONAL gives its numerator; no tag read here is one.
        value = size == 1 ? c.ReadU8() : size == 2 ? c.ReadU16(FOrder) : c.ReadU32(FOrder);
        if (size == 8) c.Skip(4);
    }
    return true;
}

bool TParser::ReadValue(const TEntry& e, std::uint32_t& value) {
    std::vector<std::uint32_t> v;
    if (!ReadValues(e, 1, v)) return false;
    value = v.empty() ? 0 : v[0];
    return true;
}

bool TParser::ReadPerStrip(const TEntry& e, std::vector<std::uint64_t>& strips) {
    std::vector<std::uint32_t> v;
    if (!ReadValues(e, std::uint32_t(strips.size()), v)) return false;
    if (e.Count == 1 && !v.empty())
        std::fill(strips.begin(), strips.end(), v[0]);
    else
        std::copy(v.begin(), v.end(), strips.begin());
    return true;
}

bool TParser::ReadEntryTable(std::uint32_t ifdOffset, std::vector<unsigned char>& entries) {
    unsigned char countBytes[2];
    if (!FSource.ReadAt(ifdOffset, countBytes, 2)) return false;
    const std::uint32_t entryCount = platform::TByteCursor(countBytes, 2).ReadU16(FOrder);
    entries.resize(std::size_t(entryCount) * 12);
    return FSource.ReadAt(std::uint64_t(ifdOffset) + 2, entries.data(), entries.size());
}

TEntry TParser::EntryAt(const std::vector<unsigned char>& entries, std::uint32_t i) const {
    platform::TByteCursor dir(entries.data(), entries.size());
    dir.Seek(std::size_t(i) * 12);
    TEntry e;
    e.Tag = dir.ReadU16(FOrder);
    e.Type = dir.ReadU16(FOrder);
    e.Count = dir.ReadU32(FOrder);
    dir.ReadExact(e.Field, sizeof e.Field);
    e.Offset = platform::TByteCursor(e.Field, sizeof e.Field).ReadU32(FOrder);
    return e;
}

std::uint32_t TParser::StripLimit(const std::vector<unsigned char>& entries) {
    std::uint32_t limit = 1;
    for (std::uint32_t i = 0; i < entries.size() / 12; ++i) {
        const TEntry e = EntryAt(entries, i);
        std::uint32_t value = 0;
        if (e.Tag == ttImageLength && ReadValue(e, value)) limit = std::max<std::uint32_t>(value, 1);
    }
    return limit;
}

bool TParser::ReadBitsPerSample(const TEntry& e, TTifInfo& info) {
    if (e.Count == 1) {
        std::uint32_t value = 0;
        if (!ReadValue(e, value)) return false;
        info.BitsPerSample = static_cast<std::uint16_t>(value);
        return true;
    }
    if (e.Count > 4) info.Unsupported = true;
    std::vector<std::uint32_t> v;
    if (!ReadValues(e, 4, v)) return false;
    info.BitsPerSample = v.empty() ? 0 : static_cast<std::uint16_t>(v[0]);
    for (std::uint32_t b : v)
        if (b != info.BitsPerSample) info.Unsupported = true;
    return true;
}

bool TParser::ReadStripTag(const TEntry& e, TTagState& tags, TTifInfo& info, TStripTable& st) {
    switch (e.Tag) {
    case ttStripOffsets: {
        // More strips than rows: a damaged file, or one built to make the
        // reader allocate and read without end.
        if (e.Count > tags.StripLimit) info.Unsupported = true;
        std::vector<std::uint32_t> v;
        if (!ReadValues(e, tags.StripLimit, v)) return false;
        st.Offsets.assign(v.begin(), v.end());
        st.Rows.assign(v.size(), tags.RowsPerStrip);
        st.ByteCounts.assign(v.size(), 0);
        st.ByteCountsGiven = false;
        st.Allocated = true;
        return true;
    }
    case ttRowsPerStrip:
        if (!st.Allocated && e.Count == 1) {
            std::uint32_t value = 0;
            if (!ReadValue(e, value)) return false;
            tags.RowsPerStrip = value;
        } else if (st.Allocated) {
            if (!ReadPerStrip(e, st.Rows)) return false;
        }
        return true;
    case ttStripByteCounts:
        if (st.Allocated) {
            if (!ReadPerStrip(e, st.ByteCounts)) return false;
            st.ByteCountsGiven = true;
        }
        return true;
    default:
        return true;
    }
}

bool TParser::ReadTag(const TEntry& e, TTagState& tags, TTifInfo& info, TStripTable& st) {
    std::uint32_t value = 0;
    switch (e.Tag) {
    case ttImageWidth:
        if (!ReadValue(e, value)) return false;
        info.Width = static_cast<std::int32_t>(value);
        st.Width = info.Width;
        break;
    case ttImageLength:
        if (!ReadValue(e, value)) return false;
        info.Height = static_cast<std::int32_t>(value);
        st.Height = info.Height;
        break;
    case ttBitsPerSample:
        return ReadBitsPerSample(e, info);
    case ttCompression:
        if (!ReadValue(e, value)) return false;
        info.Compression = static_cast<std::uint16_t>(value);
        break;
    case ttPhotometricInterpretation:
        if (!ReadValue(e, tags.Photometric)) return false;
        info.Photometric = static_cast<std::uint8_t>(tags.Photometric);
        break;
    case ttDocumentName: {
        std::vector<unsigned char> text;
        if (!ReadRaw(e, std::min<std::uint32_t>(e.Count, MaxDocumentName), text)) return false;
        info.DocumentName = QByteArray(reinterpret_cast<const char*>(text.data()), qsizetype(text.size()));
        break;
    }
    case ttStripOffsets:
    case ttRowsPerStrip:
    case ttStripByteCounts:
        return ReadStripTag(e, tags, info, st);
    case ttSamplesPerPixel:
        if (!ReadValue(e, value)) return false;
        info.SamplesPerPixel = static_cast<std::uint16_t>(value);
        break;
    case ttPlanarConfiguration:
        if (!ReadValue(e, value)) return false;
        info.Planar = static_cast<std::uint8_t>(value);
        if (value != pcChunky) info.Unsupported = true;
        break;
    case ttPredictor:
        if (!ReadValue(e, value)) return false;
        info.Predictor = static_cast<std::uint16_t>(value);
        if (value > prHorizontal) info.Unsupported = true;
        break;
    case ttColorMap:
        st.ColorMapOffset = e.Offset;
        break;
    case ttExtraSamples:
        info.HasExtraSamples = e.Field[0] || e.Field[1] || e.Field[2] || e.Field[3];
        break;
    case ttPhotoshop:
        info.PhotoshopOffset = static_cast<std::int32_t>(e.Offset);
        info.PhotoshopSize = static_cast<std::int32_t>(e.Count);
        break;
    // Tile dimensions make a tiled image, wherever its offsets stand (early
    // writers put the tiles' offsets in StripOffsets).
    case ttTileWidth:
    case ttTileLength:
        tags.Tiled = true;
        info.Unsupported = true;
        break;
    case ttTileOffsets:
    case ttTileByteCounts:
        tags.Tiled = true;
        break;
    case ttICCProfile:
        info.HasICC = true;
        break;
    default:
        break;
    }
    return true;
}

void TParser::CompleteStrips(const TTifInfo& info, TStripTable& st) {
    const std::int64_t height = std::max<std::int64_t>(info.Height, 0);
    if (st.Offsets.size() == 1) {
        st.Rows[0] = static_cast<std::uint64_t>(height);
        if (!st.ByteCountsGiven) {
            const unsigned __int128 bits = static_cast<unsigned __int128>(height) *
                                           static_cast<std::uint64_t>(std::max<std::int64_t>(info.Width, 0)) *
                                           static_cast<std::uint64_t>(info.BitsPerPixel);
            st.ByteCounts[0] = static_cast<std::uint64_t>(std::min<unsigned __int128>(bits / 8, UINT64_MAX));
        }
        return;
    }
    std::uint64_t left = static_cast<std::uint64_t>(height);
    for (auto& rows : st.Rows) {
        rows = std::min(rows, left);
        left -= rows;
    }
    // Uncompressed strips without byte counts hold exactly their rows.
    if (!st.ByteCountsGiven && info.Compression == ctNone) {
        const std::uint64_t rowBytes = (static_cast<std::uint64_t>(std::max<std::int64_t>(info.Width, 0)) *
                                            static_cast<std::uint64_t>(info.BitsPerPixel) +
                                        7) /
                                       8;
        for (std::size_t i = 0; i < st.Rows.size(); ++i)
            st.ByteCounts[i] = static_cast<std::uint64_t>(std::min<unsigned __int128>(
                static_cast<unsigned __int128>(st.Rows[i]) * rowBytes, UINT64_MAX));
    }
}

void TParser::Classify(std::uint32_t photometric, TTifInfo& info) {
    const int s = info.SamplesPerPixel - (info.HasExtraSamples ? 1 : 0);
    switch (photometric) {
    case piWhiteIsZero:
    case piBlackIsZero:
        if (s == 1 && info.BitsPerSample == 1)
            info.Kind = tkBilevel;
        else if (s == 1)
            info.Kind = tkGrey;
        break;
    case piRGB:
        info.Kind = tkRGB;
        break;
    case piPaletteColor:
        info.Kind = tkPalette;
        break;
    case piSeparated:
        if (s == 4) info.Kind = tkCMYK;
        break;
    default:
        break;
    }
    switch (info.Kind) {
    case tkNone:
        info.Unsupported = true;
        break;
    case tkPalette:
    case tkGrey:
    case tkCMYK:
        if (info.BitsPerSample != 8) info.Unsupported = true;
        break;
    case tkRGB:
        if (info.BitsPerSample != 8 || info.SamplesPerPixel != 3) info.Unsupported = true;
        break;
    default:
        break;
    }
    if (info.HasExtraSamples || (info.Compression != ctNone && info.Compression != ctLZW))
        info.Unsupported = true;
}

bool TParser::ReadDirectory(std::uint32_t ifdOffset, TTifInfo& info, TStripTable& st) {
    info.Compression = ctNone;
    info.SamplesPerPixel = 1;
    info.Predictor = prNone;
    info.Kind = tkNone;
    info.HasExtraSamples = info.Unsupported = info.HasICC = false;
    info.PhotoshopOffset = info.PhotoshopSize = 0;

    std::vector<unsigned char> entries;
    if (!ReadEntryTable(ifdOffset, entries)) return false;
    const std::uint32_t entryCount = std::uint32_t(entries.size() / 12);
    TTagState tags;
    // No picture has more strips than rows: the strip arrays are read only
    // that far, whatever the entries claim, so the height comes first.
    tags.StripLimit = StripLimit(entries);

    // The tags whose values are arrays are read once: repeated, they could
    // have the file read over and over. A repeated strip tag leaves the
    // strips in doubt, and the image is refused.
    const std::uint16_t arrayTags[] = {ttDocumentName, ttStripOffsets, ttRowsPerStrip, ttStripByteCounts};
    bool arraySeen[std::size(arrayTags)] = {};
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        const TEntry e = EntryAt(entries, i);
        const auto array = std::find(std::begin(arrayTags), std::end(arrayTags), e.Tag);
        if (array != std::end(arrayTags)) {
            bool& seen = arraySeen[array - std::begin(arrayTags)];
            if (seen) {
                if (e.Tag != ttDocumentName) info.Unsupported = true;
                continue;
            }
            seen = true;
        }
        if (!ReadTag(e, tags, info, st)) return false;
    }
    // Tiles (TIFF 6.0 section 15): the header data stands, the pixels are
    // not read.
    const bool stripped = st.Allocated && !st.Offsets.empty();
    if (!stripped && !tags.Tiled) return false;
    if (!stripped) info.Unsupported = true;

    // Two 16-bit factors may not fit a signed 32-bit product.
    info.BitsPerPixel = static_cast<std::int32_t>(
        std::min<std::int64_t>(std::int64_t(info.BitsPerSample) * info.SamplesPerPixel, INT32_MAX));
    CompleteStrips(info, st);
    Classify(tags.Photometric, info);
    return true;
}

bool TParser::ReadColorMap(const TStripTable& st, QRgb* palette) {
    if (st.ColorMapOffset == 0) return false;
    unsigned char map[768 * 2];
    if (!FSource.ReadAt(st.ColorMapOffset, map, sizeof map)) return false;
    // Three planes of 256 16-bit values: all reds, all greens, all blues.
    platform::TByteCursor red(map, 512), green(map + 512, 512), blue(map + 1024, 512);
    for (int i = 0; i < 256; ++i)
        palette[i] = qRgb(red.ReadU16(FOrder) >> 8, green.ReadU16(FOrder) >> 8, blue.ReadU16(FOrder) >> 8);
    return true;
}

std::unique_ptr<QBuffer> NewBuffer(QByteArray bytes) {
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(std::move(bytes));
    buffer->open(QIODevice::ReadWrite);
    return buffer;
}

// A Photoshop thumbnail is a small picture (160 pixels a side when
// Photoshop writes it); one claiming more is not decoded.
constexpr int MaxPSThumbnailSide = 1024;

// The thumbnail's picture, or a null image when the block holds none, its
// JPEG data is damaged, or its header claims more than the image it stands
// for or than a thumbnail has (the caller then decides by the image). The
// size comes from the header, so a hostile one costs no decoding.
QImage DecodePSThumbnail(const QByteArray& data, QSize imageSize) {
    const auto jpeg = ReadPSThumbnailJPEG(data);
    if (!jpeg) return {};
    try {
        const QSize size(jpeg->Width(), jpeg->Height());
        if (!ImageSizeAcceptable(size) || size.width() > imageSize.width() ||
            size.height() > imageSize.height() || size.width() > MaxPSThumbnailSide ||
            size.height() > MaxPSThumbnailSide)
            return {};
        return jpeg->Bitmap();
    } catch (const platform::EJPEG&) {
        return {};
    }
}

// Pixel i of a converted row (bitCount 1, 8 or 24) to pixel j of another.
void SamplePixel(const unsigned char* from, std::int64_t i, unsigned char* to, std::int64_t j, int bitCount) {
    if (bitCount == 24) {
        std::memcpy(to + 3 * j, from + 3 * i, 3);
    } else if (bitCount == 8) {
        to[j] = from[i];
    } else {
        const int bit = (from[i / 8] >> (7 - i % 8)) & 1;
        to[j / 8] = static_cast<unsigned char>(to[j / 8] | bit << (7 - j % 8));
    }
}

// Output of an LZW strip decoded at a time before its rows are taken; a
// longer strip is decoded in pieces that end at Clear codes.
constexpr std::size_t LZWPiece = std::size_t(8) << 20;

// Where the kept rows of the picture go, top row first. Each row arrives in
// the converters' form: palette indices, bits (first pixel in the high bit)
// or blue, green, red triples.
class TRowSink {
public:
    virtual ~TRowSink() = default;
    // The picture's size, pixel depth (1, 8 or 24) and colour table; false
    // when it cannot be held.
    virtual bool Start(int width, int height, int bitCount, const QRgb* palette, int paletteCount) = 0;
    // Room for row j, the bytes a row of the depth needs and more.
    virtual unsigned char* Row(int j) = 0;
    // Row j was written: its first rowBytes bytes hold the pixels.
    virtual void RowDone(int j, std::int64_t rowBytes) = 0;
    // Row j lies below every strip: it is black, or palette entry 0.
    virtual void Blank(int j) = 0;
};

// A bottom-up BMP file, written in place.
class TBMPSink : public TRowSink {
public:
    bool Start(int width, int height, int bitCount, const QRgb* palette, int paletteCount) override {
        TBMPLayout layout;
        layout.Width = width;
        layout.Height = FHeight = height;
        layout.BitCount = static_cast<std::uint16_t>(bitCount);
        layout.XPelsPerMeter = layout.YPelsPerMeter = 143;
        layout.ClrUsed = layout.ClrImportant = static_cast<std::uint32_t>(paletteCount);
        // Every row byte is written: pixels, padding, or zeros of a blank row.
        FBMP = NewBMPFile(layout, palette, paletteCount, bpUninitialized);
        if (FBMP.isEmpty()) return false;
        FRowSize = BMPRowSize(width, bitCount);
        FPixels = reinterpret_cast<unsigned char*>(FBMP.data()) + BMPPixelOffset(FBMP);
        return true;
    }
    unsigned char* Row(int j) override { return FPixels + FRowSize * (FHeight - 1 - j); }
    void RowDone(int j, std::int64_t rowBytes) override {
        std::memset(Row(j) + rowBytes, 0, std::size_t(FRowSize - rowBytes));
    }
    void Blank(int j) override { std::memset(Row(j), 0, std::size_t(FRowSize)); }
    QByteArray Take() { return std::move(FBMP); }

private:
    QByteArray FBMP;
    unsigned char* FPixels = nullptr;
    std::int64_t FRowSize = 0;
    int FHeight = 0;
};

// A QImage as Qt's BMP reader makes of that BMP file: Format_Mono or
// Format_Indexed8 with the colour table, Format_RGB32 for triples.
class TImageSink : public TRowSink {
public:
    bool Start(int width, int height, int bitCount, const QRgb* palette, int paletteCount) override {
        const QImage::Format format = bitCount == 1   ? QImage::Format_Mono
                                      : bitCount == 8 ? QImage::Format_Indexed8
                                                      : QImage::Format_RGB32;
        FImage = QImage(width, height, format);
        if (FImage.isNull()) return false;
        platform::AdviseHugePages(FImage.bits(), std::size_t(FImage.sizeInBytes()));
        // Qt's reader keeps the lighter colour of a two-colour picture at 0,
        // inverting every bit of a row, padding too.
        FInvert = bitCount == 1 && qGray(palette[0]) < qGray(palette[1]);
        if (FInvert)
            FImage.setColorTable({palette[1], palette[0]});
        else if (bitCount != 24)
            FImage.setColorTable(QList<QRgb>(palette, palette + paletteCount));
        FImage.setDotsPerMeterX(143);
        FImage.setDotsPerMeterY(143);
        FTriples = bitCount == 24;
        if (FTriples) FScratch.resize(std::size_t(width) * 3);
        return true;
    }
    unsigned char* Row(int j) override { return FTriples ? FScratch.data() : FImage.scanLine(j); }
    void RowDone(int j, std::int64_t rowBytes) override {
        unsigned char* line = FImage.scanLine(j);
        if (!FTriples) {
            std::memset(line + rowBytes, 0, std::size_t(FImage.bytesPerLine() - rowBytes));
            if (FInvert)
                for (qsizetype i = 0; i < FImage.bytesPerLine(); ++i)
                    line[i] = static_cast<unsigned char>(~line[i]);
            return;
        }
        auto* dest = reinterpret_cast<QRgb*>(line);
        const unsigned char* s = FScratch.data();
        for (int x = 0, w = FImage.width(); x < w; ++x, s += 3)
            dest[x] = qRgb(s[2], s[1], s[0]);
    }
    void Blank(int j) override {
        if (FTriples)
            std::fill_n(reinterpret_cast<QRgb*>(FImage.scanLine(j)), FImage.width(), qRgb(0, 0, 0));
        else
            std::memset(FImage.scanLine(j), FInvert ? 0xFF : 0, std::size_t(FImage.bytesPerLine()));
    }
    QImage Take() { return std::move(FImage); }

private:
    QImage FImage;
    bool FInvert = false;
    std::vector<unsigned char> FScratch;
    bool FTriples = false;
};

// The first image of a parsed directory into a row sink, whole or reduced to
// what a fit answers: Start chooses the picture's layout, Run takes the
// strips in order, each read plainly, repeated from the one before, or
// decoded from LZW, and hands the kept rows to the sink.
class TStripDecoder {
public:
    TStripDecoder(TSource& source, const TTifInfo& info, const TStripTable& st, TRowSink& sink)
        : FSource(source), FInfo(info), FStrips(st), FSink(sink) {}
    // False when the image is refused or its picture cannot be held.
    bool Start(TParser& parser, std::int64_t maxPixels, const TFitTarget* fit, QSize* pictureSize);
    // False when the strips are damaged.
    bool Run();

private:
    // The sink's depth and colour table and the converter of the kind.
    bool ChooseLayout(TParser& parser, QRgb* palette, int& paletteCount);
    // Image row yy from have bytes at src (fewer than a row: the rest is 0),
    // when it is a kept row.
    void EmitRow(std::int64_t yy, const unsigned char* src, std::uint64_t have);
    // The bytes to take of strip i for need bytes of its rows; false when
    // the strip reaches past the end of the file.
    bool StripBytes(std::size_t i, std::uint64_t need, std::uint64_t& count) const;
    // The kept rows of an uncompressed strip, read one by one.
    bool ReadPlain(std::int64_t y, std::uint64_t rowsNeeded, std::uint64_t offset, std::uint64_t count);
    // The rows of a strip that repeats the one decoded before it.
    void Repeat(std::int64_t y, std::uint64_t rowsNeeded);
    // An LZW strip's data into FInput.
    bool ReadLZW(std::uint64_t offset, std::uint64_t count);
    // FInput decoded and its rows taken, in pieces when it is large.
    bool DecodeLZW(std::int64_t y, std::uint64_t rowsNeeded, std::uint64_t need);

    TSource& FSource;
    const TTifInfo& FInfo;
    const TStripTable& FStrips;
    TRowSink& FSink;
    std::int64_t FWidth = 0, FHeight = 0;
    // The kept columns and rows: all, or those of a reduced picture.
    TSampleAxis FX, FY;
    bool FSampled = false;
    int FBitCount = 0;
    std::int64_t FInRow = 0;          // bytes of a row in the file
    std::int64_t FFullOut = 0;        // bytes a converter writes
    std::int64_t FOutRow = 0;         // bytes of a kept row
    TRowConverter FConvert = nullptr; // nullptr: copy
    bool FLZW = false;
    bool FSingle = false; // one strip
    TLZW FDecoder;
    std::vector<unsigned char> FInput, FOutput, FRowBuffer, FConverted;
    // The bytes read from strips stay within what the file could hold twice
    // over, however many strips point at the same data; a strip that repeats
    // the one before it is not decoded again.
    std::uint64_t FReadBudget = 0;
    std::uint64_t FReadTotal = 0;
    std::uint64_t FLastOffset = UINT64_MAX, FLastCount = 0, FLastNeed = 0, FLastAvailable = 0;
    const unsigned char* FLastData = nullptr;
};

bool TStripDecoder::Start(TParser& parser, std::int64_t maxPixels, const TFitTarget* fit,
                          QSize* pictureSize) {
    if (FInfo.Unsupported) return false;

    FWidth = FInfo.Width;
    FHeight = FInfo.Height;
    if (FWidth < 1 || FHeight < 1 || FWidth > MaxImageSide || FHeight > MaxImageSide ||
        FWidth * FHeight > maxPixels)
        return false;
    FX = TSampleAxis::For(int(FWidth), int(FWidth));
    FY = TSampleAxis::For(int(FHeight), int(FHeight));
    if (fit) {
        const QSize target = (*fit)(QSize(int(FWidth), int(FHeight)));
        if (target.isEmpty()) return false;
        FX = TSampleAxis::For(int(FWidth), target.width());
        FY = TSampleAxis::For(int(FHeight), target.height());
    }
    FSampled = FX.Step > 1 || FY.Step > 1;
    if (pictureSize) *pictureSize = QSize(int(FWidth), int(FHeight));

    QRgb palette[256];
    int paletteCount = 0;
    if (!ChooseLayout(parser, palette, paletteCount)) return false;
    if (!FSink.Start(FX.Count, FY.Count, FBitCount, palette, paletteCount)) return false;
    FFullOut = FBitCount == 24 ? 3 * FWidth : FInRow;
    FOutRow = FSampled ? (FX.Count * FBitCount + 7) / 8 : FFullOut;

    FLZW = FInfo.Compression == ctLZW;
    FSingle = FStrips.Offsets.size() == 1;
    // Compressed strips of unknown length cannot be told apart.
    if (FLZW && !FSingle && !FStrips.ByteCountsGiven) return false;
    FRowBuffer.resize(static_cast<std::size_t>(FInRow));
    FConverted.resize(FSampled ? static_cast<std::size_t>(FFullOut) : 0);
    FReadBudget = 2 * FSource.Size() + (std::uint64_t(1) << 20);
    return true;
}

bool TStripDecoder::ChooseLayout(TParser& parser, QRgb* palette, int& paletteCount) {
    const bool predictor = FInfo.Predictor == prHorizontal;
    switch (FInfo.Kind) {
    case tkPalette:
        if (!parser.ReadColorMap(FStrips, palette)) return false;
        [[fallthrough]];
    case tkGrey:
        if (FInfo.Kind == tkGrey)
            for (int i = 0; i < 256; ++i) {
                const int g = FInfo.Photometric == piWhiteIsZero ? 255 - i : i;
                palette[i] = qRgb(g, g, g);
            }
        paletteCount = 256;
        FBitCount = 8;
        FInRow = FWidth;
        if (predictor) FConvert = ByteDiffDecode;
        return true;
    case tkBilevel:
        palette[0] = FInfo.Photometric == piWhiteIsZero ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
        palette[1] = FInfo.Photometric == piWhiteIsZero ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
        paletteCount = 2;
        FBitCount = 1;
        FInRow = (FWidth + 7) / 8;
        return true;
    case tkRGB:
        FBitCount = 24;
        FInRow = 3 * FWidth;
        FConvert = predictor ? RGBDiffDecode : SwapRGB;
        return true;
    case tkCMYK:
        FBitCount = 24;
        FInRow = 4 * FWidth;
        FConvert = predictor ? CMYKDiffToBGR : CMYKToBGR;
        return true;
    default:
        return false;
    }
}

void TStripDecoder::EmitRow(std::int64_t yy, const unsigned char* src, std::uint64_t have) {
    if (!FY.Keeps(yy)) return;
    const int j = int((yy - FY.Offset) / FY.Step);
    unsigned char* dest = FSink.Row(j);
    if (have < std::uint64_t(FInRow)) {
        std::fill(FRowBuffer.begin(), FRowBuffer.end(), 0);
        if (have) std::memcpy(FRowBuffer.data(), src, std::size_t(have));
        src = FRowBuffer.data();
    }
    unsigned char* full = FSampled ? FConverted.data() : dest;
    if (FConvert)
        FConvert(src, full, FInfo.Width);
    else
        std::memcpy(full, src, std::size_t(FInRow));
    if (FSampled) {
        std::memset(dest, 0, std::size_t(FOutRow));
        for (int i = 0; i < FX.Count; ++i)
            SamplePixel(full, FX.Position(i), dest, i, FBitCount);
    }
    FSink.RowDone(j, FOutRow);
}

bool TStripDecoder::StripBytes(std::size_t i, std::uint64_t need, std::uint64_t& count) const {
    const std::uint64_t offset = FStrips.Offsets[i];
    if (!FLZW) {
        // Whole rows are read even where a computed count would fall a few
        // bits short (1-bit rows); a shorter strip leaves rows blank.
        count = FSingle ? need : std::min(FStrips.ByteCounts[i], need);
    } else {
        count = FStrips.ByteCounts[i];
        // Without a byte count a single strip may run to the end of the
        // file; the decoder stops at End of information.
        if (FSingle && (!FStrips.ByteCountsGiven || count == 0) && offset <= FSource.Size())
            count = FSource.Size() - offset;
    }
    if (!FSource.Holds(offset, count)) return false;
    // Every LZW code of at most 12 bits gives a byte or more: input beyond
    // this could only decode to rows that are not needed.
    if (FLZW) count = std::min(count, need * 3 + 64);
    return true;
}

bool TStripDecoder::ReadPlain(std::int64_t y, std::uint64_t rowsNeeded, std::uint64_t offset,
                              std::uint64_t count) {
    for (std::uint64_t r = 0; r < rowsNeeded; ++r) {
        const std::int64_t yy = y + std::int64_t(r);
        if (!FY.Keeps(yy)) continue;
        const std::uint64_t at = r * std::uint64_t(FInRow);
        const std::uint64_t have = at < count ? std::min<std::uint64_t>(count - at, FInRow) : 0;
        FReadTotal += have;
        if (FReadTotal > FReadBudget) return false;
        FInput.resize(have);
        if (have && !FSource.ReadAt(offset + at, FInput.data(), have)) return false;
        EmitRow(yy, FInput.data(), have);
    }
    return true;
}

void TStripDecoder::Repeat(std::int64_t y, std::uint64_t rowsNeeded) {
    for (std::uint64_t r = 0; r < rowsNeeded; ++r) {
        const std::uint64_t at = r * std::uint64_t(FInRow);
        EmitRow(y + std::int64_t(r), FLastData + std::min(at, FLastAvailable),
                at < FLastAvailable ? FLastAvailable - at : 0);
    }
}

bool TStripDecoder::ReadLZW(std::uint64_t offset, std::uint64_t count) {
    FReadTotal += count;
    if (FReadTotal > FReadBudget) return false;
    FInput.resize(count);
    if (!FSource.ReadAt(offset, FInput.data(), count)) return false;
    // Codes in the order of LZW writers from before 1991 (least significant
    // bit first) start with a zero byte and an odd one where a strip begins
    // with Clear; read in today's order they give noise.
    return count < 2 || FInput[0] != 0 || !(FInput[1] & 1);
}

bool TStripDecoder::DecodeLZW(std::int64_t y, std::uint64_t rowsNeeded, std::uint64_t need) {
    // Pieces of output, each taken row by row; a partial row is carried to
    // the front of the buffer for the next piece.
    const std::size_t inRow = std::size_t(FInRow);
    const bool pieces = need > LZWPiece + TLZWResume::MaxSpan;
    const std::size_t capacity = pieces ? LZWPiece + TLZWResume::MaxSpan + inRow : std::size_t(need);
    FOutput.resize(capacity);
    TLZWResume resume;
    resume.PauseAfter = LZWPiece;
    std::uint64_t produced = 0; // bytes of the strip decoded so far
    std::uint64_t r = 0;        // the strip's next row to take
    std::size_t carry = 0;
    for (;;) {
        const std::size_t room = std::size_t(std::min<std::uint64_t>(capacity - carry, need - produced));
        std::size_t written = 0;
        const TLZWResult result = FDecoder.Decode(FInput.data(), FInput.size(), FOutput.data() + carry, room,
                                                  written, pieces ? &resume : nullptr);
        if (result == lzwCorrupt) return false;
        produced += written;
        const std::size_t have = carry + written;
        std::size_t at = 0;
        for (; r < rowsNeeded && at + inRow <= have; ++r, at += inRow)
            EmitRow(y + std::int64_t(r), FOutput.data() + at, std::uint64_t(inRow));
        carry = have - at;
        if (result != lzwPaused || produced >= need) {
            // The rest of the strip's rows: what the data gave of them.
            for (; r < rowsNeeded; ++r, at += inRow)
                EmitRow(y + std::int64_t(r), FOutput.data() + std::min(at, have), at < have ? have - at : 0);
            if (!pieces) {
                FLastData = FOutput.data();
                FLastAvailable = written;
            }
            return true;
        }
        std::memmove(FOutput.data(), FOutput.data() + at, carry);
    }
}

bool TStripDecoder::Run() {
    std::int64_t y = 0;
    for (std::size_t i = 0; i < FStrips.Offsets.size() && y < FHeight; ++i) {
        const std::uint64_t rows = std::min<std::uint64_t>(FStrips.Rows[i], std::uint64_t(FHeight - y));
        if (rows == 0) continue;
        // Only the rows up to the last kept one of the strip are needed.
        const int firstKept = FY.FirstAtOrAfter(y);
        const int endKept = FY.FirstAtOrAfter(y + std::int64_t(rows));
        if (firstKept < endKept) {
            const std::uint64_t rowsNeeded = std::uint64_t(FY.Position(endKept - 1) - y + 1);
            const std::uint64_t need = rowsNeeded * std::uint64_t(FInRow);
            const std::uint64_t offset = FStrips.Offsets[i];
            std::uint64_t count = 0;
            if (!StripBytes(i, need, count)) return false;
            if (!FLZW) {
                // Only the kept rows are read.
                if (!ReadPlain(y, rowsNeeded, offset, count)) return false;
            } else if (offset == FLastOffset && count == FLastCount && need == FLastNeed && FLastData) {
                Repeat(y, rowsNeeded);
            } else {
                if (!ReadLZW(offset, count)) return false;
                FLastOffset = offset;
                FLastCount = count;
                FLastNeed = need;
                FLastData = nullptr;
                if (!DecodeLZW(y, rowsNeeded, need)) return false;
            }
        }
        y += std::int64_t(rows);
    }
    // Kept rows below the last strip.
    for (int j = FY.FirstAtOrAfter(y); j < FY.Count; ++j)
        FSink.Blank(j);
    return true;
}

// The first image of a parsed directory into sink, whole or reduced to what
// fit answers; false when it is refused or damaged.
bool DecodeStrips(TSource& source, TParser& parser, const TTifInfo& info, const TStripTable& st,
                  std::int64_t maxPixels, const TFitTarget* fit, QSize* pictureSize, TRowSink& sink) {
    TStripDecoder decoder(source, info, st, sink);
    return decoder.Start(parser, maxPixels, fit, pictureSize) && decoder.Run();
}

std::unique_ptr<QBuffer> TIFFToBMPStream(TSource& source, TTIFFPicture picture, std::int64_t maxPixels,
                                         const TFitTarget* fit = nullptr, QSize* pictureSize = nullptr) {
    TParser parser(source);
    TTifInfo info;
    TStripTable st;
    std::uint32_t ifd = 0;
    if (parser.ReadHeader(info, ifd) != 0 || !parser.ReadDirectory(ifd, info, st)) return {};

    // Photoshop writes its resources big-endian whatever the file's order;
    // the thumbnail is taken from little-endian files only, whatever the
    // main image's compression or layout.
    // Of the block only the resources' headers are read on the way to the
    // thumbnail, then the thumbnail's own data.
    const std::uint64_t blockAt = std::uint32_t(info.PhotoshopOffset);
    const std::uint64_t blockSize = std::uint32_t(info.PhotoshopSize);
    if (picture == tpThumbnailWanted && info.IsIntel && blockAt > 0 && blockSize > 0 &&
        source.Holds(blockAt, blockSize)) {
        const TPSThumbnailPlace place =
            FindPSThumbnail([&](std::uint64_t pos, void* dest,
                                std::size_t count) { return source.ReadAt(blockAt + pos, dest, count); },
                            blockSize);
        source.Work.PSResources += place.Resources;
        QByteArray jpeg;
        if (place.Found) {
            jpeg.resize(qsizetype(place.Size));
            if (!source.ReadAt(blockAt + place.Offset, jpeg.data(), std::size_t(place.Size))) jpeg.clear();
        }
        if (!jpeg.isEmpty()) {
            const QImage thumb = DecodePSThumbnail(jpeg, QSize(info.Width, info.Height));
            if (!thumb.isNull()) {
                QByteArray bmp = SaveImageAsBMP(thumb);
                if (!bmp.isEmpty()) {
                    if (pictureSize) *pictureSize = thumb.size();
                    return NewBuffer(std::move(bmp));
                }
            }
        }
    }
    TBMPSink sink;
    if (!DecodeStrips(source, parser, info, st, maxPixels, fit, pictureSize, sink)) return {};
    return NewBuffer(sink.Take());
}

QImage TIFFToImage(TSource& source, std::int64_t maxPixels) {
    TParser parser(source);
    TTifInfo info;
    TStripTable st;
    std::uint32_t ifd = 0;
    if (parser.ReadHeader(info, ifd) != 0 || !parser.ReadDirectory(ifd, info, st)) return {};
    TImageSink sink;
    if (!DecodeStrips(source, parser, info, st, maxPixels, nullptr, nullptr, sink)) return {};
    return sink.Take();
}

bool ReadInfo(TSource& source, TTifInfo& info) {
    TParser parser(source);
    TStripTable st;
    std::uint32_t ifd = 0;
    info = TTifInfo();
    return parser.ReadHeader(info, ifd) == 0 && parser.ReadDirectory(ifd, info, st);
}

// Hands what the read cost to whoever asked, whatever its outcome.
struct TWorkReport {
    const TSource& Source;
    TTIFFWork* Work;
    ~TWorkReport() {
        if (Work) *Work = Source.Work;
    }
};

} // namespace

bool ReadTIFFInfoFromBytes(const QByteArray& file, TTifInfo& info) {
    TMemorySource source(file);
    return ReadInfo(source, info);
}

bool ReadTIFFInfo(const QString& fileName, TTifInfo& info, TTIFFWork* work) {
    TFileSource source;
    const TWorkReport report{source, work};
    return source.Open(fileName) && ReadInfo(source, info);
}

bool GetTIFFUniInfo(const QString& fileName, TUniInfoRec& info) {
    TTifInfo tif;
    // Width and height are unsigned in the file: 2^32 - 1 is no size.
    if (!ReadTIFFInfo(fileName, tif) || !SummarySizePlausible(static_cast<std::uint32_t>(tif.Width),
                                                              static_cast<std::uint32_t>(tif.Height))) {
        info.Valid = false;
        info.SubType = -1;
        return false;
    }
    info.Valid = true;
    info.Width = tif.Width;
    info.Height = tif.Height;
    info.SubType = tif.Compression == ctNone ? 1 : 2;
    switch (tif.Kind) {
    case tkPalette:
        info.ColorMode = cm256Colors;
        break;
    case tkGrey:
        info.ColorMode = cmGray;
        break;
    case tkBilevel:
        info.ColorMode = cmMonochrome;
        break;
    case tkRGB:
        info.ColorMode = cmRGB;
        break;
    case tkCMYK:
        info.ColorMode = cmCMYK;
        break;
    default:
        break;
    }
    // The stored text ends in its zero byte; the summary shows the text.
    const qsizetype end = tif.DocumentName.indexOf('\0');
    info.Comment = QString::fromLatin1(end < 0 ? tif.DocumentName : tif.DocumentName.left(end));
    return true;
}

std::unique_ptr<QBuffer> TIFFBytesToBMP(const QByteArray& file, TTIFFPicture picture,
                                        std::int64_t maxPixels) {
    TMemorySource source(file);
    return TIFFToBMPStream(source, picture, maxPixels);
}

std::unique_ptr<QBuffer> TIFFBytesToBMP(const QByteArray& file, const TFitTarget& fit, QSize& pictureSize) {
    TMemorySource source(file);
    return TIFFToBMPStream(source, tpThumbnailWanted, std::int64_t(MaxImageSide) * MaxImageSide, &fit,
                           &pictureSize);
}

std::unique_ptr<QBuffer> LoadTIFF(const QString& fileName) {
    TFileSource source;
    if (!source.Open(fileName)) return {};
    return TIFFToBMPStream(source, tpFullImage, std::int64_t(MaxImageSide) * MaxImageSide);
}

QImage LoadTIFFImage(const QString& fileName, TTIFFWork* work) {
    TFileSource source;
    const TWorkReport report{source, work};
    if (!source.Open(fileName)) return {};
    return TIFFToImage(source, std::int64_t(MaxImageSide) * MaxImageSide);
}

QImage TIFFBytesToImage(const QByteArray& file, std::int64_t maxPixels) {
    TMemorySource source(file);
    return TIFFToImage(source, maxPixels);
}

std::unique_ptr<QBuffer> LoadTIFFThumb(const QString& fileName, TTIFFWork* work) {
    TFileSource source;
    const TWorkReport report{source, work};
    if (!source.Open(fileName)) return {};
    return TIFFToBMPStream(source, tpThumbnailWanted, std::int64_t(MaxImageSide) * MaxImageSide);
}

std::unique_ptr<QBuffer> LoadTIFFThumb(const QString& fileName, const TFitTarget& fit, QSize& pictureSize,
                                       TTIFFWork* work) {
    TFileSource source;
    const TWorkReport report{source, work};
    if (!source.Open(fileName)) return {};
    return TIFFToBMPStream(source, tpThumbnailWanted, std::int64_t(MaxImageSide) * MaxImageSide, &fit,
                           &pictureSize);
}

} // namespace lumi::formats
