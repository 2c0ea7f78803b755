// The preview loaders: the fit as a table, each loader over files made here
// (JPEG compared with djpeg at the scale the loader picks, TIFF with libtiff,
// AVI made by ffmpeg), and every kind's failures with the texts they raise.
#include "formats/Thumbs.h"
#include "formats/GIFImage.h"
#include "platform/JPEGImage.h"

#include "TIFFTestSupport.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace lumi::formats;
using namespace lumi::tests;
using lumi::platform::EJPEG;
using lumi::platform::TJPEGImage;

namespace {

// Encodes the picture at quality 95 and saves it as dir/name. The path is returned so the same
// file can go both to djpeg and to the loader.
QString WriteJPEG(const QString& dir, const QString& name, const QImage& picture) {
    TJPEGImage jpeg;
    jpeg.Assign(picture);
    jpeg.SetCompressionQuality(95);
    const QString path = dir + "/" + name;
    jpeg.SaveToFile(path);
    return path;
}

// The same encoding as WriteJPEG, kept in memory. Tests cut these bytes short, wrap them as a
// Photoshop thumbnail, or save them under an .avi name.
QByteArray JPEGBytes(const QImage& picture) {
    TJPEGImage jpeg;
    jpeg.Assign(picture);
    jpeg.SetCompressionQuality(95);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    jpeg.SaveToStream(buffer);
    return buffer.data();
}

// What the loader should show: the reference picture stretched to size.
QImage Stretched(const QImage& reference, QSize size) {
    // The peer is converted to RGB32, then stretched to the fitted size without keeping its
    // aspect. The fitted size already has one side truncated: 100 x 300 fits as 42 x 128, which is
    // not exactly 1:3.
    return reference.convertToFormat(QImage::Format_RGB32)
        .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Compares each colour channel on its own within the tolerance and ignores alpha. Lossy sources
// use it: 24 for AVI frames and 6 for the JPEG thumbnail.
bool Near(QRgb c, QRgb expected, int tolerance) {
    return std::abs(qRed(c) - qRed(expected)) <= tolerance &&
           std::abs(qGreen(c) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(c) - qBlue(expected)) <= tolerance;
}

using TLoader = std::function<std::unique_ptr<QImage>(const QString&, int&, int&)>;

// Runs a loader that is to raise and answers the text it raised.
template <class E> QString RaisedText(const TLoader& loader, const QString& file) {
    // Every loader takes w and h by reference. They go in as the box side, and the tests read them
    // back as the image's own size.
    int w = PreviewBoxSize, h = PreviewBoxSize;
    try {
        // The returned image is dropped, because only the exception matters here.
        loader(file, w, h);
    } catch (const E& e) {
        return QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        ADD_FAILURE() << "raised another type: " << e.what();
        return {};
    }
    // Control reaches this line only when the loader returned normally.
    ADD_FAILURE() << "did not raise";
    return {};
}

// A Photoshop image-resource block: resources of (id, data), each with an
// empty name, as Photoshop writes them.
QByteArray PSResource(int id, const QByteArray& data) {
    // The layout is the signature, a big-endian 16-bit id, a 2-byte empty name, a big-endian
    // 32-bit data size, then the data. For 16 bytes of data that is 4 + 2 + 2 + 4 + 16 = 28 bytes.
    QByteArray r("8BIM");
    char word[4];
    qToBigEndian<std::uint16_t>(static_cast<std::uint16_t>(id), word);
    r.append(word, 2);
    r.append("\0\0", 2); // name: length 0, one pad byte
    qToBigEndian<std::uint32_t>(static_cast<std::uint32_t>(data.size()), word);
    r.append(word, 4);
    r += data;
    // An odd-sized block gets one zero byte so the next resource starts on an even offset. The
    // size field still records the unpadded length.
    if (data.size() & 1) r.append('\0');
    return r;
}

// Resource 0x040C: the 28-byte thumbnail header, then the JPEG data.
QByteArray PSThumbnail(const QByteArray& jpeg, int w, int h) {
    // Six big-endian 32-bit fields come first, then two 16-bit ones, which makes 28 bytes.
    QByteArray header(28, '\0');
    auto put = [&](int at, std::uint32_t v) { qToBigEndian(v, header.data() + at); };
    put(0, 1); // kJpegRGB
    put(4, std::uint32_t(w));
    put(8, std::uint32_t(h));
    // Row bytes are 24 bits per pixel rounded up to a 32-bit boundary. For w = 160: (3840 + 31) /
    // 32 * 4 = 480.
    put(12, std::uint32_t((w * 24 + 31) / 32 * 4));
    // The total is the row bytes times the height, 480 * 120 = 57600 for the test's thumbnail.
    put(16, std::uint32_t((w * 24 + 31) / 32 * 4 * h));
    put(20, std::uint32_t(jpeg.size()));
    // These are the bits per pixel (24) and the plane count (1), each as a 16-bit field.
    qToBigEndian<std::uint16_t>(24, header.data() + 24);
    qToBigEndian<std::uint16_t>(1, header.data() + 26);
    // A 16-byte 0x0409 resource comes first, so the reader has to step over a preceding resource
    // to reach 0x040C.
    return PSResource(0x0409, QByteArray(16, '\x11')) + PSResource(0x040C, header + jpeg);
}

// An icon file of several pictures: Qt writes one picture per file, whose
// directory entries are merged here with their offsets moved.
QByteArray IconBytes(const std::vector<QImage>& pictures) {
    // Builds the icon directory by hand: a reserved word, type 1 and the picture count, then n
    // 16-byte entries, then every picture's data in the same order.
    QByteArray dir, data;
    const int n = int(pictures.size());
    dir.append("\0\0\1\0", 4);
    // The count is written as one low byte followed by zero, so at most 255 pictures fit.
    dir.append(char(n));
    dir.append('\0');
    for (const QImage& picture : pictures) {
        QByteArray one;
        QBuffer buffer(&one);
        buffer.open(QIODevice::WriteOnly);
        // If Qt fails to encode any picture, the whole result is empty.
        if (!picture.save(&buffer, "ICO")) return {};
        // Qt's one-picture file has a 6-byte header and a single 16-byte entry. Bytes 12..15 of
        // that entry hold the offset of its data.
        QByteArray entry = one.mid(6, 16);
        const quint32 offset = qFromLittleEndian<quint32>(entry.constData() + 12);
        // The new offset is the header, plus all n entries, plus the data already appended. With
        // two pictures, the first starts at 6 + 32 = 38, and the second at 38 plus the first's
        // size.
        qToLittleEndian<quint32>(quint32(6 + 16 * n + data.size()), entry.data() + 12);
        dir += entry;
        // Everything from the old offset to the end is that picture's data. It is appended after
        // the earlier pictures.
        data += one.mid(qsizetype(offset));
    }
    return dir + data;
}

// Writes an LZW TIFF with 3 samples per pixel and 16 rows per strip. Rows are filled row by row as
// R, G, B bytes, with alpha dropped. A 400 x 300 picture gives 360000 bytes in 19 strips.
TTiffSpec RGBSpec(const QImage& picture) {
    TTiffSpec spec;
    spec.Width = picture.width();
    spec.Height = picture.height();
    spec.SamplesPerPixel = 3;
    spec.Photometric = piRGB;
    spec.Compression = ctLZW;
    spec.RowsPerStrip = 16;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb c = picture.pixel(x, y);
            spec.Rows.insert(spec.Rows.end(),
                             {std::uint8_t(qRed(c)), std::uint8_t(qGreen(c)), std::uint8_t(qBlue(c))});
        }
    return spec;
}

} // namespace

