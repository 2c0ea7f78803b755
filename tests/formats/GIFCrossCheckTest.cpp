// Our GIF reader and writer against giflib: files written by ImageMagick and
// by giflib decode to the same frames with both, and giflib reads back what
// we write, pixel for pixel.
#include "GIFTestSupport.h"
#include "TestSupport.h"
#include "formats/QuickGIF.h"
#include "formats/Thumbs.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

using namespace lumi::formats;
using namespace lumi::tests;

namespace {

// The lengths must match first, so a frame with no local table equals an empty reference list.
// Only red, green and blue are compared.
bool SameColors(const TGIFColorMap& ours, const std::vector<TGIFColor>& ref) {
    if (ours.Count() != static_cast<int>(ref.size())) return false;
    for (int i = 0; i < ours.Count(); ++i) {
        const TGIFColor a = ours.Entry(i), b = ref[std::size_t(i)];
        if (a.Red != b.Red || a.Green != b.Green || a.Blue != b.Blue) return false;
    }
    return true;
}

// Our extension blocks in giflib's form: function code and joined data.
std::vector<std::pair<int, QByteArray>> AsGiflib(const TGIFSubImage& frame) {
    std::vector<std::pair<int, QByteArray>> out;
    for (int i = 0; i < frame.Extensions().Count(); ++i) {
        const TGIFExtension* e = frame.Extensions().Extensions(i);
        // The control block is compared as the four bytes after its first byte.
        if (auto* g = dynamic_cast<const TGIFGraphicControlExtension*>(e)) {
            out.emplace_back(GRAPHICS_EXT_FUNC_CODE,
                             QByteArray(reinterpret_cast<const char*>(g->Block().data() + 1), 4));
        } else if (auto* c = dynamic_cast<const TGIFCommentExtension*>(e)) {
            // The comment's text pieces are joined with nothing between them and encoded as
            // Latin-1.
            out.emplace_back(COMMENT_EXT_FUNC_CODE, c->Text.join(QString()).toLatin1());
        } else if (auto* l = dynamic_cast<const TGIFAppExtNSLoop*>(e)) {
            // The loop block becomes the 11-byte identifier, then 1, then the count low byte
            // first; Loops = 2 gives 1, 2, 0.
            out.emplace_back(APPLICATION_EXT_FUNC_CODE,
                             QByteArray(reinterpret_cast<const char*>(l->Identifier.data()), 11) +
                                 Bytes({1, l->Loops & 0xFF, l->Loops >> 8}));
        } else if (auto* u = dynamic_cast<const TGIFUnknownAppExtension*>(e)) {
            // The identifier is followed by each sub-block's data, with the sub-block sizes
            // dropped.
            QByteArray data(reinterpret_cast<const char*>(u->Identifier.data()), 11);
            for (const auto& b : u->Blocks)
                data += QByteArray(reinterpret_cast<const char*>(b->Data().data()), b->Size());
            out.emplace_back(APPLICATION_EXT_FUNC_CODE, data);
        } else {
            // Any other kind of extension stands as code -1 with no data.
            out.emplace_back(-1, QByteArray());
        }
    }
    return out;
}

// Widths and heights are asserted, not just expected, before the rasters are compared, so
// std::equal never reads past f.Data() when the sizes differ.
void ExpectSame(const TGIFImage& ours, const TRefImage& ref) {
    ASSERT_TRUE(ref.Ok);
    EXPECT_EQ(ours.Width(), ref.Width);
    EXPECT_EQ(ours.Height(), ref.Height);
    EXPECT_EQ(ours.Header().BackgroundColorIndex(), ref.Background);
    EXPECT_TRUE(SameColors(ours.Header().ColorMap(), ref.GlobalColors));
    ASSERT_EQ(ours.Frames().Count(), static_cast<int>(ref.Frames.size()));
    for (int i = 0; i < ours.Frames().Count(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const TGIFSubImage& f = *ours.Frames().Frames(i);
        const TRefFrame& r = ref.Frames[std::size_t(i)];
        EXPECT_EQ(f.Left(), r.Left);
        EXPECT_EQ(f.Top(), r.Top);
        ASSERT_EQ(f.Width(), r.Width);
        ASSERT_EQ(f.Height(), r.Height);
        EXPECT_EQ(f.Interlaced(), r.Interlaced);
        EXPECT_TRUE(SameColors(f.ColorMap(), r.LocalColors));
        // Comparing the size first keeps std::equal inside the frame's raster.
        ASSERT_EQ(f.DataSize(), r.Raster.size());
        EXPECT_TRUE(std::equal(r.Raster.begin(), r.Raster.end(), f.Data())) << "rasters differ";
        EXPECT_EQ(AsGiflib(f), r.Extensions);
    }
}

} // namespace

// Each fixture must load with no error or warning and match giflib. What SaveGIF writes from it
// must also decode the same in giflib.
TEST(GIFCrossCheck, FilesWrittenByImageMagick) {
    const char* names[] = {"static.gif",
                           "interlaced.gif",
                           "two-colors.gif",
                           "transparent.gif",
                           "local-colortables.gif",
                           "disposal-none.gif",
                           "disposal-background.gif",
                           "disposal-previous.gif",
                           "disposal-undefined.gif",
                           "animation-mixed.gif"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const QByteArray bytes = ReadFile(DataFile(QStringLiteral("gif/") + name));
        ASSERT_FALSE(bytes.isEmpty());
        TGIFLoad load = LoadGIF(bytes);
        ASSERT_TRUE(load.Error.isEmpty()) << load.Error.toStdString();
        EXPECT_TRUE(load.Warnings.isEmpty()) << load.Warnings.join("; ").toStdString();
        ExpectSame(*load.Image, GiflibDecode(bytes));
        // What we write from it, giflib reads as the same frames.
        ExpectSame(*load.Image, GiflibDecode(SaveGIF(*load.Image)));
    }
}

// Checks that each fixture really has the feature its name promises, so the cross-checks above
// test something.
TEST(GIFCrossCheck, TheFixturesShowWhatTheyAreNamedFor) {
    auto load = [](const char* name) { return LoadGIF(ReadFile(DataFile(QStringLiteral("gif/") + name))); };
    EXPECT_TRUE(load("interlaced.gif").Image->Frames().Frames(0)->Interlaced());
    EXPECT_TRUE(load("transparent.gif").Image->Frames().Frames(0)->Transparent());
    TGIFLoad local = load("local-colortables.gif");
    int withLocal = 0;
    for (int i = 0; i < local.Image->Frames().Count(); ++i)
        withLocal += local.Image->Frames().Frames(i)->ColorMap().Count() > 0;
    EXPECT_GE(withLocal, 2);
    struct Disposal {
        const char* name;
        // Disposal methods follow the GIF standard: 0 unspecified, 1 leave in place, 2 restore to
        // background, 3 restore to previous.
        int disposal;
    } disposals[] = {{"disposal-none.gif", 1},
                     {"disposal-background.gif", 2},
                     {"disposal-previous.gif", 3},
                     {"disposal-undefined.gif", 0}};
    for (const auto& d : disposals) {
        SCOPED_TRACE(d.name);
        TGIFLoad l = load(d.name);
        ASSERT_EQ(l.Image->Frames().Count(), 4);
        // Only frames 1 to 3 are checked; frame 0 carries the loop block looked for below.
        for (int i = 1; i < 4; ++i) {
            auto* gce = l.Image->Frames().Frames(i)->GraphicControlExtension();
            ASSERT_NE(gce, nullptr);
            EXPECT_EQ(gce->Disposal(), d.disposal);
            // The delay is in hundredths of a second.
            EXPECT_EQ(gce->Delay(), 5);
        }
        const TGIFExtensionList& first = l.Image->Frames().Frames(0)->Extensions();
        TGIFAppExtNSLoop* loop = nullptr;
        // The search stops at the first loop block among frame 0's extensions.
        for (int i = 0; i < first.Count() && !loop; ++i)
            loop = dynamic_cast<TGIFAppExtNSLoop*>(first.Extensions(i));
        ASSERT_NE(loop, nullptr);
        // ImageMagick stores "-loop 3" as two repetitions after the first play.
        EXPECT_EQ(loop->Loops, 2);
    }
}

TEST(GIFCrossCheck, FilesWrittenByGiflib) {
    // Each giflib-made file is checked against the frames it was built from, then against giflib's
    // own decoding of the same bytes.
    for (const TGiflibCase& c : GiflibCases()) {
        SCOPED_TRACE(c.Name + " " + std::to_string(c.Height));
        const QByteArray bytes = GiflibEncode(c.Width, c.Height, c.Global, c.Frames);
        ASSERT_FALSE(bytes.isEmpty());
        TGIFLoad load = LoadGIF(bytes);
        ASSERT_TRUE(load.Error.isEmpty()) << load.Error.toStdString();
        EXPECT_TRUE(load.Warnings.isEmpty()) << load.Warnings.join("; ").toStdString();
        ASSERT_EQ(load.Image->Frames().Count(), static_cast<int>(c.Frames.size()));
        for (std::size_t i = 0; i < c.Frames.size(); ++i) {
            const TRefFrameIn& in = c.Frames[i];
            const TGIFSubImage& f = *load.Image->Frames().Frames(int(i));
            ASSERT_EQ(f.DataSize(), in.Raster.size());
            EXPECT_TRUE(std::equal(in.Raster.begin(), in.Raster.end(), f.Data())) << "frame " << i;
            auto* gce = f.GraphicControlExtension();
            // A negative Disposal or Transparent means none was asked for. When only transparency
            // was set, the control block's disposal must be 0, which is why the expected value is
            // max(0, Disposal).
            if (in.Disposal >= 0 || in.Transparent >= 0) {
                ASSERT_NE(gce, nullptr);
                EXPECT_EQ(gce->Disposal(), std::max(0, in.Disposal));
                EXPECT_EQ(gce->Delay(), in.Delay);
                EXPECT_EQ(f.Transparent(), in.Transparent >= 0);
                if (in.Transparent >= 0) {
                    EXPECT_EQ(gce->TransparentColorIndex(), in.Transparent);
                }
            }
        }
        ExpectSame(*load.Image, GiflibDecode(bytes));
    }
}

// Builds a one-frame image by hand, saves it with SaveGIF, and checks that giflib decodes the same
// indices and interlace flag.
TEST(GIFCrossCheck, GiflibReadsWhatWeWrite) {
    struct Case {
        const char* name;
        int width, height, colors;
        std::vector<std::uint8_t> pixels;
        bool interlaced;
        bool global;
    };
    // The two cases with indices beyond the table check that the writer keeps out-of-table values
    // intact rather than clamping them.
    std::vector<Case> cases = {
        {"1x1", 1, 1, 2, {1}, false, true},
        {"two colours", 61, 13, 2, NoisePixels(61 * 13, 2, 1), false, false},
        {"one colour over 1000x1000", 1000, 1000, 2, std::vector<std::uint8_t>(1000000, 1), false, true},
        {"512x512 noise with table resets", 512, 512, 256, NoisePixels(512 * 512, 256, 2), false, false},
        {"five colours", 33, 9, 5, NoisePixels(33 * 9, 5, 3), true, true},
        // Indices beyond the table, as a file may hold them: the code size
        // grows to cover them, so they come back unchanged.
        {"indices beyond a two-colour table", 40, 10, 2, NoisePixels(400, 32, 8), false, false},
        {"index 255 with a global table of 4", 16, 4, 4, NoisePixels(64, 256, 9), false, true},
    };
    // GIF interlacing writes rows in four passes, starting at rows 0, 4, 2 and 1 with steps of 8,
    // 8, 4 and 2. Heights 1 to 9 leave some passes empty or holding only one row.
    for (int h = 1; h <= 9; ++h)
        cases.push_back({"interlaced", 3, h, 4, NoisePixels(std::size_t(3 * h), 4, 7), true, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.height));
        TGIFImage image;
        image.Header().SetScreenWidth(std::uint16_t(c.width));
        image.Header().SetScreenHeight(std::uint16_t(c.height));
        auto frame = std::make_unique<TGIFSubImage>(&image);
        frame->SetWidth(std::uint16_t(c.width));
        frame->SetHeight(std::uint16_t(c.height));
        frame->SetInterlaced(c.interlaced);
        // The colours go into the global table or the frame's own table, as the case asks; entry i
        // is (i, 255 - i, 9).
        TGIFColorMap& map = c.global ? image.GlobalColorMap() : frame->ColorMap();
        for (int i = 0; i < c.colors; ++i)
            map.Add(RGBToColor(std::uint8_t(i), std::uint8_t(255 - i), 9));
        // The raster is made after the size is set, because the copy below writes every pixel
        // through Data().
        frame->NewImage();
        std::copy(c.pixels.begin(), c.pixels.end(), frame->Data());
        image.Frames().Add(std::move(frame));
        const QByteArray bytes = SaveGIF(image);
        const TRefImage ref = GiflibDecode(bytes);
        ASSERT_TRUE(ref.Ok);
        ASSERT_EQ(ref.Frames.size(), 1u);
        EXPECT_EQ(ref.Frames[0].Raster, c.pixels);
        EXPECT_EQ(ref.Frames[0].Interlaced, c.interlaced);
    }
}

