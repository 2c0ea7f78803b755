// Tests of the BMP reader's own decoding of 24- and 32-bit bitmaps: every
// pixel, format and resolution as Qt's BMP reader gives them, for bottom-up
// and top-down rows, padded widths, and files cut short.
#include "TestSupport.h"

#include "formats/BMPReader.h"
#include "formats/Images.h"
#include "formats/ReadBmpH.h"

#include <QImage>
#include <QImageReader>
#include <QtEndian>
#include <bit>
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

namespace {

void Put(QByteArray& b, int at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// A bitmap of 16 or 32 bits whose channels the masks give: behind a
// 40-byte header the masks follow it (three, or four for compression 6);
// a longer header holds them (the alpha mask from 56 bytes on). Pixels are
// noise.
QByteArray MaskedBMP(int infoSize, int bits, std::uint32_t compression, const std::uint32_t (&masks)[4],
                     int width, int height, int seed) {
    const int maskBytes = infoSize == 40 ? (compression == 3 ? 12 : compression == 6 ? 16 : 0) : 0;
    const int offset = 14 + infoSize + maskBytes;
    const int stride = (width * bits + 31) / 32 * 4;
    const int rows = height < 0 ? -height : height;
    QByteArray b(offset + stride * rows, '\0');
    b[0] = 'B';
    b[1] = 'M';
    Put(b, 2, std::uint32_t(b.size()), 4);
    Put(b, 10, std::uint32_t(offset), 4);
    Put(b, 14, std::uint32_t(infoSize), 4);
    Put(b, 18, std::uint32_t(width), 4);
    Put(b, 22, std::uint32_t(height), 4);
    Put(b, 26, 1, 2);
    Put(b, 28, std::uint32_t(bits), 2);
    Put(b, 30, compression, 4);
    Put(b, 38, 2835, 4);
    Put(b, 42, 2835, 4);
    const int maskCount = infoSize >= 56 || compression == 6 ? 4 : 3;
    for (int i = 0; i < maskCount; ++i)
        Put(b, 54 + 4 * i, masks[i], 4);
    std::uint32_t x = 2463534242u + std::uint32_t(seed);
    for (int i = offset; i < b.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = char(x);
    }
    return b;
}

// A palette bitmap of `bits` bits: a 40-byte header or a longer one, or an
// OS/2 core header (12) with three-byte colours; `stored` colours of the
// table are in the file; pixelOffset 0 puts the pixels right behind them.
QByteArray PaletteBMP(int infoSize, int bits, int width, int height, int stored, int pixelOffset, int seed) {
    const int entry = infoSize == 12 ? 3 : 4;
    const int tableAt = 14 + infoSize;
    const int pixels = tableAt + stored * entry;
    const int offset = pixelOffset ? pixelOffset : pixels;
    const int stride = (width * bits + 31) / 32 * 4;
    QByteArray b(pixels + stride * height, '\0');
    b[0] = 'B';
    b[1] = 'M';
    Put(b, 2, std::uint32_t(b.size()), 4);
    Put(b, 10, std::uint32_t(offset), 4);
    Put(b, 14, std::uint32_t(infoSize), 4);
    if (infoSize == 12) {
        Put(b, 18, std::uint32_t(width), 2);
        Put(b, 20, std::uint32_t(height), 2);
        Put(b, 22, 1, 2);
        Put(b, 24, std::uint32_t(bits), 2);
    } else {
        Put(b, 18, std::uint32_t(width), 4);
        Put(b, 22, std::uint32_t(height), 4);
        Put(b, 26, 1, 2);
        Put(b, 28, std::uint32_t(bits), 2);
        Put(b, 46, infoSize == 40 && stored < (1 << bits) ? std::uint32_t(stored) : 0, 4);
    }
    for (int i = 0; i < stored; ++i)
        Put(b, tableAt + entry * i,
            std::uint32_t(((i * 37) & 0xFF) | (((i * 91 + seed) & 0xFF) << 8) | ((255 - i) << 16)), 3);
    // Pixels use only the stored colours.
    std::uint32_t x = 88172645u + std::uint32_t(seed);
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < width; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            const int value = int(x % std::uint32_t(stored));
            const int at = pixels + y * stride + i * bits / 8;
            const int shift = 8 - bits - (i * bits) % 8;
            b[at] = char(b[at] | value << shift);
        }
    return b;
}

// ImageMagick's alpha channel of a file as 8-bit grey.
QImage ImageMagickAlpha(const QString& path) {
    const lumi::tests::TToolResult r = lumi::tests::RunTool(
        QStringLiteral("convert"), {path, QStringLiteral("-alpha"), QStringLiteral("extract"),
                                    QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("pgm:-")});
    if (r.ExitCode != 0) return {};
    return QImage::fromData(r.Output, "PGM").convertToFormat(QImage::Format_RGB32);
}

QImage AlphaOf(const QImage& image) {
    QImage out(image.size(), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int a = qAlpha(image.pixel(x, y));
            out.setPixel(x, y, qRgb(a, a, a));
        }
    return out;
}

// The picture of a file as the viewer (the whole file), the thumbnail and
// the preview (rows sampled for a target) read it: all three must agree.
void ExpectEveryReaderAgrees(const QString& path, const QImage& whole) {
    QSize imageSize;
    const QImage sampled = ReadBMPFileScaled(
        path, [](QSize size) { return size; }, imageSize);
    ASSERT_FALSE(sampled.isNull());
    EXPECT_EQ(imageSize, whole.size());
    EXPECT_TRUE(sampled.convertToFormat(QImage::Format_ARGB32) ==
                whole.convertToFormat(QImage::Format_ARGB32));
}

} // namespace

