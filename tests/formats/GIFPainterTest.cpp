// Animation painters: delays and loop counts followed on a clock of the
// tests' own, every disposal method probed pixel by pixel on small generated
// animations and checked against a composition of giflib's decode, and
// stopping, suspending and bad input on real threads.
#include "GIFCoalesce.h"
#include "GIFTestSupport.h"
#include "TestSupport.h"

#include "formats/GIFExtensions.h"
#include "formats/GIFPainter.h"
#include "platform/Thread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPainter>
#include <QWidget>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>

using namespace lumi::formats;
using namespace lumi::tests;
using lumi::platform::TAutoResetEvent;

namespace {

// Time that moves only when a painter waits or sleeps, so delays are
// followed exactly and a delay of minutes costs nothing.
class TVirtualClock final : public TPainterClock {
public:
    // Reads the atomic counter without taking FMutex, so painter threads and the test thread see
    // one virtual time. Only differences between ticks are compared, so the starting value never
    // appears in an expectation.
    std::int64_t TickCount() override { return FNow.load(); }
    // A signalled event ends the wait at once with no time passing. Otherwise the whole timeout is
    // added to the clock and false reports a timeout, so a delay of 2000 units runs in no real
    // time.
    bool Wait(TAutoResetEvent& event, int ms) override {
        if (event.Wait(0)) return true;
        FNow += ms;
        return false;
    }
    // Records every sleep under FMutex so Sleeps can return the exact list, then advances time by
    // the same amount. Waits are not recorded, so Sleeps holds only the explicit pumping pauses.
    void Sleep(int ms) override {
        std::lock_guard lock(FMutex);
        FSleeps.push_back(ms);
        FNow += ms;
    }
    // Returns a copy taken under the lock, so the caller can read it while painter threads keep
    // appending.
    std::vector<int> Sleeps() {
        std::lock_guard lock(FMutex);
        return FSleeps;
    }

private:
    std::atomic<std::int64_t> FNow{100000};
    std::mutex FMutex;
    std::vector<int> FSleeps;
};

// Installs the virtual clock for one scope and uninstalls it on exit. Play waits until no painter
// is left, so the clock is not removed under a running painter. Tests that need real time do not
// create one.
struct TVirtualTime {
    TVirtualClock Clock;
    TVirtualTime() { SetPainterClock(&Clock); }
    ~TVirtualTime() { SetPainterClock(nullptr); }
};

// The colours of the generated animations, by letter.
const std::string Letters = "RGBWKYCM";
// The order matches Letters, so a letter's position is its palette index: R is 0, W is 3 (the
// default screen background) and K is 4.
const std::vector<QRgb> Palette = {qRgb(255, 0, 0), qRgb(0, 255, 0),   qRgb(0, 0, 255),   qRgb(255, 255, 255),
                                   qRgb(0, 0, 0),   qRgb(255, 255, 0), qRgb(0, 255, 255), qRgb(255, 0, 255)};
// Looks up the letter's position in Letters and uses it as the palette index.
QRgb Color(char letter) {
    return Palette[Letters.find(letter)];
}
// Forces full alpha before comparing, so a colour read without an alpha byte still matches a qRgb
// entry. A colour outside Palette gives '?', which then shows up in the mismatching row string.
char Letter(QRgb color) {
    for (std::size_t i = 0; i < Palette.size(); ++i)
        if (Palette[i] == (color | 0xFF000000u)) return Letters[i];
    return '?';
}
// Gives one letter per pixel of row y, so a whole row can be checked against a short string such
// as "RGGR".
std::string Row(const QImage& image, int y = 0) {
    std::string s;
    for (int x = 0; x < image.width(); ++x)
        s += Letter(image.pixel(x, y));
    return s;
}

// Brace lists fill the fields in declaration order. For example, {0, 0, 4, 1, "RRRR", 1, 5, 0, 2}
// is a 4 x 1 frame with disposal 1, delay 5, no transparent letter and a loop block with count 2.
struct TAnimFrame {
    int Left = 0, Top = 0, Width = 0, Height = 1;
    std::string Pixels; // letters, row by row
    int Disposal = -1;  // a graphic control block when >= 0 or Transparent >= 0
    int Delay = 0;
    char Transparent = 0; // the letter that is transparent, 0 for none
    int Loops = -1;       // a loop block in front of the frame when >= 0
};

// "GIF89a", a screen with Palette as its global table (background index
// `background`), the frames, the trailer.
QByteArray MakeAnimation(int width, int height, const std::vector<TAnimFrame>& frames, int background = 3,
                         bool globalTable = true) {
    // The packed byte 0x82 sets the global-table flag with size field 2, that is 2^(2+1) = 8
    // entries, which matches the eight Palette colours. Width and height are written low byte
    // first, and the final 0 is the aspect byte.
    QByteArray b = Bytes({'G', 'I', 'F', '8', '9', 'a', width & 0xFF, width >> 8, height & 0xFF, height >> 8,
                          globalTable ? 0x82 : 0x00, background, 0});
    // Without the flag no colour table is written at all, so frames have nothing to render with.
    // The silent-failure test relies on this.
    if (globalTable)
        for (QRgb c : Palette)
            b += Bytes({qRed(c), qGreen(c), qBlue(c)});
    for (const TAnimFrame& f : frames) {
        // A NETSCAPE2.0 application extension: one 3-byte sub-block holding 1 and the loop count
        // low byte first, then the block terminator. It goes in front of the frame's own control
        // block.
        if (f.Loops >= 0)
            b += Bytes({0x21, 0xFF, 11}) + QByteArray("NETSCAPE2.0") +
                 Bytes({3, 1, f.Loops & 0xFF, f.Loops >> 8, 0});
        // A graphic control block is written when a disposal is given or a transparent letter is
        // set. A frame with disposal -1 and a transparent letter therefore gets disposal 0 through
        // std::max.
        if (f.Disposal >= 0 || f.Transparent) {
            // The transparent index is the letter's palette position. Without transparency the
            // index is 0 and the flag bit stays clear, so the index is ignored.
            const int index = f.Transparent ? int(Letters.find(f.Transparent)) : 0;
            // Disposal sits in bits 2 to 4 and the transparency flag in bit 0. The delay follows
            // low byte first, and the block ends with its 0 terminator.
            b += Bytes({0x21, 0xF9, 4, (std::max(f.Disposal, 0) << 2) | (f.Transparent ? 1 : 0),
                        f.Delay & 0xFF, f.Delay >> 8, index, 0});
        }
        // Each letter becomes its palette index, so "RGBW" becomes 0, 1, 2, 3.
        std::vector<std::uint8_t> pixels;
        for (char c : f.Pixels)
            pixels.push_back(static_cast<std::uint8_t>(Letters.find(c)));
        // Pads with index 0 (red) or cuts to Width * Height, so Pixels may be shorter than the
        // frame.
        pixels.resize(std::size_t(f.Width) * f.Height);
        // Every frame is encoded for 8 colours, which matches the global table size.
        b += GIFFrame(f.Left, f.Top, f.Width, f.Height, EncodeImageData(f.Width, f.Height, pixels, 8));
    }
    // Appends the trailer byte.
    return b + ";";
}

// Builds and loads the animation, failing the test on any load error. The screen defaults to 4 x
// 1, the size most frames here fill.
std::unique_ptr<TGIFImage> Animation(const std::vector<TAnimFrame>& frames, int width = 4, int height = 1) {
    TGIFLoad load = LoadGIF(MakeAnimation(width, height, frames));
    EXPECT_EQ(load.Error, "");
    return std::move(load.Image);
}

// Lets everything through until pred holds or timeoutMs have passed.
bool PumpFor(const std::function<bool()>& pred, int timeoutMs = 10000) {
    // Caps the pump with a real-time timer, even when a virtual clock is installed.
    QElapsedTimer timer;
    timer.start();
    lumi::platform::PumpUntil([&] { return pred() || timer.elapsed() > timeoutMs; });
    // Evaluates pred again, so a pump that ended on the timeout returns false. PumpFor with a
    // predicate that never holds works as a plain timed pump.
    return pred();
}

// What a painter reported while it played.
struct TReport {
    // OnFramePaint fires before the active frame is drawn, so Before[0] is the untouched target
    // and Before[i + 1] is the picture left by frame i.
    std::vector<int> Frames;         // ActiveImage at every OnFramePaint
    std::vector<std::int64_t> Ticks; // the painters' clock at every OnFramePaint
    std::vector<std::string> Before; // the target's first row at every OnFramePaint
    int Starts = 0, LoopStarts = 0, Ends = 0;
    // Zero disables the stop. The loop cases use 12 so that endless runs end with no OnPaintEnd.
    int StopAfterFrames = 0; // stops the painter at that OnFramePaint when > 0

