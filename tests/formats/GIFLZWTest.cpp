// The LZW codec: round trips, the layout of what the encoder writes, the
// decoder on handcrafted code streams and the encoder's string table.
#include "GIFTestSupport.h"

#include "formats/GIFLZW.h"

#include <gtest/gtest.h>
#include <random>

using namespace lumi::formats;
using namespace lumi::tests;

namespace {

// Decodes image data into a frame of the given size.
std::vector<std::uint8_t> Decode(const QByteArray& data, int width, int height, bool interlaced,
                                 QStringList* warnings = nullptr) {
    TGIFImage image; // owner for the warnings
    if (warnings)
        image.OnWarn = [warnings](const void*, std::uint8_t, const QString& t) { warnings->append(t); };
    TGIFSubImage frame(&image);
    frame.SetWidth(static_cast<std::uint16_t>(width));
    frame.SetHeight(static_cast<std::uint16_t>(height));
    frame.SetInterlaced(interlaced);
    TGIFMemoryStream stream(data);
    LZWDecodeFrame(frame, stream);
    EXPECT_EQ(stream.Position(), stream.Size()) << "the decoder stops after the terminator";
    return std::vector<std::uint8_t>(frame.Data(), frame.Data() + frame.DataSize());
}

// The sub-block sizes of image data (after the code size byte), terminator included.
std::vector<int> SubBlockSizes(const QByteArray& data) {
    std::vector<int> sizes;
    qsizetype pos = 1;
    while (pos < data.size()) {
        const int n = static_cast<unsigned char>(data[pos]);
        sizes.push_back(n);
        pos += 1 + n;
        if (n == 0) break;
    }
    EXPECT_EQ(pos, data.size());
    return sizes;
}

// An independent reading of the code stream: the codes in order, with the
// widths a decoder would use.
std::vector<int> Codes(const QByteArray& data) {
    const int s = static_cast<unsigned char>(data[0]);
    QByteArray bits;
    qsizetype pos = 1;
    while (pos < data.size() && data[pos] != 0) {
        const int n = static_cast<unsigned char>(data[pos]);
        bits += data.mid(pos + 1, n);
        pos += 1 + n;
    }
    const int clear = 1 << s;
    int width = s + 1, next = clear + 2;
    bool first = true;
    std::vector<int> codes;
    for (std::int64_t bit = 0; bit + width <= bits.size() * 8;) {
        int code = 0;
        for (int i = 0; i < width; ++i, ++bit)
            code |= ((static_cast<unsigned char>(bits[static_cast<qsizetype>(bit / 8)]) >> (bit % 8)) & 1)
                    << i;
        codes.push_back(code);
        if (code == clear + 1) break;
        if (code == clear) {
            width = s + 1;
            next = clear + 2;
            first = true;
            continue;
        }
        if (!first && next < 4096 && ++next >= (1 << width) && width < 12) ++width;
        first = false;
    }
    return codes;
}

} // namespace

TEST(GIFLZW, RoundTrips) {
    struct Case {
        const char* name;
        int width, height, colors;
        std::vector<std::uint8_t> pixels;
        bool interlaced;
    };
    std::vector<Case> cases = {
        {"1x1", 1, 1, 2, {1}, false},
        {"two colours", 37, 23, 2, NoisePixels(37 * 23, 2, 1), false},
        {"one colour over 1000x1000", 1000, 1000, 4, std::vector<std::uint8_t>(1000 * 1000, 3), false},
        {"512x512 noise with table resets", 512, 512, 256, NoisePixels(512 * 512, 256, 2), false},
        {"16 colours, odd size", 129, 3, 16, NoisePixels(129 * 3, 16, 3), false},
        {"runs of one value", 300, 7, 8, std::vector<std::uint8_t>(2100, 5), false},
    };
    for (int h = 1; h <= 9; ++h)
        cases.push_back(
            {"interlaced", 5, h, 8, NoisePixels(std::size_t(5 * h), 8, std::uint32_t(10 + h)), true});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " height " + std::to_string(c.height));
        const QByteArray data = EncodeImageData(c.width, c.height, c.pixels, c.colors, c.interlaced);
        QStringList warnings;
        EXPECT_EQ(Decode(data, c.width, c.height, c.interlaced, &warnings), c.pixels);
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join("; ").toStdString();
    }
}