// The factor is the larger of w/box.x and h/box.y, and the other side is divided by it and
// truncated. For 300 x 200: 300/128 = 2.34375 and 200/2.34375 = 85.33, so 85. A sliver keeps at
// least one pixel: 1/78.125 would be 0.
TEST(FitPreviewSize, FitsTheLongerRatioAndTruncatesTheOtherSide) {
    struct Case {
        const char* name;
        int w, h;
        QPoint box;
        int fw, fh;
        float factor;
    };
    const Case cases[] = {
        {"landscape photo", 1600, 1200, {128, 128}, 128, 96, 12.5f},
        {"small landscape", 300, 200, {128, 128}, 128, 85, 2.34375f},
        {"square enlarged: equal ratios take the height", 64, 64, {128, 128}, 128, 128, 0.5f},
        {"portrait truncated (42.67)", 100, 300, {128, 128}, 42, 128, 2.34375f},
        {"one pixel enlarged", 1, 1, {128, 128}, 128, 128, 1.0f / 128},
        {"wide box", 200, 100, {400, 100}, 200, 100, 1.0f},
        {"a sliver keeps one pixel", 10000, 1, {128, 128}, 128, 1, 10000.0f / 128},
        {"a tall sliver too", 2, 65535, {128, 128}, 1, 128, 65535.0f / 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int w = c.w, h = c.h;
        // FitPreviewSize returns the factor and rewrites w and h in place.
        EXPECT_FLOAT_EQ(FitPreviewSize(w, h, c.box), c.factor);
        EXPECT_EQ(w, c.fw);
        EXPECT_EQ(h, c.fh);
    }
}

// Zero or negative sides, or a zero box side, raise EPreviewError. Nothing is fitted.
TEST(FitPreviewSize, ASizeWithoutPixelsCannotBeFitted) {
    struct Case {
        int w, h;
        QPoint box;
    } cases[] = {{0, 0, {128, 128}},
                 {0, 50, {128, 128}},
                 {50, 0, {128, 128}},
                 {-3, 10, {128, 128}},
                 {10, 10, {0, 128}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        int w = c.w, h = c.h;
        try {
            FitPreviewSize(w, h, c.box);
            ADD_FAILURE() << "fitted";
        } catch (const EPreviewError& e) {
            // The message quotes the image size even when the box is at fault, so the 10 x 10 case
            // with box width 0 reads "10 x 10".
            EXPECT_EQ(e.Message(), QStringLiteral("Invalid image size %1 x %2").arg(c.w).arg(c.h));
        }
    }
}

// The thresholds are 2, 4 and 8. Below 2 the image decodes at full size, [2, 4) at half, [4, 8) at
// a quarter, and 8 or more at an eighth.
TEST(JPEGPreview, ScaleByReductionFactor) {
    using namespace lumi::platform;
    const struct {
        float factor;
        TJPEGScale scale;
    } cases[] = {{0.5f, jsFullSize}, {1.99f, jsFullSize}, {2.0f, jsHalf},   {3.99f, jsHalf},
                 {4.0f, jsQuarter},  {7.99f, jsQuarter},  {8.0f, jsEighth}, {512.0f, jsEighth}};
    for (const auto& c : cases)
        EXPECT_EQ(PreviewJPEGScale(c.factor), c.scale) << c.factor;
}

// Each file is also decoded by djpeg at the scale its factor selects. The loader's preview must
// then match djpeg's output, stretched to the same fitted size. For example, 640 x 480 gives
// factor 5, so 1/4.
TEST(JPEGPreview, DecodesAtTheScaleOfTheFactorAndMatchesDjpeg) {
    const QString dir = FreshDir("preview-jpeg");
    struct Case {
        const char* name;
        int w, h;
        const char* scale; // djpeg's
        QSize fitted;
    };
    const Case cases[] = {
        {"factor 12.5: 1/8", 1600, 1200, "1/8", {128, 96}},
        {"factor 2.34: 1/2", 300, 200, "1/2", {128, 85}},
        {"factor 5: 1/4", 640, 480, "1/4", {128, 96}},
        {"factor 1.5: full size", 192, 100, "1/1", {128, 66}},
        {"enlarged", 40, 30, "1/1", {128, 96}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file =
            WriteJPEG(dir, QStringLiteral("p%1x%2.jpg").arg(c.w).arg(c.h), GradientPicture(c.w, c.h));
        QProcess djpeg;
        // djpeg writes a PPM that QImage can read back. The 20-second wait keeps a stuck process
        // from hanging the run.
        djpeg.start("djpeg", {"-scale", c.scale, "-outfile", dir + "/peer.ppm", file});
        ASSERT_TRUE(djpeg.waitForFinished(20000));
        ASSERT_EQ(djpeg.exitCode(), 0);
        const QImage peer(dir + "/peer.ppm");
        ASSERT_FALSE(peer.isNull());

        int w = PreviewBoxSize, h = PreviewBoxSize;
        const std::unique_ptr<QImage> preview = LoadJPEGPreview(file, w, h);
        ASSERT_TRUE(preview);
        EXPECT_EQ(w, c.w) << "the frame header's size, not the decoder's";
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(preview->size(), c.fitted);
        // A per-channel tolerance of 12 allows for the loader and the test resizing by different
        // paths.
        EXPECT_LE(MaxDifference(*preview, Stretched(peer, c.fitted)), 12);
    }
}

// Opening, header and decoding failures each raise with their own text.
TEST(JPEGPreview, FailuresRaise) {
    const QString dir = FreshDir("preview-jpeg-bad");
    WriteFile(dir + "/text.jpg", QByteArray("this is not a JPEG file at all"));
    WriteFile(dir + "/empty.jpg", QByteArray());
    // A frame header and then nothing: the scan ends early but has the size.
    const QByteArray whole = JPEGBytes(GradientPicture(64, 48));
    // Keeping only the first half of the bytes leaves the frame header whole and cuts the scan.
    WriteFile(dir + "/cut.jpg", whole.left(whole.size() / 2));
    const TLoader loader = LoadJPEGPreview;

    EXPECT_EQ(RaisedText<EPreviewError>(loader, dir + "/gone.jpg"),
              QStringLiteral("Cannot open file \"%1\"").arg(dir + "/gone.jpg"));
    EXPECT_EQ(RaisedText<EPreviewError>(loader, dir), QStringLiteral("Cannot open file \"%1\"").arg(dir))
        << "a folder named like a file";
    // Data with no frame header fails at the size check, as a 0 x 0 image, rather than at
    // decoding.
    EXPECT_EQ(RaisedText<EPreviewError>(loader, dir + "/text.jpg"),
              QStringLiteral("Invalid image size 0 x 0"));
    EXPECT_EQ(RaisedText<EPreviewError>(loader, dir + "/empty.jpg"),
              QStringLiteral("Invalid image size 0 x 0"));
    // 12-bit samples: a frame size, but libjpeg refuses the data.
    const QString bad = RaisedText<EJPEG>(loader, DataFile("jpeg/bad-precision.jpg"));
    EXPECT_TRUE(bad.startsWith(QStringLiteral("JPEG error #"))) << bad.toStdString();

    // Data that ends early still decodes as far as it goes.
    int w = PreviewBoxSize, h = PreviewBoxSize;
    // The reported size is the frame's 64 x 48. Factor 0.5 enlarges the preview to 128 x 96.
    const std::unique_ptr<QImage> cut = LoadJPEGPreview(dir + "/cut.jpg", w, h);
    ASSERT_TRUE(cut);
    EXPECT_EQ(QSize(w, h), QSize(64, 48));
    EXPECT_EQ(cut->size(), QSize(128, 96));
}

TEST(GIFPreview, FirstFrameEnlargedAndTheLogicalScreenSize) {
    const QString dir = FreshDir("preview-gif");
    // 64 x 64 of four flat colours in quadrants.
    QImage indexed(64, 64, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)});
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            indexed.setPixel(x, y, (y >= 32 ? 2 : 0) + (x >= 32 ? 1 : 0));
    {
        TGIFImage gif;
        gif.Assign(indexed);
        gif.SaveToFile(dir + "/quadrants.gif");
    }
    int w = PreviewBoxSize, h = PreviewBoxSize;
    const std::unique_ptr<QImage> preview = LoadGIFPreview(dir + "/quadrants.gif", w, h);
    ASSERT_TRUE(preview);
    EXPECT_EQ(QSize(w, h), QSize(64, 64));
    EXPECT_EQ(preview->size(), QSize(128, 128));
    const struct {
        QPoint at;
        QRgb colour;
    } probes[] = {{{20, 20}, qRgb(255, 0, 0)},
                  {{100, 20}, qRgb(0, 255, 0)},
                  {{20, 100}, qRgb(0, 0, 255)},
                  {{100, 100}, qRgb(255, 255, 255)}};
    for (const auto& p : probes)
        EXPECT_EQ(preview->pixel(p.at), p.colour) << p.at.x() << "," << p.at.y();

    // A landscape GIF fits by its width.
    w = h = PreviewBoxSize;
    // static.gif is 40 x 30. Factor 40/128 = 0.3125 gives a height of 30/0.3125 = 96.
    const std::unique_ptr<QImage> framed = LoadGIFPreview(DataFile("gif/static.gif"), w, h);
    ASSERT_TRUE(framed);
    EXPECT_EQ(QSize(w, h), QSize(40, 30));
    EXPECT_EQ(framed->size(), QSize(128, 96));
}

// Reader errors keep the GIF reader's own GIFException texts. The loader's own checks raise
// EPreviewError.
TEST(GIFPreview, FailuresRaiseWithTheReadersTexts) {
    const QString dir = FreshDir("preview-gif-bad");
    QImage indexed(16, 16, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    indexed.fill(1);
    {
        TGIFImage gif;
        gif.Assign(indexed);
        gif.SaveToFile(dir + "/whole.gif");
    }
    const QByteArray whole = ReadFile(dir + "/whole.gif");
    // Only the first 16 bytes are kept, and the reader runs out of data partway through.
    WriteFile(dir + "/cut-in-table.gif", whole.left(16));
    // Header and a trailer, no frame.
    QByteArray noFrame("GIF89a\x10\x00\x10\x00\x00\x00\x00;", 14);
    WriteFile(dir + "/no-frame.gif", noFrame);
    // A frame on a screen of 0 x 0.
    QByteArray zeroScreen = whole;
    // Bytes 6..9 are the little-endian screen width and height. The frame stays intact but the
    // screen becomes 0 x 0, and the loader reports the screen size.
    zeroScreen[6] = zeroScreen[7] = zeroScreen[8] = zeroScreen[9] = 0;
    WriteFile(dir + "/zero-screen.gif", zeroScreen);
    const TLoader loader = LoadGIFPreview;

    EXPECT_EQ(RaisedText<EPreviewError>(loader, dir + "/gone.gif"),
              QStringLiteral("Cannot open file \"%1\"").arg(dir + "/gone.gif"));
    EXPECT_EQ(RaisedText<GIFException>(loader, DataFile("headers/gif-bad-signature.gif")),
              QStringLiteral("Invalid GIF signature"));
    EXPECT_EQ(RaisedText<GIFException>(loader, dir + "/cut-in-table.gif"),
              QStringLiteral("Premature end of data"));
    EXPECT_EQ(RaisedText<EPreviewError>(loader, dir + "/no-frame.gif"),
              QStringLiteral("GIF file holds no image"));
    EXPECT_EQ(RaisedText<EPreviewError>(loader, dir + "/zero-screen.gif"),
              QStringLiteral("Invalid image size 0 x 0"));
}

// 100 x 300 gives factor 300/128, so the width is 100/2.34375 = 42.67, truncated to 42.
TEST(BMPPreview, FittedAndFailing) {
    const QString dir = FreshDir("preview-bmp");
    const QImage tall = GradientPicture(100, 300);
    ASSERT_TRUE(tall.save(dir + "/tall.bmp", "BMP"));
    int w = PreviewBoxSize, h = PreviewBoxSize;
    const std::unique_ptr<QImage> preview = LoadBMPPreview(dir + "/tall.bmp", w, h);
    ASSERT_TRUE(preview);
    EXPECT_EQ(QSize(w, h), QSize(100, 300));
    EXPECT_EQ(preview->size(), QSize(42, 128));
    EXPECT_LE(MaxDifference(*preview, Stretched(tall, {42, 128})), 8);

    // The fixtures of the header reader that Qt reads as bitmaps.
    for (const char* name : {"bmp-8bit.bmp", "bmp-rle8.bmp", "bmp-rle4.bmp", "bmp-1bit.bmp", "bmp-4bit.bmp",
                             "bmp-24bit.bmp", "bmp-os2.bmp"}) {
        SCOPED_TRACE(name);
        // Qt's decoding of each fixture serves only as the expected reported size. The preview's
        // pixels are not compared.
        const QImage peer(DataFile(QStringLiteral("headers/") + name), "BMP");
        ASSERT_FALSE(peer.isNull());
        w = h = PreviewBoxSize;
        const std::unique_ptr<QImage> p = LoadBMPPreview(DataFile(QStringLiteral("headers/") + name), w, h);
        ASSERT_TRUE(p);
        EXPECT_EQ(QSize(w, h), peer.size());
    }

    const QByteArray whole = ReadFile(dir + "/tall.bmp");
    // 54 bytes is a file header and an info header with no pixel data after them.
    WriteFile(dir + "/header-only.bmp", whole.left(54));
    WriteFile(dir + "/not.bmp", QByteArray("BMnot really a bitmap"));
    WriteFile(dir + "/png-inside.bmp", [] {
        QByteArray png;
        QBuffer b(&png);
        b.open(QIODevice::WriteOnly);
        GradientPicture(8, 8).save(&b, "PNG");
        return png;
    }());
    // The kind is the extension's: a GIF is not read as a GIF for being
    // named .bmp.
    ASSERT_TRUE(QFile::copy(DataFile("gif/static.gif"), dir + "/gif-inside.bmp"));
    const TLoader loader = LoadBMPPreview;
    EXPECT_EQ(RaisedText<EPreviewError>(loader, dir + "/gone.bmp"),
              QStringLiteral("Cannot open file \"%1\"").arg(dir + "/gone.bmp"));
    // Every kind of unreadable content raises the same single text.
    for (const char* name : {"/header-only.bmp", "/not.bmp", "/png-inside.bmp", "/gif-inside.bmp"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(RaisedText<EPreviewError>(loader, dir + name), QStringLiteral("Bitmap image is not valid"));
    }
    for (const char* name :
         {"headers/bmp-wrong-type.bmp", "headers/bmp-54-bytes.bmp", "headers/bmp-53-bytes.bmp"})
        EXPECT_EQ(RaisedText<EPreviewError>(loader, DataFile(name)),
                  QStringLiteral("Bitmap image is not valid"));
}

TEST(BMPPreview, SixteenBitAndTopDownBitmapsAsImageMagickReadsThem) {
    // 128 x 64 fits the box unscaled, so the preview is the decoded picture.
    const QString dir = FreshDir("preview-bmp-kinds");
    const struct {
        const char* name;
        TTestBMP kind;
    } cases[] = {{"16 bits 5-5-5", tbRGB555},
                 {"16 bits 5-6-5 bit fields", tbRGB565},
                 {"top-down 24 bits", tbTopDown24},
                 {"top-down palette", tbTopDown8},
                 {"top-down 5-6-5", tbTopDown565}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir + "/" + c.name + ".bmp";
        ASSERT_TRUE(WriteFile(file, TestBMPBytes(c.kind, 128, 64)));
        const QImage peer = ImageMagickPicture(file);
        ASSERT_EQ(peer.size(), QSize(128, 64));
        int w = PreviewBoxSize, h = PreviewBoxSize;
        std::unique_ptr<QImage> preview;
        // The exception is caught so that one failing kind is reported and the remaining kinds
        // still run.
        try {
            preview = LoadBMPPreview(file, w, h);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        ASSERT_TRUE(preview);
        EXPECT_EQ(QSize(w, h), QSize(128, 64));
        EXPECT_EQ(MaxDifference(*preview, peer), 0);
    }
    // Full intensity stays full: the first pixel of the 16-bit files is white.
    ASSERT_TRUE(WriteFile(dir + "/white.bmp", TestBMPBytes(tbRGB565, 128, 64)));
    int w = PreviewBoxSize, h = PreviewBoxSize;
    // The result is dereferenced directly, so a null preview here would crash instead of failing.
    EXPECT_EQ(LoadBMPPreview(dir + "/white.bmp", w, h)->pixel(0, 0), qRgb(255, 255, 255));
}

namespace {

// The area average of every factor x factor block: what a shrunk picture
// should show.
QImage BoxAverage(const QImage& source, int factor) {
    // The output size is integer-divided, and each channel's mean is rounded to nearest. A 512
    // side with factor 4 gives 128 x 128 pixels, each the mean of 16.
    const QImage src = source.convertToFormat(QImage::Format_RGB32);
    QImage out(src.width() / factor, src.height() / factor, QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            double r = 0, g = 0, b = 0;
            for (int j = 0; j < factor; ++j)
                for (int i = 0; i < factor; ++i) {
                    const QRgb p = src.pixel(x * factor + i, y * factor + j);
                    r += qRed(p), g += qGreen(p), b += qBlue(p);
                }
            const double n = factor * factor;
            out.setPixel(x, y,
                         qRgb(int(std::lround(r / n)), int(std::lround(g / n)), int(std::lround(b / n))));
        }
    return out;
}

// A picture of fine detail in 256 palette colours: dithered gradients.
QImage PalettePicture(int side) {
    // Table entry i is (i, 5i mod 256, 255 - i). A pixel's index is (x + y)/4 plus noise 0..63,
    // wrapped to 0..255. The fixed seed makes every run draw the same picture.
    QImage img(side, side, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 256; ++i)
        table << qRgb(i, (i * 5) & 0xFF, 255 - i);
    img.setColorTable(table);
    std::uint32_t seed = 7;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // This linear congruential step advances the seed. The noise takes bits 16 and up,
            // modulo 64.
            seed = seed * 1103515245u + 12345u;
            img.setPixel(x, y, ((x + y) / 4 + int((seed >> 16) % 64)) & 0xFF);
        }
    return img;
}

} // namespace

TEST(Preview, ShrunkPaletteAndBilevelPicturesAreAveraged) {
    // Shrunk by 4, every preview must be the area average of the picture,
    // as it is for true colour; sampling single pixels gives noise.
    const QString dir = FreshDir("preview-shrunk");
    const QImage palette = PalettePicture(512);
    TTiffSpec bilevel;
    bilevel.Width = bilevel.Height = 512;
    bilevel.BitsPerSample = 1;
    // Rows hold deterministic filler bytes from TestBytes with seed 11, sized to whole rows for
    // all 512 lines.
    bilevel.Rows = TestBytes(std::size_t(TiffRowBytes(bilevel)) * 512, 11);
    ASSERT_TRUE(WriteTiff(dir + "/bilevel.tif", bilevel));
    TTiffSpec indexed;
    indexed.Width = indexed.Height = 512;
    indexed.Photometric = piPaletteColor;
    for (int i = 0; i < 512 * 512; ++i)
        indexed.Rows.push_back(std::uint8_t(palette.pixelIndex(i % 512, i / 512)));
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) {
            const QRgb e = palette.color(i);
            const int v = c == 0 ? qRed(e) : c == 1 ? qGreen(e) : qBlue(e);
            // The TIFF colour map holds all reds, then all greens, then all blues, each 16-bit.
            // Multiplying by 257 maps 255 to 65535.
            indexed.ColorMap.push_back(std::uint16_t(v * 257));
        }
    ASSERT_TRUE(WriteTiff(dir + "/palette.tif", indexed));
    ASSERT_TRUE(palette.save(dir + "/palette.bmp", "BMP"));
    {
        TGIFImage gif;
        gif.Assign(palette);
        gif.SaveToFile(dir + "/palette.gif");
    }
    const struct {
        const char* name;
        TLoader loader;
        QImage picture;
    } cases[] = {
        {"bilevel.tif", LoadTIFFPreview, LibtiffRGBA(dir + "/bilevel.tif")},
        {"palette.tif", LoadTIFFPreview, LibtiffRGBA(dir + "/palette.tif")},
        {"palette.bmp", LoadBMPPreview, palette},
        {"palette.gif", LoadGIFPreview, palette},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.picture.size(), QSize(512, 512));
        int w = PreviewBoxSize, h = PreviewBoxSize;
        const std::unique_ptr<QImage> preview = c.loader(dir + "/" + c.name, w, h);
        ASSERT_TRUE(preview);
        ASSERT_EQ(preview->size(), QSize(128, 128));
        // The preview must be within 35 dB PSNR of the 4 x 4 box average, which single-pixel
        // sampling of this noisy picture would not reach.
        EXPECT_GT(PSNR(*preview, BoxAverage(c.picture, 4)), 35.0);
    }
}

TEST(GIFPreview, TransparentPixelsLetThePlaceShowThrough) {
    // gif/transparent.gif: 32 x 24 with a transparent hole at 9..22 x 7..16.
    int w = PreviewBoxSize, h = PreviewBoxSize;
    // 32 x 24 enlarged by 4 is 128 x 96. The hole then covers about 36..91 by 28..67, so (64, 48)
    // is inside it.
    const std::unique_ptr<QImage> preview = LoadGIFPreview(DataFile("gif/transparent.gif"), w, h);
    ASSERT_TRUE(preview);
    EXPECT_EQ(QSize(w, h), QSize(32, 24));
    ASSERT_EQ(preview->size(), QSize(128, 96));
    EXPECT_EQ(qAlpha(preview->pixel(64, 48)), 0) << "the hole";
    // The corner probes sit 2 pixels in from each edge, inside the opaque border.
    for (QPoint p : {QPoint(2, 2), QPoint(125, 2), QPoint(2, 93), QPoint(125, 93)})
        EXPECT_EQ(qAlpha(preview->pixel(p)), 255) << p.x() << "," << p.y();
    // Laid on a pane's colour, the hole shows that colour.
    QImage pane(preview->size(), QImage::Format_RGB32);
    pane.fill(qRgb(12, 34, 56));
    // The temporary QPainter draws source-over, so fully transparent pixels leave the pane
    // untouched.
    QPainter(&pane).drawImage(0, 0, *preview);
    EXPECT_EQ(pane.pixel(64, 48), qRgb(12, 34, 56));
    // An opaque preview pixel lands unchanged. The pane is RGB32, so its alpha reads back as 0xFF.
    EXPECT_EQ(pane.pixel(2, 2), preview->pixel(2, 2) | 0xFF000000u);
}

TEST(AVIPreview, FirstFrameOfAnFfmpegFile) {
    // Made by make-preview-fixtures: frame 0 in quadrants red | green over
    // white | blue, frame 1 black.
    for (const char* name : {"preview/ffmpeg-mpeg4-320x240.avi", "preview/ffmpeg-mjpeg-320x240.avi"}) {
        SCOPED_TRACE(name);
        int w = PreviewBoxSize, h = PreviewBoxSize;
        const std::unique_ptr<QImage> preview = LoadAVIPreview(DataFile(name), w, h);
        ASSERT_TRUE(preview);
        EXPECT_EQ(QSize(w, h), QSize(320, 240));
        EXPECT_EQ(preview->size(), QSize(128, 96));
        const struct {
            QPoint at;
            QRgb colour;
        } probes[] = {{{30, 20}, qRgb(255, 0, 0)},
                      {{100, 20}, qRgb(0, 255, 0)},
                      {{30, 75}, qRgb(255, 255, 255)},
                      {{100, 75}, qRgb(0, 0, 255)}};
        for (const auto& p : probes)
            EXPECT_TRUE(Near(preview->pixel(p.at), p.colour, 24))
                << p.at.x() << "," << p.at.y() << ": " << std::hex << preview->pixel(p.at);
    }
}

TEST(AVIPreview, WithoutAFrameTheSizeIsZeroAndTheLoaderRaises) {
    const QString dir = FreshDir("preview-avi-bad");
    const QByteArray whole = ReadFile(DataFile("preview/ffmpeg-mpeg4-320x240.avi"));
    // 300 bytes keeps the file's start but drops any frame.
    WriteFile(dir + "/cut.avi", whole.left(300));
    WriteFile(dir + "/jpeg-named.avi", JPEGBytes(GradientPicture(16, 16)));
    const TLoader loader = LoadAVIPreview;
    // Audio only, truncated, and non-AVI content all end as a 0 x 0 size rather than a decoding
    // error.
    for (const QString& file : {DataFile("avi/audio-only.avi"), dir + "/cut.avi", dir + "/jpeg-named.avi"}) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_EQ(RaisedText<EPreviewError>(loader, file), QStringLiteral("Invalid image size 0 x 0"));
    }
    EXPECT_EQ(RaisedText<EPreviewError>(loader, dir + "/gone.avi"),
              QStringLiteral("Cannot open file \"%1\"").arg(dir + "/gone.avi"));
}

