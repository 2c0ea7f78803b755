// Walks the RIFF structure of an AVI file up to its 'movi' list.
//
// Layout (RIFF AVI): "RIFF" size "AVI " { LIST "hdrl" { "avih", LIST "strl"
// { "strh", "strf", ["strn"], ... } ... }, [JUNK ...], LIST "movi" ..., "idx1" }.
// Chunk sizes exclude the 8-byte chunk header and odd sizes are followed by
// a pad byte. Every chunk advances the position by at least 8 bytes, so the
// walk always ends; a chunk count cap bounds the work on hostile files.
#include "platform/AVIHeaders.h"

#include "platform/FileStream.h"

#include <algorithm>
#include <cstring>

namespace lumi::platform {

namespace {

constexpr FOURCC ckRIFF = MakeFourCC('R', 'I', 'F', 'F');
constexpr FOURCC ckLIST = MakeFourCC('L', 'I', 'S', 'T');
constexpr FOURCC formAVI = MakeFourCC('A', 'V', 'I', ' ');
constexpr FOURCC listHdrl = MakeFourCC('h', 'd', 'r', 'l');
constexpr FOURCC listStrl = MakeFourCC('s', 't', 'r', 'l');
constexpr FOURCC listMovi = MakeFourCC('m', 'o', 'v', 'i');
constexpr FOURCC ckAvih = MakeFourCC('a', 'v', 'i', 'h');
constexpr FOURCC ckStrh = MakeFourCC('s', 't', 'r', 'h');
constexpr FOURCC ckStrf = MakeFourCC('s', 't', 'r', 'f');
constexpr FOURCC ckStrn = MakeFourCC('s', 't', 'r', 'n');

// Every chunk header read by ReadChunk, at any nesting depth, counts toward MaxChunks, and passing
// it fails the whole parse; stream names longer than MaxNameBytes are cut, not rejected.
constexpr int MaxChunks = 100000;
constexpr std::size_t MaxNameBytes = 255;

// A chunk's bounds, derived from its header. For example, Offset 100 and Size 5 give DataStart
// 108, End 113 and Next 114, because the odd size is followed by a pad byte.
struct TChunk {
    std::uint64_t Offset = 0; // of the 8-byte header
    FOURCC Id = 0;
    std::uint32_t Size = 0;
    std::uint64_t DataStart() const { return Offset + 8; }
    std::uint64_t End() const { return Offset + 8 + Size; }
    std::uint64_t Next() const { return End() + (Size & 1u); }
};

// Source and Out are referenced, not owned, and Chunks is shared by every nesting level. Each
// failing check sets Out.Error through Fail and returns false up the chain, so Error holds the
// innermost check that failed.
struct TParser {
    TAVIByteSource& Source;
    TAVIHeaders& Out;
    int Chunks = 0;

    bool Fail(const char* why) {
        Out.Error = why;
        return false;
    }

    // The chunk header at pos, which must lie within [pos, end).
    bool ReadChunk(std::uint64_t pos, std::uint64_t end, TChunk& c) {
        // The count rises before the bounds check, so a header that cannot be read still counts.
        if (++Chunks > MaxChunks) return Fail("too many chunks");
        unsigned char h[8];
        // Only the 8-byte header is kept inside end here; each caller compares c.End() with its
        // own limit where that limit matters.
        if (pos + 8 > end || !Source.ReadAt(pos, h, 8)) return Fail("chunk header cut short");
        TByteCursor b(h, sizeof h);
        c.Offset = pos;
        c.Id = b.ReadU32LE();
        c.Size = b.ReadU32LE();
        return true;
    }

    // A LIST's type is its first four data bytes, so a list with Size under 4 has no type and
    // fails the parse.
    bool ReadListType(const TChunk& c, FOURCC& type) {
        unsigned char t[4];
        if (c.Size < 4 || !Source.ReadAt(c.DataStart(), t, 4)) return Fail("list without a type");
        type = TByteCursor(t, sizeof t).ReadU32LE();
        return true;
    }