TEST(GIFLZW, CodeSizeAndFirstCodes) {
    // Two colours: code size 2, the clear code 4 in 3 bits first.
    QByteArray two = EncodeImageData(3, 1, {0, 1, 1}, 2);
    EXPECT_EQ(two[0], 2);
    std::vector<int> codes = Codes(two);
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes.front(), 4);
    EXPECT_EQ(codes.back(), 5);
    // A 256-colour frame: code size 8, clear 256, end 257.
    QByteArray full = EncodeImageData(4, 1, {0, 255, 7, 7}, 256);
    EXPECT_EQ(static_cast<unsigned char>(full[0]), 8);
    codes = Codes(full);
    EXPECT_EQ(codes, (std::vector<int>{256, 0, 255, 7, 7, 257}));
    // A frame without colours of its own takes the image's bits per pixel,
    // here those of a 16-colour global table.
    TGIFImage image;
    for (int i = 0; i < 16; ++i)
        image.GlobalColorMap().Add(RGBToColor(std::uint8_t(i), 0, 0));
    TGIFSubImage frame(&image);
    frame.SetWidth(2);
    frame.SetHeight(1);
    frame.NewImage();
    TGIFMemoryStream stream;
    LZWEncodeFrame(frame, stream);
    EXPECT_EQ(stream.Bytes()[0], 4);
    // Five colours need 3 bits.
    EXPECT_EQ(EncodeImageData(2, 1, {0, 4}, 5)[0], 3);
}

