// Tests of the BMP writer that hands its file over a part at a time: the
// same bytes as the whole file in memory, for every depth it writes and
// pictures of more rows than one band, and the picture PIL reads from it.
#include "TestSupport.h"

#include "formats/BMPWriter.h"

#include <QImage>
#include <gtest/gtest.h>

#include <vector>

using namespace lumi::formats;
using lumi::tests::FreshDir;
using lumi::tests::RunTool;
using lumi::tests::WriteFile;

namespace {

// Every pixel different, with alpha of every level.
QImage Noise(int width, int height) {
    // Format_ARGB32 takes the 32-bit state as it is, so its top byte becomes the pixel's alpha and
    // the other three bytes become its colour.
    QImage image(width, height, QImage::Format_ARGB32);
    // The state takes one xorshift step (shifts of 13, 17 and 5) before each pixel, in row order,
    // so the same size always gives the same picture.
    std::uint32_t x = 2463534242u;
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < width; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            image.setPixel(i, y, x);
        }
    return image;
}

// Builds a table of `colours` entries and gives pixel (x, y) the index (x*3 + y*5) % colours, so
// every index stays inside the table; with 20 colours, pixel (4, 3) gets (12 + 15) % 20 = 7.
QImage Paletted(int width, int height, int colours) {
    QImage image(width, height, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < colours; ++i)
        table << qRgb(i * 7 & 255, i * 13 & 255, 255 - i);
    image.setColorTable(table);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.scanLine(y)[x] = static_cast<uchar>((x * 3 + y * 5) % colours);
    return image;
}

// The streamed file, in the parts the writer handed over.
QByteArray Streamed(const QImage& image, std::vector<std::size_t>* parts = nullptr) {
    // The sink appends each part in the order it arrives and returns true, which lets the writer
    // go on to the next part.
    QByteArray file;
    const bool ok = WriteImageAsBMP(image, [&](const char* data, std::size_t size) {
        file.append(data, qsizetype(size));
        if (parts) parts->push_back(size);
        return true;
    });
    // A failed write gives an empty array, so a failure compares equal to nothing that is not
    // empty.
    return ok ? file : QByteArray();
}

} // namespace

// Widths of 37, 41, 33 and 3 give rows at 24 and 8 bits that are not a multiple of four bytes, the
// length BMP rows are padded to. The row counts of 129 to 150 cover more than one band, while 1
// and 64 rows cover the smallest cases.
TEST(BMPWriter, StreamedFileIsTheWholeFile) {
    const QImage noise = Noise(37, 150);
    // Each grey value x*5 + y*3 wraps modulo 256 in the uchar cast.
    QImage grey(41, 130, QImage::Format_Grayscale8);
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
            grey.scanLine(y)[x] = static_cast<uchar>(x * 5 + y * 3);
    struct Case {
        const char* name;
        QImage image;
    } cases[] = {
        {"RGB32", noise.convertToFormat(QImage::Format_RGB32)},
        {"ARGB32", noise},
        {"ARGB32 premultiplied", noise.convertToFormat(QImage::Format_ARGB32_Premultiplied)},
        {"RGB888", noise.convertToFormat(QImage::Format_RGB888)},
        {"RGB16", noise.convertToFormat(QImage::Format_RGB16)},
        {"RGBA64", noise.convertToFormat(QImage::Format_RGBA64)},
        {"A2RGB30 premultiplied", noise.convertToFormat(QImage::Format_A2RGB30_Premultiplied)},
        {"indexed, 256 colours", Paletted(33, 140, 256)},
        {"indexed, 20 colours", Paletted(3, 129, 20)},
        {"grey levels", grey},
        {"mono", noise.convertToFormat(QImage::Format_Mono)},
        {"mono, low bit first", noise.convertToFormat(QImage::Format_MonoLSB)},
        {"one row", noise.copy(0, 0, 37, 1)},
        {"one band exactly", noise.copy(0, 0, 5, 64)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The in-memory writer is the reference; it must not be empty, or two failures would
        // compare equal.
        const QByteArray whole = SaveImageAsBMP(c.image);
        ASSERT_FALSE(whole.isEmpty());
        EXPECT_EQ(Streamed(c.image), whole);
    }
    // A null image must come out empty, whether the writer reports failure or hands over no bytes.
    EXPECT_TRUE(Streamed(QImage()).isEmpty());
}

// Each row is 2000 * 3 = 6000 bytes, already a multiple of four, so 700 rows take 4,200,000 bytes.
// Every part must be at most 2 << 20 = 2,097,152 bytes.
TEST(BMPWriter, PartsAreBoundedAndAFailedWriteStops) {
    // 2000 x 700 at 24 bits is 4 MB of rows: several parts, none of a
    // whole picture.
    const QImage picture = Noise(2000, 700).convertToFormat(QImage::Format_RGB32);
    std::vector<std::size_t> parts;
    const QByteArray file = Streamed(picture, &parts);
    ASSERT_EQ(file, SaveImageAsBMP(picture));
    EXPECT_GE(parts.size(), 4u);
    for (std::size_t size : parts)
        EXPECT_LE(size, std::size_t(2) << 20);
    // The sink returns true on the first call (1 < 2) and false on the second (2 < 2). The writer
    // must then give up and call no more, so calls stays at 2.
    int calls = 0;
    EXPECT_FALSE(WriteImageAsBMP(picture, [&](const char*, std::size_t) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
}

// Each case is written to a fresh directory, and Python's PIL decodes it to RGB. PIL's tobytes
// gives rows from top to bottom with no padding.
TEST(BMPWriter, PillowReadsTheStreamedPicture) {
    const QString dir = FreshDir(QStringLiteral("bmp-writer"));
    struct Case {
        const char* name;
        QImage image;
    } cases[] = {
        {"true colour", Noise(45, 131).convertToFormat(QImage::Format_RGB32)},
        {"palette", Paletted(45, 131, 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use the same path, so the second file replaces the first.
        const QString path = dir + QStringLiteral("/picture.bmp");
        ASSERT_TRUE(WriteFile(path, Streamed(c.image)));
        const lumi::tests::TToolResult r =
            RunTool(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"),
                     QStringLiteral("import sys\nfrom PIL import Image\nsys.stdout.buffer.write("
                                    "Image.open(sys.argv[1]).convert('RGB').tobytes())"),
                     path});
        ASSERT_EQ(r.ExitCode, 0) << r.Errors.toStdString();
        // QImage pads each RGB888 scanline to four bytes, so 45 * 3 = 135 bytes has padding after
        // it. Only the first width * 3 bytes of each scanline are compared.
        const QImage expected = c.image.convertToFormat(QImage::Format_RGB888);
        ASSERT_EQ(r.Output.size(), qsizetype(expected.width()) * expected.height() * 3);
        for (int y = 0; y < expected.height(); ++y)
            ASSERT_EQ(
                r.Output.mid(qsizetype(y) * expected.width() * 3, expected.width() * 3),
                QByteArray(reinterpret_cast<const char*>(expected.constScanLine(y)), expected.width() * 3))
                << "row " << y;
    }
}