    // A chunk larger than maxBytes is read only up to maxBytes, without failing. A zero-length
    // chunk succeeds without a read.
    bool ReadData(const TChunk& c, std::vector<unsigned char>& data, std::size_t maxBytes) {
        data.resize(std::min<std::size_t>(c.Size, maxBytes));
        return data.empty() || Source.ReadAt(c.DataStart(), data.data(), data.size());
    }

    // Reads the first ten 32-bit words of 'avih'; any bytes after them are ignored.
    bool ParseAvih(const TChunk& c) {
        // Everything up to dwHeight is needed; the four reserved words are not.
        if (c.Size < 40) return Fail("main header too short");
        unsigned char raw[40];
        if (!Source.ReadAt(c.DataStart(), raw, sizeof raw)) return Fail("main header cut short");
        TByteCursor b(raw, sizeof raw);
        TAVIMainHeader& m = Out.Main;
        m.MicroSecPerFrame = b.ReadU32LE();
        m.MaxBytesPerSec = b.ReadU32LE();
        m.PaddingGranularity = b.ReadU32LE();
        m.Flags = b.ReadU32LE();
        m.TotalFrames = b.ReadU32LE();
        m.InitialFrames = b.ReadU32LE();
        m.Streams = b.ReadU32LE();
        m.SuggestedBufferSize = b.ReadU32LE();
        m.Width = b.ReadU32LE();
        m.Height = b.ReadU32LE();
        if (m.Width > MaxAVIFrameDimension || m.Height > MaxAVIFrameDimension) return Fail("frame too large");
        return true;
    }

    // A 48-byte 'strh' has no frame rectangle. Sizes from 48 to 55 are read as 48 bytes, which
    // leaves s.Frame as it was, and sizes of 56 or more also read the four 16-bit rectangle
    // values.
    bool ParseStrh(const TChunk& c, TAVIStreamHeader& s) {
        if (c.Size < 48) return Fail("stream header too short");
        unsigned char raw[56];
        const std::size_t size = c.Size >= 56 ? 56 : 48;
        if (!Source.ReadAt(c.DataStart(), raw, size)) return Fail("stream header cut short");
        TByteCursor b(raw, size);
        s.Type = b.ReadU32LE();
        s.Handler = b.ReadU32LE();
        s.Flags = b.ReadU32LE();
        s.Priority = b.ReadU16LE();
        s.Language = b.ReadU16LE();
        s.InitialFrames = b.ReadU32LE();
        s.Scale = b.ReadU32LE();
        s.Rate = b.ReadU32LE();
        s.Start = b.ReadU32LE();
        s.Length = b.ReadU32LE();
        s.SuggestedBufferSize = b.ReadU32LE();
        s.Quality = b.ReadU32LE();
        s.SampleSize = b.ReadU32LE();
        if (size == 56) {
            s.Frame.Left = b.ReadI16LE();
            s.Frame.Top = b.ReadI16LE();
            s.Frame.Right = b.ReadI16LE();
            s.Frame.Bottom = b.ReadI16LE();
        }
        return true;
    }

    // Runs only for video streams whose format holds a whole 40-byte header; any other stream
    // keeps HasBitmapInfo false and passes. Width must not be negative, but height may be, because
    // a negative height means top-down rows. For example, biHeight -480 gives -h = 480, which is
    // within the limit.
    bool DecodeBitmapInfo(TAVIStreamHeader& s) {
        if (s.Type != streamtypeVIDEO || s.Format.size() < 40) return true;
        TByteCursor b(s.Format.data(), s.Format.size());
        const BITMAPINFOHEADER& bi = s.BitmapInfo = ReadBitmapInfoHeader(b);
        s.HasBitmapInfo = true;
        // 64-bit so that a height of -2^31 has a magnitude.
        const std::int64_t w = bi.biWidth, h = bi.biHeight;
        if (w < 0 || w > MaxAVIFrameDimension || h > MaxAVIFrameDimension || -h > MaxAVIFrameDimension)
            return Fail("frame too large");
        return true;
    }