TEST(GIFLZW, SubBlocksHold254BytesButTheLast) {
    struct Case {
        const char* name;
        int width, height, colors;
        std::vector<std::uint8_t> pixels;
    } cases[] = {
        {"one colour 1000x1000", 1000, 1000, 2, std::vector<std::uint8_t>(1000000, 1)},
        {"noise", 200, 100, 256, NoisePixels(20000, 256, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray data = EncodeImageData(c.width, c.height, c.pixels, c.colors);
        std::vector<int> sizes = SubBlockSizes(data);
        ASSERT_GE(sizes.size(), 3u) << "more than one sub-block";
        EXPECT_EQ(sizes.back(), 0);
        for (std::size_t i = 0; i + 2 < sizes.size(); ++i)
            EXPECT_EQ(sizes[i], 254) << "block " << i;
        EXPECT_GT(sizes[sizes.size() - 2], 0);
        EXPECT_LE(sizes[sizes.size() - 2], 254);
    }
}

TEST(GIFLZW, ClearCodeWhenTheCodeSpaceIsUsedUp) {
    const QByteArray data = EncodeImageData(512, 64, NoisePixels(512 * 64, 256, 5), 256);
    const std::vector<int> codes = Codes(data);
    ASSERT_GT(codes.size(), 4000u);
    EXPECT_EQ(codes[0], 256);
    // Codes 258..4094 are assigned with the first 3837 codes written; the
    // next one would be 4095, so the clear code follows the 3838th.
    auto second = std::find(codes.begin() + 1, codes.end(), 256);
    ASSERT_NE(second, codes.end());
    EXPECT_EQ(second - codes.begin(), 1 + 3838);
}

TEST(GIFLZW, InterlacedRowsGoInPassOrder) {
    // Rows 0..3 hold their own number; written interlaced, they are stored
    // in the order 0, 2, 1, 3 (pass 2 has no row in a frame 4 rows high).
    std::vector<std::uint8_t> rows;
    for (int y = 0; y < 4; ++y)
        rows.insert(rows.end(), 3, std::uint8_t(y));
    const QByteArray data = EncodeImageData(3, 4, rows, 4, true);
    const std::vector<std::uint8_t> stored = Decode(data, 3, 4, false);
    EXPECT_EQ(stored, (std::vector<std::uint8_t>{0, 0, 0, 2, 2, 2, 1, 1, 1, 3, 3, 3}));
    EXPECT_EQ(Decode(data, 3, 4, true), rows);
    // Two rows: passes 2 and 3 are empty, the rows stay in order.
    const QByteArray two = EncodeImageData(2, 2, {0, 0, 1, 1}, 2, true);
    EXPECT_EQ(Decode(two, 2, 2, false), (std::vector<std::uint8_t>{0, 0, 1, 1}));
}

TEST(GIFLZW, DecoderOnHandcraftedData) {
    struct Case {
        const char* name;
        QByteArray data;
        int width, height;
        std::vector<std::uint8_t> pixels;
        QStringList warnings;
    } cases[] = {
        // Codes of 3 bits: 1, 0, end (5) without a leading clear code.
        {"no leading clear code", Bytes({2, 2, 0x41, 0x01, 0}), 2, 1, {1, 0}, {}},
        // clear, 1, then the terminator: the bit reader still answers one
        // code from what it holds (a 0), and the next request runs dry.
        {"terminator before the end code",
         Bytes({2, 1, 0x0C, 0}),
         4,
         1,
         {1, 0, 0, 0},
         {"Decoder bit buffer under-run"}},
        // clear, 0, end; the size byte claims 5 bytes but 2 are left.
        {"sub-block beyond the end", Bytes({2, 5, 0x44, 0x01}), 1, 1, {0}, {"Premature end of data"}},
        {"no data at all", QByteArray(), 2, 2, {0, 0, 0, 0}, {}},
        {"code size only", Bytes({2}), 2, 1, {0, 0}, {}},
        // clear, 1, end: ends early, the other pixels stay 0.
        {"end code before the raster is full", Bytes({2, 2, 0x4C, 0x01, 0}), 3, 1, {1, 0, 0}, {}},
        // A minimum code size of 0 is read as it stands: clear 1, end 2.
        // Codes of 1 bit: clear, 0, then width 2: 2 (end) -> 0b10 0 1.
        {"code size 0", Bytes({0, 1, 0x09, 0}), 1, 1, {0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList warnings;
        EXPECT_EQ(Decode(c.data, c.width, c.height, false, &warnings), c.pixels);
        EXPECT_EQ(warnings, c.warnings);
    }
}

TEST(GIFLZW, DecoderErrors) {
    struct Case {
        const char* name;
        QByteArray data;
        const char* error;
    } cases[] = {
        // clear, 0, 7, 7 (code 7 becomes its own prefix), 7 in 4 bits.
        {"circular table entry", Bytes({2, 3, 0xC4, 0x7F, 0x00, 0}), "Circular decoder table entry"},
        {"code size 12", Bytes({12, 1, 0, 0}), "Invalid LZW minimum code size"},
        {"code size 255", Bytes({255, 1, 0, 0}), "Invalid LZW minimum code size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TGIFSubImage frame(nullptr);
        frame.SetWidth(8);
        frame.SetHeight(8);
        TGIFMemoryStream stream(c.data);
        try {
            LZWDecodeFrame(frame, stream);
            ADD_FAILURE() << "no error";
        } catch (const GIFException& e) {
            EXPECT_EQ(e.Message(), c.error);
        }
    }
    // Code size 11 is the largest that is read.
    EXPECT_EQ(Decode(Bytes({11, 0}), 1, 1, false), std::vector<std::uint8_t>{0});
}

TEST(GIFLZW, SurplusCodesAreSkippedSoTheNextBlockIsFound) {
    // Image data for 300 x 300 pixels in many sub-blocks, given to a 2 x 2
    // frame: once the raster is full, the rest of the data is skipped.
    const auto pixels = NoisePixels(300 * 300, 16, 6);
    QByteArray data = EncodeImageData(300, 300, pixels, 16);
    data += Bytes({';'});
    TGIFSubImage frame(nullptr);
    frame.SetWidth(2);
    frame.SetHeight(2);
    TGIFMemoryStream stream(data);
    LZWDecodeFrame(frame, stream);
    EXPECT_EQ(std::vector<std::uint8_t>(frame.Data(), frame.Data() + 4),
              std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + 4));
    EXPECT_EQ(stream.ReadByte(), ';');
}

TEST(GIFLZW, HashTable) {
    struct Step {
        int from, to;
    } steps[] = {{0, 8008}, {5000, 1991}, {100, 200}, {1, 2}, {4005, 1}};
    for (const auto& s : steps)
        EXPECT_EQ(THashTable::NextHash(s.from), s.to) << s.from;

    // As full as the encoder ever fills it: every key is found again, and
    // keys never inserted are not.
    auto table = std::make_unique<THashTable>();
    std::mt19937 random(9);
    std::vector<std::uint32_t> keys;
    for (int code = 258; code <= 4094 + 252; ++code) {
        std::uint32_t key;
        do {
            key = random() & 0xFFFFF;
        } while (std::find(keys.begin(), keys.end(), key) != keys.end() || key == 0xFFFFF);
        keys.push_back(key);
        table->Insert(key, code & 0xFFF);
    }
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(table->Lookup(keys[i]), int((258 + i) & 0xFFF));
    for (std::uint32_t k = 0; k < 2000; ++k) {
        if (std::find(keys.begin(), keys.end(), k) == keys.end()) {
            EXPECT_EQ(table->Lookup(k), -1) << k;
        }
    }
    table->Clear();
    EXPECT_EQ(table->Lookup(keys[0]), -1);
}

TEST(GIFLZW, EncoderOutputIsPinned) {
    // The bytes the encoder writes for generated pictures, pinned by their
    // FNV-1a checksum so that a faster encoder writes exactly the same;
    // giflib decodes each to its pixels.
    const auto pattern = [](int width, int height, int shift) {
        std::vector<std::uint8_t> p(std::size_t(width) * std::size_t(height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                p[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
                    static_cast<std::uint8_t>(((x * x + y * 3) >> shift) ^ (y >> 4));
        return p;
    };
    struct Case {
        const char* name;
        int width, height, colors;
        std::vector<std::uint8_t> pixels;
        bool interlaced;
        std::uint64_t checksum;
    };
    const Case cases[] = {
        {"noise of 256 colours", 700, 500, 256, NoisePixels(700 * 500, 256, 41), false, 0xbbfab4c36f1929f7},
        {"noise of 16 colours, interlaced", 333, 77, 16, NoisePixels(333 * 77, 16, 42), true,
         0x180127c4642998bd},
        {"two colours", 1024, 300, 2, NoisePixels(1024 * 300, 2, 43), false, 0x04b80775affbc115},
        {"bands and curves", 2048, 256, 256, pattern(2048, 256, 9), false, 0x8caf445ab199590c},
        {"one colour, many table resets", 4096, 1024, 256, std::vector<std::uint8_t>(4096 * 1024, 7), false,
         0x78c1dec17b43a698},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray data = EncodeImageData(c.width, c.height, c.pixels, c.colors, c.interlaced);
        std::uint64_t hash = 14695981039346656037ull;
        for (const char byte : data) {
            hash ^= static_cast<unsigned char>(byte);
            hash *= 1099511628211ull;
        }
        EXPECT_EQ(hash, c.checksum) << std::hex << "0x" << hash;

        std::vector<QRgb> colors;
        for (int i = 0; i < c.colors; ++i)
            colors.push_back(qRgb(i, 255 - i, i / 2));
        QByteArray gif = QByteArray("GIF89a") +
                         Bytes({c.width & 0xFF, c.width >> 8, c.height & 0xFF, c.height >> 8, 0, 0, 0}) +
                         Bytes({',', 0, 0, 0, 0, c.width & 0xFF, c.width >> 8, c.height & 0xFF, c.height >> 8,
                                0x80 | (c.interlaced ? 0x40 : 0) | (ColorsToBits(c.colors) - 1)});
        for (int i = 0; i < (1 << ColorsToBits(c.colors)); ++i) {
            const QRgb rgb = i < c.colors ? colors[std::size_t(i)] : 0;
            gif += Bytes({qRed(rgb), qGreen(rgb), qBlue(rgb)});
        }
        gif += data + ";";
        const TRefImage ref = GiflibDecode(gif);
        ASSERT_TRUE(ref.Ok);
        ASSERT_EQ(ref.Frames.size(), 1u);
        EXPECT_TRUE(ref.Frames[0].Raster == c.pixels);
    }
}
