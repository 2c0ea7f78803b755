// Pictures decoded for a small target keep, of the picture, exactly the
// pixels the sampling names: compared with the peer's full decoding (giflib,
// libtiff) or our own full decoding, sampled at the same places.
#include "formats/BMPReader.h"
#include "formats/GIFLZW.h"
#include "formats/ImageKinds.h"
#include "formats/QuickGIF.h"
#include "formats/Sampling.h"
#include "formats/TIFFLZW.h"
#include "formats/TIFiles.h"
#include "tests/TestSupport.h"
#include "tests/formats/GIFTestSupport.h"
#include "tests/formats/TIFFTestSupport.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

namespace {

using namespace lumi::formats;
using lumi::tests::FreshDir;
using lumi::tests::WriteFile;

TFitTarget FixedTarget(QSize target) {
    return [target](QSize) { return target; };
}

// Expected values come from whole-pixel runs; e.g. 2003 into 100 has step 5 and offset 2, so it
// keeps columns 2, 7, …, 2002, which is 401 pixels. Likewise 16384 into 128 keeps pixel 15 of each
// run of 32, giving 512.
TEST(SampleAxis, KeepsOnePixelNearTheMiddleOfEachRun) {
    struct Case {
        const char* name;
        int side, target, step, offset, count;
    } cases[] = {
        {"no reduction below four times the target", 500, 128, 1, 0, 500},
        {"four times the target is kept whole", 512, 128, 1, 0, 512},
        {"eight times", 1024, 128, 2, 0, 512},
        {"16384 into 128", 16384, 128, 32, 15, 512},
        {"one pixel", 1, 128, 1, 0, 1},
        {"odd remainder", 2003, 100, 5, 2, 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TSampleAxis a = TSampleAxis::For(c.side, c.target);
        EXPECT_EQ(a.Step, c.step);
        EXPECT_EQ(a.Offset, c.offset);
        EXPECT_EQ(a.Count, c.count);
        // However large the reduction, the axis never keeps fewer than four times the target, or
        // the whole side when that is smaller.
        EXPECT_GE(a.Count, std::min(c.side, 4 * c.target));
        EXPECT_LT(a.Position(a.Count - 1), c.side);
        EXPECT_TRUE(a.Keeps(a.Position(a.Count - 1)));
        // Asking for the first kept index at or past the side gives Count, one past the last
        // index, so loops over a range of source positions stop inside the axis.
        EXPECT_EQ(a.FirstAtOrAfter(c.side), a.Count);
    }
}

// ---- GIF ----------------------------------------------------------------

lumi::tests::TRefFrameIn Frame(int left, int top, int width, int height, bool interlaced = false) {
    // Raster stays empty here; each case sizes and fills it once the frame's dimensions are known.
    lumi::tests::TRefFrameIn f;
    f.Left = left;
    f.Top = top;
    f.Width = width;
    f.Height = height;
    f.Interlaced = interlaced;
    return f;
}

// Each case is written and read back by giflib, then read by TQuickGIF for a fixed target;
// giflib's frame is the reference pixel for every kept screen position.
TEST(ScaledGIF, FirstFrameSampledAsGiflibDecodesIt) {
    using lumi::tests::TRefFrameIn;
    struct Case {
        const char* name;
        int screenW, screenH;
        TRefFrameIn frame;
        QSize target;
    } cases[] = {
        {"frame filling the screen", 600, 400, Frame(0, 0, 600, 400), QSize(60, 40)},
        {"interlaced", 600, 400, Frame(0, 0, 600, 400, true), QSize(60, 40)},
        {"offset frame", 900, 700, Frame(123, 77, 500, 301), QSize(90, 70)},
        {"frame past the screen", 300, 300, Frame(100, 150, 400, 400), QSize(30, 30)},
        {"no reduction", 50, 40, Frame(3, 4, 40, 30), QSize(50, 40)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pattern changes every 7 columns and 5 rows, wrapping at 256, so a sample taken from
        // a neighbouring place usually shows up as a wrong index.
        c.frame.Raster.resize(std::size_t(c.frame.Width) * c.frame.Height);
        for (int y = 0; y < c.frame.Height; ++y)
            for (int x = 0; x < c.frame.Width; ++x)
                c.frame.Raster[std::size_t(y) * c.frame.Width + x] = std::uint8_t((x / 7 + y / 5 * 3) & 255);
        const QByteArray bytes =
            lumi::tests::GiflibEncode(c.screenW, c.screenH, lumi::tests::GreyColors(256), {c.frame});
        const lumi::tests::TRefImage ref = lumi::tests::GiflibDecode(bytes);
        ASSERT_TRUE(ref.Ok);
        ASSERT_EQ(ref.Frames.size(), 1u);
        const lumi::tests::TRefFrame& rf = ref.Frames[0];

        TGIFMemoryStream stream(bytes);
        TQuickGIF gif(stream, FixedTarget(c.target));
        // ImageSize reports the full screen, while Width and Height report the sampled counts the
        // two axes give.
        EXPECT_EQ(gif.ImageSize(), QSize(c.screenW, c.screenH));
        const TSampleAxis sx = TSampleAxis::For(c.screenW, c.target.width());
        const TSampleAxis sy = TSampleAxis::For(c.screenH, c.target.height());
        EXPECT_EQ(gif.Width(), sx.Count);
        EXPECT_EQ(gif.Height(), sy.Count);
        ASSERT_EQ(gif.Frames().Count(), 1);
        TGIFSubImage* f = gif.Frames().Frames(0);
        // Every kept screen pixel the frame covers holds giflib's pixel there.
        int checked = 0;
        for (int j = 0; j < sy.Count; ++j)
            for (int i = 0; i < sx.Count; ++i) {
                const std::int64_t x = sx.Position(i), y = sy.Position(j);
                // The kept positions inside giflib's frame must be exactly the sampled cells
                // TQuickGIF's frame rectangle covers; the frame-past-the-screen case checks the
                // clipped edge.
                const bool inside =
                    x >= rf.Left && x < rf.Left + rf.Width && y >= rf.Top && y < rf.Top + rf.Height;
                const bool stored = i >= f->Left() && i < f->Left() + f->Width() && j >= f->Top() &&
                                    j < f->Top() + f->Height();
                ASSERT_EQ(inside, stored) << i << "," << j;
                if (!inside) continue;
                const std::uint8_t want =
                    rf.Raster[std::size_t(y - rf.Top) * std::size_t(rf.Width) + std::size_t(x - rf.Left)];
                ASSERT_EQ(f->Scanline(j - f->Top())[i - f->Left()], want) << i << "," << j;
                ++checked;
            }
        // Guards against a frame that no kept position falls in, which would pass without
        // comparing anything.
        EXPECT_GT(checked, 0);
        // The picture drawn from it is the full picture's, sampled.
        TGIFMemoryStream whole(bytes);
        // The same bytes, read through the constructor that takes a flag instead of a fit, give
        // the full-size picture that the sampled one is compared against.
        TQuickGIF full(whole, true);
        // Both pictures are drawn over white, so screen places outside the frame must agree as
        // well.
        const QImage fullPicture = GIFFrameOver(full, Qt::white);
        const QImage small = GIFFrameOver(gif, Qt::white);
        ASSERT_EQ(small.size(), QSize(sx.Count, sy.Count));
        for (int j = 0; j < sy.Count; ++j)
            for (int i = 0; i < sx.Count; ++i)
                ASSERT_EQ(small.pixel(i, j), fullPicture.pixel(int(sx.Position(i)), int(sy.Position(j))))
                    << i << "," << j;
    }
}

// With a 128 target the 16384 side becomes 512 kept pixels with step 32, as in the axis test; the
// frame's data ends long before the frame does.
TEST(ScaledGIF, DataEndingEarlyLeavesTheRestOfTheFrameAtIndexZero) {
    // 16384 x 16384 claimed, three codes of data: only the first row starts.
    QByteArray bytes = lumi::tests::GIFHead(16384, 16384, 4);
    bytes += lumi::tests::GIFFrame(0, 0, 16384, 16384, lumi::tests::Bytes({2, 2, 0x4C, 0x01, 0}));
    bytes += ';';
    TGIFMemoryStream stream(bytes);
    TQuickGIF gif(stream, FixedTarget(QSize(128, 128)));
    ASSERT_EQ(gif.Frames().Count(), 1);
    TGIFSubImage* f = gif.Frames().Frames(0);
    EXPECT_EQ(f->Width(), 512);
    EXPECT_EQ(f->Height(), 512);
    // The whole sampled frame, including what the few codes reached, must read as index 0.
    for (int j = 0; j < 512; ++j)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(f->Scanline(j)[i], 0);
}

TEST(ScaledGIF, ScreensOutsideTheSideLimitReadNoFrame) {
    // 16384 is read in the test above, while 16385, 65535 and an empty screen are outside the side
    // limit: the screen size is still reported, but no frame is kept.
    for (const QSize screen : {QSize(65535, 65535), QSize(0, 0), QSize(16385, 10)}) {
        SCOPED_TRACE(screen.width());
        QByteArray bytes = lumi::tests::GIFHead(screen.width(), screen.height(), 4);
        bytes += lumi::tests::GIFFrame(0, 0, 1, 1, lumi::tests::TinyImageData()) + ';';
        TGIFMemoryStream stream(bytes);
        TQuickGIF gif(stream, FixedTarget(QSize(128, 128)));
        EXPECT_EQ(gif.ImageSize(), screen);
        EXPECT_EQ(gif.Frames().Count(), 0);
    }
}

// ---- BMP ----------------------------------------------------------------

// A picture of w x h with a distinct colour per place.
QImage Pattern(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 7) & 255, (y * 5) & 255, ((x + y) * 3) & 255));
    return image;
}