TEST(TIFFPreview, PhotoshopThumbnailWhenALittleEndianFileHasOne) {
    const QString dir = FreshDir("preview-tiff");
    const QImage full = GradientPicture(400, 300);
    // The thumbnail is plainly another picture: flat orange.
    QImage thumb(160, 120, QImage::Format_RGB32);
    thumb.fill(qRgb(250, 140, 20));
    const QByteArray block = PSThumbnail(JPEGBytes(thumb), 160, 120);

    TTiffSpec plain = RGBSpec(full);
    ASSERT_TRUE(WriteTiff(dir + "/plain.tif", plain));
    TTiffSpec withThumb = plain;
    withThumb.Photoshop = block;
    ASSERT_TRUE(WriteTiff(dir + "/thumb-ii.tif", withThumb));
    // This is the same content with the thumbnail, written in big-endian byte order.
    withThumb.BigEndian = true;
    ASSERT_TRUE(WriteTiff(dir + "/thumb-mm.tif", withThumb));

    int w = PreviewBoxSize, h = PreviewBoxSize;
    std::unique_ptr<QImage> preview = LoadTIFFPreview(dir + "/thumb-ii.tif", w, h);
    ASSERT_TRUE(preview);
    // 160 x 120 fits by factor 1.25 into 128 x 96.
    EXPECT_EQ(QSize(w, h), QSize(160, 120)) << "the thumbnail's size";
    EXPECT_EQ(preview->size(), QSize(128, 96));
    // The flat orange survives JPEG within 6 per channel, which the gradient picture would not
    // match.
    EXPECT_TRUE(Near(preview->pixel(64, 48), qRgb(250, 140, 20), 6));

    // Without a thumbnail, or big-endian: the full image, as libtiff reads it.
    const QImage peer = LibtiffRGBA(dir + "/plain.tif");
    for (const char* name : {"/plain.tif", "/thumb-mm.tif"}) {
        SCOPED_TRACE(name);
        w = h = PreviewBoxSize;
        preview = LoadTIFFPreview(dir + name, w, h);
        ASSERT_TRUE(preview);
        EXPECT_EQ(QSize(w, h), QSize(400, 300));
        EXPECT_LE(MaxDifference(*preview, Stretched(peer, {128, 96})), 8);
    }
}