// The picture a masked top-down bitmap stands for: each channel's value
// scaled to 8 bits, v * 255 / (2^bits - 1) to the nearest level.
QImage ExpectedMasked(const QByteArray& file, int bits, const std::uint32_t (&masks)[4], int width,
                      int height) {
    const int offset = qFromLittleEndian<std::uint32_t>(file.constData() + 10);
    const int stride = (width * bits + 31) / 32 * 4;
    QImage out(width, height, QImage::Format_ARGB32);
    const auto level = [](std::uint32_t pixel, std::uint32_t mask, int fallback) {
        if (!mask) return fallback;
        const int shift = std::countr_zero(mask);
        const std::uint64_t top = mask >> shift;
        return int(((pixel & mask) >> shift) * 255.0 / double(top) + 0.5);
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const char* at = file.constData() + offset + y * stride + x * bits / 8;
            const std::uint32_t p =
                bits == 16 ? qFromLittleEndian<std::uint16_t>(at) : qFromLittleEndian<std::uint32_t>(at);
            out.setPixel(x, y,
                         qRgba(level(p, masks[0], 0), level(p, masks[1], 0), level(p, masks[2], 0),
                               level(p, masks[3], 255)));
        }
    return out;
}

TEST(BMPMasks, ChannelsOfAnyWidthScaledTo8Bits) {
    const QString dir = FreshDir("bmp-masks");
    struct Case {
        const char* name;
        int infoSize, bits;
        std::uint32_t compression;
        std::uint32_t masks[4];
        // ImageMagick widens channels of 5 to 16 bits as they are meant;
        // narrower ones and 2-bit alpha it leaves short of full intensity.
        bool byMagick;
    } cases[] = {
        {"16 bit 5-6-5 behind a 52-byte header", 52, 16, 3, {0xF800, 0x07E0, 0x001F, 0}, true},
        {"16 bit 4-4-4-4 with alpha in a 56-byte header", 56, 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}, false},
        {"16 bit 1-5-5-5 with alpha in a 56-byte header", 56, 16, 3, {0x7C00, 0x03E0, 0x001F, 0x8000}, false},
        {"16 bit 1-5-5-5 with alpha behind a 40-byte header",
         40,
         16,
         6,
         {0x7C00, 0x03E0, 0x001F, 0x8000},
         false},
        {"16 bit 6-5-5 in a 56-byte header", 56, 16, 3, {0xFC00, 0x03E0, 0x001F, 0}, false},
        {"32 bit 10-10-10", 40, 32, 3, {0x3FF00000, 0x000FFC00, 0x000003FF, 0}, true},
        {"32 bit 11-11-10 in a 52-byte header", 52, 32, 3, {0xFFE00000, 0x001FFC00, 0x000003FF, 0}, true},
        {"32 bit 12-12-8", 40, 32, 3, {0xFFF00000, 0x000FFF00, 0x000000FF, 0}, true},
        {"32 bit 17-8-7", 40, 32, 3, {0xFFFF8000, 0x00007F80, 0x0000007F, 0}, false},
        {"32 bit 18-7-7", 40, 32, 3, {0xFFFFC000, 0x00003F80, 0x0000007F, 0}, false},
        {"32 bit 8-8-8-8 in a 56-byte header",
         56,
         32,
         3,
         {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
         true},
        {"32 bit 10-10-10-2 in a 56-byte header",
         56,
         32,
         3,
         {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
         false},
    };
    int seed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + QStringLiteral("/m%1.bmp").arg(seed);
        const QByteArray bytes = MaskedBMP(c.infoSize, c.bits, c.compression, c.masks, 37, -13, seed++);
        ASSERT_TRUE(WriteFile(path, bytes));
        const QImage ours = ReadBMPFile(path);
        ASSERT_FALSE(ours.isNull());
        EXPECT_EQ(ours.size(), QSize(37, 13));
        EXPECT_EQ(ours.hasAlphaChannel(), c.masks[3] != 0);
        const QImage expected = ExpectedMasked(bytes, c.bits, c.masks, 37, 13);
        // Narrow channels are widened by repeating their bits, which may
        // differ by one from the nearest level.
        EXPECT_LE(lumi::tests::MaxDifference(ours, expected), 1);
        EXPECT_LE(lumi::tests::MaxDifference(AlphaOf(ours), AlphaOf(expected)), 1);
        if (c.byMagick) {
            const QImage magick = lumi::tests::ImageMagickPicture(path);
            ASSERT_FALSE(magick.isNull());
            EXPECT_LE(lumi::tests::MaxDifference(ours, magick), 1);
            if (c.masks[3]) {
                EXPECT_LE(lumi::tests::MaxDifference(AlphaOf(ours), ImageMagickAlpha(path)), 1);
            }
        }
        ExpectEveryReaderAgrees(path, ours);
    }
}