    // Replaces all four hooks of the image. The lambdas hold this and target, so both must outlive
    // every painter; Play guarantees that by waiting for the painter list to empty.
    void Attach(TGIFImage& image, const QImage* target) {
        image.OnPaintStart = [this](const void*) { ++Starts; };
        image.OnLoopStart = [this](const void*) { ++LoopStarts; };
        image.OnPaintEnd = [this](const void*) { ++Ends; };
        image.OnFramePaint = [this, target](const void* sender) {
            // The hook receives a const sender; the cast is needed to call Stop on it.
            auto* painter = const_cast<TGIFPainter*>(static_cast<const TGIFPainter*>(sender));
            Frames.push_back(painter->ActiveImage());
            Ticks.push_back(PainterClock().TickCount());
            if (target) Before.push_back(Row(*target));
            // Stops from inside the hook, at the StopAfterFrames-th frame counted over all passes.
            if (StopAfterFrames > 0 && int(Frames.size()) >= StopAfterFrames) painter->Stop();
        };
    }
};

// Magenta is the default fill because the generated frames rarely draw 'M', so any pixel left
// untouched stays recognisable.
QImage Target(int width, int height, char fill = 'M') {
    QImage target(width, height, QImage::Format_RGB32);
    target.fill(Color(fill));
    return target;
}

// Plays the image once through StartPainter and waits for all its painters.
void Play(TGIFImage& image, QImage& target, TGIFPaintOptions options, const QRect& rect) {
    // The canvas lives only for this call, which is why Play must not return while a painter could
    // still draw.
    TImageCanvas canvas(&target);
    image.StartPainter(canvas, rect, options);
    // An empty painter list also holds when StartPainter played synchronously and returned
    // nullptr. A hang fails after the 10 s default instead of blocking the run.
    EXPECT_TRUE(PumpFor([&] { return image.Painters().Count() == 0; }));
}

} // namespace

