// Pictures and sizes compared with Python's PIL (Debian's python3-pil, run
// by the system's own Python) on files written here: bitmaps and icons of
// the kinds other programs show, and an icon's size as PIL reports it.
#include "TestSupport.h"

#include "formats/BMPReader.h"
#include "formats/Icons.h"
#include "formats/Images.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace lumi::formats;
using lumi::tests::FreshDir;
using lumi::tests::RunTool;
using lumi::tests::WriteFile;

namespace {

// PIL's picture of a file as RGBA, and its size: a first line "width
// height", then the pixels. Null when PIL cannot read it.
QImage PillowPicture(const QString& path) {
    // The script writes a "width height" line and then the raw RGBA bytes through stdout's binary
    // buffer, so pixel bytes equal to a newline pass through unchanged.
    const lumi::tests::TToolResult r = RunTool(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGBA')\n"
                        "sys.stdout.buffer.write(b'%d %d\\n' % im.size + im.tobytes())"),
         path});
    if (r.ExitCode != 0) return {};
    // Only the first newline ends the size line; any later newline byte belongs to the pixel data.
    const qsizetype line = r.Output.indexOf('\n');
    const QList<QByteArray> size = r.Output.left(line).split(' ');
    if (size.size() != 2) return {};
    const int w = size[0].toInt(), h = size[1].toInt();
    const QByteArray pixels = r.Output.mid(line + 1);
    // The pixel block must hold exactly four bytes per pixel. For example, 127 x 64 needs 32512
    // bytes, and truncated or extra output gives a null image.
    if (pixels.size() != qsizetype(w) * h * 4) return {};
    QImage out(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // PIL's bytes run row by row from the top in R, G, B, A order, so pixel (x, y) starts
            // at (y * w + x) * 4. qRgba repacks them into ARGB32.
            const auto* p = reinterpret_cast<const uchar*>(pixels.constData()) + (qsizetype(y) * w + x) * 4;
            out.setPixel(x, y, qRgba(p[0], p[1], p[2], p[3]));
        }
    return out;
}