TEST(BMPMasks, PaletteTablesWhereverThePixelOffsetPoints) {
    const QString dir = FreshDir("bmp-palettes");
    struct Case {
        const char* name;
        int infoSize, bits, width, height, stored, pixelOffset;
        // Else by Qt; an OS/2 file by Qt over the same picture behind a
        // 40-byte header, its table short as well.
        bool byMagick;
    } cases[] = {
        {"8 bit behind a 52-byte header", 52, 8, 29, 11, 256, 0, true},
        {"4 bit behind a 56-byte header", 56, 4, 30, 9, 16, 0, true},
        {"OS/2 8 bit with 20 of its colours", 12, 8, 31, 7, 20, 0, false},
        {"OS/2 4 bit with 5 of its colours", 12, 4, 17, 5, 5, 0, false},
        {"8 bit whose pixel offset points at its colour table", 40, 8, 23, 9, 256, 54, false},
        {"1 bit whose pixel offset points at its colour table", 40, 1, 70, 6, 2, 54, false},
    };
    int seed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + QStringLiteral("/p%1.bmp").arg(seed);
        const QByteArray bytes =
            PaletteBMP(c.infoSize, c.bits, c.width, c.height, c.stored, c.pixelOffset, seed++);
        ASSERT_TRUE(WriteFile(path, bytes));
        const QImage ours = ReadBMPFile(path);
        ASSERT_FALSE(ours.isNull());
        EXPECT_EQ(ours.size(), QSize(c.width, c.height));
        QString peerPath = path;
        if (c.infoSize == 12) {
            peerPath = dir + QStringLiteral("/peer%1.bmp").arg(seed);
            ASSERT_TRUE(
                WriteFile(peerPath, PaletteBMP(40, c.bits, c.width, c.height, c.stored, 0, seed - 1)));
        }
        const QImage peer = c.byMagick ? lumi::tests::ImageMagickPicture(path) : ByQt(peerPath);
        ASSERT_FALSE(peer.isNull());
        EXPECT_EQ(lumi::tests::MaxDifference(ours, peer), 0);
        EXPECT_TRUE(ReadBMPData(bytes) == ours);
        ExpectEveryReaderAgrees(path, ours);
    }
}

