// The GIF image as a graphic: the first-frame bitmap, palettes, frames added
// from bitmaps, assignment, the screen size setters, drawing, the painter
// list, and the header-and-first-frame reader; first-frame bitmaps are
// compared with giflib's and ImageMagick's pictures of the same files.
#include "GIFTestSupport.h"
#include "TestSupport.h"

#include "formats/GIFPainter.h"
#include "formats/GIFPixels.h"
#include "formats/QuickGIF.h"
#include "platform/JPEGImage.h"

#include <QDir>
#include <QMimeData>
#include <QPainter>
#include <QStandardPaths>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace lumi::formats;
using namespace lumi::tests;

namespace {

// Holds the palette-display setting for one scope: the constructor saves the current value and
// sets the requested one, and the destructor puts the saved value back, so no test leaks its
// screen mode into the next. Each test declares it before loading, so it outlives every image
// built under that mode.
class TPaletteScreen {
public:
    explicit TPaletteScreen(bool palette) : FOld(PaletteDisplay()) { SetPaletteDisplay(palette); }
    ~TPaletteScreen() { SetPaletteDisplay(FOld); }

private:
    // The setting in force before construction, restored by the destructor.
    bool FOld;
};

// Runs the callable and returns the message of a GIFException it throws, or an empty string if it
// returns normally. Other exception types, such as ERangeError, pass through, which is why range
// checks below use EXPECT_THROW instead.
template <class TRun> QString ErrorOf(TRun&& run) {
    try {
        run();
    } catch (const GIFException& e) {
        return e.Message();
    }
    return QString();
}

// A failed load is recorded as a non-fatal failure carrying the error text, but the result is
// still returned, so the caller's own assertions on the image report what follows.
TGIFLoad Load(const QByteArray& bytes) {
    TGIFLoad load = LoadGIF(bytes);
    EXPECT_TRUE(load.Error.isEmpty()) << load.Error.toStdString();
    return load;
}

// The four-entry global table most cases use; drawing cases expect Colors[0] under pixel index 0
// and Colors[3] under index 3.
const std::vector<QRgb> Colors = {qRgb(200, 10, 10), qRgb(10, 200, 10), qRgb(10, 10, 200), qRgb(90, 90, 90)};

// giflib's picture of the first frame: its colours at its place on a white screen.
QImage GiflibFirstFrame(const TRefImage& ref) {
    // Starts from an all-white screen of the reference's size and paints frame 0 over it, clipping
    // pixels that fall past the screen's right or bottom edge; transparency is not applied,
    // matching the first-frame bitmap, which shows transparent pixels in their colour.
    QImage out(ref.Width, ref.Height, QImage::Format_RGB32);
    out.fill(Qt::white);
    // No frames in the reference leaves the plain white screen.
    if (ref.Frames.empty()) return out;
    const TRefFrame& f = ref.Frames[0];
    // The raster is row-major with the frame's width as stride; the index is built in size_t so
    // large frames cannot overflow int.
    for (int y = 0; y < f.Height; ++y)
        for (int x = 0; x < f.Width; ++x)
            if (f.Left + x < ref.Width && f.Top + y < ref.Height)
                out.setPixel(
                    f.Left + x, f.Top + y,
                    GiflibColor(ref, 0, f.Raster[std::size_t(y) * std::size_t(f.Width) + std::size_t(x)]));
    return out;
}

// ImageMagick's: the first frame flattened onto white, transparency ignored.
QImage MagickFirstFrame(const QString& file) {
    // Asks convert for frame [0] only, with alpha off and flattened onto white, written as 8-bit
    // PPM to standard output.
    const TToolResult convert = RunTool(
        QStringLiteral("convert"),
        {file + "[0]", "-alpha", "off", "-background", "white", "-flatten", "-depth", "8", "ppm:-"}, 30000);
    // A failed run yields a null image, which compares unequal to any real bitmap, so a broken
    // tool fails the comparison instead of passing silently.
    if (convert.ExitCode != 0) return QImage();
    QImage image;
    image.loadFromData(convert.Output, "PPM");
    // QImage equality also compares formats, so both sides of every comparison are brought to
    // RGB32.
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace

// Every pixel of each bitmap is checked: outside the frame it is white, inside it is the table
// colour of the frame's index, and an index past the table's end is expected black.
TEST(GIFGraphic, FirstFrameBitmap) {
    TPaletteScreen screen(false);
    struct Case {
        const char* name;
        int screenW, screenH;
        TFrameBytes frame;
    };
    const auto noise = NoisePixels(400, 4, 9);
    const std::vector<Case> cases = {
        {"frame covers the screen", 20, 20, {0, 0, 20, 20, noise, {}, -1}},
        {"frame in the middle", 40, 40, {10, 10, 20, 20, noise, {}, -1}},
        {"transparent pixels show their colour", 20, 20, {0, 0, 20, 20, noise, {}, 3}},
        {"local colours, frame at the edge",
         25,
         22,
         {5, 2, 20, 20, noise, {qRgb(1, 2, 3), qRgb(4, 5, 6)}, -1}},
        // A zero screen is as large as the frames.
        {"zero screen", 0, 0, {3, 4, 20, 20, noise, {}, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is a one-frame file whose global table is Colors.
        TGIFLoad load = Load(MakeGIF(c.screenW, c.screenH, Colors, {c.frame}));
        const TFrameBytes& f = c.frame;
        QImage* bitmap = load.Image->GetFrameBitmap();
        ASSERT_NE(bitmap, nullptr);
        // With a zero screen the bitmap takes the frames' extent: a 20 x 20 frame at (3, 4) gives
        // a 23 x 24 bitmap.
        const QSize size =
            c.screenW ? QSize(c.screenW, c.screenH) : QSize(f.Left + f.Width, f.Top + f.Height);
        ASSERT_EQ(bitmap->size(), size);
        // A local table replaces the global one for its frame; with only two local entries, pixels
        // of index 2 or more are expected black.
        const std::vector<QRgb>& table = f.LocalColors.empty() ? Colors : f.LocalColors;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const bool inside = x >= f.Left && x < f.Left + f.Width && y >= f.Top && y < f.Top + f.Height;
                // Frame-relative row-major index: in the middle case, screen pixel (12, 11) reads
                // entry (11 - 10) * 20 + (12 - 10) = 22.
                const int index = inside ? f.Pixels[std::size_t((y - f.Top) * f.Width + x - f.Left)] : -1;
                const QRgb expected =
                    index < 0 ? qRgb(255, 255, 255)
                              : (index < int(table.size()) ? table[std::size_t(index)] : qRgb(0, 0, 0));
                ASSERT_EQ(bitmap->pixel(x, y), expected) << x << "," << y;
            }
        // The second call must return the same pointer: the bitmap is built once and cached on the
        // image.
        EXPECT_EQ(load.Image->GetFrameBitmap(), bitmap) << "made once";
        QImage copy;
        // AssignTo must produce the same picture as the cached bitmap, once both are in one
        // format.
        load.Image->AssignTo(copy);
        EXPECT_EQ(copy.convertToFormat(QImage::Format_RGB32), bitmap->convertToFormat(QImage::Format_RGB32));
    }
}

// Edge cases where there is no bitmap to build, or where building one is refused.
TEST(GIFGraphic, FirstFrameBitmapOfUnusualImages) {
    TPaletteScreen screen(false);
    // A comment and no image: no frame and nothing to show, not a crash.
    const QByteArray commentOnly =
        MakeGIF(6, 4, Colors, {}).chopped(1) + Bytes({'!', 0xFE, 2, 'h', 'i', 0}) + QByteArray(";");
    TGIFLoad load = Load(commentOnly);
    EXPECT_EQ(load.Image->Frames().Count(), 0);
    // With no image after it, the comment is kept as trailing blocks, not on a frame.
    ASSERT_NE(load.Image->TrailingBlocks(), nullptr);
    EXPECT_EQ(load.Image->GetFrameBitmap(), nullptr);

    // Nothing anywhere has an extent: nothing to show.
    TGIFLoad nothing = Load(MakeGIF(0, 0, Colors, {}).chopped(1) + Bytes({'!', 0xFE, 1, 'x', 0}) + ";");
    EXPECT_EQ(nothing.Image->GetFrameBitmap(), nullptr);
    TGIFImage empty;
    EXPECT_EQ(empty.GetFrameBitmap(), nullptr);

    // A header may claim a screen far larger than any frame: refused, not allocated.
    TGIFLoad huge = Load(MakeGIF(65535, 65535, Colors, {TFrameBytes{0, 0, 1, 1, {1}, {}, -1}}));
    EXPECT_EQ(ErrorOf([&] { huge.Image->GetFrameBitmap(); }), "Image is too large");
    EXPECT_EQ(huge.Image->Bitmap(), nullptr);

    // No colour table at all: the image loads but cannot be shown.
    for (bool covering : {true, false}) {
        SCOPED_TRACE(covering ? "covering" : "smaller frame");
        TGIFLoad bare =
            Load(MakeGIF(4, 4, {}, {TFrameBytes{0, 0, covering ? 4 : 2, 4, NoisePixels(16, 2, 1), {}, -1}}));
        ASSERT_EQ(bare.Image->Frames().Count(), 1);
        EXPECT_EQ(ErrorOf([&] { bare.Image->GetPalette(); }), "No global or local color table defined");
        EXPECT_EQ(ErrorOf([&] { bare.Image->GetFrameBitmap(); }), "No global or local color table defined");
        EXPECT_EQ(bare.Image->Bitmap(), nullptr);
    }
}

// Assigning an indexed bitmap yields one frame at the origin that carries the bitmap's 40 colours
// as a local table, with the global table left empty, and a version-1 image that saves as GIF87a.
TEST(GIFGraphic, ImageFromABitmapAndItsScreenSize) {
    QImage bitmap(100, 50, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 40; ++i)
        table.append(qRgb(i * 6, 100, 255 - i * 6));
    bitmap.setColorTable(table);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x)
            bitmap.setPixel(x, y, (x / 3 + y) % 40);

    TGIFImage image;
    QStringList warnings;
    // Every warning raised by the assignment must carry severity 1.
    image.OnWarn = [&](const void*, std::uint8_t severity, const QString& text) {
        EXPECT_EQ(severity, 1);
        warnings.append(text);
    };
    std::vector<const void*> changes;
    image.OnChange = [&](const void* sender) { changes.push_back(sender); };
    image.Assign(bitmap);
    ASSERT_EQ(image.Frames().Count(), 1);
    const TGIFSubImage& frame = *image.Frames().Frames(0);
    EXPECT_EQ(QRect(frame.Left(), frame.Top(), frame.Width(), frame.Height()), QRect(0, 0, 100, 50));
    EXPECT_EQ(QSize(image.Width(), image.Height()), QSize(100, 50));
    EXPECT_EQ(frame.ColorMap().ExportPalette(), table);
    EXPECT_EQ(image.GlobalColorMap().Count(), 0);
    EXPECT_EQ(image.Version(), 1);
    // The new frame starts larger than the zero-sized screen, which raises these three warnings
    // before the screen grows to 100 x 50.
    EXPECT_EQ(warnings, QStringList({"Image width too small for contained frames",
                                     "Image height too small for contained frames",
                                     "Image exceeds Logical Screen size"}));
    EXPECT_TRUE(SaveGIF(image).startsWith("GIF87a"));

    ASSERT_NE(image.GetFrameBitmap(), nullptr);
    // The bitmap is built first and the change log cleared, so only what the size setters do is
    // observed.
    changes.clear();
    // A size smaller than the frame throws a GIFException, keeps the cached bitmap and raises no
    // change.
    EXPECT_EQ(ErrorOf([&] { image.SetWidth(99); }), "Image width too small for contained frames");
    EXPECT_EQ(ErrorOf([&] { image.SetHeight(49); }), "Image height too small for contained frames");
    EXPECT_NE(image.Bitmap(), nullptr) << "a refused size keeps the bitmap";
    EXPECT_TRUE(changes.empty());
    // An accepted size drops the cached bitmap and signals exactly one change, sent by the image
    // itself.
    image.SetWidth(120);
    EXPECT_EQ(image.Width(), 120);
    EXPECT_EQ(image.Bitmap(), nullptr);
    EXPECT_EQ(changes, std::vector<const void*>({&image}));
    image.SetHeight(50);
    // Widths past 16 bits and negative heights raise ERangeError, not a GIFException.
    EXPECT_THROW(image.SetWidth(65536), ERangeError);
    EXPECT_THROW(image.SetHeight(-1), ERangeError);

    // Now narrower than the screen: white beside the frame.
    QImage* wider = image.GetFrameBitmap();
    ASSERT_NE(wider, nullptr);
    EXPECT_EQ(wider->size(), QSize(120, 50));
    EXPECT_EQ(wider->pixel(110, 10), qRgb(255, 255, 255));
    EXPECT_EQ(wider->pixel(4, 2), table[(4 / 3 + 2) % 40]);
}

// A frame belonging to another image, or no frame at all, is refused and the image stays empty.
TEST(GIFGraphic, AddingFrames) {
    TGIFImage image;
    std::vector<std::pair<const void*, QString>> warnings;
    image.OnWarn = [&](const void* sender, std::uint8_t, const QString& text) {
        warnings.emplace_back(sender, text);
    };
    TGIFImage other;
    EXPECT_EQ(ErrorOf([&] { image.Add(std::make_unique<TGIFSubImage>(&other)); }),
              "Object type not supported for operation");
    EXPECT_EQ(ErrorOf([&] { image.Add(std::unique_ptr<TGIFSubImage>()); }),
              "Object type not supported for operation");
    EXPECT_TRUE(image.Empty());

    // Screen 30 x 30 and a frame from left 25 with width 10: its right edge is 35, so the width
    // grows to 35, while the bottom at 2 + 10 = 12 leaves the height at 30.
    image.Header().SetScreenWidth(30);
    image.Header().SetScreenHeight(30);
    auto frame = std::make_unique<TGIFSubImage>(&image);
    frame->SetLeft(25);
    frame->SetTop(2);
    frame->SetWidth(10);
    frame->SetHeight(10);
    TGIFSubImage* f = frame.get();
    EXPECT_EQ(image.Add(std::move(frame)), 0);
    EXPECT_EQ(image.Width(), 35);
    EXPECT_EQ(image.Height(), 30);
    ASSERT_EQ(warnings.size(), 2u);
    // The width warning comes from the image and the screen warning from the frame, in that order.
    EXPECT_EQ(warnings[0], std::make_pair(static_cast<const void*>(&image),
                                          QStringLiteral("Image width too small for contained frames")));
    EXPECT_EQ(warnings[1], std::make_pair(static_cast<const void*>(f),
                                          QStringLiteral("Image exceeds Logical Screen size")));

    // A frame that fits adds no warning.
    warnings.clear();
    // A 5 x 5 bitmap fits inside 35 x 30, becomes frame 1, and raises no warning.
    QImage small(5, 5, QImage::Format_Mono);
    small.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    small.fill(1);
    EXPECT_EQ(image.Add(small), 1);
    EXPECT_TRUE(warnings.empty());
    // One that would need a screen beyond 16 bits is refused.
    auto far = std::make_unique<TGIFSubImage>(&image);
    far->SetLeft(65000);
    far->SetWidth(1000);
    EXPECT_THROW(image.Add(std::move(far)), ERangeError);
    EXPECT_EQ(image.Frames().Count(), 2);
}

// Assign copies the frames together with the drawing settings and the change handler, and reports
// its progress in stages.
TEST(GIFGraphic, AssigningImagesAndGraphics) {
    TPaletteScreen screen(false);
    TFrameBytes a{0, 0, 6, 4, NoisePixels(24, 4, 1), {}, 2};
    TFrameBytes b{1, 1, 3, 2, NoisePixels(6, 2, 2), {qRgb(7, 7, 7), qRgb(8, 8, 8)}, -1};
    TGIFLoad source = Load(MakeGIF(6, 4, Colors, {a, b}));
    source.Image->SetDrawOptions(TGIFPaintOptions{poAnimate});
    source.Image->SetBackgroundColor(RGBToColor(1, 2, 3));
    source.Image->SetThreadPriority(QThread::LowPriority);
    QStringList log;
    source.Image->OnProgress = [&](const void* sender, TProgressStage stage, int percent, bool redraw,
                                   const QRect&, const QString& text) {
        // Only the copy's progress is logged, as stage, percent and redraw flag.
        if (text == "Copying...") log.append(QStringLiteral("%1 %2 %3").arg(stage).arg(percent).arg(redraw));
    };
    int changes = 0;
    source.Image->OnChange = [&](const void*) { ++changes; };

    TGIFImage copy;
    copy.Assign(*source.Image);
    // Begin at 0%, one step per frame of two (50% then 100%), then the end stage.
    EXPECT_EQ(log, QStringList({"0 0 0", "1 50 0", "1 100 0", "2 100 0"}));
    EXPECT_EQ(copy.DrawOptions(), TGIFPaintOptions{poAnimate});
    EXPECT_EQ(copy.BackgroundColor(), RGBToColor(1, 2, 3));
    EXPECT_EQ(copy.ThreadPriority(), QThread::LowPriority);
    EXPECT_TRUE(bool(copy.OnChange));
    EXPECT_EQ(QSize(copy.Width(), copy.Height()), QSize(6, 4));
    // Only the first four entries are compared with the source table.
    EXPECT_EQ(copy.GlobalColorMap().ExportPalette().mid(0, 4), QList<QRgb>(Colors.begin(), Colors.end()));
    ASSERT_EQ(copy.Frames().Count(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const TGIFSubImage& x = *copy.Frames().Frames(i);
        const TGIFSubImage& y = *source.Image->Frames().Frames(i);
        // Copied frames belong to the copy, not to the source.
        EXPECT_EQ(x.Image(), &copy);
        EXPECT_EQ(QRect(x.Left(), x.Top(), x.Width(), x.Height()),
                  QRect(y.Left(), y.Top(), y.Width(), y.Height()));
        EXPECT_EQ(std::vector<std::uint8_t>(x.Data(), x.Data() + x.DataSize()),
                  std::vector<std::uint8_t>(y.Data(), y.Data() + y.DataSize()));
        EXPECT_EQ(x.Transparent(), y.Transparent());
    }
    EXPECT_EQ(SaveGIF(copy), SaveGIF(*source.Image));
    // Equals compares identity here: a copy with identical saved bytes is still not equal to its
    // source.
    EXPECT_FALSE(copy.Equals(source.Image.get()));
    EXPECT_TRUE(copy.Equals(&copy));

    // Another graphic goes through a bitmap of it.
    QImage picture(7, 3, QImage::Format_RGB32);
    for (int x = 0; x < 7; ++x)
        for (int y = 0; y < 3; ++y)
            picture.setPixel(x, y, x < 4 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    lumi::platform::TJPEGImage jpeg;
    jpeg.Assign(picture);
    copy.Assign(jpeg);
    ASSERT_EQ(copy.Frames().Count(), 1);
    EXPECT_EQ(QSize(copy.Width(), copy.Height()), QSize(7, 3));
    EXPECT_EQ(copy.GetFrameBitmap()->convertToFormat(QImage::Format_RGB32), picture);
}

// DoDither is true exactly when poDither is set and either poDitherOnPalette is clear or the
// screen is a palette screen.
TEST(GIFGraphic, DoDitherTruthTable) {
    struct Case {
        bool dither, onPaletteOnly, paletteScreen, expected;
    };
    const Case cases[] = {
        {false, false, false, false}, {false, false, true, false}, {false, true, false, false},
        {false, true, true, false},   {true, false, false, true},  {true, false, true, true},
        {true, true, false, false},   {true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dither << c.onPaletteOnly << c.paletteScreen);
        // Set per case; the guard restores the previous mode at the end of each iteration.
        TPaletteScreen screen(c.paletteScreen);
        TGIFImage image;
        // The defaults include both flags, so each case only removes the ones it clears.
        TGIFPaintOptions options = image.DrawOptions();
        if (!c.dither) options.Exclude(poDither);
        if (!c.onPaletteOnly) options.Exclude(poDitherOnPalette);
        image.SetDrawOptions(options);
        EXPECT_EQ(image.DoDither(), c.expected);
    }
    // A dithering image's palette is the colour cube.
    TPaletteScreen screen(true);
    TGIFLoad load = Load(MakeGIF(2, 2, Colors, {TFrameBytes{0, 0, 2, 2, {0, 1, 2, 3}, {}, -1}}));
    EXPECT_EQ(load.Image->GetPalette(), CreateColorCubePalette());
    // (200, 10, 10) is nearest to cube level (4, 0, 0).
    EXPECT_EQ(load.Image->GetFrameBitmap()->pixelIndex(0, 0), 4 * 36);
}

TEST(GIFGraphic, DefaultsAndSmallProperties) {
    TGIFImage image;
    // The default option bits and the named default set must agree.
    EXPECT_EQ(image.DrawOptions().Bits(), 0x018F);
    EXPECT_EQ(DefaultDrawOptions,
              (TGIFPaintOptions{poThreaded, poTransparent, poAnimate, poLoop, poDither, poDitherOnPalette}));
    EXPECT_EQ(image.BackgroundColor(), clNone);
    EXPECT_EQ(image.ThreadPriority(), QThread::NormalPriority);
    EXPECT_TRUE(image.Empty());
    EXPECT_EQ(image.Version(), 0);
    QMimeData data;
    // Both clipboard directions throw the same error.
    EXPECT_EQ(ErrorOf([&] { image.LoadFromClipboardFormat(data); }),
              "Clipboard operations not supported for GIF objects");
    EXPECT_EQ(ErrorOf([&] { image.SaveToClipboardFormat(data); }),
              "Clipboard operations not supported for GIF objects");

    // Bits per pixel: the largest table, global or local.
    struct Case {
        std::size_t global, local;
        int bits;
    };
    // Bits per pixel follow the larger table: 4 entries give 2, 40 need 64 and give 6, 256 give 8,
    // and a three-entry local table with no global one gives 2; colour resolution is one less in
    // each case.
    for (const Case& c : {Case{4, 0, 2}, Case{4, 40, 6}, Case{256, 2, 8}, Case{0, 3, 2}}) {
        SCOPED_TRACE(testing::Message() << c.global << " " << c.local);
        std::vector<QRgb> global(c.global, qRgb(1, 1, 1)), local(c.local, qRgb(2, 2, 2));
        for (std::size_t i = 0; i < global.size(); ++i)
            global[i] = qRgb(int(i), 0, 0);
        for (std::size_t i = 0; i < local.size(); ++i)
            local[i] = qRgb(0, int(i), 0);
        TGIFLoad load = Load(MakeGIF(2, 1, global, {TFrameBytes{0, 0, 2, 1, {0, 1}, local}}));
        EXPECT_EQ(load.Image->BitsPerPixel(), c.bits);
        EXPECT_EQ(load.Image->ColorResolution(), c.bits - 1);
    }
    TGIFLoad load = Load(MakeGIF(2, 1, Colors, {TFrameBytes{0, 0, 2, 1, {0, 1}, {}, -1}}));
    // The header's background colour comes out as the global table's first entry, Colors[0].
    EXPECT_EQ(load.Image->HeaderBackgroundColor(), RGBToColor(200, 10, 10));
    // A new palette drops the cached bitmap, which holds the old colours.
    std::vector<const void*> changes;
    load.Image->OnChange = [&](const void* sender) { changes.push_back(sender); };
    ASSERT_NE(load.Image->GetFrameBitmap(), nullptr);
    // Setting a palette drops the cached bitmap, marks the palette modified and signals one change
    // from the image.
    load.Image->SetPalette({qRgb(1, 1, 1)});
    EXPECT_EQ(load.Image->Bitmap(), nullptr);
    EXPECT_TRUE(load.Image->PaletteModified());
    EXPECT_EQ(changes, std::vector<const void*>({load.Image.get()}));
    EXPECT_EQ(load.Image->GetPalette(), TGIFPalette({qRgb(1, 1, 1)}));
    load.Image->GetFrameBitmap();
    // Clear removes the frames and the cached bitmap and brings the screen size back to 0 x 0.
    load.Image->Clear();
    EXPECT_TRUE(load.Image->Empty());
    EXPECT_EQ(load.Image->Bitmap(), nullptr);
    EXPECT_EQ(QSize(load.Image->Width(), load.Image->Height()), QSize(0, 0));
}

// A 2 x 2 image is drawn over a 4 x 4 yellow target, so each image pixel covers a 2 x 2 block:
// target (0, 0) shows frame pixel 0 and target (2, 0) shows frame pixel 1, which holds index 3,
// transparent in the first frame.
TEST(GIFGraphic, DrawingTheImage) {
    TPaletteScreen screen(false);
    const std::vector<std::uint8_t> pixels = {0, 3, 1, 3};
    TFrameBytes first{0, 0, 2, 2, pixels, {}, 3};
    TFrameBytes second{0, 0, 2, 2, {2, 2, 2, 2}, {}, -1};
    auto draw = [](TGIFImage& image) {
        QImage target(4, 4, QImage::Format_RGB32);
        target.fill(qRgb(255, 255, 0));
        QPainter painter(&target);
        image.Draw(painter, target.rect());
        return target;
    };
    const QRgb yellow = qRgb(255, 255, 0);
    struct Case {
        const char* name;
        std::vector<TFrameBytes> frames;
        TGIFPaintOptions options;
        bool bitmapFirst;
        QRgb at00, at20; // target pixels under frame pixel 0 (index 0) and pixel 1 (transparent index 3)
    };
    // Yellow at (2, 0) means index 3 was treated as transparent; Colors[3] means it was painted
    // opaque, as it is when the options leave out poTransparent or when drawing goes through the
    // cached first-frame bitmap.
    const std::vector<Case> cases = {
        {"one frame, transparent", {first}, DefaultDrawOptions, false, Colors[0], yellow},
        {"one frame, opaque", {first}, TGIFPaintOptions{}, false, Colors[0], Colors[3]},
        {"animation without poAnimate draws frame 0",
         {first, second},
         TGIFPaintOptions{poTransparent},
         false,
         Colors[0],
         yellow},
        {"animation, nothing cached: a painter plays it into the first-frame bitmap",
         {first, second},
         DefaultDrawOptions,
         false,
         Colors[0],
         yellow},
        {"animation straight onto the target: frame 0",
         {first, second},
         TGIFPaintOptions{0x018F | 0x0040},
         false,
         Colors[0],
         yellow},
        {"animation with the first-frame bitmap",
         {first, second},
         DefaultDrawOptions,
         true,
         Colors[0],
         Colors[3]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGIFLoad load = Load(MakeGIF(2, 2, Colors, c.frames));
        load.Image->SetDrawOptions(c.options);
        // Building the bitmap before drawing changes the path Draw takes, as the last case shows.
        if (c.bitmapFirst) load.Image->GetFrameBitmap();
        const QImage target = draw(*load.Image);
        EXPECT_EQ(target.pixel(0, 0), c.at00);
        EXPECT_EQ(target.pixel(2, 0), c.at20);
    }
    // An image with no frames draws nothing and leaves the target yellow.
    TGIFImage empty;
    EXPECT_EQ(draw(empty).pixel(0, 0), yellow);
}

// Four threads each add and remove their own pair of painters 500 times; every add is matched by a
// remove, so the shared list must end empty.
TEST(GIFGraphic, PainterListIsSharedSafely) {
    auto image = std::make_unique<TGIFImage>();
    QImage bitmap(4, 4, QImage::Format_RGB32);
    TImageCanvas canvas(&bitmap);
    // Painters that are never run stay with whoever made them.
    std::vector<std::unique_ptr<TGIFPainter>> painters;
    // The painters are owned by the vector and never run, so the list only ever holds pointers to
    // them.
    for (int i = 0; i < 8; ++i)
        painters.push_back(
            std::make_unique<TGIFPainter>(image.get(), &canvas, bitmap.rect(), TGIFPaintOptions{}));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 500; ++round) {
                image->Painters().Add(painters[std::size_t(t * 2)].get());
                image->Painters().Add(painters[std::size_t(t * 2 + 1)].get());
                image->Painters().Remove(painters[std::size_t(t * 2)].get());
                image->Painters().Remove(painters[std::size_t(t * 2 + 1)].get());
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(image->Painters().Count(), 0);
    // A painter still listed when the image goes loses its image; the others
    // go first, while their image is still there to leave.
    image->Painters().Add(painters[3].get());
    // The seven unlisted painters are destroyed while the image still exists; painter 3 stays
    // listed, so destroying the image must clear its image pointer.
    for (std::size_t i = 0; i < painters.size(); ++i)
        if (i != 3) painters[i].reset();
    image.reset();
    EXPECT_EQ(painters[3]->Image(), nullptr);
}

// Each case checks the frame count and HasMoreImages of the first-frame reader, and matches its
// screen size, and its first frame's data and bitmap, against a full load of the same file.
TEST(GIFGraphic, QuickReaderReadsTheFirstFrameOnly) {
    const QString dir = FreshDir("quick-gif");
    auto write = [&](const QString& name, const QByteArray& bytes) {
        EXPECT_TRUE(WriteFile(dir + "/" + name, bytes));
        return dir + "/" + name;
    };
    const QString animation = DataFile("gif/disposal-none.gif");
    struct Case {
        const char* name;
        QString file;
        bool readFrame;
        int frames;
        bool more;
    };
    const TFrameBytes one{0, 0, 3, 2, NoisePixels(6, 4, 4), {}, -1};
    // A comment after the only frame still counts as more to read, while padding, a missing
    // trailer or an unknown byte do not.
    const std::vector<Case> cases = {
        {"animation", animation, true, 1, true},
        {"animation, header only", animation, false, 0, false},
        {"one frame", write("one.gif", MakeGIF(3, 2, Colors, {one})), true, 1, false},
        {"one frame, zero padding before the trailer",
         write("padded.gif", MakeGIF(3, 2, Colors, {one}).chopped(1) + QByteArray(3, '\0') + ";"), true, 1,
         false},
        {"one frame, no trailer", write("cut.gif", MakeGIF(3, 2, Colors, {one}).chopped(1)), true, 1, false},
        {"a comment after the frame",
         write("comment.gif", MakeGIF(3, 2, Colors, {one}).chopped(1) + Bytes({'!', 0xFE, 1, 'c', 0}) + ";"),
         true, 1, true},
        {"trailer only", write("trailer.gif", MakeGIF(3, 2, Colors, {})), true, 0, false},
        {"unknown block", write("unknown.gif", MakeGIF(3, 2, Colors, {}).chopped(1) + "X"), true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TQuickGIF quick(c.file, c.readFrame);
        EXPECT_EQ(quick.Frames().Count(), c.frames);
        EXPECT_EQ(quick.HasMoreImages(), c.more);
        TGIFImage full;
        // Warnings from the full load are discarded, since several of these files are cut or
        // padded.
        full.OnWarn = [](const void*, std::uint8_t, const QString&) {};
        full.LoadFromFile(c.file);
        EXPECT_EQ(QSize(quick.Width(), quick.Height()), QSize(full.Width(), full.Height()));
        if (c.frames == 1) {
            const TGIFSubImage& q = *quick.Frames().Frames(0);
            const TGIFSubImage& f = *full.Frames().Frames(0);
            EXPECT_EQ(std::vector<std::uint8_t>(q.Data(), q.Data() + q.DataSize()),
                      std::vector<std::uint8_t>(f.Data(), f.Data() + f.DataSize()));
            EXPECT_EQ(quick.GetFrameBitmap()->convertToFormat(QImage::Format_RGB32),
                      full.GetFrameBitmap()->convertToFormat(QImage::Format_RGB32));
        }
    }

    // Failures come out of the constructor.
    EXPECT_THROW(TQuickGIF(dir + "/missing.gif", true), EStreamError);
    EXPECT_THROW(TQuickGIF(write("bad.gif", "PNG89a......."), false), GIFException);
    // Header (13 bytes), four colours (12), half an image descriptor.
    const QByteArray cut = MakeGIF(3, 2, Colors, {one}).left(13 + 12 + 5);
    EXPECT_EQ(ErrorOf([&] { TQuickGIF(write("cut-in-descriptor.gif", cut), true); }),
              "Premature end of data");
    // Reading the header alone stops before the descriptor and never notices the cut.
    EXPECT_EQ(ErrorOf([&] { TQuickGIF(write("cut-in-descriptor.gif", cut), false); }), "");

    TGIFMemoryStream stream(ReadFile(animation));
    TQuickGIF fromStream(stream, true);
    EXPECT_EQ(fromStream.Frames().Count(), 1);
    // The reader stops after the first frame, so the stream is left short of its end.
    EXPECT_LT(stream.Position(), stream.Size()) << "the rest of the file is not read";
}

TEST(GIFGraphic, QuickReadersOnManyThreads) {
    // Each thread reads its own files; the extension registries are the
    // only thing they share.
    std::vector<QString> files;
    for (const char* name : {"static.gif", "interlaced.gif", "transparent.gif", "animation-mixed.gif",
                             "local-colortables.gif", "disposal-previous.gif"})
        files.push_back(DataFile(QStringLiteral("gif/") + name));
    // Reference data is taken serially, before any threads start.
    std::vector<std::vector<std::uint8_t>> expected;
    for (const QString& f : files) {
        TQuickGIF quick(f, true);
        expected.emplace_back(quick.Frames().Frames(0)->Data(),
                              quick.Frames().Frames(0)->Data() + quick.Frames().Frames(0)->DataSize());
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < files.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 30; ++round) {
                // Threads rotate through the files, so different files are in flight at once:
                // thread 2 in round 5 reads file (2 + 5) % 6 = 1.
                const std::size_t i = (t + std::size_t(round)) % files.size();
                TQuickGIF quick(files[i], true);
                const TGIFSubImage& f = *quick.Frames().Frames(0);
                // Mismatches are counted atomically, because gtest assertions are not used from
                // the worker threads.
                if (std::vector<std::uint8_t>(f.Data(), f.Data() + f.DataSize()) != expected[i]) ++mismatches;
                if (!quick.GetFrameBitmap()) ++mismatches;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// Every file in the data directory, plus every giflib-encoded case written out here, is read by
// the first-frame reader and compared with giflib's first frame, and with ImageMagick's when
// convert is installed.
TEST(GIFGraphic, FirstFramesMatchGiflibAndImageMagick) {
    TPaletteScreen screen(false);
    const bool haveMagick = !QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty();
    const QString dir = FreshDir("first-frames");
    struct Input {
        std::string name;
        QString file;
    };
    std::vector<Input> inputs;
    for (const QString& name : QDir(DataFile("gif")).entryList({"*.gif"}, QDir::Files, QDir::Name))
        inputs.push_back({name.toStdString(), DataFile("gif/" + name)});
    int n = 0;
    for (const TGiflibCase& c : GiflibCases()) {
        const QString file = QStringLiteral("%1/giflib-%2.gif").arg(dir).arg(n++);
        ASSERT_TRUE(WriteFile(file, GiflibEncode(c.Width, c.Height, c.Global, c.Frames)));
        // The case name alone can repeat, so the height is added to tell the inputs apart in
        // traces.
        inputs.push_back({c.Name + " " + std::to_string(c.Height), file});
    }
    for (const Input& in : inputs) {
        SCOPED_TRACE(in.name);
        const QByteArray bytes = ReadFile(in.file);
        TQuickGIF ours(in.file, true);
        QImage* bitmap = ours.GetFrameBitmap();
        ASSERT_NE(bitmap, nullptr);
        const QImage picture = bitmap->convertToFormat(QImage::Format_RGB32);
        const TRefImage ref = GiflibDecode(bytes);
        ASSERT_TRUE(ref.Ok);
        EXPECT_EQ(picture, GiflibFirstFrame(ref)) << "giflib";
        if (haveMagick) {
            EXPECT_EQ(picture, MagickFirstFrame(in.file)) << "ImageMagick";
        }
    }
    // The skip comes last, so the giflib comparisons still run and report when ImageMagick is
    // missing.
    if (!haveMagick) GTEST_SKIP() << "ImageMagick's convert is not installed";
}