    // Only the first 'strh', first non-empty 'strf' and first non-empty 'strn' are used; repeats
    // and unknown chunks are skipped. The walk starts 4 bytes into the data to step over the list
    // type.
    bool ParseStrl(const TChunk& list) {
        TAVIStreamHeader s;
        bool haveHeader = false;
        for (std::uint64_t pos = list.DataStart() + 4; pos + 8 <= list.End();) {
            TChunk c;
            if (!ReadChunk(pos, list.End(), c)) return false;
            // Checked before any data is read, so a stream chunk never reads past its list, and
            // the list itself was already bounded by ParseHdrl.
            if (c.End() > list.End()) return Fail("chunk overruns its stream list");
            if (c.Id == ckStrh && !haveHeader) {
                if (!ParseStrh(c, s)) return false;
                haveHeader = true;
            } else if (c.Id == ckStrf && s.Format.empty()) {
                if (!ReadData(c, s.Format, MaxAVIFormatBytes)) return Fail("stream format cut short");
            } else if (c.Id == ckStrn && s.Name.empty()) {
                std::vector<unsigned char> name;
                if (!ReadData(c, name, MaxNameBytes)) return Fail("stream name cut short");
                // The name ends at the first NUL; without one, all the bytes that were read are
                // kept.
                const auto nul = std::find(name.begin(), name.end(), 0);
                s.Name.assign(name.begin(), nul);
            }
            pos = c.Next();
        }
        // A stream list without a stream header describes no stream.
        if (!haveHeader) return true;
        if (!DecodeBitmapInfo(s)) return false;
        // This limit is checked only after a stream has been fully parsed, and one stream too many
        // fails the whole file instead of being dropped.
        if (Out.Streams.size() >= MaxAVIStreams) return Fail("too many streams");
        Out.Streams.push_back(std::move(s));
        return true;
    }

    // The first 'avih' is used, and of the nested lists only 'strl' is parsed. A missing main
    // header is reported only after the whole list has been walked.
    bool ParseHdrl(const TChunk& list) {
        bool haveMain = false;
        for (std::uint64_t pos = list.DataStart() + 4; pos + 8 <= list.End();) {
            TChunk c;
            if (!ReadChunk(pos, list.End(), c)) return false;
            if (c.End() > list.End()) return Fail("chunk overruns the header list");
            if (c.Id == ckAvih && !haveMain) {
                if (!ParseAvih(c)) return false;
                haveMain = true;
            } else if (c.Id == ckLIST) {
                FOURCC type = 0;
                if (!ReadListType(c, type)) return false;
                if (type == listStrl && !ParseStrl(c)) return false;
            }
            pos = c.Next();
        }
        return haveMain || Fail("no main header");
    }