TEST(BMPRows, TheLastRowMayLackItsPadding) {
    // Every pixel is in the file; only the padding behind the last stored
    // row (the top one) is missing, as writers that stop at the last pixel
    // leave it. A file that ends inside the pixels is cut short.
    const QString dir = FreshDir("bmp-last-padding");
    struct Case {
        const char* name;
        QByteArray whole;
        int cut;      // bytes taken off the end
        bool missing; // rows missing
    } cases[] = {
        {"8 bit, 127 wide, one byte of padding gone", PaletteBMP(40, 8, 127, 64, 256, 0, 1), 1, false},
        {"4 bit, 13 wide, its padding gone", PaletteBMP(40, 4, 13, 9, 16, 0, 2), 1, false},
        {"24 bit, 127 wide, three bytes of padding gone", PlainBMP(127, 20, 24, 0, false, 3), 3, false},
        {"24 bit, 127 wide, a top-down picture", PlainBMP(127, -20, 24, 0, false, 4), 3, false},
        {"8 bit, 127 wide, a pixel gone too", PaletteBMP(40, 8, 127, 64, 256, 0, 5), 2, true},
        {"24 bit, 127 wide, a pixel gone too", PlainBMP(127, 20, 24, 0, false, 6), 4, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString wholePath = dir + QStringLiteral("/whole%1.bmp").arg(n);
        const QString path = dir + QStringLiteral("/cut%1.bmp").arg(n++);
        ASSERT_TRUE(WriteFile(wholePath, c.whole));
        ASSERT_TRUE(WriteFile(path, c.whole.left(c.whole.size() - c.cut)));
        EXPECT_EQ(BMPRowsMissing(path), c.missing);
        if (c.missing) continue;
        const QImage reference = ByQt(wholePath);
        ASSERT_FALSE(reference.isNull());
        const QImage ours = ReadBMPFile(path);
        ASSERT_FALSE(ours.isNull());
        EXPECT_EQ(lumi::tests::MaxDifference(ours, reference), 0);
        ExpectEveryReaderAgrees(path, ours);
    }
}

TEST(BMPHeaders, ShortOS2HeadersAndClipboardBitmaps) {
    // An OS/2 2.x header may stop after its bit count (16 bytes): read as
    // the same picture behind a 40-byte header, which Qt reads (ImageMagick
    // 6 takes the colour table for the fields left out). A clipboard bitmap
    // has no file header: its info header comes first and its pixels follow
    // the colour table. The header summary reads both.
    const QString dir = FreshDir("bmp-headers");
    const auto shortOS2 = [](const QByteArray& b40, int stored) {
        QByteArray b = b40.left(14 + 16) + b40.mid(14 + 40);
        Put(b, 2, std::uint32_t(b.size()), 4);
        Put(b, 10, std::uint32_t(14 + 16 + 4 * stored), 4);
        Put(b, 14, 16, 4);
        return b;
    };
    const QByteArray pal8 = PaletteBMP(40, 8, 37, 21, 256, 0, 7);
    const QByteArray pal4 = PaletteBMP(40, 4, 19, 10, 16, 0, 8);
    const QByteArray rgb24 = PlainBMP(33, 17, 24, 0, false, 9);
    const QByteArray rgb32 = PlainBMP(33, -17, 32, 0, false, 10);
    struct Case {
        const char* name;
        QByteArray file;
        QByteArray reference; // read by Qt
        bool byMagick;        // ImageMagick agrees as well
    } cases[] = {
        {"OS/2 2.x 8 bit, 16-byte header", shortOS2(pal8, 256), pal8, false},
        {"OS/2 2.x 4 bit, 16-byte header", shortOS2(pal4, 16), pal4, false},
        {"version 5 header, 8 bit", PaletteBMP(124, 8, 37, 21, 256, 0, 7), pal8, true},
        {"clipboard 8 bit", pal8.mid(14), pal8, false},
        {"clipboard 24 bit", rgb24.mid(14), rgb24, false},
        {"clipboard 32 bit top-down", rgb32.mid(14), rgb32, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ImageMagick goes by the name: .dib is a bitmap without a file header.
        const QString path =
            dir + QStringLiteral("/h%1").arg(n) + (c.file.startsWith("BM") ? ".bmp" : ".dib");
        const QString refPath = dir + QStringLiteral("/ref%1.bmp").arg(n++);
        ASSERT_TRUE(WriteFile(path, c.file));
        ASSERT_TRUE(WriteFile(refPath, c.reference));
        const QImage reference = ByQt(refPath);
        ASSERT_FALSE(reference.isNull());
        const QImage ours = ReadBMPFile(path);
        ASSERT_FALSE(ours.isNull());
        EXPECT_EQ(lumi::tests::MaxDifference(ours, reference), 0);
        EXPECT_EQ(lumi::tests::MaxDifference(ReadBMPData(c.file), reference), 0);
        EXPECT_FALSE(BMPRowsMissing(path));
        ExpectEveryReaderAgrees(path, ours);
        TUniInfoRec info;
        EXPECT_TRUE(GetBMPUniInfo(path, info));
        EXPECT_EQ(QSize(info.Width, info.Height), reference.size());
        EXPECT_EQ(info.SubType, 1) << "uncompressed";
        if (c.byMagick) {
            const QImage magick = lumi::tests::ImageMagickPicture(path);
            ASSERT_FALSE(magick.isNull());
            EXPECT_EQ(lumi::tests::MaxDifference(ours, magick), 0);
        }
    }
}