// Problem files must load, be written again, load again without error, and keep the same rasters
// as the first load.
TEST(GIFCrossCheck, FilesFoundByFuzzingSurviveARewrite) {
    // Each file loads, and what we write from it loads again to the same rasters.
    const char* names[] = {"indices-beyond-table.gif"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        TGIFLoad first = LoadGIF(ReadFile(DataFile(QStringLiteral("gif-fuzz/") + name)));
        // The first load may carry errors or warnings; it only has to yield at least one frame.
        ASSERT_GT(first.Image->Frames().Count(), 0);
        const QByteArray written = SaveGIF(*first.Image);
        TGIFLoad second = LoadGIF(written);
        EXPECT_TRUE(second.Error.isEmpty()) << second.Error.toStdString();
        ExpectSame(*second.Image, GiflibDecode(written));
        ASSERT_EQ(second.Image->Frames().Count(), first.Image->Frames().Count());
        for (int i = 0; i < first.Image->Frames().Count(); ++i) {
            const TGIFSubImage& a = *first.Image->Frames().Frames(i);
            const TGIFSubImage& b = *second.Image->Frames().Frames(i);
            ASSERT_EQ(a.DataSize(), b.DataSize());
            EXPECT_TRUE(std::equal(a.Data(), a.Data() + a.DataSize(), b.Data()));
        }
    }
}

