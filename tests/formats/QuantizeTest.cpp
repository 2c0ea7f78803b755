// Tests of the colour quantiser on packed DIBs and on QImage.
#include "formats/Quantize.h"
#include "formats/BMPWriter.h"

#include <QtEndian>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <set>

using namespace lumi::formats;

namespace {

// A packed 24-bit DIB of image (RGB888 rows), bottom-up or top-down.
QByteArray MakeDIB(const QImage& image, bool topDown = false) {
    // Every source is converted to RGB888 first, so any format yields plain 24-bit rows.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const int w = rgb.width(), h = rgb.height();
    // The value from BMPRowSize is used as the distance between stored rows. The header allocation
    // holds h such rows.
    const int row = int(BMPRowSize(w, 24));
    QByteArray dib(40 + row * h, '\0');
    auto* p = reinterpret_cast<uchar*>(dib.data());
    qToLittleEndian<quint32>(40, p);
    qToLittleEndian<qint32>(w, p + 4);
    // A negative height marks a top-down DIB; a positive one stores the bottom row first.
    qToLittleEndian<qint32>(topDown ? -h : h, p + 8);
    qToLittleEndian<quint16>(1, p + 12);
    qToLittleEndian<quint16>(24, p + 14);
    for (int y = 0; y < h; ++y) {
        // Bottom-up storage puts picture row y at stored row h - 1 - y.
        uchar* d = p + 40 + row * (topDown ? y : h - 1 - y);
        for (int x = 0; x < w; ++x) {
            const QRgb c = rgb.pixel(x, y);
            // Pixel bytes are stored blue, green, red.
            d[3 * x] = uchar(qBlue(c));
            d[3 * x + 1] = uchar(qGreen(c));
            d[3 * x + 2] = uchar(qRed(c));
        }
    }
    return dib;
}

QByteArray Quantize(const QByteArray& dib) {
    // Failures show up as an empty result, with the reason in DmgError.
    return QuantizeDIB(reinterpret_cast<const uchar*>(dib.constData()), std::size_t(dib.size()));
}

QRgb PaletteEntry(const QByteArray& r, int i) {
    // The result's palette follows its 40-byte header directly, four bytes per entry in blue,
    // green, red, reserved order. The reserved byte must be zero.
    const auto* p = reinterpret_cast<const uchar*>(r.constData()) + 40 + 4 * i;
    EXPECT_EQ(p[3], 0);
    return qRgb(p[2], p[1], p[0]);
}

// A linear congruential step per pixel, with channels taken from the seed's upper bytes. The same
// seed and size always give the same picture.
QImage Noise(int w, int h, quint32 seed) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            img.setPixel(x, y, qRgb(int(seed >> 24), int(seed >> 16) & 255, int(seed >> 8) & 255));
        }
    return img;
}

QRgb Bin8(QRgb c) {
    // Clearing the low three bits gives the colour of a channel's 5-bit bin scaled back by 8, so
    // 255 becomes 248 and 13 becomes 8.
    return qRgb(qRed(c) & ~7, qGreen(c) & ~7, qBlue(c) & ~7);
}

} // namespace

