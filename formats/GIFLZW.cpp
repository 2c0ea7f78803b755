// GIF LZW codec.
//
// Image data is a stream of variable-width codes packed least significant bit
// first and cut into sub-blocks of up to 255 bytes. Codes below the clear code
// are single pixel values; the clear code resets the string table and the
// code width, the end code ends the data, and every other code names a string
// built as "an earlier string plus one pixel". The decoder keeps, per code, its
// prefix code and last pixel; it walks a code's chain backwards onto a stack
// and copies the stack into the raster row by row. A code that is not yet in
// the table can only be the string about to be defined (the previous string
// plus its own first pixel). The table grows to 4096 entries while the code
// width grows from minimum code size + 1 up to 12 bits.
//
// The encoder is the classic hashing compressor: it extends the current
// string by one pixel as long as the extended string is known (found through
// an open-addressing hash of (prefix, pixel)), and otherwise writes the code
// of the current string, enters the extension as a new code and starts over
// from the pixel. When the code space is used up it sends a clear code. The
// output is collected in a small buffer written as 254-byte sub-blocks.
#include "formats/GIFLZW.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace lumi::formats {

namespace {

constexpr int MaxLZWBits = 12;
constexpr int TableSize = 1 << MaxLZWBits;
constexpr int StackSize = 2 * TableSize;
// Codes up to 12 bits keep the table indices in range; a larger minimum code
// size would make the clear code itself 4096.
constexpr int MaxMinimumCodeSize = 11;

const QString PrematureEnd = QStringLiteral("Premature end of data");

// The decoder's whole state, so that the hot loop works on one object.
struct TLZWDecoder {
    TLZWDecoder(TGIFSubImage& frame, TGIFStream& stream) : Frame(frame), Stream(stream) {}

    TGIFSubImage& Frame;
    TGIFStream& Stream;

    // Two carried bytes, up to 255 of the current sub-block and a zero tail so
    // that the four-byte fetch of a code never reads outside.
    std::uint8_t Buffer[2 + 255 + 4] = {};
    int CurBit = 0;
    int LastBit = 0;
    int LastByte = 2;
    bool Done = false;      // the terminator was read
    bool ZeroBlock = false; // the same, as seen by the end-code skip
    bool Fresh = true;
    bool Skipped = false; // the rest of the image data was skipped after an end code

    int SetCodeSize = 0;
    int CodeSize = 0;
    int ClearCode = 0;
    int EndCode = 0;
    int MaxCode = 0;
    int MaxCodeSize = 0;
    bool TableReady = false;

    std::uint16_t Prefix[TableSize];
    std::uint8_t Suffix[TableSize];
    // Per defined code: the length of its string, its first pixel, and
    // whether its chain of prefixes only runs to codes defined before it.
    // A string of such a code is passed over without walking it.
    std::uint16_t Length[TableSize];
    std::uint8_t First[TableSize];
    bool Known[TableSize];
    std::uint8_t Stack[StackSize];
    int StackPtr = 0;
    int FirstCode = 0;
    int OldCode = 0;

    void Start(int minimumCodeSize) {
        SetCodeSize = minimumCodeSize;
        ClearCode = 1 << minimumCodeSize;
        EndCode = ClearCode + 1;
        CodeSize = minimumCodeSize + 1;
        MaxCodeSize = 2 * ClearCode;
        MaxCode = ClearCode + 2;
    }

    // Refills the bit buffer with the next sub-block; false when no size byte
    // is left to read.
    bool Refill() {
        Buffer[0] = Buffer[LastByte - 2];
        Buffer[1] = Buffer[LastByte - 1];
        int count = Stream.ReadByte();
        if (count < 0) return false;
        if (count == 0) {
            ZeroBlock = true;
            Done = true;
        } else {
            const std::uint64_t remaining = Stream.Remaining();
            if (static_cast<std::uint64_t>(count) > remaining) {
                Frame.Warn(1, PrematureEnd);
                count = static_cast<int>(remaining);
            }
            ReadCheck(Stream, Buffer + 2, static_cast<std::size_t>(count));
        }
        LastByte = 2 + count;
        CurBit = CurBit - LastBit + 16;
        LastBit = (2 + count) * 8;
        return true;
    }

