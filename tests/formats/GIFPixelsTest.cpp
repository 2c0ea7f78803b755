// A GIF frame's pixel side: direct and dithered rendering, the mask and
// transparent drawing, palettes and their fallbacks, placing a frame on the
// screen, and frames built from bitmaps of every depth.
#include "GIFTestSupport.h"
#include "TestSupport.h"

#include "formats/GIFPixels.h"

#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <gtest/gtest.h>

using namespace lumi::formats;
using namespace lumi::tests;

namespace {

// Screen depth as the dither decision sees it, restored at scope end.
class TPaletteScreen {
public:
    // Saves the current palette-display flag before setting the new one, so a test can force
    // dithering on or off; nested instances restore in reverse order.
    explicit TPaletteScreen(bool palette) : FOld(PaletteDisplay()) { SetPaletteDisplay(palette); }
    ~TPaletteScreen() { SetPaletteDisplay(FOld); }

private:
    // The flag that was in force before construction; the destructor writes it back.
    bool FOld;
};

// Records a test failure when the load reports an error, but still returns the result so the
// caller's own assertions run.
TGIFLoad Load(const QByteArray& bytes) {
    TGIFLoad load = LoadGIF(bytes);
    EXPECT_TRUE(load.Error.isEmpty()) << load.Error.toStdString();
    return load;
}

// One w x h frame covering the screen, colours in the global table.
TGIFLoad Still(int w, int h, const std::vector<QRgb>& colors, std::vector<std::uint8_t> pixels,
               int transparent = -1) {
    // The frame sits at 0,0 with no local table, and the transparent index is passed through to
    // MakeGIF unchanged, including a negative one.
    TFrameBytes f{0, 0, w, h, std::move(pixels), {}, transparent};
    return Load(MakeGIF(w, h, colors, {f}));
}

// Copies width bytes from each scanline, so any row padding in the QImage is left out. One byte
// per pixel only holds for 8-bit formats such as Indexed8.
std::vector<std::uint8_t> Indices(const QImage& image) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < image.height(); ++y)
        out.insert(out.end(), image.constScanLine(y), image.constScanLine(y) + image.width());
    return out;
}

// Decodes the fixture as PGM and forces 8-bit greyscale, so each grey level can be read back as a
// palette index.
QImage ReadPGM(const QString& path) {
    const QByteArray bytes = ReadFile(path);
    QImage image;
    image.loadFromData(bytes, "PGM");
    return image.convertToFormat(QImage::Format_Grayscale8);
}

std::vector<std::uint8_t> GreyIndices(const QImage& image) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < image.height(); ++y)
        out.insert(out.end(), image.constScanLine(y), image.constScanLine(y) + image.width());
    return out;
}

} // namespace

TEST(GIFPixels, DirectRenderingKeepsIndicesAndColours) {
    TPaletteScreen screen(false);
    const std::vector<QRgb> colors = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
    // Index 7 lies beyond the three colours (the table holds four).
    TGIFLoad load = Still(3, 2, colors, {0, 1, 2, 2, 7, 0});
    // Non-dithered rendering is expected to give an Indexed8 bitmap with a full 256-entry table,
    // whose indices are the raster bytes unchanged.
    TGIFSubImage& frame = *load.Image->Frames().Frames(0);
    QImage* bitmap = frame.RenderFrame();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->format(), QImage::Format_Indexed8);
    EXPECT_EQ(bitmap->colorCount(), 256);
    EXPECT_EQ(Indices(*bitmap), std::vector<std::uint8_t>({0, 1, 2, 2, 7, 0}));
    EXPECT_EQ(bitmap->pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(bitmap->pixel(2, 0), qRgb(0, 0, 255));
    EXPECT_EQ(bitmap->pixel(1, 1), qRgb(0, 0, 0)) << "an index beyond the table reads as black";
    EXPECT_EQ(frame.RenderFrame(), bitmap) << "rendered once, then cached";
}