// Unlike the other loaders, every TIFF failure here returns null instead of raising.
TEST(TIFFPreview, AFileThatCannotBeConvertedGivesNothing) {
    const QString dir = FreshDir("preview-tiff-bad");
    WriteFile(dir + "/text.tif", QByteArray("not a TIFF"));
    for (const QString& file :
         {DataFile("tiff/im-grey16-none-ii.tif"), DataFile("tiff/bad-magic-ii43.tif"),
          DataFile("tiff/lzw-undefined-code.tif"), dir + "/text.tif", dir + "/gone.tif", dir}) {
        SCOPED_TRACE(file.toStdString());
        int w = PreviewBoxSize, h = PreviewBoxSize;
        EXPECT_FALSE(LoadTIFFPreview(file, w, h));
    }
}

TEST(ICOPreview, TheStandardPictureOnA32By32BitmapElseTheLargestFitted) {
    const QString dir = FreshDir("preview-ico");
    // Red, with a transparent bottom-right quarter.
    auto picture = [](int side) {
        QImage icon(side, side, QImage::Format_ARGB32);
        icon.fill(qRgba(200, 10, 10, 255));
        for (int y = side / 2; y < side; ++y)
            for (int x = side / 2; x < side; ++x)
                icon.setPixel(x, y, qRgba(0, 0, 0, 0));
        return icon;
    };
    struct Case {
        const char* name;
        std::vector<int> sides;
        QPoint box;
        QSize size;    // reported
        QSize preview; // bitmap
        int drawn;     // side of the picture in the bitmap
    } cases[] = {
        {"standard", {32}, {128, 128}, {32, 32}, {32, 32}, 32},
        {"box not used for the standard", {32}, {500, 20}, {32, 32}, {32, 32}, 32},
        {"standard among others", {16, 32, 48}, {128, 128}, {32, 32}, {32, 32}, 32},
        {"small only: enlarged", {16}, {128, 128}, {16, 16}, {128, 128}, 128},
        {"no standard: the largest fitted", {16, 48}, {128, 128}, {48, 48}, {128, 128}, 128},
        {"largest fitted into a flat box", {48, 24}, {96, 24}, {48, 48}, {24, 24}, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QImage> pictures;
        for (int side : c.sides)
            pictures.push_back(picture(side));
        const QString file = dir + "/icon.ico";
        ASSERT_TRUE(WriteFile(file, IconBytes(pictures)));
        // Each case sets its own box. "box not used for the standard" passes 500 x 20, and a 32 x
        // 32 picture is still shown as is.
        int w = c.box.x(), h = c.box.y();
        const std::unique_ptr<QImage> preview = LoadICOPreview(file, w, h);
        ASSERT_TRUE(preview);
        EXPECT_EQ(QSize(w, h), c.size);
        EXPECT_EQ(preview->size(), c.preview);
        // Probes away from the quarter's edges, where a stretch blends.
        const int d = c.drawn;
        // The probes sit d/8 from the edges: for d = 32 at (4, 4), (27, 4) and (27, 27). The
        // transparent quarter is expected to read as opaque white in the bitmap.
        EXPECT_EQ(preview->pixel(d / 8, d / 8), qRgb(200, 10, 10));
        EXPECT_EQ(preview->pixel(d - 1 - d / 8, d / 8), qRgb(200, 10, 10));
        EXPECT_EQ(preview->pixel(d - 1 - d / 8, d - 1 - d / 8), qRgb(255, 255, 255));
    }

    // The header claims one picture, but only 7 bytes follow, fewer than one 16-byte entry.
    WriteFile(dir + "/bad.ico", QByteArray("\0\0\1\0\1\0garbage", 13));
    for (const QString& file : {dir + "/bad.ico", dir + "/gone.ico", dir}) {
        SCOPED_TRACE(file.toStdString());
        int w = PreviewBoxSize, h = PreviewBoxSize;
        EXPECT_FALSE(LoadICOPreview(file, w, h));
    }
}

// Kinds without a preview, including ImageFormatCount and an out-of-range 200, map to nullptr.
TEST(PreviewLoader, OneLoaderPerKind) {
    const struct {
        TImageFormat kind;
        TPreviewLoader loader;
    } cases[] = {{ifJPEG, LoadJPEGPreview},   {ifGIF, LoadGIFPreview},
                 {ifBMP, LoadBMPPreview},     {ifICO, LoadICOPreview},
                 {ifAVI, LoadAVIPreview},     {ifTIFF, LoadTIFFPreview},
                 {ifUnknown, nullptr},        {TImageFormat(ImageFormatCount), nullptr},
                 {TImageFormat(200), nullptr}};
    for (const auto& c : cases)
        EXPECT_EQ(PreviewLoader(c.kind), c.loader) << int(c.kind);
}

TEST(TIFFPreview, APhotoshopPreviewShowsWhateverTheImagesLayout) {
    // 16-bit grey is refused as a picture, its 3 x 2 Photoshop preview is not.
    int w = PreviewBoxSize, h = PreviewBoxSize;
    const std::unique_ptr<QImage> preview = LoadTIFFPreview(DataFile("tiff/ps-thumb-grey16-ii.tif"), w, h);
    ASSERT_TRUE(preview);
    EXPECT_EQ(QSize(w, h), QSize(3, 2));
    // Factor 3/128 turns a height of 2 into 85.33, truncated to 85.
    EXPECT_EQ(preview->size(), QSize(128, 85));
}