    int GetCode() {
        if (Fresh) {
            Fresh = false;
            return ClearCode;
        }
        if (CurBit + CodeSize >= LastBit) {
            if (Done) {
                if (CurBit >= LastBit) Frame.Warn(1, QStringLiteral("Decoder bit buffer under-run"));
                return -1;
            }
            if (!Refill()) return -1;
        }
        // Codes of up to 12 bits at any bit offset lie within three bytes; the
        // fourth byte of the load only brings bits that the mask drops.
        std::uint32_t bits;
        std::memcpy(&bits, Buffer + (CurBit >> 3), sizeof bits);
        bits = qFromLittleEndian(bits);
        const int code = static_cast<int>((bits >> (CurBit & 7)) & ((1u << CodeSize) - 1));
        CurBit += CodeSize;
        return code;
    }

    void ResetTable() {
        if (!TableReady) {
            for (int i = 0; i < ClearCode; ++i) {
                Prefix[i] = 0;
                Suffix[i] = static_cast<std::uint8_t>(i);
            }
            std::memset(Prefix + ClearCode, 0, sizeof(Prefix[0]) * std::size_t(TableSize - ClearCode));
            std::memset(Suffix + ClearCode, 0, sizeof(Suffix[0]) * std::size_t(TableSize - ClearCode));
            for (int i = 0; i < ClearCode; ++i) {
                Length[i] = 1;
                First[i] = static_cast<std::uint8_t>(i);
                Known[i] = true;
            }
            // The clear and end codes, walked as prefixes, are two zeros.
            for (int i = ClearCode; i < ClearCode + 2 && i < TableSize; ++i) {
                Length[i] = 2;
                First[i] = 0;
                Known[i] = true;
            }
            TableReady = true;
        } else {
            // Entries below the clear code never change and entries from
            // MaxCode on are still clear, so only the defined ones are reset.
            const int from = ClearCode + 2;
            if (MaxCode > from) {
                std::memset(Prefix + from, 0, sizeof(Prefix[0]) * std::size_t(MaxCode - from));
                std::memset(Suffix + from, 0, sizeof(Suffix[0]) * std::size_t(MaxCode - from));
            }
        }
        CodeSize = SetCodeSize + 1;
        MaxCodeSize = 2 * ClearCode;
        MaxCode = ClearCode + 2;
        StackPtr = 0;
    }

    void SkipRest() {
        int count = Stream.ReadByte();
        while (count > 0) {
            Stream.Skip(static_cast<std::uint64_t>(count));
            count = Stream.ReadByte();
        }
        Skipped = true;
    }

    // The next pixel value with the rest of its string left on the stack;
    // -1 no more data, -2 end code.
    int ReadValue() {
        const int code = GetCode();
        if (code < 0) return code;
        return Expand(code);
    }

    int Expand(int code) {
        if (code < ClearCode) {
            // A single pixel value: its string is itself, so it needs neither
            // the chain walk nor the stack.
            FirstCode = code;
            AddEntry();
            OldCode = code;
            return code & 0xFF;
        }
        if (code == ClearCode) {
            ResetTable();
            do {
                code = GetCode();
            } while (code == ClearCode);
            FirstCode = OldCode = code;
            return code;
        }
        if (code == EndCode) {
            if (!ZeroBlock) SkipRest();
            return -2;
        }
        const int inCode = code;
        if (code >= MaxCode) {
            Stack[StackPtr++] = static_cast<std::uint8_t>(FirstCode);
            code = OldCode;
        }
        // A chain is at most as long as the table; a longer one, like a code
        // that is its own prefix, can only come from a cycle in corrupt data.
        int steps = 0;
        while (code >= ClearCode) {
            Stack[StackPtr++] = Suffix[code];
            if (Prefix[code] == code || ++steps > TableSize)
                GIFError(QStringLiteral("Circular decoder table entry"));
            code = Prefix[code];
        }
        FirstCode = Suffix[code];
        Stack[StackPtr++] = static_cast<std::uint8_t>(FirstCode);
        AddEntry();
        OldCode = inCode;
        return Stack[--StackPtr];
    }