// Each depth is written once and read twice: in full by ReadBMPFile as the reference, then scaled
// for three targets.
TEST(ScaledBMP, EveryStoredDepthSampledAsTheFullDecoding) {
    const QString dir = FreshDir(QStringLiteral("scaled-bmp"));
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // 517 x 311 gives odd row lengths, so every depth has padded rows, and the 1-bit form has bits
    // in a last byte.
    QImage pattern = Pattern(517, 311);
    auto saved = [](const QImage& image) {
        QByteArray b;
        QBuffer buffer(&b);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "BMP");
        return b;
    };
    std::vector<Case> cases = {
        {"24 bit", saved(pattern.convertToFormat(QImage::Format_RGB888))},
        {"8 bit palette", saved(pattern.convertToFormat(QImage::Format_Indexed8))},
        {"1 bit", saved(pattern.convertToFormat(QImage::Format_Mono))},
        {"32 bit", saved(pattern)},
        {"16 bit 5-5-5", lumi::tests::TestBMPBytes(lumi::tests::tbRGB555, 517, 311)},
        {"16 bit 5-6-5 bit fields", lumi::tests::TestBMPBytes(lumi::tests::tbRGB565, 517, 311)},
        {"24 bit top-down", lumi::tests::TestBMPBytes(lumi::tests::tbTopDown24, 517, 311)},
        {"8 bit top-down", lumi::tests::TestBMPBytes(lumi::tests::tbTopDown8, 517, 311)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir + QStringLiteral("/p.bmp");
        ASSERT_TRUE(WriteFile(file, c.bytes));
        const QImage full = ReadBMPFile(file);
        ASSERT_FALSE(full.isNull());
        // 50 x 30 forces a reduction on both axes, 128 x 77 sits near the four-times bound, and
        // 517 x 311 asks for the picture's own size.
        for (const QSize target : {QSize(50, 30), QSize(128, 77), QSize(517, 311)}) {
            QSize imageSize;
            const QImage small = ReadBMPFileScaled(file, FixedTarget(target), imageSize);
            // The out-parameter reports the file's full size whatever the target.
            EXPECT_EQ(imageSize, QSize(517, 311));
            const TSampleAxis sx = TSampleAxis::For(517, target.width());
            const TSampleAxis sy = TSampleAxis::For(311, target.height());
            ASSERT_EQ(small.size(), QSize(sx.Count, sy.Count));
            for (int j = 0; j < sy.Count; ++j)
                for (int i = 0; i < sx.Count; ++i)
                    ASSERT_EQ(small.pixel(i, j), full.pixel(int(sx.Position(i)), int(sy.Position(j))))
                        << i << "," << j;
        }
    }
}