    // Out is reset first, so after a failure it holds only FileSize and Error plus whatever was
    // filled before the failing check.
    bool Run() {
        Out = TAVIHeaders();
        Out.FileSize = Source.Size();
        unsigned char raw[12];
        if (Out.FileSize < 12 || !Source.ReadAt(0, raw, sizeof raw)) return Fail("too short for RIFF");
        TByteCursor head(raw, sizeof raw);
        const FOURCC riff = head.ReadU32LE();
        const std::uint32_t riffSize = head.ReadU32LE();
        // The 12-byte file head must be "RIFF", a size, then "AVI ".
        if (riff != ckRIFF || head.ReadU32LE() != formAVI) return Fail("not a RIFF AVI file");
        // A file cut short keeps its larger RIFF size; the headers may still be whole.
        const std::uint64_t riffEnd = std::min<std::uint64_t>(8ull + riffSize, Out.FileSize);
        bool haveHeaders = false;
        // Fewer than 8 bytes left before riffEnd cannot hold a chunk header, so the walk stops
        // there. Each step moves at least 8 bytes forward.
        for (std::uint64_t pos = 12; pos + 8 <= riffEnd;) {
            TChunk c;
            if (!ReadChunk(pos, riffEnd, c)) return false;
            if (c.Id == ckLIST) {
                FOURCC type = 0;
                if (!ReadListType(c, type)) return false;
                // A second 'hdrl' is skipped, and only the 'hdrl' list is required to fit inside
                // riffEnd.
                if (type == listHdrl && !haveHeaders) {
                    if (c.End() > riffEnd) return Fail("header list overruns the file");
                    if (!ParseHdrl(c)) return false;
                    haveHeaders = true;
                } else if (type == listMovi) {
                    if (!haveHeaders) return Fail("frame data before the headers");
                    // This is the offset of the list's 8-byte header, not of its data.
                    Out.MoviOffset = c.Offset;
                    return true;
                }
            }
            pos = c.Next();
        }
        // Reached when the RIFF data ends without a 'movi' list; the message says which part was
        // found.
        return Fail(haveHeaders ? "no frame data list" : "no header list");
    }
};

// The check tests position > FSize before subtracting, so FSize - position cannot wrap. For
// example, FSize 10, position 8 and count 4 compare 4 > 2 and fail.
class TMemorySource : public TAVIByteSource {
public:
    TMemorySource(const unsigned char* bytes, std::size_t size) : FBytes(bytes), FSize(size) {}
    std::uint64_t Size() const override { return FSize; }
    bool ReadAt(std::uint64_t position, void* dest, std::size_t count) override {
        if (position > FSize || count > FSize - position) return false;
        if (count) std::memcpy(dest, FBytes + position, count);
        return true;
    }

private:
    const unsigned char* FBytes;
    std::size_t FSize;
};

// Every read seeks first, so the reader's position from earlier reads never matters.
class TFileSource : public TAVIByteSource {
public:
    explicit TFileSource(TFileReader& file) : FFile(file) {}
    std::uint64_t Size() const override { return FFile.Size(); }
    bool ReadAt(std::uint64_t position, void* dest, std::size_t count) override {
        return FFile.Seek(position) && FFile.ReadExact(dest, count);
    }

private:
    TFileReader& FFile;
};

} // namespace

// Reads the ten fields in BITMAPINFOHEADER order, little-endian, advancing the cursor by 40 bytes.
// DecodeBitmapInfo makes sure 40 bytes are there before it calls this.
BITMAPINFOHEADER ReadBitmapInfoHeader(TByteCursor& c) {
    BITMAPINFOHEADER h;
    h.biSize = c.ReadU32LE();
    h.biWidth = c.ReadI32LE();
    h.biHeight = c.ReadI32LE();
    h.biPlanes = c.ReadU16LE();
    h.biBitCount = c.ReadU16LE();
    h.biCompression = c.ReadU32LE();
    h.biSizeImage = c.ReadU32LE();
    h.biXPelsPerMeter = c.ReadI32LE();
    h.biYPelsPerMeter = c.ReadI32LE();
    h.biClrUsed = c.ReadU32LE();
    h.biClrImportant = c.ReadU32LE();
    return h;
}

// A new parser is made for each call, so the chunk count starts from zero every time.
bool ParseAVIHeaders(TAVIByteSource& source, TAVIHeaders& headers) {
    return TParser{source, headers}.Run();
}

bool ParseAVIHeaders(const unsigned char* bytes, std::size_t size, TAVIHeaders& headers) {
    // A null buffer is treated as empty, so the parse fails with "too short for RIFF".
    TMemorySource source(bytes, bytes ? size : 0);
    return ParseAVIHeaders(source, headers);
}

bool ReadAVIHeaders(const QString& fileName, TAVIHeaders& headers) {
    TFileReader file(4096);
    if (!file.Open(fileName)) {
        // A file that cannot be opened leaves headers in the same shape as a failed parse: reset,
        // with only Error set.
        headers = TAVIHeaders();
        headers.Error = "cannot open the file";
        return false;
    }
    TFileSource source(file);
    return ParseAVIHeaders(source, headers);
}

} // namespace lumi::platform