TEST(Quantize, ResultLayout) {
    // 5 x 3, one colour, top-down: one palette entry, rows of 8 bytes, orientation kept.
    QImage img(5, 3, QImage::Format_RGB32);
    img.fill(qRgb(255, 255, 255));
    for (bool topDown : {false, true}) {
        SCOPED_TRACE(topDown);
        const QByteArray r = Quantize(MakeDIB(img, topDown));
        EXPECT_EQ(DmgError, dmgOK);
        // A 5-pixel row of 8-bit indices is padded to 8 bytes, so 3 rows give 24 pixel bytes after
        // DIBResultPixels.
        ASSERT_EQ(r.size(), DIBResultPixels + 8 * 3);
        const auto* p = reinterpret_cast<const uchar*>(r.constData());
        EXPECT_EQ(qFromLittleEndian<quint32>(p), 40u);
        EXPECT_EQ(qFromLittleEndian<qint32>(p + 4), 5);
        EXPECT_EQ(qFromLittleEndian<qint32>(p + 8), topDown ? -3 : 3);
        EXPECT_EQ(qFromLittleEndian<quint16>(p + 12), 1);
        EXPECT_EQ(qFromLittleEndian<quint16>(p + 14), 8);
        // The header holds no compression, image size 8 x 3 = 24, 256 colours used and 0
        // important.
        EXPECT_EQ(qFromLittleEndian<quint32>(p + 16), 0u);
        EXPECT_EQ(qFromLittleEndian<quint32>(p + 20), 24u);
        EXPECT_EQ(qFromLittleEndian<quint32>(p + 32), 256u);
        EXPECT_EQ(qFromLittleEndian<quint32>(p + 36), 0u);
        // Pure white becomes 248, 248, 248; the other entries stay black.
        EXPECT_EQ(PaletteEntry(r, 0), qRgb(248, 248, 248));
        for (int i = 1; i < 256; ++i)
            ASSERT_EQ(PaletteEntry(r, i), qRgb(0, 0, 0));
        // Every pixel uses index 0 and the padding bytes are zero.
        EXPECT_EQ(r.mid(DIBResultPixels), QByteArray(24, '\0'));
    }
    // Row order follows the source: a red top row lands first in a top-down result.
    QImage two(3, 2, QImage::Format_RGB32);
    two.fill(qRgb(0, 0, 255));
    for (int x = 0; x < 3; ++x)
        two.setPixel(x, 0, qRgb(255, 0, 0));
    for (bool topDown : {false, true}) {
        const QByteArray r = Quantize(MakeDIB(two, topDown));
        ASSERT_EQ(r.size(), DIBResultPixels + 8);
        // In a top-down result the first stored row is the red top row. In a bottom-up one it is
        // the blue bottom row.
        const int firstRowIndex = uchar(r[DIBResultPixels]);
        EXPECT_EQ(PaletteEntry(r, firstRowIndex), topDown ? qRgb(248, 0, 0) : qRgb(0, 0, 248));
    }
}

TEST(Quantize, FewColoursAreKeptPerCell) {
    // 200 distinct cells with arbitrary low bits: one entry per cell, (bin x 8).
    QImage img(40, 25, QImage::Format_RGB32);
    std::set<QRgb> cells;
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 40; ++x) {
            // k cycles through 0 to 199 over the 1000 pixels, so each colour appears five times.
            // The k % 8 term puts varying low bits in blue that the binning must drop.
            const int k = (y * 40 + x) % 200;
            const QRgb c = qRgb((k * 37) % 256, (k * 11 + 5) % 256, (k * 7 % 32) * 8 + (k % 8));
            img.setPixel(x, y, c);
            cells.insert(Bin8(c));
        }
    // The 200 colours fall into 200 distinct 5-bit cells, which is fewer than 256, so none need
    // merging.
    ASSERT_EQ(cells.size(), 200u);
    QImage reduced = img;
    ReduceBitmapColors(reduced);
    ASSERT_EQ(reduced.format(), QImage::Format_Indexed8);
    ASSERT_EQ(reduced.colorCount(), 256);
    std::set<QRgb> used;
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 40; ++x) {
            // Each pixel comes back exactly as its cell's colour: the low bits are gone and
            // nothing is merged.
            ASSERT_EQ(reduced.pixel(x, y), Bin8(img.pixel(x, y))) << x << "," << y;
            // The index is stored as a QRgb only to count distinct indices.
            used.insert(QRgb(reduced.pixelIndex(x, y)));
        }
    EXPECT_EQ(used.size(), 200u);
    // Entries beyond the used ones are black.
    for (int i = 200; i < 256; ++i)
        EXPECT_EQ(reduced.color(i), qRgb(0, 0, 0));
}