namespace {

std::unique_ptr<TGIFImage> LoadOnDemand(const QByteArray& bytes) {
    auto image = std::make_unique<TGIFImage>();
    image->LoadOnDemand(std::make_unique<TGIFMemoryStream>(bytes));
    return image;
}

// Frame i drawn by DrawSampled onto a grey target of size `target` into rect.
QImage Sampled(TGIFImage& image, int i, const QSize& target, const QRect& rect, bool transparent) {
    // The grey fill marks every pixel the draw leaves alone. The same margins and transparent
    // holes then show as (90, 90, 90) in both images being compared.
    QImage out(target, QImage::Format_RGB32);
    out.fill(qRgb(90, 90, 90));
    image.Frames().Frames(i)->DrawSampled(out, rect, out.rect(), transparent);
    return out;
}

QStringList AnimatedFixtures() {
    QStringList files;
    for (const char* name : {"gif/animation-mixed.gif", "gif/interlaced.gif", "gif/local-colortables.gif",
                             "gif/disposal-previous.gif", "gif/transparent.gif",
                             "gif-compose/counter-local-O2.gif", "gif-compose/counter-interlaced-O3.gif",
                             "gif-compose/circle-disposal3-O2.gif", "gif-compose/circle-outside-screen.gif"})
        files << DataFile(QString::fromLatin1(name));
    return files;
}

} // namespace

