// Tests of the BMP reader's own decoding of 24- and 32-bit bitmaps: every
// pixel, format and resolution as Qt's BMP reader gives them, for bottom-up
// and top-down rows, padded widths, and files cut short.
#include "TestSupport.h"

#include "formats/BMPReader.h"

#include <QImage>
#include <QImageReader>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace lumi::formats;
using lumi::tests::FreshDir;
using lumi::tests::WriteFile;

namespace {

QByteArray PlainBMP(int width, int height, int bits, std::uint32_t compression, bool masks, int seed) {
    const int stride = (width * bits + 31) / 32 * 4;
    const int offset = 14 + 40 + (masks ? 12 : 0);
    const int rows = height < 0 ? -height : height;
    QByteArray b(offset + stride * rows, '\0');
    auto* p = reinterpret_cast<unsigned char*>(b.data());
    p[0] = 'B';
    p[1] = 'M';
    qToLittleEndian<std::uint32_t>(std::uint32_t(b.size()), p + 2);
    qToLittleEndian<std::uint32_t>(std::uint32_t(offset), p + 10);
    qToLittleEndian<std::uint32_t>(40, p + 14);
    qToLittleEndian<std::int32_t>(width, p + 18);
    qToLittleEndian<std::int32_t>(height, p + 22);
    qToLittleEndian<std::uint16_t>(1, p + 26);
    qToLittleEndian<std::uint16_t>(std::uint16_t(bits), p + 28);
    qToLittleEndian<std::uint32_t>(compression, p + 30);
    qToLittleEndian<std::int32_t>(2835 + seed, p + 38);
    qToLittleEndian<std::int32_t>(1417, p + 42);
    if (masks) {
        qToLittleEndian<std::uint32_t>(0xFF0000, p + 54);
        qToLittleEndian<std::uint32_t>(0xFF00, p + 58);
        qToLittleEndian<std::uint32_t>(0xFF, p + 62);
    }
    std::uint32_t x = 2463534242u + std::uint32_t(seed);
    for (int i = offset; i < b.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p[i] = static_cast<unsigned char>(x);
    }
    return b;
}

QImage ByQt(const QString& path) {
    QImageReader reader(path, "bmp");
    reader.setDecideFormatFromContent(false);
    return reader.read();
}

} // namespace

TEST(BMPDirect, PlainBitmapsAsQtReadsThem) {
    const QString dir = FreshDir("bmp-direct");
    struct Case {
        const char* name;
        int width, height, bits;
        std::uint32_t compression;
        bool masks;
        int cut; // bytes taken off the end
    } cases[] = {
        {"24-bottom-up", 37, 23, 24, 0, false, 0},   {"24-top-down", 38, -21, 24, 0, false, 0},
        {"24-width-1", 1, 5, 24, 0, false, 0},       {"24-width-3", 3, 4, 24, 0, false, 0},
        {"32-rgb", 29, 17, 32, 0, false, 0},         {"32-rgb-top-down", 30, -9, 32, 0, false, 0},
        {"32-bitfields", 31, 12, 32, 3, true, 0},    {"32-bitfields-top-down", 16, -16, 32, 3, true, 0},
        {"24-cut-short", 37, 23, 24, 0, false, 200}, {"32-cut-short", 29, 17, 32, 3, true, 77},
    };
    int seed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = PlainBMP(c.width, c.height, c.bits, c.compression, c.masks, seed++);
        bytes.chop(c.cut);
        const QString path = dir + "/" + c.name + ".bmp";
        ASSERT_TRUE(WriteFile(path, bytes));
        const QImage ours = ReadBMPFile(path);
        const QImage qt = ByQt(path);
        ASSERT_EQ(ours.isNull(), qt.isNull());
        if (qt.isNull()) continue;
        EXPECT_EQ(ours.format(), qt.format());
        EXPECT_EQ(ours.size(), qt.size());
        EXPECT_EQ(ours.dotsPerMeterX(), qt.dotsPerMeterX());
        EXPECT_EQ(ours.dotsPerMeterY(), qt.dotsPerMeterY());
        // Qt leaves the rows a short file lacks as memory held them.
        if (c.cut) continue;
        EXPECT_TRUE(ours == qt);
        // The same bytes from memory go through Qt's reader.
        EXPECT_TRUE(ReadBMPData(bytes) == qt);
    }
}