TEST(Quantize, PaletteIsTheMeanOfEachBox) {
    // On noise every box is many cells; an entry must be the rounded mean
    // bin of exactly the pixels that map to it, and at most 256 are made.
    const QImage img = Noise(64, 48, 7);
    QImage reduced = img;
    ReduceBitmapColors(reduced);
    ASSERT_EQ(reduced.format(), QImage::Format_Indexed8);
    std::map<int, std::array<double, 4>> sums;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            auto& s = sums[reduced.pixelIndex(x, y)];
            const QRgb c = img.pixel(x, y);
            // Sums are kept in bin units, so the expected entry is the rounded mean bin shifted
            // back up by 3.
            s[0] += qRed(c) >> 3;
            s[1] += qGreen(c) >> 3;
            s[2] += qBlue(c) >> 3;
            s[3] += 1;
        }
    // 64 x 48 noise fills far more cells than 256, so exactly 256 indices are in use.
    EXPECT_EQ(sums.size(), 256u);
    for (const auto& [index, s] : sums) {
        const QRgb e = reduced.color(index);
        // nearbyint under the default rounding mode rounds halves to even, as the half-bin test
        // below expects.
        EXPECT_EQ(qRed(e), int(std::nearbyint(s[0] / s[3])) << 3) << index;
        EXPECT_EQ(qGreen(e), int(std::nearbyint(s[1] / s[3])) << 3) << index;
        EXPECT_EQ(qBlue(e), int(std::nearbyint(s[2] / s[3])) << 3) << index;
    }
}

TEST(Quantize, GradientErrorIsBounded) {
    QImage img(256, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 256; ++x)
            img.setPixel(x, y, qRgb(x, (x + 4 * y) / 2, 255 - 4 * y));
    QImage reduced = img;
    ReduceBitmapColors(reduced);
    ASSERT_EQ(reduced.format(), QImage::Format_Indexed8);
    double total = 0;
    int worst = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 256; ++x) {
            const QRgb a = img.pixel(x, y), b = reduced.pixel(x, y);
            for (int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)}) {
                total += std::abs(d);
                worst = std::max(worst, std::abs(d));
            }
        }
    // The mean absolute channel error must stay under 8, one bin, and no channel may be off by 40
    // or more.
    EXPECT_LT(total / (256 * 64 * 3), 8.0);
    EXPECT_LT(worst, 40);
}

TEST(Quantize, SourceFormats) {
    const QImage base = Noise(13, 7, 3);
    // Pictures of more than 8 bits become 8-bit; the width is odd on purpose.
    for (auto format : {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_RGB555,
                        QImage::Format_RGB16, QImage::Format_RGB888, QImage::Format_Grayscale8}) {
        SCOPED_TRACE(int(format));
        // Each case starts from the same noise converted to the format, so only the source layout
        // changes.
        QImage img = base.convertToFormat(format);
        ReduceBitmapColors(img);
        EXPECT_EQ(img.format(), QImage::Format_Indexed8);
        EXPECT_EQ(img.size(), base.size());
        EXPECT_EQ(img.colorCount(), 256);
    }
    // Indexed, mono and empty pictures stay as they are.
    QImage indexed = base.convertToFormat(QImage::Format_Indexed8);
    QImage mono = base.convertToFormat(QImage::Format_Mono);
    QImage empty;
    const QImage indexedBefore = indexed, monoBefore = mono;
    ReduceBitmapColors(indexed);
    ReduceBitmapColors(mono);
    // An empty image is accepted and stays null rather than failing.
    ReduceBitmapColors(empty);
    EXPECT_EQ(indexed, indexedBefore);
    EXPECT_EQ(mono, monoBefore);
    EXPECT_TRUE(empty.isNull());
}

TEST(Quantize, GreySourceKeepsItsLevels) {
    // An 8-bit grey picture is an 8-bit source: every one of its 256 levels
    // survives, where the histogram's 5-bit bins would leave 32.
    QImage grey(256, 3, QImage::Format_Grayscale8);
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
            grey.scanLine(y)[x] = static_cast<uchar>((x + 85 * y) & 0xFF);
    QImage reduced = grey;
    ReduceBitmapColors(reduced);
    ASSERT_EQ(reduced.format(), QImage::Format_Indexed8);
    std::set<QRgb> levels;
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x) {
            const int v = grey.constScanLine(y)[x];
            // The exact grey level comes back, not its 5-bit bin times 8.
            ASSERT_EQ(reduced.pixel(x, y), qRgb(v, v, v)) << x << "," << y;
            levels.insert(reduced.pixel(x, y));
        }
    EXPECT_EQ(levels.size(), 256u);
}