    bool IsKnown(int code) const { return code >= 0 && code < MaxCode && Known[code]; }

    // Passes over count pixels as Fill would produce them, with the same
    // table and the same state afterwards; a string that lies wholly among
    // them costs its code only. Answers as Fill does.
    int Skip(std::size_t& count) {
        while (count > 0) {
            if (StackPtr > 0) {
                const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(StackPtr), count);
                StackPtr -= static_cast<int>(n);
                count -= n;
                continue;
            }
            const int code = GetCode();
            if (code < 0) return code;
            if (code < ClearCode || code > EndCode) {
                // The string as Expand would build it: a known code's own, or
                // for a code not yet defined the previous string and one more.
                const bool defined = code < MaxCode;
                const int root = defined ? code : OldCode;
                if (IsKnown(root)) {
                    const std::size_t length = std::size_t(Length[root]) + (defined ? 0 : 1);
                    if (length <= count) {
                        FirstCode = code < ClearCode ? code : First[root];
                        AddEntry();
                        OldCode = code;
                        count -= length;
                        continue;
                    }
                }
            }
            const int v = Expand(code);
            if (v < 0) return v;
            --count;
        }
        return 0;
    }

    // The previous string plus the first pixel of the current one.
    void AddEntry() {
        if (MaxCode < TableSize) {
            Prefix[MaxCode] = static_cast<std::uint16_t>(OldCode);
            Suffix[MaxCode] = static_cast<std::uint8_t>(FirstCode);
            if (OldCode >= 0 && OldCode < MaxCode && Known[OldCode]) {
                Length[MaxCode] = static_cast<std::uint16_t>(Length[OldCode] + 1);
                First[MaxCode] = First[OldCode];
                Known[MaxCode] = true;
            } else {
                Known[MaxCode] = false;
            }
            ++MaxCode;
            if (MaxCode >= MaxCodeSize && MaxCodeSize < TableSize) {
                MaxCodeSize *= 2;
                ++CodeSize;
            }
        }
    }

    int NextPixel() {
        if (StackPtr > 0) return Stack[--StackPtr];
        return ReadValue();
    }

    // Fills count pixels from out on; answers the negative value that ended
    // the data early, or 0 when all were written.
    int Fill(std::uint8_t* out, std::size_t& count) {
        while (count > 0) {
            if (StackPtr > 0) {
                const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(StackPtr), count);
                const std::uint8_t* top = Stack + StackPtr;
                for (std::size_t i = 0; i < n; ++i)
                    out[i] = *--top;
                StackPtr -= static_cast<int>(n);
                out += n;
                count -= n;
                continue;
            }
            const int v = ReadValue();
            if (v < 0) return v;
            *out++ = static_cast<std::uint8_t>(v);
            --count;
        }
        return 0;
    }
};

// Reads the minimum code size and sets a decoder up for the data behind it;
// nothing when the stream has ended before it.
std::unique_ptr<TLZWDecoder> StartDecoder(TGIFSubImage& frame, TGIFStream& stream) {
    const int minimumCodeSize = stream.ReadByte();
    if (minimumCodeSize < 0) return nullptr;
    if (minimumCodeSize > MaxMinimumCodeSize) GIFError(QStringLiteral("Invalid LZW minimum code size"));
    auto decoder = std::make_unique<TLZWDecoder>(frame, stream);
    decoder->Start(minimumCodeSize);
    return decoder;
}

} // namespace