TEST(GIFCrossCheck, FramesReadOnDemandAreTheFramesReadAtOnce) {
    for (const QString& file : AnimatedFixtures()) {
        SCOPED_TRACE(file.toStdString());
        const QByteArray bytes = ReadFile(file);
        ASSERT_FALSE(bytes.isEmpty());
        TGIFLoad eager = LoadGIF(bytes);
        ASSERT_TRUE(eager.Error.isEmpty());
        // Drawn straight from the image data, before any raster exists: at
        // its own size, shrunk (rows and columns passed over) and enlarged.
        auto pending = LoadOnDemand(bytes);
        ASSERT_EQ(pending->Frames().Count(), eager.Image->Frames().Count());
        const QSize screen(eager.Image->Width(), eager.Image->Height());
        // There are three target rectangles: the full size offset by (3, 2), a third of the width
        // by half the height, and twice the width by one and a half times the height starting at x
        // = -5. On a 30 x 20 screen these are (3, 2, 30, 20), (0, 0, 10, 10) and (-5, 1, 60, 30).
        const QRect rects[] = {QRect(QPoint(3, 2), screen),
                               QRect(0, 0, screen.width() / 3, screen.height() / 2),
                               QRect(-5, 1, screen.width() * 2, screen.height() * 3 / 2)};
        for (int i = 0; i < pending->Frames().Count(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            // A frame opened on demand still has its decoding pending before anything draws it.
            EXPECT_TRUE(pending->Frames().Frames(i)->DecodePending());
            for (const QRect& rect : rects)
                for (bool transparent : {false, true}) {
                    // The target is 8 pixels wider and 6 taller than the rectangle, so a border
                    // outside the rectangle is compared as well.
                    const QSize target = rect.size() + QSize(8, 6);
                    EXPECT_EQ(Sampled(*pending, i, target, rect, transparent),
                              Sampled(*eager.Image, i, target, rect, transparent));
                }
            EXPECT_TRUE(pending->Frames().Frames(i)->DecodePending()) << "drawing keeps no raster";
        }
        // Rendered from their data, the bitmaps are those of the rasters.
        auto rendered = LoadOnDemand(bytes);
        for (int i = 0; i < rendered->Frames().Count(); ++i) {
            SCOPED_TRACE("rendering of frame " + std::to_string(i));
            // Frames opened on demand must render the same bitmap and mask as frames loaded whole,
            // and still have no raster afterwards.
            QImage* fromData = rendered->Frames().Frames(i)->RenderFrame();
            QImage* fromRaster = eager.Image->Frames().Frames(i)->RenderFrame();
            ASSERT_TRUE(fromData && fromRaster);
            EXPECT_EQ(*fromData, *fromRaster);
            EXPECT_EQ(rendered->Frames().Frames(i)->Mask(), eager.Image->Frames().Frames(i)->Mask());
            EXPECT_TRUE(rendered->Frames().Frames(i)->DecodePending());
        }
        // Asked for, the rasters are giflib's, as a whole read gives them.
        ExpectSame(*pending, GiflibDecode(bytes));
        // After ExpectSame has asked for their rasters, the frames opened on demand must write the
        // same file as the frames loaded whole.
        EXPECT_EQ(SaveGIF(*pending), SaveGIF(*eager.Image));
    }
}

TEST(GIFCrossCheck, AFrameCutShortDrawsFromItsDataAsFromItsRaster) {
    // The data of the second frame ends half-way: the rows it never
    // reaches are zeros either way.
    const auto pixels = NoisePixels(64 * 48, 16, 5);
    const QByteArray frame = GIFFrame(0, 0, 64, 48, EncodeImageData(64, 48, pixels, 16));
    const QByteArray whole = GIFHead(64, 48, 16) + frame + frame + ";";
    // Drops half a frame's length from the end: the trailer byte plus the last frame.size() / 2 -
    // 1 bytes of the second frame.
    const QByteArray cut = whole.left(whole.size() - frame.size() / 2);
    TGIFLoad eager = LoadGIF(cut);
    ASSERT_EQ(eager.Image->Frames().Count(), 2);
    auto pending = LoadOnDemand(cut);
    ASSERT_EQ(pending->Frames().Count(), 2);
    // The second rectangle stretches 48 rows over 90 and runs past the 100-row target's edge.
    for (const QRect& rect : {QRect(0, 0, 64, 48), QRect(2, 3, 20, 90)})
        EXPECT_EQ(Sampled(*pending, 1, QSize(70, 100), rect, false),
                  Sampled(*eager.Image, 1, QSize(70, 100), rect, false));
    EXPECT_EQ(*pending->Frames().Frames(1)->RenderFrame(), *eager.Image->Frames().Frames(1)->RenderFrame());
}

TEST(GIFCrossCheck, DrawingAFrameFromItsDataDecodesOnlyTheRowsItNeeds) {
    // 1000 rows of noise (short strings) and of one colour (long ones),
    // interlaced or not, drawn into 40 rows: 40 rows are expanded, and the
    // pixels are those of the whole raster.
    for (bool interlaced : {false, true})
        for (int colors : {1, 16}) {
            SCOPED_TRACE(std::to_string(colors) + (interlaced ? " interlaced" : ""));
            // With one colour every pixel is index 0, which gives long repeated strings; 16
            // colours of noise give short ones.
            const auto pixels =
                colors == 1 ? std::vector<std::uint8_t>(300 * 1000, 0) : NoisePixels(300 * 1000, colors, 7);
            const QByteArray bytes =
                GIFHead(300, 1000, 16) +
                GIFFrame(0, 0, 300, 1000, EncodeImageData(300, 1000, pixels, 16, interlaced), 0, interlaced) +
                ";";
            TGIFLoad eager = LoadGIF(bytes);
            auto pending = LoadOnDemand(bytes);
            // The counters are reset after both loads, so only the single draw from data is
            // counted. It must decode exactly 40 rows and no whole frame.
            GIFWorkCounts().Reset();
            const QImage shown = Sampled(*pending, 0, QSize(30, 40), QRect(0, 0, 30, 40), false);
            EXPECT_EQ(GIFWorkCounts().RowsDecoded.load(), 40u);
            EXPECT_EQ(GIFWorkCounts().FramesDecoded.load(), 0u);
            EXPECT_EQ(shown, Sampled(*eager.Image, 0, QSize(30, 40), QRect(0, 0, 30, 40), false));
        }
}

TEST(GIFCrossCheck, FrameCountsAgreeWithGiflib) {
    // Extensions behind the last image are no frame.
    const QByteArray head = GIFHead(4, 3, 4);
    // This is a control block with delay 5 and no flags, followed by a 4 x 3 image; each copy of
    // it makes one frame.
    const QByteArray frame = Bytes({'!', 0xF9, 4, 0, 5, 0, 0, 0}) +
                             GIFFrame(0, 0, 4, 3, EncodeImageData(4, 3, NoisePixels(12, 4, 2), 4));
    const QByteArray comment = Bytes({'!', 0xFE, 4, 'd', 'o', 'n', 'e', 0});
    // An application block: an 11-byte identifier, then one sub-block of 2 bytes, then a
    // terminator.
    const QByteArray app = Bytes({'!', 0xFF, 11}) + "XMP DataXMP" + Bytes({2, 'a', 'b', 0});
    QByteArray six;
    for (int i = 0; i < 6; ++i)
        six += frame;
    struct Case {
        const char* name;
        QByteArray bytes;
        int frames;
    } cases[] = {
        {"six frames", head + six + ";", 6},
        {"a comment behind the last", head + six + comment + ";", 6},
        {"a comment and an application block behind it", head + six + comment + app + ";", 6},
        {"a comment between frames", head + frame + comment + six + ";", 7},
        {"one frame and a comment", head + frame + comment + ";", 1},
    };
    // Without a trailer (which giflib refuses) the count is the same.
    EXPECT_EQ(LoadGIF(head + six + comment).Image->Frames().Count(), 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGIFLoad load = LoadGIF(c.bytes);
        ASSERT_TRUE(load.Error.isEmpty()) << load.Error.toStdString();
        const TRefImage ref = GiflibDecode(c.bytes);
        ASSERT_TRUE(ref.Ok);
        EXPECT_EQ(int(ref.Frames.size()), c.frames);
        EXPECT_EQ(load.Image->Frames().Count(), c.frames);
        // The on-demand reader must count the same frames as the whole load and as giflib.
        EXPECT_EQ(LoadOnDemand(c.bytes)->Frames().Count(), c.frames);
        // Written back, the blocks stay where they were.
        EXPECT_EQ(GiflibDecode(SaveGIF(*load.Image)).Frames.size(), ref.Frames.size());
    }
}

TEST(GIFCrossCheck, DamagedDataPassedOverGivesTheRowsADecodingGives) {
    // Random code streams (undefined codes, early clears and ends, codes
    // from beyond the table) drawn shrunk, with most rows passed over:
    // every shown row is the one a whole decoding gives, or both fail.
    std::uint32_t seed = 12345;
    // A linear congruential step; next returns bits 16 to 23 of the state, which is a value from 0
    // to 255. The seed is fixed, so every run sees the same 300 streams.
    const auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) & 0xFF);
    };
    int compared = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // The code size runs 2 to 8 and the sub-block count 1 to 5, and each sub-block holds 1 to
        // 255 random bytes before the closing 0.
        const int codeSize = 2 + round % 7;
        QByteArray data = Bytes({codeSize});
        const int blocks = 1 + round % 5;
        for (int b = 0; b < blocks; ++b) {
            const int n = 1 + next() % 255;
            data += char(n);
            for (int i = 0; i < n; ++i)
                data += char(next());
        }
        data += char(0);
        // The global table holds 1 << codeSize entries; code size 5 gives 32. Every third round,
        // the frame is marked interlaced.
        const QByteArray bytes = GIFHead(40, 60, 1 << std::min(codeSize, 8)) +
                                 GIFFrame(0, 0, 40, 60, data, 0, round % 3 == 0) + ";";
        TGIFLoad eager = LoadGIF(bytes);
        auto pending = LoadOnDemand(bytes);
        // Only streams the whole load accepts as one frame are compared; the rest are skipped.
        if (!eager.Error.isEmpty() || eager.Image->Frames().Count() != 1) continue;
        ASSERT_EQ(pending->Frames().Count(), 1);
        QImage fromData, fromRaster;
        QString failure;
        // A GIFException from drawing from data is caught and reported by the expectation below,
        // so one bad round does not end the loop.
        try {
            fromData = Sampled(*pending, 0, QSize(13, 7), QRect(0, 0, 13, 7), false);
        } catch (const GIFException& e) {
            failure = e.Message();
        }
        fromRaster = Sampled(*eager.Image, 0, QSize(13, 7), QRect(0, 0, 13, 7), false);
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
        EXPECT_EQ(fromData, fromRaster);
        ++compared;
    }
    // At least 100 of the 300 rounds must reach a comparison, so skipped rounds cannot leave the
    // test empty.
    EXPECT_GE(compared, 100);
}

