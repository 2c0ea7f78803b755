// Tests of the TIFF LZW decoder and the row converters.
#include "TIFFTestSupport.h"
#include "TestSupport.h"

#include "formats/RasterProcs.h"
#include "formats/TIFFLZW.h"

#include <gtest/gtest.h>
#include <vector>

using namespace lumi::formats;
using lumi::tests::FreshDir;

namespace {

// Packs codes most significant bit first, widening like a TIFF encoder: the
// width follows the table size the decoder will have when it reads each code.
class TCodeWriter {
public:
    void Put(int code, int width) {
        for (int b = width - 1; b >= 0; --b) {
            FAcc = static_cast<std::uint8_t>((FAcc << 1) | ((code >> b) & 1));
            if (++FBits == 8) {
                FBytes.push_back(FAcc);
                FAcc = 0;
                FBits = 0;
            }
        }
    }
    std::vector<std::uint8_t> Bytes() const {
        auto out = FBytes;
        if (FBits) out.push_back(static_cast<std::uint8_t>(FAcc << (8 - FBits)));
        return out;
    }

private:
    std::vector<std::uint8_t> FBytes;
    std::uint8_t FAcc = 0;
    int FBits = 0;
};

// A stream of literals only: after Clear every literal but the first adds one
// table entry, so the width steps are reached at known places.
struct TLiteralStream {
    TCodeWriter w;
    int next = 258;
    bool fresh = true;
    int Width() const {
        // The decoder widens once next + 1 reaches the power of two.
        if (next + 1 >= 2048) return 12;
        if (next + 1 >= 1024) return 11;
        if (next + 1 >= 512) return 10;
        return 9;
    }
    void Clear() {
        w.Put(256, Width());
        next = 258;
        fresh = true;
    }
    void Literal(int v) {
        w.Put(v, Width());
        if (!fresh) ++next;
        fresh = false;
    }
    void End() { w.Put(257, Width()); }
};

std::vector<std::uint8_t> Decode(const std::vector<std::uint8_t>& in, std::size_t outSize,
                                 TLZWResult& result) {
    TLZW lzw;
    std::vector<std::uint8_t> out(outSize + 16, 0xEE);
    std::size_t written = 0;
    result = lzw.Decode(in.data(), in.size(), out.data(), outSize, written);
    // Nothing may be written past the output size.
    for (std::size_t i = outSize; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xEE) << "write past the output at " << i;
    out.resize(written);
    return out;
}

} // namespace

TEST(TIFFLZW, CodeThatIsBeingDefined) {
    TCodeWriter w;
    for (int c : {256, 7, 258, 7, 257})
        w.Put(c, 9);
    TLZWResult r;
    EXPECT_EQ(Decode(w.Bytes(), 100, r), (std::vector<std::uint8_t>{7, 7, 7, 7}));
    EXPECT_EQ(r, lzwEnd);
}

TEST(TIFFLZW, WidthGrowsEarlyAndClearRestarts) {
    // 3000 literals cross the 10-, 11- and 12-bit steps; a Clear in the middle
    // must drop back to 9 bits, and a second run follows it.
    TLiteralStream s;
    std::vector<std::uint8_t> expect;
    s.Clear();
    for (int i = 0; i < 3000; ++i) {
        s.Literal((i * 7) & 255);
        expect.push_back(static_cast<std::uint8_t>((i * 7) & 255));
    }
    s.Clear();
    for (int i = 0; i < 600; ++i) {
        s.Literal((i * 13) & 255);
        expect.push_back(static_cast<std::uint8_t>((i * 13) & 255));
    }
    s.End();
    TLZWResult r;
    EXPECT_EQ(Decode(s.w.Bytes(), 10000, r), expect);
    EXPECT_EQ(r, lzwEnd);
}

TEST(TIFFLZW, TableNeverGrowsPastCode4095) {
    // 3839 literals after Clear define codes 258..4095; one more would need code 4096.
    for (int count : {3839, 3840}) {
        SCOPED_TRACE(count);
        TLiteralStream s;
        s.Clear();
        for (int i = 0; i < count; ++i)
            s.Literal(i & 255);
        s.End();
        TLZWResult r;
        const auto out = Decode(s.w.Bytes(), 10000, r);
        EXPECT_EQ(r, count == 3839 ? lzwEnd : lzwCorrupt);
        EXPECT_GE(out.size(), 3839u);
    }
}