void LZWDecodeFrame(TGIFSubImage& frame, TGIFStream& stream) {
    frame.NewImage();
    GIFWorkCounts().FramesDecoded += 1;
    GIFWorkCounts().RowsDecoded += frame.Data() ? frame.Height() : 0;
    const std::unique_ptr<TLZWDecoder> decoder = StartDecoder(frame, stream);
    if (!decoder) return;
    TLZWDecoder& d = *decoder;

    const std::size_t width = frame.Width();
    const int height = frame.Height();
    int ended = 0;
    if (frame.Data()) {
        if (!frame.Interlaced()) {
            std::size_t left = frame.DataSize();
            ended = d.Fill(frame.Data(), left);
            // Set after the last write, which forgets it.
            if (ended != 0) frame.SetZeroRowsFrom(int((frame.DataSize() - left + width - 1) / width));
        } else {
            static constexpr int Start[4] = {0, 4, 2, 1};
            static constexpr int Step[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4 && ended == 0; ++pass)
                for (int row = Start[pass]; row < height && ended == 0; row += Step[pass]) {
                    std::size_t left = width;
                    ended = d.Fill(frame.Scanline(row), left);
                }
        }
    }
    if (ended != 0) return; // early end: the rest stays 0, the data is consumed

    // The raster is full: normally the end code follows, and reading it skips
    // to the terminator. Surplus codes are left unread and skipped too, so the
    // next block is found.
    const int v = d.NextPixel();
    if (v != -2 && !d.Done && !d.Skipped) d.SkipRest();
}

void LZWDecodeFrameSampled(TGIFSubImage& frame, TGIFStream& stream, const TGIFSampling& sampling) {
    const int left = frame.Left(), top = frame.Top();
    const int width = frame.Width(), height = frame.Height();
    if (std::uint64_t(width) * std::uint64_t(height) > MaxFramePixels) GIFTooLargeError();
    const TSampleAxis& sx = sampling.X;
    const TSampleAxis& sy = sampling.Y;
    const int x0 = sx.FirstAtOrAfter(left), x1 = sx.FirstAtOrAfter(std::int64_t(left) + width);
    const int y0 = sy.FirstAtOrAfter(top), y1 = sy.FirstAtOrAfter(std::int64_t(top) + height);
    frame.SetLeft(static_cast<std::uint16_t>(x0));
    frame.SetTop(static_cast<std::uint16_t>(y0));
    frame.SetWidth(static_cast<std::uint16_t>(x1 - x0));
    frame.SetHeight(static_cast<std::uint16_t>(y1 - y0));
    frame.NewImage();
    const std::unique_ptr<TLZWDecoder> decoder = StartDecoder(frame, stream);
    if (!decoder) return;
    TLZWDecoder& d = *decoder;

    std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
    std::vector<int> columns; // frame columns of the kept pixels
    for (int i = x0; i < x1; ++i)
        columns.push_back(static_cast<int>(sx.Position(i) - left));
    int rowsLeft = frame.Data() ? y1 - y0 : 0;
    int ended = 0;
    // Decodes frame row r into the row buffer and keeps it when it falls on
    // a kept screen row; pixels the data does not reach stay 0, as in a full
    // decoding.
    const auto decodeRow = [&](int r) {
        std::fill(row.begin(), row.end(), std::uint8_t(0));
        std::size_t left = row.size();
        ended = d.Fill(row.data(), left);
        const std::int64_t p = std::int64_t(top) + r;
        if (!sy.Keeps(p)) return;
        std::uint8_t* out = frame.Scanline(static_cast<int>((p - sy.Offset) / sy.Step) - y0);
        for (std::size_t i = 0; i < columns.size(); ++i)
            out[i] = row[static_cast<std::size_t>(columns[i])];
        --rowsLeft;
    };
    if (!frame.Interlaced()) {
        for (int r = 0; r < height && ended == 0 && rowsLeft > 0; ++r)
            decodeRow(r);
    } else {
        static constexpr int Start[4] = {0, 4, 2, 1};
        static constexpr int Step[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4 && ended == 0 && rowsLeft > 0; ++pass)
            for (int r = Start[pass]; r < height && ended == 0 && rowsLeft > 0; r += Step[pass])
                decodeRow(r);
    }
    if (ended != 0) return;
    // Every kept row is there: the rest of the image data is skipped
    // without decoding, so the next block is found.
    if (!d.Done && !d.Skipped) d.SkipRest();
}