TEST(GIFPixels, DitheringOntoTheColourCube) {
    TPaletteScreen screen(true);
    struct Case {
        const char* name;
        int w, h;
        std::vector<QRgb> colors;
        std::vector<std::uint8_t> pixels; // all index 0 when empty
        std::vector<int> expected;
    };
    // Grey 128 lies between the cube levels 102 and 153, so the dither alternates their grey
    // entries: 2*36+2*6+2 = 86 and 3*36+3*6+3 = 129.
    std::vector<int> checkerboard;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            checkerboard.push_back((x + y) % 2 == 0 ? 129 : 86);
    // Cube indices are r*36 + g*6 + b, with each channel a level 0 to 5 in steps of 51. White is
    // 5*36+5*6+5 = 215, and 51,153,204 is exactly levels 1,3,4, so no error spreads and every
    // pixel is 58.
    const std::vector<Case> cases = {
        {"white and black", 2, 1, {qRgb(255, 255, 255), qRgb(0, 0, 0)}, {0, 1}, {215, 0}},
        {"grey 128 gives a checkerboard", 8, 8, {qRgb(128, 128, 128)}, {}, checkerboard},
        {"a cube colour makes no pattern", 5, 3, {qRgb(51, 153, 204)}, {}, std::vector<int>(15, 36 + 18 + 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> pixels = c.pixels;
        // Empty pixel lists grow to w*h zeros; the lists that are given already have that size, so
        // resize leaves them as they are.
        pixels.resize(std::size_t(c.w * c.h), 0);
        TGIFLoad load = Still(c.w, c.h, c.colors, pixels);
        QImage* bitmap = load.Image->Frames().Frames(0)->RenderFrame();
        ASSERT_NE(bitmap, nullptr);
        const std::vector<std::uint8_t> got = Indices(*bitmap);
        EXPECT_EQ(std::vector<int>(got.begin(), got.end()), c.expected);
        // Whatever the frame's own colours, the first 216 entries of the dithered bitmap's table
        // must equal the colour cube.
        EXPECT_EQ(bitmap->colorTable().mid(0, 216), CreateColorCubePalette());
    }
}

TEST(GIFPixels, DitheredFixturesMatchTheirExpectedIndices) {
    TPaletteScreen screen(true);
    // Each fixture has a PGM whose grey level at each pixel is the expected cube index after
    // dithering.
    for (const char* name : {"gradient-odd", "plasma", "cube-colors"}) {
        SCOPED_TRACE(name);
        TGIFLoad load = Load(ReadFile(DataFile(QStringLiteral("gif-render/%1.gif").arg(name))));
        ASSERT_EQ(load.Image->Frames().Count(), 1);
        QImage* bitmap = load.Image->Frames().Frames(0)->RenderFrame();
        ASSERT_NE(bitmap, nullptr);
        const QImage expected = ReadPGM(DataFile(QStringLiteral("gif-render/%1-dithered.pgm").arg(name)));
        ASSERT_EQ(bitmap->size(), expected.size());
        EXPECT_EQ(Indices(*bitmap), GreyIndices(expected));
    }
}

// A frame built by hand has a raster but no colour table in either the frame or the header, so
// dithering has nothing to map from.
TEST(GIFPixels, DitheringNeedsAColourTable) {
    TPaletteScreen screen(true);
    TGIFImage image;
    image.Header().SetScreenWidth(2);
    image.Header().SetScreenHeight(2);
    auto frame = std::make_unique<TGIFSubImage>(&image);
    frame->SetWidth(2);
    frame->SetHeight(2);
    // Without a raster, RenderFrame would return nothing and send no report, as the abort test
    // shows, so the table check would never be reached.
    frame->NewImage();
    TGIFSubImage* f = frame.get();
    image.Add(std::move(frame));
    QStringList log;
    image.OnProgress = [&](const void*, TProgressStage stage, int percent, bool, const QRect&,
                           const QString& text) {
        log.append(QStringLiteral("%1 %2 %3").arg(stage).arg(percent).arg(text));
    };
    try {
        f->RenderFrame();
        FAIL() << "no exception";
    } catch (const GIFException& e) {
        EXPECT_EQ(e.Message(), "No global or local color table defined");
    }
    // Start and end reports still arrive, both at 0 percent, with no running report between them:
    // the failure comes after the start report, and the end report is sent on the way out.
    EXPECT_EQ(log, QStringList({"0 0 Rendering...", "2 0 Rendering..."}));
    EXPECT_EQ(f->Bitmap(), nullptr);
}

TEST(GIFPixels, RenderingProgressAndAbort) {
    TPaletteScreen screen(false);
    // Seventy rows of index 1 give enough work for several running reports between start and end.
    TGIFLoad load = Still(3, 70, {qRgb(1, 2, 3), qRgb(4, 5, 6)}, std::vector<std::uint8_t>(210, 1));
    TGIFSubImage& frame = *load.Image->Frames().Frames(0);
    QStringList log;
    bool abort = false;
    load.Image->OnProgress = [&](const void* sender, TProgressStage stage, int percent, bool redraw,
                                 const QRect&, const QString& text) {
        EXPECT_EQ(sender, &frame);
        log.append(QStringLiteral("%1 %2 %3 %4").arg(stage).arg(percent).arg(redraw).arg(text));
        // Throwing EAbort from the first running report (stage 1) stops the rendering part way.
        if (abort && stage == psRunning) throw EAbort();
    };
    // Each log entry holds stage, percent, redraw flag and text, and the frame itself is the
    // sender every time.
    ASSERT_NE(frame.RenderFrame(), nullptr);
    EXPECT_EQ(log, QStringList({"0 0 0 Rendering...", "1 0 0 Rendering...", "1 45 0 Rendering...",
                                "1 91 0 Rendering...", "2 100 0 Rendering..."}));

    // Dropping the bitmap makes the next RenderFrame render again instead of returning the cached
    // one.
    frame.FreeBitmap();
    log.clear();
    abort = true;
    EXPECT_EQ(frame.RenderFrame(), nullptr) << "an abort is swallowed";
    EXPECT_EQ(frame.Bitmap(), nullptr);
    // After the abort, the end report still follows at 0 percent, and no bitmap is kept.
    EXPECT_EQ(log, QStringList({"0 0 0 Rendering...", "1 0 0 Rendering...", "2 0 0 Rendering..."}));

    // Nothing to render: no bitmap and no report.
    log.clear();
    // A frame with neither a size nor a raster.
    TGIFSubImage empty(load.Image.get());
    EXPECT_EQ(empty.RenderFrame(), nullptr);
    empty.SetWidth(4);
    empty.SetHeight(4);
    EXPECT_EQ(empty.RenderFrame(), nullptr) << "a size without a raster";
    EXPECT_TRUE(log.isEmpty());
}

TEST(GIFPixels, MaskMarksTheTransparentIndex) {
    TPaletteScreen screen(false);
    // 17 pixels wide: the mask's rows run into a third byte.
    std::vector<std::uint8_t> pixels(17 * 2, 0);
    // Pixels 0 and 16 are the two ends of row 0; 17 + 8 is the middle of row 1.
    pixels[0] = 2;
    pixels[16] = 2;
    pixels[17 + 8] = 2;
    const std::vector<QRgb> colors = {qRgb(10, 10, 10), qRgb(20, 20, 20), qRgb(30, 30, 30), qRgb(40, 40, 40)};
    TGIFLoad load = Still(17, 2, colors, pixels, 2);
    TGIFSubImage& frame = *load.Image->Frames().Frames(0);
    // NeedMask is true before the first HasMask and false after it, so HasMask is what builds the
    // mask and keeps it.
    ASSERT_TRUE(frame.Transparent());
    EXPECT_TRUE(frame.NeedMask());
    ASSERT_TRUE(frame.HasMask());
    EXPECT_FALSE(frame.NeedMask());
    const QImage& mask = frame.Mask();
    EXPECT_EQ(mask.format(), QImage::Format_Mono);
    EXPECT_EQ(mask.size(), QSize(17, 2));
    // The mask holds 1 where the raster holds the transparent index and 0 everywhere else.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 17; ++x)
            EXPECT_EQ(mask.pixelIndex(x, y), pixels[std::size_t(y * 17 + x)] == 2 ? 1 : 0) << x << "," << y;
    // Transparent pixels keep their colour in the bitmap.
    EXPECT_EQ(frame.RenderFrame()->pixel(0, 0), qRgb(30, 30, 30));

    // Dithered, the mask is the same and transparent pixels take the cube
    // colour nearest their own.
    {
        // This guard is nested inside the outer one; its destructor puts the flag back to false
        // before the unused-index part below.
        TPaletteScreen dither(true);
        TGIFLoad again = Still(17, 2, colors, pixels, 2);
        TGIFSubImage& dithered = *again.Image->Frames().Frames(0);
        ASSERT_TRUE(dithered.HasMask());
        EXPECT_EQ(dithered.Mask().pixelIndex(8, 1), 1);
        // (30,30,30) is nearest cube level 1 (value 51) on each channel, giving 36+6+1 = 43.
        EXPECT_EQ(dithered.RenderFrame()->pixelIndex(0, 0), 36 + 6 + 1);
    }

    // An index that no pixel uses: no mask, and drawing falls back to a
    // plain stretch.
    TGIFLoad unused = Still(4, 1, colors, {0, 1, 0, 1}, 3);
    TGIFSubImage& plain = *unused.Image->Frames().Frames(0);
    // Index 3 never occurs in 0,1,0,1, so no mask is made and Mask returns a null image.
    EXPECT_FALSE(plain.HasMask());
    EXPECT_TRUE(plain.Mask().isNull());
    QImage target(4, 1, QImage::Format_RGB32);
    target.fill(Qt::yellow);
    {
        QPainter painter(&target);
        // Asking for transparency when there is no mask still paints every pixel, covering the
        // yellow fill.
        plain.StretchDraw(painter, target.rect(), true);
    }
    EXPECT_EQ(target.pixel(0, 0), qRgb(10, 10, 10));
    EXPECT_EQ(target.pixel(1, 0), qRgb(20, 20, 20));

    // The mask is built once per FreeMask.
    plain.FreeMask();
    // FreeMask drops the built state, so the next HasMask builds the mask again.
    EXPECT_TRUE(plain.NeedMask());
}

TEST(GIFPixels, TransparentDrawingLeavesTheTargetUnderTransparentPixels) {
    TPaletteScreen screen(false);
    const std::vector<QRgb> colors = {qRgb(200, 0, 0), qRgb(0, 200, 0), qRgb(0, 0, 200), qRgb(9, 9, 9)};
    // A 3 x 2 frame; index 3 is transparent.
    const std::vector<std::uint8_t> pixels = {0, 3, 1, 3, 2, 3};
    // Scales 1 to 3 cover drawing at the frame's own size and stretched by whole factors.
    for (int scale : {1, 2, 3}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        TGIFLoad load = Still(3, 2, colors, pixels, 3);
        TGIFSubImage& frame = *load.Image->Frames().Frames(0);
        // A one-pixel yellow border around the drawn rectangle checks that nothing is painted
        // outside rect.
        QImage target(3 * scale + 2, 2 * scale + 2, QImage::Format_RGB32);
        target.fill(qRgb(250, 250, 0));
        const QRect rect(1, 1, 3 * scale, 2 * scale);
        QPainter painter(&target);
        painter.setPen(QColor(1, 2, 3));
        painter.setBackground(QColor(4, 5, 6));
        // The expected pixels below are the frame's colours, not sums with the yellow, so Draw
        // must paint in its own mode. The checks after it show the pen, background and this Plus
        // mode are left as they were.
        painter.setCompositionMode(QPainter::CompositionMode_Plus);
        frame.Draw(painter, rect, true);
        EXPECT_EQ(painter.pen().color(), QColor(1, 2, 3));
        EXPECT_EQ(painter.background().color(), QColor(4, 5, 6));
        EXPECT_EQ(painter.compositionMode(), QPainter::CompositionMode_Plus);
        painter.end();
        for (int y = 0; y < target.height(); ++y)
            for (int x = 0; x < target.width(); ++x) {
                QRgb expected = qRgb(250, 250, 0);
                if (rect.contains(x, y)) {
                    // Maps a target pixel back to its frame pixel by removing the one-pixel offset
                    // and dividing by the scale: at scale 2, x = 4 gives (4-1)/2 = 1, the second
                    // column.
                    const int index = pixels[std::size_t((y - 1) / scale * 3 + (x - 1) / scale)];
                    if (index != 3) expected = colors[std::size_t(index)];
                }
                ASSERT_EQ(target.pixel(x, y), expected) << x << "," << y;
            }
        // Without transparency asked for, the transparent pixels are drawn in their colour.
        QImage opaque(3, 2, QImage::Format_RGB32);
        opaque.fill(Qt::white);
        {
            QPainter p(&opaque);
            frame.Draw(p, opaque.rect(), false);
        }
        // Pixel (1,0) holds index 3, so it shows that index's colour, (9,9,9).
        EXPECT_EQ(opaque.pixel(1, 0), qRgb(9, 9, 9));
    }
}

TEST(GIFPixels, ScaleRectPlacesTheFrameOnTheScreen) {
    struct Case {
        const char* name;
        int screenW, screenH, left, top, w, h;
        QRect target, expected;
    };
    // Each edge is scaled by target size over screen size and then moved by the target's origin.
    // In the first case x scales by 200/100, so left 10 becomes 20 and width 30 becomes 60; y
    // scales by 50/100, so top 20 becomes 10 and height 40 becomes 20.
    const std::vector<Case> cases = {
        {"half width, double height", 100, 100, 10, 20, 30, 40, QRect(0, 0, 200, 50), QRect(20, 10, 60, 20)},
        {"identity", 40, 40, 10, 10, 20, 20, QRect(0, 0, 40, 40), QRect(10, 10, 20, 20)},
        {"offset target", 40, 40, 10, 10, 20, 20, QRect(5, 7, 40, 40), QRect(15, 17, 20, 20)},
        // 3 * 10 / 4 = 7.5 and 7 * 10 / 4 = 17.5 round away from zero.
        {"rounding", 4, 4, 3, 1, 4, 2, QRect(0, 0, 10, 10), QRect(8, 3, 10, 5)},
        // A 0 x 0 screen stands for the frame's extent: no division by zero.
        {"zero screen", 0, 0, 2, 3, 8, 5, QRect(0, 0, 20, 16), QRect(4, 6, 16, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In the zero-screen case the extent is left+width by top+height, 10 x 8, so the 20 x 16
        // target doubles both ways: 2,3,8,5 becomes 4,6,16,10.
        TGIFImage image;
        image.Header().SetScreenWidth(std::uint16_t(c.screenW));
        image.Header().SetScreenHeight(std::uint16_t(c.screenH));
        auto frame = std::make_unique<TGIFSubImage>(&image);
        frame->SetLeft(std::uint16_t(c.left));
        frame->SetTop(std::uint16_t(c.top));
        frame->SetWidth(std::uint16_t(c.w));
        frame->SetHeight(std::uint16_t(c.h));
        TGIFSubImage* f = frame.get();
        // Adding the frame through Frames() links it to the image, whose header gives the screen
        // size that ScaleRect scales from.
        image.Frames().Add(std::move(frame));
        // The rounding case shows that edges are scaled first and then subtracted: top 1*10/4 =
        // 2.5 rounds to 3 and bottom 3*10/4 = 7.5 rounds to 8, giving height 5.
        EXPECT_EQ(f->ScaleRect(c.target), c.expected);
    }
    // MulDiv gives -1 for a zero divisor and rounds halves away from zero: -7*3/2 = -10.5 becomes
    // -11.
    EXPECT_EQ(MulDiv(7, 3, 0), -1);
    EXPECT_EQ(MulDiv(-7, 3, 2), -11);
}

TEST(GIFPixels, PaletteFallbacks) {
    const std::vector<QRgb> global = {qRgb(1, 1, 1), qRgb(2, 2, 2)};
    const std::vector<QRgb> local = {qRgb(7, 0, 0), qRgb(8, 0, 0), qRgb(9, 0, 0)};
    // withLocal carries its own three-colour table and uses index 2, which the two-colour global
    // table lacks; withoutLocal has to fall back to the global table.
    TFrameBytes withLocal{0, 0, 2, 1, {0, 2}, local};
    TFrameBytes withoutLocal{0, 0, 2, 1, {0, 1}, {}};
    {
        TPaletteScreen screen(false);
        TGIFLoad load = Load(MakeGIF(2, 1, global, {withLocal, withoutLocal}));
        TGIFSubImage& a = *load.Image->Frames().Frames(0);
        TGIFSubImage& b = *load.Image->Frames().Frames(1);
        // Only the leading entries are compared, as many as each table holds.
        EXPECT_EQ(a.GetPalette().mid(0, 3), TGIFPalette(local.begin(), local.end()));
        EXPECT_EQ(b.GetPalette().mid(0, 2), TGIFPalette(global.begin(), global.end()));
        EXPECT_EQ(b.RenderFrame()->pixel(1, 0), qRgb(2, 2, 2));
    }
    {
        TPaletteScreen screen(true);
        TGIFLoad load = Load(MakeGIF(2, 1, global, {withLocal}));
        // When dithering, the palette is the colour cube, even for a frame with its own table.
        EXPECT_EQ(load.Image->Frames().Frames(0)->GetPalette(), CreateColorCubePalette());
    }
    {
        // No table anywhere: frame 0 asks the image, which asks frame 0 again.
        TPaletteScreen screen(false);
        TGIFLoad load = Load(MakeGIF(2, 1, {}, {withoutLocal}));
        try {
            load.Image->Frames().Frames(0)->GetPalette();
            FAIL() << "no exception";
        } catch (const GIFException& e) {
            EXPECT_EQ(e.Message(), "No global or local color table defined");
        }
    }
}

TEST(GIFPixels, ANewPaletteDropsTheRenderedBitmap) {
    TPaletteScreen screen(false);
    TGIFLoad load =
        Load(MakeGIF(2, 1, {}, {TFrameBytes{0, 0, 2, 1, {0, 1}, {qRgb(5, 5, 5), qRgb(6, 6, 6)}}}));
    TGIFImage& image = *load.Image;
    TGIFSubImage& frame = *image.Frames().Frames(0);
    std::vector<const void*> changes;
    image.OnChange = [&](const void* sender) { changes.push_back(sender); };
    ASSERT_NE(frame.RenderFrame(), nullptr);
    // A palette taken from the file's own tables does not count as modified.
    EXPECT_FALSE(image.PaletteModified());

    // Setting a palette drops the rendered bitmap, marks the image's palette modified and fires
    // OnChange once with the frame as sender; the next rendering uses the new colours.
    frame.SetPalette({qRgb(0, 0, 100), qRgb(0, 0, 200)});
    EXPECT_EQ(frame.Bitmap(), nullptr);
    EXPECT_TRUE(image.PaletteModified());
    EXPECT_EQ(changes, std::vector<const void*>({&frame}));
    EXPECT_EQ(frame.RenderFrame()->pixel(1, 0), qRgb(0, 0, 200));

    // A change of the local table resets the palette: the next rendering
    // shows the table's new colours.
    frame.ColorMap().Add(RGBToColor(1, 2, 3));
    EXPECT_EQ(frame.Bitmap(), nullptr);
    // The new rendering is back on the local table: index 1 gives (6,6,6) again, not the colour
    // set by SetPalette.
    EXPECT_EQ(frame.RenderFrame()->pixel(1, 0), qRgb(6, 6, 6));
    EXPECT_EQ(frame.RenderFrame()->pixel(0, 0), qRgb(5, 5, 5));
}

TEST(GIFPixels, ImportsIndexedBitmaps) {
    TPaletteScreen screen(false);
    // Width 9: the last pixel of a 1-bit row sits in the high bit of the
    // second byte, of a 4-bit row in the high nibble of the fifth.
    struct Case {
        const char* name;
        QImage::Format format;
        int colors;
    };
    // Both 4-bit cases are Indexed8 images with at most 16 colours, like the one PixelFormatBits
    // reads as 4 in the DIB test. The depth therefore follows the colour count, not the QImage
    // format alone.
    const std::vector<Case> cases = {{"1 bit", QImage::Format_Mono, 2},
                                     {"1 bit, LSB first in memory", QImage::Format_MonoLSB, 2},
                                     {"4 bits", QImage::Format_Indexed8, 16},
                                     {"4 bits, fewer colours", QImage::Format_Indexed8, 5},
                                     {"8 bits", QImage::Format_Indexed8, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int w = 9, h = 35;
        QImage bitmap(w, h, c.format);
        QList<QRgb> table;
        for (int i = 0; i < c.colors; ++i)
            table.append(qRgb(i, 255 - i, (i * 7) & 0xFF));
        bitmap.setColorTable(table);
        const auto pixels = NoisePixels(std::size_t(w * h), c.colors, 5);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                bitmap.setPixel(x, y, pixels[std::size_t(y * w + x)]);
        TGIFImage image;
        QStringList log;
        image.OnProgress = [&](const void*, TProgressStage stage, int percent, bool, const QRect&,
                               const QString& text) {
            log.append(QStringLiteral("%1 %2 %3").arg(stage).arg(percent).arg(text));
        };
        TGIFSubImage frame(&image);
        // The checks below show what Assign leaves behind: raster and table read from the bitmap,
        // no DIB, and the copied bitmap kept as the rendering.
        frame.Assign(bitmap);
        ASSERT_EQ(frame.Width(), w);
        ASSERT_EQ(frame.Height(), h);
        EXPECT_EQ(std::vector<std::uint8_t>(frame.Data(), frame.Data() + w * h), pixels);
        ASSERT_EQ(frame.ColorMap().Count(), c.colors);
        EXPECT_EQ(frame.ColorMap().ExportPalette(), table);
        EXPECT_FALSE(frame.Transparent());
        EXPECT_EQ(frame.DIBInfo(), nullptr) << "the DIB lives only during the import";
        ASSERT_NE(frame.Bitmap(), nullptr) << "the copied bitmap stays as the rendering";
        EXPECT_EQ(frame.RenderFrame(), frame.Bitmap());
        EXPECT_EQ(log, QStringList({"0 0 Converting...", "1 0 Converting...", "1 91 Converting...",
                                    "2 100 Converting..."}));
        // What it renders after the bitmap is dropped is the same picture.
        frame.FreeBitmap();
        // Comparing as RGB32 checks the colours, not the index layout, of the re-rendered frame
        // against the source.
        const QImage rendered = frame.RenderFrame()->convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(rendered, bitmap.convertToFormat(QImage::Format_RGB32));
    }
}

TEST(GIFPixels, ImportsTrueColourAndDeviceBitmaps) {
    TPaletteScreen screen(false);
    QImage rgb(13, 4, QImage::Format_RGB32);
    const QRgb palette[] = {qRgb(255, 0, 0), qRgb(0, 128, 0), qRgb(1, 2, 3)};
    // The colour index is x*(y+1) % 3, so the image holds only the three palette colours.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 13; ++x)
            rgb.setPixel(x, y, palette[(x * y + x) % 3]);

    // True colour goes through the conversion to 8 bits; few colours stay exact.
    TGIFSubImage fromImage(nullptr);
    // True colour is converted to an Indexed8 bitmap; with three colours the table stays within 16
    // entries and the colours come back exact.
    fromImage.Assign(rgb);
    EXPECT_EQ(fromImage.Bitmap()->format(), QImage::Format_Indexed8);
    EXPECT_LE(fromImage.ColorMap().Count(), 16);
    fromImage.FreeBitmap();
    EXPECT_EQ(fromImage.RenderFrame()->convertToFormat(QImage::Format_RGB32), rgb);

    // A device bitmap is read pixel by pixel: the table lists the colours in
    // the order they first appear.
    TGIFSubImage fromPixmap(nullptr);
    // Pixels (0,0), (1,0) and (2,0) give red, green and (1,2,3) in that order, which is the order
    // the table must list them.
    fromPixmap.Assign(QPixmap::fromImage(rgb));
    EXPECT_EQ(fromPixmap.ColorMap().ExportPalette(), QList<QRgb>({palette[0], palette[1], palette[2]}));
    fromPixmap.FreeBitmap();
    EXPECT_EQ(fromPixmap.RenderFrame()->convertToFormat(QImage::Format_RGB32), rgb);

    // 257 colours do not fit a table; 256 do.
    for (int count : {256, 257}) {
        QImage many(count, 1, QImage::Format_RGB32);
        for (int x = 0; x < count; ++x)
            many.setPixel(x, 0, qRgb(x & 0xFF, x >> 8, 77));
        TGIFSubImage frame(nullptr);
        if (count == 256) {
            frame.Assign(QPixmap::fromImage(many));
            EXPECT_EQ(frame.ColorMap().Count(), 256);
            continue;
        }
        try {
            frame.Assign(QPixmap::fromImage(many));
            FAIL() << "no exception";
        } catch (const GIFException& e) {
            EXPECT_EQ(e.Message(), "Color table overflow");
        }
    }

    // An empty bitmap leaves the frame cleared.
    TGIFSubImage cleared(nullptr);
    cleared.Assign(rgb);
    // Assigning a null image after a real one clears the frame and drops its bitmap.
    cleared.Assign(QImage());
    EXPECT_TRUE(cleared.Empty());
    EXPECT_EQ(cleared.Bitmap(), nullptr);
    QImage out(3, 3, QImage::Format_RGB32);
    // AssignTo from an empty frame gives a null image, replacing the 3 x 3 target.
    cleared.AssignTo(out);
    EXPECT_TRUE(out.isNull());
    // AssignTo from a filled frame writes that frame's picture into the target.
    fromPixmap.AssignTo(out);
    EXPECT_EQ(out.convertToFormat(QImage::Format_RGB32), rgb);
}

TEST(GIFPixels, CopyingAFrame) {
    TPaletteScreen screen(false);
    // Index 1 is transparent, so the source carries a graphic control block with that index.
    TGIFLoad load = Still(5, 3, {qRgb(9, 8, 7), qRgb(1, 2, 3), qRgb(4, 4, 4)}, NoisePixels(15, 3, 2), 1);
    TGIFSubImage& source = *load.Image->Frames().Frames(0);
    // Rendering first gives the source a bitmap that Assign can copy.
    source.RenderFrame();
    TGIFImage other;
    TGIFSubImage copy(&other);
    // Assigning into a frame of another image copies the raster, transparency and control block,
    // and gives the copy its own bitmap with equal pixels.
    copy.Assign(source);
    EXPECT_EQ(std::vector<std::uint8_t>(copy.Data(), copy.Data() + 15),
              std::vector<std::uint8_t>(source.Data(), source.Data() + 15));
    EXPECT_TRUE(copy.Transparent());
    ASSERT_NE(copy.GraphicControlExtension(), nullptr);
    EXPECT_EQ(copy.GraphicControlExtension()->TransparentColorIndex(), 1);
    ASSERT_NE(copy.Bitmap(), nullptr);
    EXPECT_NE(copy.Bitmap(), source.Bitmap());
    EXPECT_EQ(*copy.Bitmap(), *source.Bitmap());
}

TEST(GIFPixels, DIBLayout) {
    // 9 x 2 at 4 bits: rows of 8 bytes (5 used), bottom-up, high nibble first.
    QImage bitmap(9, 2, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 16; ++i)
        table.append(qRgb(i * 16, 0, 255 - i));
    bitmap.setColorTable(table);
    // Row 0 holds 0..8 and row 1 holds 15..7, so each nibble shows which pixel it came from.
    for (int x = 0; x < 9; ++x) {
        bitmap.setPixel(x, 0, x);
        bitmap.setPixel(x, 1, 15 - x);
    }
    EXPECT_EQ(PixelFormatBits(bitmap), 4);
    std::uint32_t infoSize = 0, imageSize = 0;
    // Info is the 40-byte header plus 16 four-byte table entries; a 4-bit row of 9 pixels needs 5
    // bytes, padded to 8, so two rows take 16.
    CalcDIBSizes(bitmap, 4, infoSize, imageSize);
    EXPECT_EQ(infoSize, 40u + 64u);
    EXPECT_EQ(imageSize, 16u);
    std::vector<std::uint8_t> info(infoSize), bits(imageSize);
    ASSERT_TRUE(ReadDIBits(bitmap, {}, info.data(), 4, bits.data()));
    // The ninth pixel fills the high nibble of the fifth byte of each row, and that byte's low
    // nibble stays 0.
    const std::vector<std::uint8_t> expected = {0xFE, 0xDC, 0xBA, 0x98, 0x70, 0, 0, 0, // the bottom row first
                                                0x01, 0x23, 0x45, 0x67, 0x80, 0, 0, 0};
    EXPECT_EQ(bits, expected);
    BITMAPINFOHEADER header;
    std::memcpy(&header, info.data(), 40);
    EXPECT_EQ(header.biBitCount, 4);
    EXPECT_EQ(header.biHeight, 2);
    EXPECT_EQ(header.biClrUsed, 16u);
    QRgb third;
    // The colour table starts after the 40-byte header, so entry 2 sits at 40 + 2*4.
    std::memcpy(&third, info.data() + 40 + 8, 4);
    EXPECT_EQ(third, table[2] & 0xFFFFFFu) << "blue, green, red, reserved in memory";

    // 24 bits: blue, green, red.
    CalcDIBSizes(bitmap, 24, infoSize, imageSize);
    EXPECT_EQ(infoSize, 40u);
    // Each 9-pixel row takes 27 bytes, padded to 28.
    EXPECT_EQ(imageSize, 2u * 28u);
    info.assign(infoSize, 0);
    bits.assign(imageSize, 0);
    ASSERT_TRUE(ReadDIBits(bitmap, {}, info.data(), 24, bits.data()));
    // The top row is second in the bottom-up buffer, at offset 28; pixel 1 starts at 28 + 3 and
    // holds table[1] = (16, 0, 254) stored as blue, green, red.
    EXPECT_EQ(bits[28 + 3], 254) << "pixel 1 of the top row: blue";
    EXPECT_EQ(bits[28 + 5], 16) << "red";

    // Indices that a smaller depth cannot hold.
    CalcDIBSizes(bitmap, 1, infoSize, imageSize);
    info.assign(infoSize, 0);
    bits.assign(imageSize, 0);
    EXPECT_FALSE(ReadDIBits(bitmap, {}, info.data(), 1, bits.data()));

    struct Failure {
        const char* name;
        std::function<void()> run;
        const char* message;
    };
    BITMAPINFOHEADER scratch;
    // Each case must throw GIFException with the given message; ADD_FAILURE, unlike FAIL, lets the
    // loop go on after a case that does not throw.
    const std::vector<Failure> failures = {
        {"null bitmap", [&] { InitBitmapInfoHeader(QImage(), scratch, 8); }, "Bitmap ist ungültig"},
        {"16 bits", [&] { InitBitmapInfoHeader(bitmap, scratch, 16); }, "Unsupported PixelFormat"},
        {"no DIB", [] { TGIFSubImage(nullptr).DIBScanline(0); }, "Image has no DIB"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        try {
            f.run();
            ADD_FAILURE() << "no exception";
        } catch (const GIFException& e) {
            EXPECT_EQ(e.Message(), f.message);
        }
    }
    TGIFSubImage frame(nullptr);
    frame.SetWidth(9);
    frame.SetHeight(2);
    frame.CreateDIB(bitmap);
    // DIBScanline maps row 0 to the top row, though the DIB itself is stored bottom-up.
    EXPECT_EQ(frame.DIBScanline(0)[0], 0x01) << "row 0 is the top row";
    EXPECT_EQ(frame.DIBScanline(1)[0], 0xFE);
    // Rows outside 0 to height-1 throw EInvalidGraphicOperation.
    for (int row : {-1, 2}) {
        try {
            frame.DIBScanline(row);
            ADD_FAILURE() << "no exception for row " << row;
        } catch (const EInvalidGraphicOperation& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Bereichsüberschreitung bei Zeilenindex"));
        }
    }
    // After FreeDIB, both the info and the bits size are cleared.
    frame.FreeDIB();
    EXPECT_EQ(frame.DIBInfo(), nullptr);
    EXPECT_EQ(frame.DIBBitsSize(), 0u);
}

// Drawing straight into a 32-bit picture gives the very pixels that drawing
// through a painter gives, without rendering the frame or building its mask
// when it lands at its own size.
TEST(GIFPixels, DrawingIntoAPictureMatchesThePainter) {
    TPaletteScreen screen(false);
    const std::vector<QRgb> colors = {qRgb(200, 0, 0), qRgb(0, 200, 0), qRgb(0, 0, 200), qRgb(9, 9, 9)};
    // In this 4 x 3 raster, index 3, transparent in most cases, fills five pixels.
    const std::vector<std::uint8_t> pixels = {0, 3, 1, 3, 2, 3, 1, 1, 0, 2, 3, 3};
    struct Case {
        const char* name;
        int left, top;        // the 4 x 3 frame on a 7 x 5 screen
        int transparentIndex; // -1: no control block
        bool transparent;     // asked for
        QSize target;         // may cut the screen
        QPoint origin;        // of the screen's rectangle in the target
        QImage::Format format;
        bool rendered; // the frame was rendered before (a painter's work)
        bool scaled;   // screen stretched to twice its size
    };
    // Starting from the first case, each case varies one thing: frame place, target format,
    // whether transparency is asked for, the control block, an unused index, clipping, origin,
    // earlier rendering or stretching.
    const Case cases[] = {
        {"over the background", 1, 1, 3, true, {7, 5}, {0, 0}, QImage::Format_RGB32, false, false},
        {"over transparency",
         2,
         0,
         3,
         true,
         {7, 5},
         {0, 0},
         QImage::Format_ARGB32_Premultiplied,
         false,
         false},
        {"transparency not asked for", 1, 1, 3, false, {7, 5}, {0, 0}, QImage::Format_RGB32, false, false},
        {"no control block", 1, 1, -1, true, {7, 5}, {0, 0}, QImage::Format_RGB32, false, false},
        {"no pixel of the index", 0, 0, 7, true, {7, 5}, {0, 0}, QImage::Format_RGB32, false, false},
        {"cut by the target", 3, 2, 0, true, {5, 4}, {0, 0}, QImage::Format_RGB32, false, false},
        {"screen moved in the target", 1, 2, 1, true, {9, 8}, {2, 1}, QImage::Format_ARGB32, false, false},
        {"screen partly outside", 0, 0, 3, true, {7, 5}, {-2, -1}, QImage::Format_RGB32, false, false},
        {"rendered before", 1, 1, 3, true, {7, 5}, {0, 0}, QImage::Format_RGB32, true, false},
        {"stretched", 1, 1, 3, true, {14, 10}, {0, 0}, QImage::Format_RGB32, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An index above 3 is sent as 3, and every 3 in the raster becomes 1, so the frame has a
        // transparent index that no pixel uses.
        const int index = c.transparentIndex > 3 ? 3 : c.transparentIndex;
        std::vector<std::uint8_t> framePixels = pixels;
        // An index that no pixel has.
        if (c.transparentIndex > 3)
            std::replace(framePixels.begin(), framePixels.end(), std::uint8_t(3), std::uint8_t(1));
        const TFrameBytes f{c.left, c.top, 4, 3, framePixels, {}, index};
        const QByteArray bytes = MakeGIF(7, 5, colors, {f});
        // Both loads parse the same bytes, so one frame goes through Draw and the other through
        // DrawInto with no state shared between them.
        TGIFLoad painted = Load(bytes);
        TGIFLoad direct = Load(bytes);
        ASSERT_TRUE(painted.Image && direct.Image);
        TGIFSubImage& byPainter = *painted.Image->Frames().Frames(0);
        TGIFSubImage& byRows = *direct.Image->Frames().Frames(0);
        if (c.rendered) {
            ASSERT_NE(byPainter.RenderFrame(), nullptr);
            ASSERT_NE(byRows.RenderFrame(), nullptr);
        }
        // The screen's rectangle in the target is 7 x 5, or 14 x 10 when stretched, at the case's
        // origin, which may put part of it outside the target.
        const QRect rect(c.origin, c.scaled ? QSize(14, 10) : QSize(7, 5));
        QImage expected(c.target, c.format);
        // RGB32 targets start yellow and ARGB targets fully transparent, so pixels left alone by
        // transparency keep alpha 0 there.
        expected.fill(c.format == QImage::Format_RGB32 ? QColor(250, 250, 0) : QColor(Qt::transparent));
        QImage actual = expected.copy();
        {
            QPainter painter(&expected);
            byPainter.Draw(painter, rect, c.transparent);
        }
        // DrawInto writes into the QImage directly, with no painter.
        byRows.DrawInto(actual, rect, c.transparent);
        ASSERT_EQ(actual.format(), expected.format());
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                ASSERT_EQ(actual.pixel(x, y), expected.pixel(x, y)) << x << "," << y;
        // At the frame's own size and with no earlier rendering, DrawInto must leave neither a
        // bitmap nor a mask behind.
        if (!c.rendered && !c.scaled) {
            EXPECT_EQ(byRows.Bitmap(), nullptr);
            EXPECT_TRUE(byRows.NeedMask());
        }
    }
}

// Data that ends after one pixel leaves the other rows as the raster was
// made; drawing skips reading them and still gives the painter's pixels.
TEST(GIFPixels, DrawingIntoAPictureSkipsRowsTheDataNeverReached) {
    TPaletteScreen screen(false);
    // A key of -1 writes no control block; keys 0 and 2 each write one.
    for (int key : {-1, 0, 2}) {
        SCOPED_TRACE("transparent index " + std::to_string(key));
        QByteArray bytes = GIFHead(7, 5, 4);
        // 0x21 0xF9 starts a 4-byte graphic control extension; flags 1 turns transparency on, and
        // key is the transparent index.
        if (key >= 0) bytes += Bytes({0x21, 0xF9, 4, 1, 0, 0, key, 0});
        // The final 0x3B is the GIF trailer.
        bytes += GIFFrame(1, 1, 4, 3, TinyImageData()) + Bytes({0x3B});
        TGIFLoad painted = LoadGIF(bytes);
        TGIFLoad direct = LoadGIF(bytes);
        ASSERT_TRUE(painted.Image && direct.Image);
        TGIFSubImage& byRows = *direct.Image->Frames().Frames(0);
        // ZeroRowsFrom reports the first row the data never reached, here row 1 of 3.
        EXPECT_EQ(byRows.ZeroRowsFrom(), 1);
        QImage expected(7, 5, QImage::Format_RGB32);
        expected.fill(qRgb(250, 250, 0));
        QImage actual = expected.copy();
        {
            QPainter painter(&expected);
            painted.Image->Frames().Frames(0)->Draw(painter, expected.rect(), true);
        }
        byRows.DrawInto(actual, actual.rect(), true);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                ASSERT_EQ(actual.pixel(x, y), expected.pixel(x, y)) << x << "," << y;
        // Writing into the raster forgets what was known of it.
        byRows.Data()[0] = 1;
        // A value of -1 means no rows are known to be untouched.
        EXPECT_EQ(byRows.ZeroRowsFrom(), -1);
    }
}