TEST(GIFCrossCheck, BlocksThatHoldNothingAreNoFrames) {
    // Extension blocks of a label no reader knows, padding between blocks,
    // and a run of frames of no extent change nothing that is shown: no
    // reader (whole, on demand, first frame) keeps a frame object for them
    // beyond the run's first, and the picture is the one giflib decodes
    // where giflib reads the file (it refuses padding and frames of no
    // extent). A frame of no extent with a control block is kept: its delay
    // is part of the animation.
    const QByteArray head = GIFHead(6, 5, 4);
    const QByteArray frame = GIFFrame(0, 0, 6, 5, EncodeImageData(6, 5, NoisePixels(30, 4, 9), 4));
    // An extension with an unknown label and an empty sub-block list; padded adds a stray 0 byte
    // after it.
    const QByteArray unknown = Bytes({'!', 0x02, 0});
    const QByteArray padded = Bytes({'!', 0x02, 0, 0});
    const QByteArray labelled = Bytes({'!', 0x99, 2, 'a', 'b', 0});
    // A frame at 0, 0 of size 0 x 0, and one at 2, 2 that is 4 wide and 0 high.
    const QByteArray nothing = GIFFrame(0, 0, 0, 0, TinyImageData());
    const QByteArray flat = GIFFrame(2, 2, 4, 0, TinyImageData());
    // A control block with a delay of 9.
    const QByteArray gce = Bytes({'!', 0xF9, 4, 0, 9, 0, 0, 0});
    const QByteArray comment = Bytes({'!', 0xFE, 2, 'h', 'i', 0});
    struct Case {
        const char* name;
        QByteArray bytes;
        int frames;
        bool giflib;
    } cases[] = {
        // giflib reads an empty block's terminator as the end of its first
        // sub-block, and the next block's introducer as a sub-block size.
        {"empty unknown blocks in front", head + unknown.repeated(500) + frame + ";", 1, false},
        {"unknown blocks with data in front", head + labelled.repeated(500) + frame + ";", 1, true},
        {"padded unknown blocks in front", head + padded.repeated(500) + frame + ";", 1, false},
        {"padded unknown blocks behind", head + frame + padded.repeated(500) + ";", 1, false},
        {"frames of no extent in front", head + nothing.repeated(500) + frame + ";", 2, false},
        {"frames of no height behind", head + frame + flat.repeated(500) + ";", 2, false},
        {"runs of frames of no extent between frames",
         head + (frame + nothing.repeated(100) + flat.repeated(100)).repeated(3) + ";", 6, false},
        {"a frame of no extent with a control block", head + frame + gce + nothing + ";", 2, false},
        {"frames of no extent, each with a control block", head + frame + (gce + nothing).repeated(5) + ";",
         6, false},
        {"a comment in front of padding", head + comment + Bytes({0}) + frame + ";", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // FramesRead must equal the expected count, so the whole reader makes no frame object for
        // the blocks it passes over.
        GIFWorkCounts().Reset();
        TGIFLoad whole = LoadGIF(c.bytes);
        ASSERT_TRUE(whole.Error.isEmpty()) << whole.Error.toStdString();
        EXPECT_EQ(whole.Image->Frames().Count(), c.frames);
        EXPECT_EQ(GIFWorkCounts().FramesRead.load(), std::uint64_t(c.frames));
        auto pending = LoadOnDemand(c.bytes);
        EXPECT_EQ(pending->Frames().Count(), c.frames);
        TGIFMemoryStream stream(c.bytes);
        // TQuickGIF is built with true here and must yield exactly one frame. Its picture over
        // white must match the first picture of both other readers.
        TQuickGIF quick(stream, true);
        ASSERT_EQ(quick.Frames().Count(), 1);
        const QImage picture = GIFFrameOver(*whole.Image, Qt::white);
        EXPECT_EQ(GIFFrameOver(*pending, Qt::white), picture);
        EXPECT_EQ(GIFFrameOver(quick, Qt::white), picture);
        // giflib is checked only where it accepts the file, and then only the first frame's raster
        // is compared with it.
        if (!c.giflib) continue;
        const TRefImage ref = GiflibDecode(c.bytes);
        EXPECT_TRUE(ref.Ok);
        if (!ref.Ok) continue;
        ASSERT_EQ(int(ref.Frames.size()), c.frames);
        const TGIFSubImage& first = *whole.Image->Frames().Frames(0);
        ASSERT_EQ(first.DataSize(), ref.Frames[0].Raster.size());
        EXPECT_TRUE(std::equal(ref.Frames[0].Raster.begin(), ref.Frames[0].Raster.end(), first.Data()));
    }
}