void LZWDecodeRows(TGIFSubImage& frame, TGIFStream& stream, const std::vector<bool>& wanted,
                   const std::function<void(int row, const std::uint8_t* pixels, bool blank)>& deliver) {
    const int width = frame.Width(), height = frame.Height();
    int rowsLeft = 0;
    for (int r = 0; r < height && r < int(wanted.size()); ++r)
        rowsLeft += wanted[std::size_t(r)] ? 1 : 0;
    if (width == 0 || rowsLeft == 0) return;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width), 0);
    const std::unique_ptr<TLZWDecoder> decoder = StartDecoder(frame, stream);
    int ended = decoder ? 0 : -1;
    bool cleared = false; // the row buffer holds zeros only
    TGIFWorkCounts& counts = GIFWorkCounts();
    // Rows the data never reaches are zeros, as in a full decoding.
    const auto visit = [&](int r) {
        const bool keep = r < int(wanted.size()) && wanted[std::size_t(r)];
        std::size_t left = row.size();
        if (keep) {
            const bool blank = ended != 0;
            if (!blank || !cleared) std::fill(row.begin(), row.end(), std::uint8_t(0));
            cleared = blank;
            if (!blank) ended = decoder->Fill(row.data(), left);
            counts.RowsDecoded += 1;
            deliver(r, row.data(), blank);
            --rowsLeft;
        } else if (ended == 0) {
            ended = decoder->Skip(left);
        }
    };
    if (!frame.Interlaced()) {
        for (int r = 0; r < height && rowsLeft > 0; ++r)
            visit(r);
    } else {
        static constexpr int Start[4] = {0, 4, 2, 1};
        static constexpr int Step[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4 && rowsLeft > 0; ++pass)
            for (int r = Start[pass]; r < height && rowsLeft > 0; r += Step[pass])
                visit(r);
    }
}

namespace {

struct TLZWEncoder {
    explicit TLZWEncoder(TGIFStream& stream) : Stream(stream) {}

    TGIFStream& Stream;
    int InitBits = 0;
    int NBits = 0;
    int MaxCodeValue = 0;
    int FreeEnt = 0;
    bool ClearFlag = false;
    int ClearCode = 0;
    int EndCode = 0;
    std::uint32_t CurAccum = 0;
    int CurBits = 0;
    std::uint8_t Buffer[256];
    int BufferLen = 0;
    // The string table, indexed by prefix code and pixel: one load per
    // pixel instead of a hashed probe, cleared by the keys put in it. The
    // strings, and so the codes written, are those of any other table.
    std::vector<std::uint16_t> Child = std::vector<std::uint16_t>(std::size_t(TableSize) << 8, 0);
    std::vector<std::uint32_t> Used = [] {
        std::vector<std::uint32_t> used;
        used.reserve(TableSize);
        return used;
    }();

    int Lookup(std::uint32_t key) const {
        const int code = Child[key];
        return code == 0 ? -1 : code;
    }
    void Insert(std::uint32_t key, int code) {
        Child[key] = static_cast<std::uint16_t>(code);
        Used.push_back(key);
    }

    static int LZWMaxCode(int bits) { return (1 << bits) - 1; }

    void Flush() {
        int pos = 0;
        while (pos < BufferLen) {
            const int n = std::min(254, BufferLen - pos);
            std::uint8_t block[255];
            block[0] = static_cast<std::uint8_t>(n);
            std::memcpy(block + 1, Buffer + pos, static_cast<std::size_t>(n));
            Stream.Write(block, static_cast<std::size_t>(n) + 1);
            pos += n;
        }
        BufferLen = 0;
    }