TEST(ScaledBMP, RefusedPictures) {
    const QString dir = FreshDir(QStringLiteral("scaled-bmp-refused"));
    const QString file = dir + QStringLiteral("/p.bmp");
    QByteArray bytes = lumi::tests::TestBMPBytes(lumi::tests::tbRGB555, 64, 64);
    // Rows missing: the pixels end half-way.
    ASSERT_TRUE(WriteFile(file, bytes.left(bytes.size() / 2)));
    QSize imageSize;
    EXPECT_TRUE(ReadBMPFileScaled(file, FixedTarget(QSize(16, 16)), imageSize).isNull());
    // A fit that refuses.
    ASSERT_TRUE(WriteFile(file, bytes));
    // An empty target from the fit is a refusal: the picture is null, but imageSize has already
    // been filled from the header.
    EXPECT_TRUE(ReadBMPFileScaled(file, FixedTarget(QSize()), imageSize).isNull());
    EXPECT_EQ(imageSize, QSize(64, 64));
}

// ---- TIFF ---------------------------------------------------------------

TEST(ScaledTIFF, StripsSampledAsLibtiffDecodesThem) {
    const QString dir = FreshDir(QStringLiteral("scaled-tiff"));
    struct Case {
        const char* name;
        int width, height, spp, photometric, compression, predictor, rowsPerStrip;
        QSize target;
    } cases[] = {
        {"RGB LZW strips of 7 rows", 611, 403, 3, piRGB, ctLZW, prNone, 7, QSize(61, 40)},
        {"RGB LZW predictor", 611, 403, 3, piRGB, ctLZW, prHorizontal, 16, QSize(61, 40)},
        {"grey uncompressed one strip", 611, 403, 1, piBlackIsZero, ctNone, prNone, 0, QSize(100, 66)},
        {"CMYK LZW", 300, 200, 4, piSeparated, ctLZW, prNone, 9, QSize(30, 20)},
        // One strip of 18 MB: decoded in pieces that end at Clear codes.
        {"RGB LZW one large strip", 3000, 2100, 3, piRGB, ctLZW, prNone, 0, QSize(128, 90)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lumi::tests::TTiffSpec s;
        s.Width = c.width;
        s.Height = c.height;
        s.SamplesPerPixel = c.spp;
        s.Photometric = c.photometric;
        s.Compression = c.compression;
        s.Predictor = c.predictor;
        s.RowsPerStrip = c.rowsPerStrip;
        // A RowsPerStrip of 0 puts the whole picture in one strip, as the case names show.
        s.Rows = lumi::tests::TestBytes(std::size_t(lumi::tests::TiffRowBytes(s)) * c.height, 7, 3);
        const QString path = dir + QStringLiteral("/t.tif");
        ASSERT_TRUE(lumi::tests::WriteTiff(path, s));
        // CMYK is converted by our own formula (libtiff's rounds otherwise):
        // compared with our full conversion.
        const auto whole = LoadTIFF(path);
        ASSERT_TRUE(whole);
        // LoadTIFF gives BMP bytes, so the picture is read back through Qt's BMP reader and put in
        // RGB32 to compare pixel values.
        const QImage ours = QImage::fromData(whole->data(), "BMP").convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(ours.size(), QSize(c.width, c.height));
        // For every kind other than CMYK, libtiff's RGBA reading is the reference.
        const QImage ref = c.photometric == piSeparated ? ours : lumi::tests::LibtiffRGBA(path);
        ASSERT_FALSE(ref.isNull());
        QSize pictureSize;
        // pictureSize reports the file's full size, while the buffer holds only the sampled
        // pixels.
        const auto buffer = LoadTIFFThumb(path, FixedTarget(c.target), pictureSize);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(pictureSize, QSize(c.width, c.height));
        const QImage small = QImage::fromData(buffer->data(), "BMP").convertToFormat(QImage::Format_RGB32);
        const TSampleAxis sx = TSampleAxis::For(c.width, c.target.width());
        const TSampleAxis sy = TSampleAxis::For(c.height, c.target.height());
        ASSERT_EQ(small.size(), QSize(sx.Count, sy.Count));
        for (int j = 0; j < sy.Count; ++j)
            for (int i = 0; i < sx.Count; ++i)
                ASSERT_EQ(small.pixel(i, j), ref.pixel(int(sx.Position(i)), int(sy.Position(j))))
                    << i << "," << j;
    }
}

// A single 20 MB strip (4000 x 1700 x 3) is decoded in pieces, and the pieces joined must equal
// libtiff's decoding.
TEST(TIFFLZWResume, PiecesEndingAtClearCodesJoinToTheWholeStrip) {
    // libtiff's LZW of 20 MB of smooth data: Clear codes every few kilobytes.
    const QString dir = FreshDir(QStringLiteral("lzw-resume"));
    lumi::tests::TTiffSpec s;
    s.Width = 4000;
    s.Height = 1700;
    s.SamplesPerPixel = 3;
    s.Photometric = piRGB;
    s.Compression = ctLZW;
    s.Rows = lumi::tests::TestBytes(std::size_t(lumi::tests::TiffRowBytes(s)) * s.Height, 3, 2);
    const QString path = dir + QStringLiteral("/t.tif");
    ASSERT_TRUE(lumi::tests::WriteTiff(path, s));
    const auto strips = lumi::tests::LibtiffStrips(path);
    ASSERT_EQ(strips.size(), 1u);
    const std::vector<std::uint8_t>& raw = strips[0].Raw;
    const std::vector<std::uint8_t>& want = strips[0].Decoded;
    // Pausing after 1 byte stops at nearly every chance, 100000 bytes gives many mid-size pieces,
    // and 8 MiB still leaves more than one piece of a 20 MB strip.
    for (const std::size_t pause : {std::size_t(1), std::size_t(100000), std::size_t(8) << 20}) {
        SCOPED_TRACE(pause);
        TLZW lzw;
        TLZWResume resume;
        resume.PauseAfter = pause;
        // The buffer holds PauseAfter bytes plus MaxSpan more, because a piece may run past the
        // pause point before it ends.
        std::vector<std::uint8_t> buffer(pause + TLZWResume::MaxSpan);
        std::vector<std::uint8_t> joined;
        int pieces = 0;
        for (;;) {
            std::size_t written = 0;
            // The same whole input is passed on every call; only resume carries where the previous
            // piece stopped.
            const TLZWResult r =
                lzw.Decode(raw.data(), raw.size(), buffer.data(), buffer.size(), written, &resume);
            ASSERT_NE(r, lzwCorrupt);
            // lzwFull here would mean a piece outgrew PauseAfter + MaxSpan, and lzwCorrupt that a
            // resumed piece lost the decoder's state.
            ASSERT_NE(r, lzwFull);
            joined.insert(joined.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(written));
            ++pieces;
            // Any result other than lzwPaused ends the strip; lzwEnd is the one expected.
            if (r != lzwPaused) break;
        }
        // More than one piece proves the decoder really paused and resumed, rather than decoding
        // the strip in one call.
        EXPECT_GT(pieces, 1);
        ASSERT_EQ(joined.size(), want.size());
        EXPECT_TRUE(joined == want);
    }
}

} // namespace