TEST(TIFFLZW, DamagedStreams) {
    struct Case {
        const char* name;
        std::vector<int> codes; // 9-bit codes
        std::size_t outSize;
        std::vector<std::uint8_t> expect;
        TLZWResult result;
    } cases[] = {
        {"undefined code keeps what came before", {256, 1, 2, 300, 3, 257}, 100, {1, 2}, lzwCorrupt},
        {"code after Clear that names a string", {256, 1, 2, 256, 258, 257}, 100, {1, 2}, lzwCorrupt},
        {"repeated Clear is harmless", {256, 256, 256, 9, 257}, 100, {9}, lzwEnd},
        {"no End of information", {256, 4, 5, 258}, 100, {4, 5, 4, 5}, lzwShort},
        {"output full stops early", {256, 1, 2, 258, 259, 257}, 5, {1, 2, 1, 2, 2}, lzwFull},
        {"empty after Clear", {256}, 100, {}, lzwShort},
        // A strip without a leading Clear: the previous string counts as the byte 0.
        {"no leading Clear", {5, 258, 257}, 100, {5, 0, 5}, lzwEnd},
        {"End right after Clear", {256, 257, 1}, 100, {}, lzwEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCodeWriter w;
        for (int code : c.codes)
            w.Put(code, 9);
        TLZWResult r;
        EXPECT_EQ(Decode(w.Bytes(), c.outSize, r), c.expect);
        EXPECT_EQ(r, c.result);
    }
    TLZWResult r;
    EXPECT_TRUE(Decode({}, 10, r).empty());
    EXPECT_EQ(r, lzwShort);
}

TEST(TIFFLZW, ArbitraryBytesStayInBounds) {
    // Whatever the input, the decoder ends and stays inside its buffers.
    TLZW lzw;
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        const auto in = lumi::tests::TestBytes(64 + seed * 3, seed);
        std::vector<std::uint8_t> out(700 + 16, 0xEE);
        std::size_t written = 0;
        lzw.Decode(in.data(), in.size(), out.data(), 700, written);
        ASSERT_LE(written, 700u);
        for (std::size_t i = 700; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xEE);
    }
}

TEST(TIFFLZW, StripsMatchLibtiff) {
    // Noise reaches 12-bit codes and the encoder's table resets; smooth data
    // makes long strings. One decoder is reused across strips and files.
    const QString dir = FreshDir("lzw-strips");
    TLZW lzw;
    struct Case {
        const char* name;
        int width, height, spp, rowsPerStrip, smooth;
    } cases[] = {
        {"noise one strip", 97, 61, 3, 0, 0},
        {"smooth one strip", 300, 40, 1, 0, 2},
        {"flat", 256, 64, 1, 0, -1},
        {"noise strips", 50, 33, 4, 7, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lumi::tests::TTiffSpec spec;
        spec.Width = c.width;
        spec.Height = c.height;
        spec.SamplesPerPixel = c.spp;
        spec.Photometric = c.spp == 1 ? piBlackIsZero : c.spp == 3 ? piRGB : piSeparated;
        spec.Compression = ctLZW;
        spec.RowsPerStrip = c.rowsPerStrip;
        const std::size_t n = static_cast<std::size_t>(c.width) * c.height * c.spp;
        spec.Rows = c.smooth < 0 ? std::vector<std::uint8_t>(n, 42) : lumi::tests::TestBytes(n, 9, c.smooth);
        const QString path = dir + "/" + c.name + ".tif";
        ASSERT_TRUE(lumi::tests::WriteTiff(path, spec));
        const auto strips = lumi::tests::LibtiffStrips(path);
        ASSERT_FALSE(strips.empty());
        for (const auto& s : strips) {
            std::vector<std::uint8_t> out(s.Decoded.size());
            std::size_t written = 0;
            const TLZWResult r = lzw.Decode(s.Raw.data(), s.Raw.size(), out.data(), out.size(), written);
            EXPECT_TRUE(r == lzwEnd || r == lzwFull);
            EXPECT_EQ(written, s.Decoded.size());
            EXPECT_EQ(out, s.Decoded);
        }
    }
}

TEST(RasterProcs, Converters) {
    struct Case {
        const char* name;
        TRowConverter proc;
        std::vector<std::uint8_t> in;
        int count;
        std::vector<std::uint8_t> expect;
    } cases[] = {
        {"SwapRGB", SwapRGB, {1, 2, 3, 4, 5, 6}, 2, {3, 2, 1, 6, 5, 4}},
        {"RGBDiffDecode", RGBDiffDecode, {10, 20, 30, 1, 1, 1}, 2, {30, 20, 10, 31, 21, 11}},
        {"RGBDiffDecode wraps", RGBDiffDecode, {250, 0, 0, 10, 0, 0}, 2, {0, 0, 250, 0, 0, 4}},
        {"ByteDiffDecode", ByteDiffDecode, {200, 100}, 2, {200, 44}},
        {"CMYKToBGR sum reaches 255", CMYKToBGR, {100, 0, 0, 200}, 1, {55, 55, 0}},
        {"CMYKToBGR white and black", CMYKToBGR, {0, 0, 0, 0, 0, 0, 0, 255}, 2, {255, 255, 255, 0, 0, 0}},
        {"CMYKToBGR sum 254", CMYKToBGR, {254, 0, 10, 0}, 1, {245, 255, 1}},
        {"CMYKDiffToBGR", CMYKDiffToBGR, {100, 0, 0, 100, 0, 10, 0, 100}, 2, {155, 155, 55, 55, 45, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> out(c.expect.size() + 4, 0xEE);
        c.proc(c.in.data(), out.data(), c.count);
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + c.expect.size()), c.expect);
        for (std::size_t i = c.expect.size(); i < out.size(); ++i)
            EXPECT_EQ(out[i], 0xEE);
    }
    EXPECT_EQ(SwapLong(0x11223344u), 0x44332211u);
    EXPECT_EQ(SwapWord(0x11223344u), 0x33441122u);
}