    void Output(int code) {
        if (CurBits > 0)
            CurAccum = (CurAccum & ((1u << CurBits) - 1)) | (static_cast<std::uint32_t>(code) << CurBits);
        else
            CurAccum = static_cast<std::uint32_t>(code);
        CurBits += NBits;
        while (CurBits >= 8) {
            Buffer[BufferLen++] = static_cast<std::uint8_t>(CurAccum & 0xFF);
            CurAccum >>= 8;
            CurBits -= 8;
            if (BufferLen >= 254) Flush();
        }
        if (FreeEnt > MaxCodeValue || ClearFlag) {
            if (ClearFlag) {
                NBits = InitBits;
                MaxCodeValue = LZWMaxCode(NBits);
                ClearFlag = false;
            } else {
                ++NBits;
                MaxCodeValue = NBits == MaxLZWBits ? TableSize : LZWMaxCode(NBits);
            }
        }
        if (code == EndCode) {
            while (CurBits > 0) {
                Buffer[BufferLen++] = static_cast<std::uint8_t>(CurAccum & 0xFF);
                CurAccum >>= 8;
                CurBits -= 8;
            }
            if (BufferLen > 0) Flush();
        }
    }

    void ClearBlock() {
        for (const std::uint32_t key : Used)
            Child[key] = 0;
        Used.clear();
        FreeEnt = ClearCode + 2;
        ClearFlag = true;
        Output(ClearCode);
    }
};

} // namespace

void LZWEncodeFrame(TGIFSubImage& frame, TGIFStream& stream) {
    int bits = frame.ColorMap().Count() > 0 ? frame.ColorMap().BitsPerPixel()
                                            : (frame.Image() ? frame.Image()->BitsPerPixel() : 8);
    // A raster read from a file may hold indices beyond its colour table; a
    // code size too small for them would write data that cannot be decoded,
    // so the code size always covers the largest index.
    if (frame.Data()) {
        const std::uint8_t highest = *std::max_element(frame.Data(), frame.Data() + frame.DataSize());
        bits = std::max(bits, ColorsToBits(highest + 1));
    }
    int initBits;
    if (bits <= 1) {
        // Two colours still use code size 2, as the format requires.
        WriteByte(stream, 2);
        initBits = 3;
    } else {
        WriteByte(stream, static_cast<std::uint8_t>(bits));
        initBits = bits + 1;
    }

    auto encoder = std::make_unique<TLZWEncoder>(stream);
    TLZWEncoder& e = *encoder;
    e.InitBits = e.NBits = initBits;
    e.MaxCodeValue = TLZWEncoder::LZWMaxCode(e.NBits);
    e.ClearCode = 1 << (initBits - 1);
    e.EndCode = e.ClearCode + 1;
    e.ClearBlock();

    const std::uint8_t* data = frame.Data();
    if (data && frame.DataSize() > 0) {
        // The pixel order: raster order, or the rows in the four interlace
        // passes; each run of pixels in a tight loop.
        const int width = frame.Width();
        const int height = frame.Height();
        int prefix = -1;
        const auto encode = [&](const std::uint8_t* pixel, std::size_t count) {
            std::size_t i = 0;
            // The prefix in a register: each pixel's look-up waits on it.
            int current = prefix;
            if (current < 0) current = pixel[i++];
            const std::uint16_t* child = e.Child.data();
            for (; i < count; ++i) {
                const int p = pixel[i];
                const std::uint32_t key =
                    (static_cast<std::uint32_t>(current) << 8) | static_cast<std::uint32_t>(p);
                const int code = child[key];
                if (code != 0) {
                    current = code;
                    continue;
                }
                e.Output(current);
                current = p;
                if (e.FreeEnt < TableSize - 1) {
                    e.Insert(key, e.FreeEnt);
                    ++e.FreeEnt;
                } else {
                    e.ClearBlock();
                }
            }
            prefix = current;
        };
        if (!frame.Interlaced()) {
            encode(data, frame.DataSize());
        } else {
            static constexpr int Start[4] = {0, 4, 2, 1};
            static constexpr int Step[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int row = Start[pass]; row < height; row += Step[pass])
                    encode(data + std::size_t(row) * std::size_t(width), std::size_t(width));
        }
        e.Output(prefix);
    }
    e.Output(e.EndCode);
    WriteByte(stream, 0);
}

} // namespace lumi::formats