TEST(Quantize, RefusedSources) {
    const QByteArray good = MakeDIB(Noise(6, 4, 1));
    // Returns a copy of the good DIB with one little-endian field overwritten: 2 bytes when asked,
    // otherwise 4.
    auto patched = [&](int offset, quint32 value, int bytes) {
        QByteArray b = good;
        if (bytes == 2)
            qToLittleEndian<quint16>(quint16(value), b.data() + offset);
        else
            qToLittleEndian<quint32>(value, b.data() + offset);
        return b;
    };
    struct Case {
        const char* name;
        QByteArray dib;
        std::uint16_t error;
    } cases[] = {
        {"8-bit source", patched(14, 8, 2), dmgNothingToReduce},
        {"1-bit source", patched(14, 1, 2), dmgNothingToReduce},
        {"32-bit source", patched(14, 32, 2), dmgFailed},
        {"larger info header", patched(0, 108, 4), dmgFailed},
        {"bit fields", patched(16, 3, 4), dmgFailed},
        {"zero width", patched(4, 0, 4), dmgFailed},
        {"zero height", patched(8, 0, 4), dmgFailed},
        {"rows beyond the block", good.left(good.size() - 1), dmgFailed},
        {"huge height", patched(8, 0x7FFFFFFF, 4), dmgFailed},
        {"header cut", good.left(39), dmgFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The input must come through unchanged, besides giving an empty result and the listed
        // error.
        const QByteArray before = c.dib;
        EXPECT_TRUE(Quantize(c.dib).isEmpty());
        EXPECT_EQ(DmgError, c.error);
        EXPECT_EQ(c.dib, before);
    }
    // A null pointer with size 0 gives an empty result but no error.
    EXPECT_TRUE(QuantizeDIB(nullptr, 0).isEmpty());
    EXPECT_EQ(DmgError, dmgOK);
    // A good call after the failures sets DmgError back to dmgOK.
    EXPECT_FALSE(Quantize(good).isEmpty());
    EXPECT_EQ(DmgError, dmgOK);
}

TEST(Quantize, HalfBinMeansRoundToEven) {
    // 255 cells far apart and one pair of neighbouring red bins: 257 cells
    // for 256 boxes, so exactly the pair, the box of least variance, stays
    // together and its mean lies halfway between the two bins.
    for (int lowBin : {2, 3}) {
        SCOPED_TRACE(lowBin);
        std::vector<QRgb> colours;
        // Red, green and blue bins run 8, 10, ... 30, twelve values each, and the loops stop at
        // 255 colours. Every bin is even and at least 8, so these cells are two bins apart and far
        // from the pair at red bins lowBin and lowBin + 1 with no green or blue.
        for (int r = 8; r < 32 && colours.size() < 255; r += 2)
            for (int g = 8; g < 32 && colours.size() < 255; g += 2)
                for (int b = 8; b < 32 && colours.size() < 255; b += 2)
                    colours.push_back(qRgb(r * 8, g * 8, b * 8));
        colours.push_back(qRgb(lowBin * 8, 0, 0));
        colours.push_back(qRgb((lowBin + 1) * 8, 0, 0));
        // Each colour fills one column two pixels tall, so the two cells of the pair weigh the
        // same.
        QImage img(int(colours.size()), 2, QImage::Format_RGB32);
        for (int x = 0; x < img.width(); ++x)
            for (int y = 0; y < 2; ++y)
                img.setPixel(x, y, colours[std::size_t(x)]);
        ReduceBitmapColors(img);
        ASSERT_EQ(img.format(), QImage::Format_Indexed8);
        const int w = img.width();
        EXPECT_EQ(img.pixelIndex(w - 1, 0), img.pixelIndex(w - 2, 0));
        // 2.5 rounds to 2 (16), 3.5 to 4 (32).
        EXPECT_EQ(img.pixel(w - 1, 0), qRgb(lowBin == 2 ? 16 : 32, 0, 0));
        // Each other colour is already a multiple of 8 and alone in its box, so it comes back
        // exactly.
        for (int x = 0; x < w - 2; ++x)
            ASSERT_EQ(img.pixel(x, 0), colours[std::size_t(x)]);
    }
}

namespace {

// What the quantiser of a packed DIB makes of a picture: the reference that
// the reduction of a QImage must give whatever its format.
QImage ReducedThroughDIB(const QImage& picture) {
    // The DIB is bottom-up, since MakeDIB's default is used.
    const QByteArray r = Quantize(MakeDIB(picture));
    EXPECT_FALSE(r.isEmpty());
    QImage out(picture.size(), QImage::Format_Indexed8);
    QList<QRgb> table(256);
    for (int i = 0; i < 256; ++i)
        table[i] = PaletteEntry(r, i);
    out.setColorTable(table);
    // Stored row h - 1 - y holds picture row y. Only width bytes are copied, leaving row padding
    // behind.
    const int row = int(BMPRowSize(picture.width(), 8));
    const auto* p = reinterpret_cast<const uchar*>(r.constData()) + DIBResultPixels;
    for (int y = 0; y < picture.height(); ++y)
        std::memcpy(out.scanLine(y), p + row * (picture.height() - 1 - y), std::size_t(picture.width()));
    return out;
}

void ExpectSameIndexed(const QImage& a, const QImage& b) {
    ASSERT_EQ(a.format(), QImage::Format_Indexed8);
    ASSERT_EQ(b.format(), QImage::Format_Indexed8);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a.colorTable(), b.colorTable());
    for (int y = 0; y < a.height(); ++y)
        ASSERT_EQ(std::memcmp(a.constScanLine(y), b.constScanLine(y), std::size_t(a.width())), 0)
            << "row " << y;
}

} // namespace