// Checks the delay clamping. A delay of 0, or no control block, gives DefaultFrameDelay; delays
// under 4 are raised to 4; only unthreaded painters cut delays above 1000.
TEST(GIFPainter, FrameDelayFollowsTheControlBlock) {
    struct Case {
        const char* name;
        int disposal, delay; // no control block when disposal < 0
        int threaded, unthreaded;
    };
    const std::vector<Case> cases = {
        {"no control block: the default", -1, 0, DefaultFrameDelay, DefaultFrameDelay},
        {"delay 0: the default", 1, 0, DefaultFrameDelay, DefaultFrameDelay},
        {"below the minimum is raised", 1, 2, 4, 4},
        {"the minimum", 1, 4, 4, 4},
        {"within bounds", 1, 37, 37, 37},
        {"at the maximum", 1, 1000, 1000, 1000},
        {"above the maximum is cut for unthreaded painters only", 1, 2000, 2000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A disposal of -1 leaves the frame without a control block, the first case.
        auto image = Animation({{0, 0, 4, 1, "RRRR", c.disposal, c.delay}});
        ASSERT_EQ(image->Frames().Count(), 1);
        EXPECT_EQ(FrameDelay(*image->Frames().Frames(0), true), c.threaded);
        EXPECT_EQ(FrameDelay(*image->Frames().Frames(0), false), c.unthreaded);
    }
}

// The loop block with count 2 on frame 0 makes two passes, 0, 1, 0, 1. The three gaps are
// therefore first delay, second delay, first delay.
TEST(GIFPainter, FramesFollowEachOtherAfterTheirDelays) {
    struct Case {
        const char* name;
        TGIFPaintOptions options;
        int firstDelay, secondDelay;
        std::vector<std::int64_t> gaps; // clock time between the frames painted
    };
    // The gaps show 12 clock units per delay unit for threaded painters: 5 gives 60, the default
    // 10 gives 120, and 2000 gives 24000. Unthreaded painters round up to whole 100-unit pumps: 60
    // becomes 100 and 120 becomes 200. Their 2000 is first cut to 1000, giving 12000.
    const std::vector<Case> cases = {
        // 5 units, then the default 10 for a delay of 0.
        {"threaded", TGIFPaintOptions{0x000D}, 5, 0, {60, 120, 60}},
        {"threaded, a delay of 2 is raised to 4", TGIFPaintOptions{0x000D}, 2, 0, {48, 120, 48}},
        {"threaded, 2000 units wait 24 s", TGIFPaintOptions{0x000D}, 2000, 3, {24000, 48, 24000}},
        // Unthreaded painters let messages through every 100 ms until the
        // delay has passed, and wait at most 1000 units.
        {"unthreaded", TGIFPaintOptions{0x000C}, 5, 0, {100, 200, 100}},
        {"unthreaded, 2000 units wait 12 s", TGIFPaintOptions{0x000C}, 2000, 3, {12000, 100, 12000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TVirtualTime time;
        auto image =
            Animation({{0, 0, 4, 1, "RRRR", 1, c.firstDelay, 0, 2}, {0, 0, 4, 1, "GGGG", 1, c.secondDelay}});
        QImage target = Target(4, 1);
        TReport report;
        report.Attach(*image, &target);
        Play(*image, target, c.options, target.rect());
        EXPECT_EQ(report.Frames, std::vector<int>({0, 1, 0, 1}));
        std::vector<std::int64_t> gaps;
        for (std::size_t i = 1; i < report.Ticks.size(); ++i)
            gaps.push_back(report.Ticks[i] - report.Ticks[i - 1]);
        EXPECT_EQ(gaps, c.gaps);
        EXPECT_EQ(report.Ends, 1);
        EXPECT_EQ(Row(target), "GGGG");
    }
}

// A threaded painter paints its first frame before any Sleep. An unthreaded one records one
// Sleep(100) first.
TEST(GIFPainter, FirstFrameComesAtOnceOnAThreadAndAfterAPumpWithout) {
    struct Case {
        const char* name;
        TGIFPaintOptions options;
        std::vector<int> sleepsBeforeFirstFrame;
    };
    const std::vector<Case> cases = {
        {"threaded", TGIFPaintOptions{0x0005}, {}},
        {"unthreaded", TGIFPaintOptions{0x0004}, {100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TVirtualTime time;
        auto image = Animation({{0, 0, 4, 1, "RRRR", 1, 50}, {0, 0, 4, 1, "GGGG", 1, 50}});
        QImage target = Target(4, 1);
        std::vector<int> sleeps;
        bool seen = false;
        // Replaces the hook and captures the sleep list only at the first frame, before later
        // delays add to it.
        image->OnFramePaint = [&](const void*) {
            if (!seen) sleeps = time.Clock.Sleeps();
            seen = true;
        };
        Play(*image, target, c.options, target.rect());
        EXPECT_EQ(sleeps, c.sleepsBeforeFirstFrame);
    }
}

// Each pass has two frames. LoopStarts counts every pass after the first: 6 frames give 2 and 12
// give 5. Endless runs are cut by StopAfterFrames and report no OnPaintEnd.
TEST(GIFPainter, LoopCountsAndOptions) {
    struct Case {
        const char* name;
        TGIFPaintOptions options;
        int loops; // no loop block when < 0
        int frames;
        bool ended; // OnPaintEnd; the tests stop endless ones at the 12th frame
        int loopStarts;
    };
    const std::vector<Case> cases = {
        {"without poLoop: once", TGIFPaintOptions{0x0005}, 3, 2, true, 0},
        {"count 3: three times", TGIFPaintOptions{0x000D}, 3, 6, true, 2},
        {"no loop block: once", TGIFPaintOptions{0x000D}, -1, 2, true, 0},
        {"count 1: once", TGIFPaintOptions{0x000D}, 1, 2, true, 0},
        {"count 0, threaded: until stopped", TGIFPaintOptions{0x000D}, 0, 12, false, 5},
        {"count 0, unthreaded: once", TGIFPaintOptions{0x000C}, 0, 2, true, 0},
        {"count 3, unthreaded: three times", TGIFPaintOptions{0x000C}, 3, 6, true, 2},
        {"poLoopForever whatever the count", TGIFPaintOptions{0x001D}, 2, 12, false, 5},
        {"poLoopForever, unthreaded", TGIFPaintOptions{0x001C}, 2, 12, false, 5},
        {"poLoopForever without a loop block", TGIFPaintOptions{0x001D}, -1, 12, false, 5},
        {"poLoopForever without poLoop: once", TGIFPaintOptions{0x0015}, 2, 2, true, 0},
        {"not animated: the first frame only", TGIFPaintOptions{0x0001}, 3, 1, true, 0},
        {"not animated, unthreaded", TGIFPaintOptions{0x0000}, 3, 1, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TVirtualTime time;
        // The loop block sits on frame 0, so the count from each case applies to the whole
        // animation.
        auto image = Animation({{0, 0, 4, 1, "RRRR", 1, 5, 0, c.loops}, {0, 0, 4, 1, "GGGG", 1, 5}});
        QImage target = Target(4, 1);
        TReport report;
        report.StopAfterFrames = 12;
        report.Attach(*image, &target);
        Play(*image, target, c.options, target.rect());
        EXPECT_EQ(int(report.Frames.size()), c.frames);
        EXPECT_EQ(report.Starts, 1);
        EXPECT_EQ(report.Ends, c.ended ? 1 : 0);
        EXPECT_EQ(report.LoopStarts, c.loopStarts);
        // Frames must alternate 0, 1 in every pass, however many passes there are.
        for (std::size_t i = 0; i < report.Frames.size(); ++i)
            EXPECT_EQ(report.Frames[i], int(i % 2));
    }
}

// The loop block is on frame 1, so only the first pass shows frame 0. Count 3 gives passes 0-1-2,
// 1-2 and 1-2: seven frames and two loop starts.
TEST(GIFPainter, LaterPassesStartAtTheFrameWithTheLoopBlock) {
    TVirtualTime time;
    auto image =
        Animation({{0, 0, 4, 1, "RRRR", 1, 5}, {0, 0, 4, 1, "GGGG", 1, 5, 0, 3}, {0, 0, 4, 1, "BBBB", 1, 5}});
    QImage target = Target(4, 1);
    TReport report;
    report.Attach(*image, &target);
    Play(*image, target, TGIFPaintOptions{0x000D}, target.rect());
    EXPECT_EQ(report.Frames, std::vector<int>({0, 1, 2, 1, 2, 1, 2}));
    EXPECT_EQ(report.Before,
              std::vector<std::string>({"MMMM", "RRRR", "GGGG", "BBBB", "GGGG", "BBBB", "GGGG"}));
    EXPECT_EQ(report.LoopStarts, 2);
    EXPECT_EQ(report.Ends, 1);
}

// Each expected row is the target after that frame. The notes below trace the cases whose result
// is not obvious.
TEST(GIFPainter, DisposalMethods) {
    struct Case {
        const char* name;
        TGIFPaintOptions options;
        std::vector<TAnimFrame> frames;
        std::vector<std::string> shown; // the target after each frame
    };
    // Unthreaded, animated, played once; with or without transparency. The
    // target starts magenta; the screen's background colour is white.
    const TGIFPaintOptions opaque{0x0004}, transparent{0x0006};
    // With "background", GG at x 1 to 2 is cleared to white before B lands at x 3, which gives
    // RWWB. With "previous after background", RRRR is cleared to WWWW, GG is shown and then
    // undone, and B lands on white, which gives BWWW. In the transparent background case,
    // restoring gives back the magenta target.
    const std::vector<Case> cases = {
        {"none keeps every frame",
         opaque,
         {{0, 0, 4, 1, "RRRR", 1}, {1, 0, 2, 1, "GG", 1}, {2, 0, 2, 1, "BB", 0}},
         {"RRRR", "RGGR", "RGBB"}},
        {"background restores the area to the background colour",
         opaque,
         {{0, 0, 4, 1, "RRRR", 1}, {1, 0, 2, 1, "GG", 2}, {3, 0, 1, 1, "B", 1}},
         {"RRRR", "RGGR", "RWWB"}},
        {"background on a transparent animation gives back the target's first picture",
         transparent,
         {{0, 0, 4, 1, "RCRR", 2, 0, 'C'}, {1, 0, 2, 1, "GG", 1}, {0, 0, 1, 1, "B", 1}},
         {"RMRR", "MGGM", "BGGM"}},
        {"background without transparency ignores the target",
         opaque,
         {{0, 0, 4, 1, "RCRR", 2, 0, 'C'}, {1, 0, 2, 1, "GG", 1}},
         {"RCRR", "WGGW"}},
        {"previous after none is drawn on the picture before it",
         opaque,
         {{0, 0, 4, 1, "RRRR", 1}, {1, 0, 2, 1, "GG", 3}, {2, 0, 1, 1, "B", 1}},
         {"RRRR", "RGGR", "RRBR"}},
        {"previous after background",
         opaque,
         {{0, 0, 4, 1, "RRRR", 2}, {1, 0, 2, 1, "GG", 3}, {0, 0, 1, 1, "B", 1}},
         {"RRRR", "WGGW", "BWWW"}},
        {"previous after previous",
         opaque,
         {{0, 0, 4, 1, "RRRR", 1}, {0, 0, 1, 1, "G", 3}, {1, 0, 1, 1, "B", 3}, {3, 0, 1, 1, "Y", 1}},
         {"RRRR", "GRRR", "RBRR", "RRRY"}},
        {"previous with transparent pixels",
         transparent,
         {{0, 0, 4, 1, "RRRR", 1}, {0, 0, 4, 1, "CGGC", 3, 0, 'C'}, {3, 0, 1, 1, "B", 1}},
         {"RRRR", "RGGR", "RRRB"}},
        {"reserved values are not drawn beside disposal 2 or 3",
         opaque,
         {{0, 0, 4, 1, "RRRR", 1}, {1, 0, 2, 1, "GG", 5}, {3, 0, 1, 1, "B", 3}, {0, 0, 1, 1, "Y", 1}},
         {"RRRR", "RRRR", "RRRR", "YRRR"}},
        {"reserved values are drawn where nothing is buffered",
         opaque,
         {{0, 0, 4, 1, "RRRR", 1}, {1, 0, 2, 1, "GG", 6}},
         {"RRRR", "RGGR"}},
        {"transparent frames without disposal leave the target showing",
         transparent,
         {{0, 0, 4, 1, "CRRC", 1, 0, 'C'}, {1, 0, 2, 1, "CG", 1, 0, 'C'}},
         {"MRRM", "MRGM"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TVirtualTime time;
        // Each case gets a fresh animation and target, and every case is played once.
        auto image = Animation(c.frames);
        QImage target = Target(4, 1);
        TReport report;
        report.Attach(*image, &target);
        Play(*image, target, c.options, target.rect());
        // Drops the row seen before frame 0 and appends the final row, so shown[i] is the picture
        // after frame i.
        std::vector<std::string> shown(report.Before.begin() + 1, report.Before.end());
        shown.push_back(Row(target));
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(report.Ends, 1);
    }
}

// Each screen pixel becomes 2 x 2 in the rectangle at (1, 1). After the white restore, the 4-pixel
// row R, W, W, B becomes RRWWWWBB framed by magenta. Row 0 stays untouched.
TEST(GIFPainter, BuffersAreStretchedIntoTheTargetRectangle) {
    // A 4 x 1 screen played into an 8 x 2 rectangle of a larger target.
    TVirtualTime time;
    auto image = Animation({{0, 0, 4, 1, "RRRR", 1}, {1, 0, 2, 1, "GG", 2}, {3, 0, 1, 1, "B", 1}});
    QImage target = Target(10, 3);
    TReport report;
    report.Attach(*image, nullptr);
    Play(*image, target, TGIFPaintOptions{0x0004}, QRect(1, 1, 8, 2));
    EXPECT_EQ(Row(target, 0), "MMMMMMMMMM");
    EXPECT_EQ(Row(target, 1), "MRRWWWWBBM");
    EXPECT_EQ(Row(target, 2), "MRRWWWWBBM");
}

// A single frame runs synchronously, so the row can be read as soon as StartPainter returns.
TEST(GIFPainter, TransparentPixelsLeaveTheTargetUnchanged) {
    struct Case {
        const char* name;
        TGIFPaintOptions options;
        std::string row;
    };
    const std::vector<Case> cases = {
        {"with poTransparent", TGIFPaintOptions{0x0002}, "YYRRYYGG"},
        {"without", TGIFPaintOptions{0x0000}, "CCRRCCGG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TVirtualTime time;
        // One frame: the painter runs at once, stretched to twice the size.
        auto image = Animation({{0, 0, 4, 1, "CRCG", -1, 0, 'C'}});
        QImage target = Target(8, 1, 'Y');
        TImageCanvas canvas(&target);
        // nullptr means the frame was painted at once and no painter was kept.
        EXPECT_EQ(image->StartPainter(canvas, target.rect(), c.options), nullptr);
        EXPECT_EQ(Row(target), c.row);
    }
}

// The pictures an animation shows, composed from giflib's decode by the
// disposal rules: the target's first picture under everything, transparent
// pixels left out when asked for.
std::vector<QImage> GiflibComposition(const QByteArray& bytes, const QImage& first, bool transparent,
                                      QRgb background) {
    // Only a decode that giflib accepts gives a meaningful reference.
    const TRefImage ref = GiflibDecode(bytes);
    EXPECT_TRUE(ref.Ok);
    struct TControl {
        // Frames without a control block default to disposal 1 and have no transparent index.
        int Disposal = 1, Transparent = -1;
    };
    std::vector<TControl> controls;
    bool buffered = false;
    for (const TRefFrame& f : ref.Frames) {
        TControl c;
        bool firstBlock = true;
        // Every control block of a frame overwrites Disposal. Only the first one sets the
        // transparent index and can turn on buffering.
        for (const auto& [function, data] : f.Extensions)
            if (function == 0xF9 && data.size() >= 4) {
                const int packed = std::uint8_t(data[0]);
                c.Disposal = (packed >> 2) & 7;
                if (firstBlock && (packed & 1)) c.Transparent = std::uint8_t(data[3]);
                // One frame with disposal 2 or 3 makes the whole animation composed through
                // buffers, matching the painter creating buffers only when needed.
                if (firstBlock) buffered = buffered || c.Disposal == 2 || c.Disposal == 3;
                firstBlock = false;
            }
        controls.push_back(c);
    }
    // Skips the transparent index only when transparency is requested, and clips to the image,
    // because frames may lie partly outside the screen.
    auto draw = [&](QImage& onto, std::size_t i) {
        const TRefFrame& f = ref.Frames[i];
        for (int y = 0; y < f.Height; ++y)
            for (int x = 0; x < f.Width; ++x) {
                const int index = f.Raster[std::size_t(y) * f.Width + x];
                if (transparent && index == controls[i].Transparent) continue;
                if (onto.rect().contains(f.Left + x, f.Top + y))
                    onto.setPixel(f.Left + x, f.Top + y, GiflibColor(ref, int(i), index));
            }
    };
    std::vector<QImage> shown;
    // composed is the picture frames build on; target is what is shown after each frame.
    QImage composed = first.copy();
    QImage target = first.copy();
    int previous = 1;
    for (std::size_t i = 0; i < ref.Frames.size(); ++i) {
        const int disposal = controls[i].Disposal;
        // Without buffering every frame is drawn straight onto the target and its disposal is
        // ignored. This matches the painter drawing reserved values when nothing is buffered.
        if (!buffered) {
            draw(target, i);
        } else if (disposal <= 2) {
            draw(composed, i);
            target = composed.copy();
            if (disposal == 2) {
                const TRefFrame& f = ref.Frames[i];
                for (int y = f.Top; y < f.Top + f.Height; ++y)
                    for (int x = f.Left; x < f.Left + f.Width; ++x)
                        if (composed.rect().contains(x, y))
                            composed.setPixel(x, y, transparent ? first.pixel(x, y) : background);
            }
        } else if (disposal == 3 && previous <= 3) {
            target = composed.copy();
            draw(target, i);
        }
        // Tracks the disposal of the frame just handled, to gate the next disposal-3 frame.
        previous = disposal;
        shown.push_back(target.copy());
    }
    return shown;
}

// Runs every sample file with and without transparency, each both fully loaded and read on demand.
TEST(GIFPainter, PlayedFramesMatchAGiflibComposition) {
    for (const char* name : {"disposal-none", "disposal-background", "disposal-previous",
                             "disposal-undefined", "animation-mixed"})
        for (bool transparent : {false, true})
            for (bool onDemand : {false, true}) {
                SCOPED_TRACE(std::string(name) + (transparent ? ", transparent" : ", opaque") +
                             (onDemand ? ", read on demand" : ""));
                TVirtualTime time;
                const QByteArray bytes = ReadFile(DataFile(QStringLiteral("gif/%1.gif").arg(name)));
                TGIFLoad load = LoadGIF(bytes);
                ASSERT_EQ(load.Error, "");
                if (onDemand) {
                    // Frames drawn from their image data as the painter reaches them.
                    load.Image = std::make_unique<TGIFImage>();
                    load.Image->LoadOnDemand(std::make_unique<TGIFMemoryStream>(bytes));
                }
                // A gradient target means restored pixels can be told apart from any drawn colour.
                QImage target(load.Image->Width(), load.Image->Height(), QImage::Format_RGB32);
                for (int y = 0; y < target.height(); ++y)
                    for (int x = 0; x < target.width(); ++x)
                        target.setPixel(x, y, qRgb(x * 7 % 256, y * 11 % 256, 128));
                const QImage first = target.copy();
                std::vector<QImage> shown;
                TColor background = 0;
                // The painter's background colour is the one the composition must clear to under
                // disposal 2.
                load.Image->OnPaintStart = [&](const void* sender) {
                    background = static_cast<const TGIFPainter*>(sender)->BackgroundColor();
                };
                // The hook fires before frame i is drawn, so from frame 1 on the copy is the
                // result of frame i - 1. The push after Play adds the last frame.
                load.Image->OnFramePaint = [&](const void* sender) {
                    if (static_cast<const TGIFPainter*>(sender)->ActiveImage() > 0)
                        shown.push_back(target.copy());
                };
                Play(*load.Image, target, TGIFPaintOptions{std::uint16_t(transparent ? 0x0006 : 0x0004)},
                     target.rect());
                shown.push_back(target.copy());
                // Turns the painter's colour into a QRgb for GiflibComposition.
                std::uint8_t r, g, b;
                ColorToRGB(background, r, g, b);
                const std::vector<QImage> expected =
                    GiflibComposition(bytes, first, transparent, qRgb(r, g, b));
                ASSERT_EQ(shown.size(), expected.size());
                EXPECT_GE(shown.size(), 3u);
                for (std::size_t i = 0; i < shown.size(); ++i) {
                    SCOPED_TRACE(i);
                    // Compared as RGB32, the format target uses, so equal pixels with a different
                    // format do not count as a mismatch.
                    EXPECT_EQ(shown[i], expected[i].convertToFormat(QImage::Format_RGB32));
                }
            }
}

// What encoders write when they optimise, played as the viewer plays it
// (transparent pixels and "restore to background" show the target that lay
// under the animation, a cleared canvas of the viewer's colour) into a
// rectangle inside a larger target: every frame must be the one giflib's
// decode gives, composed as ImageMagick's -coalesce and the browsers do
// (tests/GIFCoalesce.h), and nothing may land outside the rectangle.
TEST(GIFPainter, EncoderOutputComposesAsGiflibCoalescesIt) {
    struct Case {
        const char* file;
        const char* what;
    };
    const std::vector<Case> cases = {
        {"counter-local", "frames quantised alone and merged: local tables"},
        {"counter-local-O1", "gifsicle -O1 over local tables"},
        {"counter-local-O2", "gifsicle -O2 over local tables"},
        {"counter-local-O3", "gifsicle -O3: frames without a table after frames with one, transparency"},
        {"counter-global-O1", "one global palette, -O1"},
        {"counter-global-O2", "one global palette, -O2"},
        {"counter-global-O3", "one global palette, -O3"},
        {"counter-colors16-O2", "--colors 16"},
        {"counter-interlaced-O3", "interlaced frames with local tables"},
        {"circle-disposal0", "disposal 0 on every frame"},
        {"circle-disposal1", "disposal 1 on every frame"},
        {"circle-disposal2", "disposal 2 on every frame"},
        {"circle-disposal3", "disposal 3 on every frame, the first included"},
        {"circle-disposal0-O2", "disposal 0, cropped frames"},
        {"circle-disposal1-O2", "disposal 1, cropped frames"},
        {"circle-disposal2-O2", "disposal 2, cropped frames"},
        {"circle-disposal3-O2", "disposal 3, cropped frames, the first included"},
        {"circle-zero-delay", "zero delays"},
        {"circle-outside-screen", "frames partly outside the logical screen"},
        {"counter-outside-screen", "optimised frames partly outside the logical screen"},
        {"circle-zero-size", "a frame of no size between frames of disposal 3"},
        {"counter-zero-size", "a frame of no size in an optimised animation"},
    };
    // The same colour fills the margin and the viewer canvas, so any stray drawing outside the
    // rectangle changes pixels that can be checked.
    const QRgb background = qRgb(40, 0, 60);
    constexpr int margin = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.what);
        const QString path = DataFile(QStringLiteral("gif-compose/%1.gif").arg(QLatin1String(c.file)));
        const std::vector<QImage> expected = CoalesceWithGiflib(path, background);
        ASSERT_GE(expected.size(), 3u);
        TVirtualTime time;
        TGIFLoad load = LoadGIF(ReadFile(path));
        ASSERT_EQ(load.Error, "");
        // As every user of an image has it before playing: the first-frame
        // bitmap, whose palette is frame 0's own.
        ASSERT_NE(load.Image->GetFrameBitmap(), nullptr);
        // The rectangle has the reference frame's size and sits margin pixels in from each edge of
        // the target.
        const QRect rect(margin, margin, expected[0].width(), expected[0].height());
        QImage target(rect.width() + 2 * margin, rect.height() + 2 * margin, QImage::Format_RGB32);
        target.fill(background);
        std::vector<QImage> shown;
        // As in the giflib comparison, the picture reported at frame i belongs to frame i - 1.
        load.Image->OnFramePaint = [&](const void* sender) {
            if (static_cast<const TGIFPainter*>(sender)->ActiveImage() > 0) shown.push_back(target.copy());
        };
        Play(*load.Image, target, TGIFPaintOptions{poAnimate, poTransparent}, rect);
        shown.push_back(target.copy());
        ASSERT_EQ(shown.size(), expected.size());
        for (std::size_t i = 0; i < shown.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            // Compares only the rectangle, and then checks everything around it by painting the
            // rectangle over with background and comparing with a solid image.
            EXPECT_EQ(shown[i].copy(rect), expected[i]);
            QImage outside = shown[i];
            QPainter(&outside).fillRect(rect, background);
            QImage clear(outside.size(), outside.format());
            clear.fill(background);
            EXPECT_EQ(outside, clear) << "drawn outside the rectangle";
        }
    }
}

// The painter is built but never started, so the checks see only what the constructor set up. The
// buffers take the target pixels under the rectangle at (1, 0), and K K Y K K K gives KYKK.
TEST(GIFPainter, BuffersAndWakeEventOnlyWhereNeeded) {
    struct Case {
        const char* name;
        std::vector<int> disposals;
        TGIFPaintOptions options;
        bool buffer, background, wake;
    };
    const std::vector<Case> cases = {
        {"nothing to restore", {1, 0}, TGIFPaintOptions{0x0007}, false, false, true},
        {"background, transparent", {1, 2}, TGIFPaintOptions{0x0007}, true, true, true},
        {"background, opaque", {1, 2}, TGIFPaintOptions{0x0005}, true, false, true},
        {"previous", {3, 1}, TGIFPaintOptions{0x0007}, true, false, true},
        {"one frame has no event", {2}, TGIFPaintOptions{0x0007}, true, true, false},
        {"not animated has no event", {1, 1}, TGIFPaintOptions{0x0003}, false, false, false},
        {"unthreaded has no event", {1, 1}, TGIFPaintOptions{0x0006}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TAnimFrame> frames;
        for (int d : c.disposals)
            frames.push_back({0, 0, 4, 1, "RGBW", d});
        auto image = Animation(frames);
        QImage target = Target(6, 1, 'K');
        target.setPixel(2, 0, Color('Y'));
        TImageCanvas canvas(&target);
        // Never started, so it stays with the test.
        auto painter = std::make_unique<TGIFPainter>(image.get(), &canvas, QRect(1, 0, 4, 1), c.options);
        EXPECT_EQ(painter->Buffer() != nullptr, c.buffer);
        EXPECT_EQ(painter->PreviousBuffer() != nullptr, c.buffer);
        EXPECT_EQ(painter->Background() != nullptr, c.background);
        EXPECT_EQ(painter->HasWakeEvent(), c.wake);
        if (painter->Buffer()) {
            EXPECT_EQ(Row(*painter->Buffer()), "KYKK");
        }
        if (painter->Background()) {
            EXPECT_EQ(Row(*painter->Background()), "KYKK");
        }
        // -1 before anything has been painted.
        EXPECT_EQ(painter->ActiveImage(), -1);
        EXPECT_FALSE(painter->Painted());
    }
}

// The screen's background index is 2, so the header colour is blue. Frame 0 has disposal 2 and is
// restored before G lands at x 0, which leaves G followed by three restored pixels.
TEST(GIFPainter, BackgroundColourOfTheRestore) {
    struct Case {
        const char* name;
        TColor imageColor;
        bool globalTable;
        char restored;
    };
    const std::vector<Case> cases = {
        {"the header's background colour", clNone, true, 'B'},
        {"the image's own colour wins", RGBToColor(255, 255, 0), true, 'Y'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TVirtualTime time;
        TGIFLoad load = LoadGIF(MakeAnimation(4, 1, {{0, 0, 4, 1, "RRRR", 2}, {0, 0, 1, 1, "G", 1}}, 2));
        // clNone leaves the header's colour in force; any other value replaces it.
        load.Image->SetBackgroundColor(c.imageColor);
        QImage target = Target(4, 1);
        Play(*load.Image, target, TGIFPaintOptions{0x0004}, target.rect());
        EXPECT_EQ(Row(target), std::string("G") + std::string(3, c.restored));
    }
}

// Even with threaded options a single frame runs synchronously on the caller's thread, with one
// 100-unit Sleep.
TEST(GIFPainter, OneFrameRunsAtOnceOnTheCallersThread) {
    TVirtualTime time;
    auto image = Animation({{0, 0, 4, 1, "RGBW", 1, 50}});
    QImage target = Target(4, 1);
    TImageCanvas canvas(&target);
    TReport report;
    report.Attach(*image, &target);
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id painted;
    // Replaces the OnPaintEnd hook set by Attach, so this hook has to count Ends itself.
    image->OnPaintEnd = [&](const void*) {
        painted = std::this_thread::get_id();
        ++report.Ends;
    };
    EXPECT_EQ(image->StartPainter(canvas, target.rect(), TGIFPaintOptions{0x000F}), nullptr);
    EXPECT_EQ(Row(target), "RGBW");
    EXPECT_EQ(painted, caller);
    EXPECT_EQ(report.Frames, std::vector<int>({0}));
    EXPECT_EQ(report.Ends, 1);
    EXPECT_EQ(time.Clock.Sleeps(), std::vector<int>({100}));
    EXPECT_EQ(image->Painters().Count(), 0);
}

// Both an image without frames and a rectangle of zero width return no painter and leave the
// target unchanged.
TEST(GIFPainter, NothingToPaintGivesNoPainter) {
    TGIFImage empty;
    QImage target = Target(4, 1);
    TImageCanvas canvas(&target);
    EXPECT_EQ(empty.StartPainter(canvas, target.rect(), TGIFPaintOptions{0x000D}), nullptr);
    auto image = Animation({{0, 0, 4, 1, "RRRR", 1}, {0, 0, 4, 1, "GGGG", 1}});
    EXPECT_EQ(image->StartPainter(canvas, QRect(0, 0, 0, 1), TGIFPaintOptions{0x000D}), nullptr);
    EXPECT_EQ(image->Painters().Count(), 0);
    EXPECT_EQ(Row(target), "MMMM");
}

// No virtual clock here, so delay 2000 means a real wait of 24000 units. StopPainters must break
// that wait well within 10 s. No OnPaintEnd is reported for a stop during a delay.
TEST(GIFPainter, StoppingDuringAFrameDelay) {
    // Real time: the painter waits 24 s after its first frame.
    auto image = Animation({{0, 0, 4, 1, "RRRR", 1, 2000, 0, 0}, {0, 0, 4, 1, "GGGG", 1, 2000}});
    QImage target = Target(4, 1);
    TImageCanvas canvas(&target);
    TReport report;
    report.Attach(*image, &target);
    TGIFPainter* painter = image->StartPainter(canvas, target.rect(), TGIFPaintOptions{0x000D});
    ASSERT_NE(painter, nullptr);
    ASSERT_TRUE(PumpFor([&] { return Row(target) == "RRRR"; }));
    QElapsedTimer timer;
    timer.start();
    image->StopPainters();
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_EQ(image->Painters().Count(), 0);
    EXPECT_EQ(report.Ends, 0);
    EXPECT_EQ(report.Frames, std::vector<int>({0}));
    EXPECT_EQ(Row(target), "RRRR");
}

// Checks that a painter still waiting for the interface thread, with no frame painted yet, is
// released by StopPainters.
TEST(GIFPainter, StoppingAPainterThatWaitsForTheInterfaceThread) {
    auto image = Animation({{0, 0, 4, 1, "RRRR", 1, 5, 0, 0}, {0, 0, 4, 1, "GGGG", 1, 5}});
    QImage target = Target(4, 1);
    TImageCanvas canvas(&target);
    TReport report;
    report.Attach(*image, &target);
    ASSERT_NE(image->StartPainter(canvas, target.rect(), TGIFPaintOptions{0x000D}), nullptr);
    // Nothing is let through: the painter blocks in its first synchronised
    // call until StopPainters runs it.
    QElapsedTimer timer;
    timer.start();
    // Busy-waits without pumping, so the pending synchronised call cannot run before StopPainters.
    while (!lumi::platform::SynchronizePending() && timer.elapsed() < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(lumi::platform::SynchronizePending());
    image->StopPainters();
    EXPECT_EQ(image->Painters().Count(), 0);
    EXPECT_EQ(report.Starts, 1);
    EXPECT_TRUE(report.Frames.empty());
    // A stop seen at the top of a pass still lets the end be reported.
    EXPECT_EQ(report.Ends, 1);
    EXPECT_EQ(Row(target), "MMMM");
}

// Three endless painters share one image. Destroying the image must stop all of them, suspended or
// not, so no frame hook fires afterwards.
TEST(GIFPainter, FreeingTheImageStopsItsPainters) {
    struct Case {
        const char* name;
        TGIFPaintOptions options;
        bool suspend;
    };
    const std::vector<Case> cases = {
        {"running", TGIFPaintOptions{0x001D}, false},
        {"suspended", TGIFPaintOptions{0x001D}, true},
        {"buffered and transparent", TGIFPaintOptions{0x001F}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TVirtualTime time;
        auto image = Animation({{0, 0, 4, 1, "RRRR", 2, 5}, {1, 0, 2, 1, "GG", 3, 5}});
        QImage target = Target(4, 1);
        TImageCanvas canvas(&target);
        // Atomic because the pump predicate reads it while the hooks increment it.
        std::atomic<int> frames{0};
        image->OnFramePaint = [&](const void*) { ++frames; };
        for (int i = 0; i < 3; ++i)
            ASSERT_NE(image->StartPainter(canvas, target.rect(), c.options), nullptr);
        ASSERT_TRUE(PumpFor([&] { return frames.load() >= 10; }));
        if (c.suspend) image->SuspendPainters();
        // Destroying the image is the only stop here. The 50 ms pump afterwards gives any late
        // hook a chance to show itself.
        image.reset();
        const int after = frames.load();
        PumpFor([] { return false; }, 50);
        EXPECT_EQ(frames.load(), after);
    }
}

// Checks that a held painter paints nothing, that SetRect moves it while it is held, and that
// after resuming it draws only at the new place.
TEST(GIFPainter, SuspendHoldsAPainterAndItMovesWhileHeld) {
    TVirtualTime time;
    auto image = Animation({{0, 0, 2, 1, "RR", 1, 5}, {0, 0, 2, 1, "GG", 1, 5}}, 2, 1);
    QImage target = Target(6, 1);
    TImageCanvas canvas(&target);
    std::atomic<int> frames{0};
    image->OnFramePaint = [&](const void*) { ++frames; };
    TGIFPainter* painter = image->StartPainter(canvas, QRect(0, 0, 2, 1), TGIFPaintOptions{0x001D});
    ASSERT_NE(painter, nullptr);
    ASSERT_TRUE(PumpFor([&] { return frames.load() >= 3; }));
    image->SuspendPainters();
    EXPECT_TRUE(painter->Suspended());
    // The first 50 ms absorbs a call already queued. Only the following 150 ms must show no new
    // frames.
    PumpFor([] { return false; }, 50); // a call already on its way may still run
    const int held = frames.load();
    PumpFor([] { return false; }, 150);
    EXPECT_EQ(frames.load(), held);
    // The rectangle moves to x 4 to 5, and refilling the target means any drawing at the old place
    // would show as non-magenta there.
    painter->SetRect(QRect(4, 0, 2, 1));
    target.fill(Color('M'));
    image->ResumePainters();
    EXPECT_FALSE(painter->Suspended());
    EXPECT_TRUE(PumpFor([&] { return frames.load() > held + 2; }));
    image->StopPainters();
    const std::string row = Row(target);
    EXPECT_EQ(row.substr(0, 4), "MMMM");
    // Either frame may be the last one drawn before StopPainters.
    EXPECT_TRUE(row.substr(4) == "RR" || row.substr(4) == "GG") << row;
}

// Runs without a virtual clock, so real time must carry the painter through R, G and back to R.
TEST(GIFPainter, ItAdvancesInRealTime) {
    // 5 units between the frames; the bound only says that it moved on.
    auto image = Animation({{0, 0, 4, 1, "RRRR", 1, 5, 0, 0}, {0, 0, 4, 1, "GGGG", 1, 5}});
    QImage target = Target(4, 1);
    TImageCanvas canvas(&target);
    ASSERT_NE(image->StartPainter(canvas, target.rect(), TGIFPaintOptions{0x000D}), nullptr);
    EXPECT_TRUE(PumpFor([&] { return Row(target) == "RRRR"; }));
    EXPECT_TRUE(PumpFor([&] { return Row(target) == "GGGG"; }));
    EXPECT_TRUE(PumpFor([&] { return Row(target) == "RRRR"; }));
    image->StopPainters();
    EXPECT_EQ(image->Painters().Count(), 0);
}

TEST(GIFPainter, ATruncatedAnimationPlaysTheFramesRead) {
    const QByteArray whole = MakeAnimation(
        4, 1, {{0, 0, 4, 1, "RRRR", 1, 5}, {0, 0, 4, 1, "GGGG", 1, 5}, {0, 0, 4, 1, "BBBB", 1, 5}});
    // The control block of the third frame is the last one in the file.
    const qsizetype thirdControl = whole.lastIndexOf(QByteArray("\x21\xF9", 2));
    struct Case {
        const char* name;
        qsizetype length;
        const char* error;
        std::vector<int> frames;
    };
    // The first cut keeps the 8-byte control block and 5 bytes of the 10-byte image descriptor.
    // The second removes the trailer and the last three bytes of image data.
    const std::vector<Case> cases = {
        // A frame that cannot be read is dropped, the frames before it stay.
        {"inside the third descriptor", thirdControl + 8 + 5, "Premature end of data", {0, 1}},
        // Pixel data that ends early is a warning; the frame stays.
        {"inside the third frame's pixels", whole.size() - 4, "", {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TVirtualTime time;
        TGIFLoad load = LoadGIF(whole.left(c.length));
        EXPECT_EQ(load.Error, c.error);
        ASSERT_EQ(load.Image->Frames().Count(), int(c.frames.size()));
        QImage target = Target(4, 1);
        TReport report;
        report.Attach(*load.Image, &target);
        // There is no loop block, so a single pass plays whatever frames were read.
        Play(*load.Image, target, TGIFPaintOptions{0x000D}, target.rect());
        EXPECT_EQ(report.Frames, c.frames);
        EXPECT_EQ(report.Ends, 1);
        // Frame 0 was drawn in both cases.
        EXPECT_EQ(report.Before[1], "RRRR");
    }
}

TEST(GIFPainter, AFrameThatCannotBeDrawnEndsThePainterSilently) {
    struct Case {
        const char* name;
        TGIFPaintOptions options;
        std::size_t frames; // a threaded painter renders the first frame as it paints it, the
                            // unthreaded one before, while it waits
    };
    for (const Case& c :
         {Case{"threaded", TGIFPaintOptions{0x000D}, 1}, Case{"unthreaded", TGIFPaintOptions{0x000C}, 0}}) {
        SCOPED_TRACE(c.name);
        TVirtualTime time;
        // No colour table anywhere: rendering raises.
        TGIFLoad load =
            LoadGIF(MakeAnimation(4, 1, {{0, 0, 4, 1, "RRRR", 1}, {0, 0, 4, 1, "GGGG", 1}}, 0, false));
        ASSERT_EQ(load.Error, "");
        QImage target = Target(4, 1);
        TReport report;
        report.Attach(*load.Image, &target);
        // Silent for the user, but the error hook sees what ended the run.
        static std::atomic<int> gifErrors, otherErrors;
        gifErrors = otherErrors = 0;
        SetPainterErrorHook([](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const GIFException&) {
                ++gifErrors;
            } catch (...) {
                ++otherErrors;
            }
        });
        Play(*load.Image, target, c.options, target.rect());
        // Unsets the hook so later tests do not count into these counters.
        SetPainterErrorHook(nullptr);
        EXPECT_EQ(report.Ends, 0);
        EXPECT_EQ(report.Frames.size(), c.frames);
        EXPECT_EQ(Row(target), "MMMM");
        EXPECT_EQ(gifErrors.load(), 1);
        EXPECT_EQ(otherErrors.load(), 0);
    }
}

TEST(GIFPainter, ACanvasThatWentAwayStopsThePainter) {
    struct Case {
        const char* name;
        TGIFPaintOptions options;
    };
    // The painter must stop, without an end report, once the canvas releases its handle.
    for (const Case& c :
         {Case{"unbuffered", TGIFPaintOptions{0x002C}}, Case{"threaded", TGIFPaintOptions{0x002D}}}) {
        SCOPED_TRACE(c.name);
        TVirtualTime time;
        auto image = Animation({{0, 0, 4, 1, "RRRR", 1, 5, 0, 0}, {0, 0, 4, 1, "GGGG", 1, 5}});
        QImage target = Target(4, 1);
        TImageCanvas canvas(&target);
        TReport report;
        report.Attach(*image, &target);
        // Chains to TReport's hook so frames are still recorded.
        auto framePaint = image->OnFramePaint;
        image->OnFramePaint = [&](const void* sender) {
            framePaint(sender);
            // Released at the second frame's hook, before frame 1 is drawn, so the target keeps
            // RRRR.
            if (report.Frames.size() == 2) canvas.ReleaseHandle();
        };
        image->StartPainter(canvas, target.rect(), c.options);
        EXPECT_TRUE(PumpFor([&] { return image->Painters().Count() == 0; }));
        EXPECT_EQ(report.Frames.size(), 2u);
        EXPECT_EQ(report.Ends, 0);
        EXPECT_EQ(Row(target), "RRRR");
    }
}

TEST(GIFPainter, AnEmptyFirstFrameDoesNotSpin) {
    // A comment, a zero byte (so the comment is a frame of its own, without
    // pixels), then a real frame: every pass ends at once at the empty frame.
    QByteArray bytes = MakeAnimation(4, 1, {{0, 0, 4, 1, "RRRR", 1, 5}});
    // 13 bytes of header plus 8 three-byte table entries: the insertion point lies between the
    // global table and the real frame.
    const int firstBlock = 13 + 3 * 8;
    bytes.insert(firstBlock, Bytes({0x21, 0xFE, 2, 'h', 'i', 0, 0}));
    TGIFLoad load = LoadGIF(bytes);
    ASSERT_EQ(load.Error, "");
    ASSERT_EQ(load.Image->Frames().Count(), 2);
    ASSERT_TRUE(load.Image->Frames().Frames(0)->Empty());
    TVirtualTime time;
    QImage target = Target(4, 1);
    TReport report;
    report.Attach(*load.Image, &target);
    // With a loop-forever option, an empty first frame that restarted passes over and over would
    // never end. A single Ends with no frames shows it stops.
    Play(*load.Image, target, TGIFPaintOptions{0x001D}, target.rect());
    EXPECT_TRUE(report.Frames.empty());
    EXPECT_EQ(report.Ends, 1);
}

TEST(GIFPainter, AQuitRequestEndsAnUnthreadedPainter) {
    // Swallows the request after the painter has seen it, so the test
    // program's own event loops are not told to quit.
    class TSwallowQuit final : public QObject {
    public:
        // Returning true for Quit consumes the event after the painter has had its chance to see
        // it.
        bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Quit; }
    } swallow;
    QCoreApplication::instance()->installEventFilter(&swallow);
    TVirtualTime time;
    auto image = Animation({{0, 0, 4, 1, "RRRR", 1, 5}, {0, 0, 4, 1, "GGGG", 1, 5}});
    QImage target = Target(4, 1);
    TReport report;
    // A safety limit, well beyond the three frames the quit should allow.
    report.StopAfterFrames = 50;
    report.Attach(*image, &target);
    auto framePaint = image->OnFramePaint;
    image->OnFramePaint = [&](const void* sender) {
        framePaint(sender);
        // Posted at the third frame's hook, so frame 2 is never drawn and no end is reported.
        if (report.Frames.size() == 3)
            QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
    };
    Play(*image, target, TGIFPaintOptions{0x001C}, target.rect());
    QCoreApplication::instance()->removeEventFilter(&swallow);
    EXPECT_EQ(report.Frames.size(), 3u);
    EXPECT_EQ(report.Ends, 0);
}

// The first Draw shows frame 0 at once and leaves a painter playing into the image's Bitmap. Later
// Draw calls copy that bitmap; FreeBitmap stops the painter and drops both.
TEST(GIFPainter, DrawPlaysIntoTheFirstFrameBitmap) {
    auto image = Animation({{0, 0, 4, 1, "RRRR", 1, 5, 0, 0}, {0, 0, 4, 1, "GGGG", 1, 5}});
    QImage target = Target(4, 1);
    {
        QPainter p(&target);
        image->Draw(p, target.rect());
    }
    EXPECT_EQ(Row(target), "RRRR");
    ASSERT_NE(image->Painter(), nullptr);
    ASSERT_NE(image->Bitmap(), nullptr);
    EXPECT_TRUE(PumpFor([&] { return Row(*image->Bitmap()) == "GGGG"; }));
    {
        QPainter p(&target);
        image->Draw(p, target.rect());
    }
    EXPECT_EQ(Row(target), Row(*image->Bitmap()));
    image->FreeBitmap();
    EXPECT_EQ(image->Painter(), nullptr);
    EXPECT_EQ(image->Painters().Count(), 0);
    EXPECT_EQ(image->Bitmap(), nullptr);
}

namespace {

// A widget as a painter's target: painters draw into its backing image,
// and it shows that image when it is painted.
class TWidgetCanvas final : public QWidget, public TCanvas {
public:
    // The backing starts magenta, like Target, and the fixed size keeps it equal to the widget.
    explicit TWidgetCanvas(const QSize& size) : FBacking(size, QImage::Format_RGB32) {
        FBacking.fill(Color('M'));
        setFixedSize(size);
    }
    // Gives painters the pixels under a rectangle, for their buffers.
    QImage CopyRect(const QRect& rect) override { return FBacking.copy(rect); }
    // Draws into the backing image and then schedules a repaint of only the changed area.
    void Paint(const QRect& changed, const std::function<void(QPainter&)>& paint) override {
        {
            QPainter p(&FBacking);
            // The QPainter is ended by the inner scope before update, so the backing is not being
            // painted while the widget may read it.
            paint(p);
        }
        update(changed);
    }

protected:
    // Always shows the whole backing image.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(0, 0, FBacking);
    }

private:
    QImage FBacking;
};

} // namespace

TEST(GIFPainter, PlaysOnAWidget) {
    // Frame 0 fills the 8 x 2 rectangle with red. GG at screen x 1 to 2 becomes x 2 to 5 after
    // stretching.
    auto image = Animation({{0, 0, 4, 1, "RRRR", 2, 5, 0, 0}, {1, 0, 2, 1, "GG", 1, 5}});
    TWidgetCanvas widget(QSize(8, 2));
    widget.show();
    ASSERT_NE(image->StartPainter(widget, QRect(0, 0, 8, 2), TGIFPaintOptions{0x000D}), nullptr);
    // Grabs the widget as rendered on screen and reads its second row.
    auto shown = [&] { return Row(widget.grab().toImage().convertToFormat(QImage::Format_RGB32), 1); };
    EXPECT_TRUE(PumpFor([&] { return shown() == "RRRRRRRR"; }));
    // Frame 0 went back to the background (white) before frame 1.
    EXPECT_TRUE(PumpFor([&] { return shown() == "WWGGGGWW"; }));
    image->StopPainters();
    EXPECT_EQ(image->Painters().Count(), 0);
}

// Checks that the painter's work scales with the small frames, not with the 2000 x 2000 screen.
TEST(GIFPainter, WorkFollowsWhatChangesNotTheScreen) {
    // Small frames that restore the picture under them, on a screen of
    // 2000 x 2000 played into a 100 x 80 target at its own size: the
    // buffers cover what the target shows, and each frame costs its own
    // area, saved, drawn, shown and given back.
    TVirtualTime time;
    QByteArray bytes = GIFHead(2000, 2000, 4);
    // The control block has disposal 3 in bits 2 to 4 and delay 5, with no transparency.
    const QByteArray restore = Bytes({'!', 0xF9, 4, 3 << 2, 5, 0, 0, 0});
    const int frameCount = 12;
    // Frame i is 10 x 10 at (7i, 5i) with colour index i % 4, so frame 11 sits at (77, 55).
    for (int i = 0; i < frameCount; ++i)
        bytes += restore +
                 GIFFrame(i * 7, i * 5, 10, 10,
                          EncodeImageData(10, 10, std::vector<std::uint8_t>(100, std::uint8_t(i % 4)), 4));
    bytes += ";";
    for (bool onDemand : {false, true}) {
        SCOPED_TRACE(onDemand ? "read on demand" : "read at once");
        auto image = std::make_unique<TGIFImage>();
        if (onDemand) {
            image->LoadOnDemand(std::make_unique<TGIFMemoryStream>(bytes));
        } else {
            TGIFMemoryStream stream(bytes);
            image->LoadFromStream(stream);
        }
        ASSERT_EQ(image->Frames().Count(), frameCount);
        QImage target = Target(100, 80, 'K');
        TImageCanvas canvas(&target);
        int painted = 0;
        image->OnFramePaint = [&](const void*) { ++painted; };
        // The rectangle is the screen's own size, but the buffer area is clipped to the 100 x 80
        // target.
        TGIFPainter* painter = image->StartPainter(canvas, QRect(0, 0, 2000, 2000), TGIFPaintOptions{0x0005});
        ASSERT_NE(painter, nullptr);
        EXPECT_EQ(painter->BufferArea(), QRect(0, 0, 100, 80));
        ASSERT_NE(painter->Buffer(), nullptr);
        EXPECT_EQ(painter->Buffer()->size(), QSize(100, 80));
        // Counts only the work done while playing, not the setup in StartPainter.
        GIFWorkCounts().Reset();
        EXPECT_TRUE(PumpFor([&] { return image->Painters().Count() == 0; }));
        EXPECT_EQ(painted, frameCount);
        EXPECT_EQ(GIFWorkCounts().FramesComposed.load(), std::uint64_t(frameCount));
        // The first copy shows the whole buffer; every frame then its own
        // area (and the one before it) four times over at most.
        EXPECT_LE(GIFWorkCounts().PixelsComposed.load(), std::uint64_t(100 * 80 + frameCount * 5 * 2 * 100));
        // Frames loaded at once are decoded before playing, so only on-demand reading may decode,
        // at most 10 rows per frame.
        EXPECT_LE(GIFWorkCounts().RowsDecoded.load(), std::uint64_t(onDemand ? frameCount * 10 : 0));
        // The last frame shows on the picture as it was before it: black,
        // the first frames given back.
        const TGIFColor last = image->GlobalColorMap().Entry((frameCount - 1) % 4);
        EXPECT_EQ(target.pixel(0, 0), Color('K'));
        EXPECT_EQ(target.pixel(77, 55), qRgb(last.Red, last.Green, last.Blue));
        // (70, 50) lies in frame 10, which was given back to black; (0, 0) lies in frame 0, also
        // given back.
        EXPECT_EQ(target.pixel(70, 50), Color('K'));
    }
}