// A failed run, or output that does not split into exactly two fields, gives a default invalid
// QSize, which the caller asserts against.
QSize PillowSize(const QString& path) {
    const lumi::tests::TToolResult r = RunTool(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys\nfrom PIL import Image\nprint(*Image.open(sys.argv[1]).size)"), path});
    const QList<QByteArray> size = r.Output.trimmed().split(' ');
    if (r.ExitCode != 0 || size.size() != 2) return {};
    return QSize(size[0].toInt(), size[1].toInt());
}

// The largest channel difference, colours compared only where a pixel shows.
int Difference(const QImage& a, const QImage& b) {
    // A size mismatch returns 1000, above any channel difference of 0 to 255, so a check for zero
    // fails.
    if (a.size() != b.size()) return 1000;
    const QImage u = a.convertToFormat(QImage::Format_ARGB32), v = b.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int y = 0; y < u.height(); ++y)
        for (int x = 0; x < u.width(); ++x) {
            const QRgb p = u.pixel(x, y), q = v.pixel(x, y);
            // Alpha is always compared. Colour is skipped where either pixel is fully transparent,
            // because the colour there is not shown.
            worst = std::max(worst, std::abs(qAlpha(p) - qAlpha(q)));
            if (qAlpha(p) == 0 || qAlpha(q) == 0) continue;
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

// Writes the low bytes of v in little-endian order at the given offset. The array must already
// reach at + bytes.
void Put(QByteArray& b, qsizetype at, quint32 v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b[at + i] = char(v >> (8 * i));
}

// An 8-bit bitmap: a 40-byte header, a colour table of 256, rows of a pattern.
QByteArray Palette8(int width, int height) {
    // An 8-bit row is padded to a multiple of four bytes. Width 127 gives stride 128, so every row
    // ends in one padding byte, and so does the file.
    const int stride = (width + 3) / 4 * 4;
    // Allocates the 14-byte file header, the 40-byte info header, 256 four-byte table entries and
    // the padded rows.
    QByteArray b(14 + 40 + 1024 + stride * height, '\0');
    b[0] = 'B';
    b[1] = 'M';
    // Writes the file size at 2 and the pixel offset at 10, then the info header: size, width, a
    // positive height (rows stored bottom-up), one plane and 8 bits per pixel. Compression and
    // colour counts stay zero.
    Put(b, 2, quint32(b.size()), 4);
    Put(b, 10, 14 + 40 + 1024, 4);
    Put(b, 14, 40, 4);
    Put(b, 18, quint32(width), 4);
    Put(b, 22, quint32(height), 4);
    Put(b, 26, 1, 2);
    Put(b, 28, 8, 2);
    // Each table entry is blue, green, red, reserved from low byte to high: blue (i * 37) & 255,
    // green 255 - i, red (i * 11) & 255.
    for (int i = 0; i < 256; ++i)
        Put(b, 54 + 4 * i, quint32((i * 37) & 255) | quint32((255 - i) << 8) | quint32((i * 11 & 255) << 16),
            4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            b[54 + 1024 + y * stride + x] = char((x * 7 + y * 3) & 255);
    return b;
}

// An icon of one 32-bit bitmap picture behind a header of headerSize bytes
// (a version 5 one with a colour profile behind the mask), with alpha.
QByteArray BitmapIcon(int headerSize, int side) {
    // The header height is twice the side because an icon picture counts its colour rows and its
    // mask rows together.
    QByteArray pic(headerSize, '\0');
    Put(pic, 0, quint32(headerSize), 4);
    Put(pic, 4, quint32(side), 4);
    Put(pic, 8, quint32(2 * side), 4);
    Put(pic, 12, 1, 2);
    Put(pic, 14, 32, 2);
    Put(pic, 20, 4097, 4); // an image length that says something else
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Pixels are stored blue, green, red, alpha. Alpha 40 + x * 6 wraps through char, so x
            // = 31 gives 226, and both alpha and colour vary across the picture.
            const char px[4] = {char(x * 7), char(y * 5), char(x + y), char(40 + x * 6)};
            pic.append(px, 4);
        }
    // The mask has one bit per pixel, with rows padded to 32 bits. Side 32 gives 4 bytes x 32 rows
    // = 128 zero bytes, so the mask hides nothing.
    pic += QByteArray((side + 31) / 32 * 4 * side, '\0');
    // Only the 124-byte header gets the field at 56 and the profile fields at 112 and 116.
    if (headerSize == 124) {
        Put(pic, 56, 0x4D424544, 4);
        // The profile offset counts from the header start. pic.size() here covers header, pixels
        // and mask, so the 64 profile bytes appended next begin right there.
        Put(pic, 112, quint32(pic.size()), 4);
        Put(pic, 116, 64, 4);
        pic += QByteArray(64, '\x11');
    }
    // Icon directory: reserved 0, type 1, one entry.
    QByteArray ico("\0\0\1\0\1\0", 6);
    QByteArray entry(16, '\0');
    entry[0] = entry[1] = char(side);
    Put(entry, 4, 1, 2);
    Put(entry, 6, 32, 2);
    Put(entry, 8, quint32(pic.size()), 4);
    // The picture starts at byte 22, after the 6-byte directory and the single 16-byte entry.
    Put(entry, 12, 22, 4);
    return ico + entry + pic;
}

} // namespace

TEST(PillowCrossCheck, BitmapsAndIconsOtherProgramsShow) {
    const QString dir = FreshDir("pillow-cross");
    const QByteArray pal8 = Palette8(127, 64);
    struct Case {
        const char* name;
        const char* file;
        QByteArray bytes;
        bool icon;
    } cases[] = {
        {"an 8-bit bitmap without its last padding", "padding.bmp", pal8.left(pal8.size() - 1), false},
        {"a bitmap as the clipboard holds it", "clipboard.dib", pal8.mid(14), false},
        {"an icon picture behind a version 5 header with a profile", "v5.ico", BitmapIcon(124, 32), true},
        {"an icon picture behind a version 4 header", "v4.ico", BitmapIcon(108, 16), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + QLatin1Char('/') + QLatin1String(c.file);
        ASSERT_TRUE(WriteFile(path, c.bytes));
        const QImage pillow = PillowPicture(path);
        ASSERT_FALSE(pillow.isNull()) << "PIL reads it";
        const QImage ours = c.icon ? ReadIcon(path) : ReadBMPFile(path);
        ASSERT_FALSE(ours.isNull());
        // An exact match is required: every alpha, and every colour of a visible pixel.
        EXPECT_EQ(Difference(ours, pillow), 0);
    }
}

TEST(PillowCrossCheck, IconSizeAsPillowReportsIt) {
    // Pictures of 16, 32 and 256 pixels, the last stored as 0.
    const QString dir = FreshDir("pillow-ico-size");
    struct Case {
        const char* name;
        std::vector<int> sides; // 0 for 256
    } cases[] = {
        {"16, 32 and 256", {16, 32, 0}},
        {"256 first", {0, 48}},
        {"48 alone", {48}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each picture a PNG of its own size.
        QByteArray dirBytes("\0\0\1\0", 4);
        dirBytes += char(c.sides.size());
        dirBytes += char(0);
        QByteArray data;
        // Picture data begins after the 6-byte header and one 16-byte entry per picture. For three
        // pictures that is 54.
        const quint32 start = quint32(6 + 16 * c.sides.size());
        for (int side : c.sides) {
            // A directory side of 0 stands for 256, but the PNG itself is drawn at 256 pixels.
            QImage picture(side ? side : 256, side ? side : 256, QImage::Format_ARGB32);
            picture.fill(qRgba(10, 200, 30, 255));
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            ASSERT_TRUE(picture.save(&buffer, "PNG"));
            QByteArray entry(16, '\0');
            entry[0] = entry[1] = char(side);
            Put(entry, 4, 1, 2);
            Put(entry, 6, 32, 2);
            Put(entry, 8, quint32(png.size()), 4);
            // Each entry points at the start of the data plus the PNG bytes already appended, so
            // the pictures lie back to back in entry order.
            Put(entry, 12, start + quint32(data.size()), 4);
            dirBytes += entry;
            data += png;
        }
        const QString path = dir + QStringLiteral("/sizes.ico");
        ASSERT_TRUE(WriteFile(path, dirBytes + data));
        const QSize pillow = PillowSize(path);
        ASSERT_TRUE(pillow.isValid());
        TUniInfoRec info;
        ASSERT_TRUE(GetICOUniInfo(path, info));
        // The header info must give the same size PIL reports for the whole file, for each
        // ordering of entries.
        EXPECT_EQ(QSize(info.Width, info.Height), pillow);
    }
}