TEST(Quantize, APictureIsReducedAsItsDIBIsWhateverItsFormat) {
    // Reduced where it lies, band by band: the palette and every index are
    // those of the packed DIB of the same picture, for every width (rows
    // padded or not), height (bands cut short or not) and pixel format.
    struct Case {
        const char* name;
        int width, height;
        QImage::Format format;
    } cases[] = {
        {"32-bit", 97, 131, QImage::Format_RGB32},
        {"32-bit, one column", 1, 70, QImage::Format_RGB32},
        {"32-bit, one row", 300, 1, QImage::Format_RGB32},
        {"alpha", 64, 65, QImage::Format_ARGB32},
        {"premultiplied alpha", 33, 129, QImage::Format_ARGB32_Premultiplied},
        {"24-bit", 101, 67, QImage::Format_RGB888},
        {"24-bit, two columns", 2, 9, QImage::Format_RGB888},
        {"16-bit", 99, 200, QImage::Format_RGB16},
        {"16-bit, one column", 1, 5, QImage::Format_RGB16},
        {"64-bit", 41, 77, QImage::Format_RGBA64},
        {"30-bit", 50, 66, QImage::Format_RGB30},
        {"grey 16-bit", 70, 70, QImage::Format_Grayscale16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage picture = Noise(c.width, c.height, quint32(c.width * 31 + c.height)).convertToFormat(c.format);
        // Only the ARGB32 case gets a varying alpha, (x * 7 + y) & 255, over the same colours.
        if (c.format == QImage::Format_ARGB32)
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    picture.setPixel(
                        x, y, (picture.pixel(x, y) & 0x00FFFFFFu) | (qRgba(0, 0, 0, (x * 7 + y) & 255)));
        // Resolution is set so the test can check that reduction keeps it.
        picture.setDotsPerMeterX(3000);
        picture.setDotsPerMeterY(2000);
        // The reference is made before any reduction. copy() then keeps a deep copy for comparing
        // the shared case.
        const QImage expected = ReducedThroughDIB(picture);
        const QImage original = picture.copy();
        // Held only here: reduced over its own rows.
        QImage alone = picture.copy();
        ReduceBitmapColors(alone);
        ExpectSameIndexed(alone, expected);
        EXPECT_EQ(alone.dotsPerMeterX(), 3000);
        EXPECT_EQ(alone.dotsPerMeterY(), 2000);
        // Shared with another holder, whose picture stays as it was.
        QImage shared = picture;
        // shared and picture hold the same data, so reducing shared must leave picture equal to
        // its copy.
        ReduceBitmapColors(shared);
        ExpectSameIndexed(shared, expected);
        EXPECT_EQ(picture, original);
    }
}
