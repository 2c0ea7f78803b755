// The AVI player on files that ffmpeg writes at test time (MJPEG and
// uncompressed frames of known solid colours) and on files our own AVI
// writer lays out byte by byte: opening and its failures, the frame period
// from the stream header, frames drawn in order onto an image canvas,
// playing once, looping, stopping, suspending and moving, a canvas that goes
// away, unthreaded painters, and truncated files.
#include "AVIBuilder.h"
#include "TestSupport.h"

#include "formats/AVIAnimate.h"
#include "formats/GIFPainter.h"
#include "platform/AVIFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace lumi::formats;
using namespace lumi::tests;
namespace pf = lumi::platform;

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds of the steady clock since start, used for timeouts and wall-clock paint
// times.
std::int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The painters' clock, moved on only by the painter's own waits: the
// schedule it asks for is followed exactly, however busy the machine is.
class TStepClock final : public TPainterClock {
public:
    // Time exists only as the sum of the waits and sleeps below, starting at 0.
    std::int64_t TickCount() override { return FNow.load(); }
    // An event already set returns at once without moving the time; otherwise the whole wait
    // elapses instantly and reports a timeout.
    bool Wait(pf::TAutoResetEvent& event, int ms) override {
        if (event.Wait(0)) return true;
        FNow += ms;
        return false;
    }
    void Sleep(int ms) override { FNow += ms; }

private:
    // Atomic, since a painter thread may advance it while another thread reads it.
    std::atomic<std::int64_t> FNow{0};
};

struct TStepTime {
    TStepClock Clock;
    // Installed for this object's lifetime; the destructor restores the default by passing null.
    TStepTime() { SetPainterClock(&Clock); }
    ~TStepTime() { SetPainterClock(nullptr); }
};

const QRgb Red = qRgb(255, 0, 0);
const QRgb Green = qRgb(0, 255, 0);
const QRgb Blue = qRgb(0, 0, 255);
const QRgb Yellow = qRgb(255, 255, 0);
const std::vector<QRgb> ThreeColours = {Red, Green, Blue};

// Frame size of the ffmpeg clips; SolidAVI files are 8 x 6.
constexpr int ClipWidth = 32;
constexpr int ClipHeight = 24;

enum TCodec : std::uint8_t { cdMJPEG, cdRaw };

struct TCodecCase {
    const char* name;
    TCodec codec;
    int tolerance; // per channel; JPEG is lossy
};
// MJPEG is lossy, so its colours are compared within 24 per channel; raw frames must match
// exactly.
const TCodecCase Codecs[] = {{"mjpeg", cdMJPEG, 24}, {"rawvideo", cdRaw, 0}};

// Creates the folder on each call, so any helper may write into it first.
QString AVIDir() {
    const QString dir = TestHome() + QStringLiteral("/avi-play");
    QDir().mkpath(dir);
    return dir;
}

// Solid frames of the given colours through ffmpeg, rate as ffmpeg's -r.
QString MakeClip(const QString& name, TCodec codec, const std::vector<QRgb>& colours,
                 const QString& rate = QStringLiteral("10")) {
    const QString raw = AVIDir() + QLatin1Char('/') + name + QStringLiteral(".rgb");
    const QString out = AVIDir() + QLatin1Char('/') + name + QStringLiteral(".avi");
    // rgb24 input: three bytes per pixel in red, green, blue order, 32 * 24 * 3 = 2304 bytes per
    // frame, frames back to back.
    QByteArray frames;
    for (QRgb c : colours)
        for (int i = 0; i < ClipWidth * ClipHeight; ++i) {
            frames.append(char(qRed(c)));
            frames.append(char(qGreen(c)));
            frames.append(char(qBlue(c)));
        }
    EXPECT_TRUE(WriteFile(raw, frames));
    // -r stands before -i, so it gives the rate of the raw input frames.
    QStringList args = {QStringLiteral("-y"),        QStringLiteral("-nostdin"),
                        QStringLiteral("-loglevel"), QStringLiteral("error"),
                        QStringLiteral("-f"),        QStringLiteral("rawvideo"),
                        QStringLiteral("-pix_fmt"),  QStringLiteral("rgb24"),
                        QStringLiteral("-s"),        QStringLiteral("%1x%2").arg(ClipWidth).arg(ClipHeight),
                        QStringLiteral("-r"),        rate,
                        QStringLiteral("-i"),        raw};
    // MJPEG at quality 2 keeps colours near the source; raw frames are stored as bgr24.
    if (codec == cdMJPEG)
        args << QStringLiteral("-c:v") << QStringLiteral("mjpeg") << QStringLiteral("-q:v")
             << QStringLiteral("2");
    else
        args << QStringLiteral("-c:v") << QStringLiteral("rawvideo") << QStringLiteral("-pix_fmt")
             << QStringLiteral("bgr24");
    args << out;
    const TToolResult ffmpeg = RunTool(QStringLiteral("ffmpeg"), args);
    // A failed run only records a failure; the raw input is removed and the path returned either
    // way.
    EXPECT_EQ(ffmpeg.ExitCode, 0) << "ffmpeg is needed to make the clips: " << ffmpeg.Errors.toStdString();
    QFile::remove(raw);
    return out;
}

QString WriteClip(const QString& name, const QByteArray& bytes) {
    const QString path = AVIDir() + QLatin1Char('/') + name;
    EXPECT_TRUE(WriteFile(path, bytes));
    return path;
}

// An uncompressed 24-bit stream of solid frames in our own writer's layout.
TTestAVI SolidAVI(const std::vector<QRgb>& colours, std::uint32_t rate = 10, std::uint32_t scale = 1) {
    TTestStream s;
    s.Width = 8;
    s.Height = 6;
    s.BitCount = 24;
    s.Rate = rate;
    s.Scale = scale;
    // Frame holds left, top, right and bottom: right 8 and bottom 6 give the full 8 x 6 frame, as
    // the offset case below relies on.
    s.Frame[2] = 8;
    s.Frame[3] = 6;
    // Rows padded to 4 bytes: ((8 * 24 + 31) / 32) * 4 = 24, which already equals 8 pixels of 3
    // bytes.
    const int stride = ((8 * 24 + 31) / 32) * 4;
    for (QRgb c : colours) {
        QByteArray rows(stride * 6, '\0');
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                char* p = rows.data() + y * stride + x * 3;
                // Pixel bytes in blue, green, red order, as 24-bit bitmap rows store them.
                p[0] = char(qBlue(c));
                p[1] = char(qGreen(c));
                p[2] = char(qRed(c));
            }
        s.Frames.push_back(rows);
    }
    TTestAVI a;
    a.Width = 8;
    a.Height = 6;
    a.Streams.push_back(s);
    return a;
}

// True when each colour channel differs by at most tolerance; alpha is ignored.
bool Near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

std::string Hex(QRgb c) {
    char text[16];
    // Masks off the alpha byte, leaving #rrggbb.
    std::snprintf(text, sizeof text, "#%06x", c & 0xFFFFFFu);
    return text;
}

// Pumps the event loop until pred holds or the time is up.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 10000) {
    const auto start = Clock::now();
    // Stops at the first true pred or after the timeout; pred is evaluated once more, so the
    // result tells which ended the pumping.
    pf::PumpUntil([&] { return pred() || MsSince(start) > timeoutMs; });
    return pred();
}

// Lets the event loop run for a while.
void PumpFor(int ms) {
    const auto start = Clock::now();
    pf::PumpUntil([&] { return MsSince(start) >= ms; });
}

// What a canvas saw: the colour in the middle of each painted rectangle,
// when it came and on which thread, and the events of the image.
struct TPlayLog {
    struct TPaint {
        QRgb Colour;
        QRect Rect;
        std::int64_t At;
        bool OnInterfaceThread;
    };
    Clock::time_point Start = Clock::now();
    // When set, paints are timed by the painters' clock instead.
    TPainterClock* Time = nullptr;
    std::vector<TPaint> Paints;
    int PaintEnds = 0;
    int LoopStarts = 0;
    std::vector<int> LoopStartAfter; // paints before each loop start
    const void* Sender = nullptr;
    // 99 is no painter's active image, so -1 here can only come from an end report.
    std::int32_t ActiveAtEnd = 99;

    void Attach(TImageCanvas& canvas) {
        // The colour is read during the callback, so it is the frame just drawn at the rectangle's
        // centre.
        canvas.OnPaint = [this, &canvas](const QRect& r) {
            // Times come from the painters' clock when Time is set, otherwise wall milliseconds
            // since the log was made.
            Paints.push_back({canvas.Image().pixel(r.center()), r, Time ? Time->TickCount() : MsSince(Start),
                              QThread::currentThread() == QCoreApplication::instance()->thread()});
        };
    }
    void Attach(TAVIImage& image) {
        image.OnPaintEnd = [this](const void* sender) {
            ++PaintEnds;
            Sender = sender;
            // The sender is the painter reporting its end; its active image is read at that
            // moment.
            ActiveAtEnd = static_cast<const TAVIPainter*>(sender)->ActiveImage();
        };
        image.OnLoopStart = [this](const void*) {
            ++LoopStarts;
            // Records how many paints came before each new pass, so passes can be checked to begin
            // after every third frame.
            LoopStartAfter.push_back(static_cast<int>(Paints.size()));
        };
    }
    void ExpectColours(const std::vector<QRgb>& expected, int tolerance) const {
        // An assertion, so a wrong count stops before the colours are indexed.
        ASSERT_EQ(Paints.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_TRUE(Near(Paints[i].Colour, expected[i], tolerance))
                << "paint " << i << ": " << Hex(Paints[i].Colour) << " instead of " << Hex(expected[i]);
    }
};

// Inside a 60 x 40 canvas with a margin on every side, so a paint outside it would show on the
// white border.
const QRect Target(4, 3, 40, 30);

// What the image view control plays AVI files with: threaded, animated, looping.
constexpr TGIFPaintOptions AVIViewOptions{0x000D};

} // namespace

TEST(AVIAnimate, FrameDelayFromRateAndScale) {
    struct Case {
        std::uint32_t rate, scale;
        std::int32_t delay;
    } cases[] = {
        {15, 1, 66},    {30000, 1001, 34}, {1, 2, 100},          {25, 0, 100}, {0, 0, 100},
        {2000, 1, 100}, {1001, 1, 100},    {1000, 1, 1},         {10, 1, 100}, {25, 1, 40},
        {0, 1, 100},    {50, 2, 40},       {0xFFFFFFFF, 1, 100},
    };
    // The table matches whole frames per second = rate / scale, then delay = 1000 / that, both
    // truncated, with 100 when scale or either result is 0: 30000/1001 is 29 per second and 1000 /
    // 29 is 34; 15 gives 66; 2000 per second gives 0 ms and so 100, as do 1/2 and 0xFFFFFFFF.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.scale));
        EXPECT_EQ(AVIFrameDelay(c.rate, c.scale), c.delay);
        // The same numbers read from a stream header.
        const QString path =
            WriteClip(QStringLiteral("rate.avi"), BuildAVI(SolidAVI({Red}, c.rate, c.scale)));
        TAVIImage image(path);
        EXPECT_EQ(image.StreamInfo().dwRate, c.rate);
        EXPECT_EQ(image.StreamInfo().dwScale, c.scale);
        EXPECT_EQ(image.Delay(), c.delay);
    }
    // ffmpeg's own headers for common rates.
    struct Rate {
        const char* rate;
        std::int32_t delay;
    } rates[] = {{"15", 66}, {"30000/1001", 34}, {"10", 100}, {"1/2", 100}};
    // ffmpeg's header for the same rates must give the same delays: 30000/1001 again 34, 1/2 again
    // the fallback 100.
    for (const auto& r : rates) {
        SCOPED_TRACE(r.rate);
        TAVIImage image(MakeClip(QStringLiteral("ffrate"), cdRaw, {Red}, QLatin1String(r.rate)));
        EXPECT_EQ(image.Delay(), r.delay);
    }
}

TEST(AVIAnimate, OpensTheFirstVideoStream) {
    for (const auto& c : Codecs) {
        SCOPED_TRACE(c.name);
        const QString path = MakeClip(QStringLiteral("open-%1").arg(QLatin1String(c.name)), c.codec,
                                      {Red, Green, Blue, Yellow});
        // Live AVI objects before the image exists; leaving the image's scope must restore the
        // count.
        const int live = pf::AVIFileLiveObjects();
        {
            TAVIImage image(path);
            EXPECT_EQ(image.Width(), ClipWidth);
            EXPECT_EQ(image.Height(), ClipHeight);
            EXPECT_EQ(image.FrameCount(), 4);
            EXPECT_EQ(image.Delay(), 100);
            EXPECT_EQ(image.StreamInfo().fccType, pf::streamtypeVIDEO);
            // Frame 0 is fetched by opening.
            EXPECT_EQ(image.CurrentFrame(), 0);
            ASSERT_FALSE(image.Bitmap().isNull());
            EXPECT_EQ(image.Bitmap().size(), QSize(ClipWidth, ClipHeight));
            EXPECT_TRUE(Near(image.Bitmap().pixel(5, 5), Red, c.tolerance));
            // Any order, one shared bitmap.
            const std::pair<int, QRgb> visits[] = {{2, Blue}, {1, Green}, {3, Yellow}, {3, Yellow}, {0, Red}};
            for (const auto& [frame, colour] : visits) {
                const QImage& bitmap = image.GetFrame(frame);
                EXPECT_EQ(&bitmap, &image.Bitmap());
                EXPECT_EQ(image.CurrentFrame(), frame);
                EXPECT_TRUE(Near(bitmap.pixel(ClipWidth - 1, ClipHeight - 1), colour, c.tolerance))
                    << "frame " << frame << ": " << Hex(bitmap.pixel(0, 0));
            }
            // Beyond the stream: an empty bitmap, no failure.
            EXPECT_TRUE(image.GetFrame(4).isNull());
            // Index 4 is one past the last frame, yet it still becomes the current frame.
            EXPECT_EQ(image.CurrentFrame(), 4);
            // A valid frame decodes again afterwards.
            EXPECT_FALSE(image.GetFrame(1).isNull());
        }
        EXPECT_EQ(pf::AVIFileLiveObjects(), live) << "file, stream and decoder are released";
    }

    // The frame size is the stream's frame rectangle, wherever it lies.
    TTestAVI offset = SolidAVI({Red});
    // Frame rectangle (2,1)-(7,4): width 7 - 2 = 5, height 4 - 1 = 3.
    offset.Streams[0].Frame[0] = 2;
    offset.Streams[0].Frame[1] = 1;
    offset.Streams[0].Frame[2] = 7;
    offset.Streams[0].Frame[3] = 4;
    TAVIImage image(WriteClip(QStringLiteral("offset.avi"), BuildAVI(offset)));
    EXPECT_EQ(image.Width(), 5);
    EXPECT_EQ(image.Height(), 3);
}

namespace {

// Rebinds the library under a seam for one test and restores it afterwards.
class TRebind {
public:
    explicit TRebind(bool missing) {
        // The library is freed before the flag changes so that the next load sees the new flag.
        FreeAVIFileLib();
        pf::SetAVIFileMissing(missing);
        LoadAVIFileLib();
    }
    // Restores an available library whatever the test did in between.
    ~TRebind() {
        FreeAVIFileLib();
        pf::SetAVIFileMissing(false);
        LoadAVIFileLib();
    }
};

} // namespace

TEST(AVIAnimate, OpenFailuresRaiseTheirTexts) {
    const QByteArray good = BuildAVI(SolidAVI({Red, Green}));
    TTestAVI audio;
    TTestStream a;
    // A single audio stream: the file opens but holds no video stream.
    a.Type = "auds";
    a.Handler = "\0\0\0\0";
    a.Frames = {QByteArray(800, char(0x80))};
    audio.Streams.push_back(a);
    struct Case {
        const char* name;
        QString path;
        const char* message;
    } cases[] = {
        {"missing", AVIDir() + QStringLiteral("/never-written.avi"), AVIOpenFileError},
        {"a folder", AVIDir(), AVIOpenFileError},
        {"empty", WriteClip(QStringLiteral("empty.avi"), QByteArray()), AVIOpenFileError},
        {"a GIF named .avi",
         WriteClip(QStringLiteral("gif.avi"), QByteArray("GIF89a\x01\0\x01\0\x80\0\0", 13)),
         AVIOpenFileError},
        {"cut in the headers", WriteClip(QStringLiteral("cut-headers.avi"), good.left(120)),
         AVIOpenFileError},
        {"only audio", WriteClip(QStringLiteral("audio.avi"), BuildAVI(audio)), AVIOpenStreamError},
        {"only audio, ffmpeg's fixture", DataFile(QStringLiteral("avi/audio-only.avi")), AVIOpenStreamError},
    };
    // Counted once; each failing open must release whatever it acquired before raising.
    const int live = pf::AVIFileLiveObjects();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The constructor itself raises; a returned object is a failure.
            TAVIImage image(c.path);
            ADD_FAILURE() << "opened";
        } catch (const EAVIException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(pf::AVIFileLiveObjects(), live) << "what was opened is released";
    }
    // The texts themselves are fixed, character for character.
    EXPECT_STREQ(AVIOpenStreamError, "Can not opn AVI stream.");
    EXPECT_STREQ(AVIOpenFileError, "Can not open AVI file.");

    // AVI unavailable for the run: nothing opens, not even a good file.
    const QString path = WriteClip(QStringLiteral("good.avi"), good);
    {
        // For this scope the library counts as missing.
        TRebind rebind(true);
        ASSERT_FALSE(AVIAvailable());
        EXPECT_THROW(
            {
                try {
                    // A good file fails with the file text while the library is missing; the
                    // exception is rethrown so EXPECT_THROW checks its type too.
                    TAVIImage image(path);
                } catch (const EAVIException& e) {
                    EXPECT_STREQ(e.what(), AVIOpenFileError);
                    throw;
                }
            },
            EAVIException);
    }
    // Once the rebind is undone the same file opens again.
    EXPECT_NO_THROW(TAVIImage image(path));
}

TEST(AVIAnimate, ThreadedPainterPlaysOnceInOrder) {
    for (const auto& c : Codecs) {
        SCOPED_TRACE(c.name);
        TAVIImage image(
            MakeClip(QStringLiteral("once-%1").arg(QLatin1String(c.name)), c.codec, ThreeColours));
        TImageCanvas canvas(QSize(60, 40));
        TPlayLog log;
        log.Attach(canvas);
        log.Attach(image);
        // With the view options the painter is returned and listed while it plays.
        TAVIPainter* painter = image.StartPainter(&canvas, Target, AVIViewOptions);
        ASSERT_NE(painter, nullptr);
        EXPECT_EQ(image.Painters().Count(), 1);
        EXPECT_TRUE(log.Paints.empty()) << "a threaded painter draws through the event loop";
        // The end report together with the empty painter list marks a finished run.
        ASSERT_TRUE(WaitUntil([&] { return log.PaintEnds > 0 && image.Painters().Count() == 0; }));
        log.ExpectColours(ThreeColours, c.tolerance);
        EXPECT_EQ(log.PaintEnds, 1);
        EXPECT_EQ(log.LoopStarts, 0) << "plays once: no second pass";
        EXPECT_EQ(log.Sender, painter);
        // -1 at the end report: no frame is active any more.
        EXPECT_EQ(log.ActiveAtEnd, -1);
        for (const auto& p : log.Paints) {
            EXPECT_EQ(p.Rect, Target);
            EXPECT_TRUE(p.OnInterfaceThread);
        }
        // Each frame is stretched over the whole rectangle, nothing outside it.
        const QImage& shown = canvas.Image();
        // The canvas ends on the last frame, blue, stretched to both corners of Target; the pixel
        // just outside each edge keeps the canvas white.
        EXPECT_TRUE(Near(shown.pixel(Target.topLeft()), Blue, c.tolerance));
        EXPECT_TRUE(Near(shown.pixel(Target.bottomRight()), Blue, c.tolerance));
        EXPECT_EQ(shown.pixel(Target.left() - 1, Target.top()), qRgb(255, 255, 255));
        EXPECT_EQ(shown.pixel(Target.right() + 1, Target.bottom()), qRgb(255, 255, 255));
        EXPECT_EQ(shown.pixel(Target.left(), Target.bottom() + 1), qRgb(255, 255, 255));
        // The frame period of the header (100 ms) between frames. The times
        // are taken where the queued paints arrive, so a paint the loaded
        // event loop delivers late shortens the next gap: the lower bound
        // only catches a painter that does not wait, the upper one a painter
        // that does not advance.
        for (std::size_t i = 1; i < log.Paints.size(); ++i) {
            const std::int64_t gap = log.Paints[i].At - log.Paints[i - 1].At;
            EXPECT_GE(gap, 50) << "between paints " << i - 1 << " and " << i;
            EXPECT_LT(gap, 5000);
        }
        // Nothing more comes.
        PumpFor(250);
        EXPECT_EQ(log.Paints.size(), 3u);
    }
}

TEST(AVIAnimate, LoopForeverRepeatsUntilStopped) {
    TAVIImage image(MakeClip(QStringLiteral("forever"), cdRaw, ThreeColours, QStringLiteral("25")));
    // 25 frames a second: 1000 / 25 = 40 ms.
    ASSERT_EQ(image.Delay(), 40);
    TImageCanvas canvas(QSize(60, 40));
    TPlayLog log;
    log.Attach(canvas);
    log.Attach(image);
    TGIFPaintOptions options = AVIViewOptions;
    // poLoopForever on top of the view options makes the run endless until stopped.
    options.Include(poLoopForever);
    ASSERT_NE(image.StartPainter(&canvas, Target, options), nullptr);
    // Eight paints are two full passes and part of a third.
    ASSERT_TRUE(WaitUntil([&] { return log.Paints.size() >= 8; }));
    // Stopped while it waits for the next frame, not at the top of a pass.
    PumpFor(15);
    image.StopPainters();
    EXPECT_EQ(image.Painters().Count(), 0);
    const std::size_t painted = log.Paints.size();
    std::vector<QRgb> expected;
    // Colours cycle red, green, blue over however many paints came before the stop.
    for (std::size_t i = 0; i < painted; ++i)
        expected.push_back(ThreeColours[i % 3]);
    log.ExpectColours(expected, 0);
    // Every later pass begins with its report, once a frame was drawn.
    ASSERT_GE(log.LoopStarts, 2);
    // A new pass is reported after paints 3, 6, 9 and so on, never before the first frame.
    for (std::size_t i = 0; i < log.LoopStartAfter.size(); ++i)
        EXPECT_EQ(log.LoopStartAfter[i], int(3 * (i + 1)));
    EXPECT_EQ(log.PaintEnds, 0) << "a stopped painter does not report an end";
    PumpFor(150);
    // Nothing arrives after the stop.
    EXPECT_EQ(log.Paints.size(), painted);
}

TEST(AVIAnimate, LoopForeverNeedsLoopAndAnimate) {
    // poLoopForever alone (with animation, without poLoop) plays one pass.
    TAVIImage image(MakeClip(QStringLiteral("forever-noloop"), cdRaw, ThreeColours, QStringLiteral("50")));
    TImageCanvas canvas(QSize(60, 40));
    TPlayLog log;
    log.Attach(canvas);
    log.Attach(image);
    // Threaded and animated with poLoopForever but without poLoop.
    ASSERT_NE(image.StartPainter(&canvas, Target, TGIFPaintOptions{poThreaded, poAnimate, poLoopForever}),
              nullptr);
    ASSERT_TRUE(WaitUntil([&] { return log.PaintEnds > 0 && image.Painters().Count() == 0; }));
    log.ExpectColours(ThreeColours, 0);
    EXPECT_EQ(log.LoopStarts, 0);
}

TEST(AVIAnimate, WithoutAnimateOnlyTheFirstFrame) {
    struct Case {
        const char* name;
        TGIFPaintOptions options;
        bool threaded;
    } cases[] = {
        {"threaded", TGIFPaintOptions{poThreaded}, true},
        {"threaded, looping", TGIFPaintOptions{poThreaded, poLoop, poLoopForever}, true},
        {"unthreaded", TGIFPaintOptions{}, false},
    };
    TAVIImage image(MakeClip(QStringLiteral("still"), cdMJPEG, ThreeColours));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TImageCanvas canvas(QSize(60, 40));
        TPlayLog log;
        log.Attach(canvas);
        log.Attach(image);
        TAVIPainter* painter = image.StartPainter(&canvas, Target, c.options);
        // Threaded options return a painter; unthreaded ones run in the caller and return null.
        EXPECT_EQ(painter != nullptr, c.threaded);
        ASSERT_TRUE(WaitUntil([&] { return log.PaintEnds > 0 && image.Painters().Count() == 0; }));
        // Only the red first frame, drawn once, and the end is still reported.
        log.ExpectColours({Red}, 24);
        EXPECT_EQ(log.LoopStarts, 0);
        PumpFor(150);
        EXPECT_EQ(log.Paints.size(), 1u);
    }
}

TEST(AVIAnimate, UnthreadedPainterRunsInTheCaller) {
    // 20 frames a second: 50 ms between frames.
    TAVIImage image(MakeClip(QStringLiteral("unthreaded"), cdRaw, ThreeColours, QStringLiteral("20")));
    // The step clock makes frame gaps exact regardless of machine load.
    TStepTime time;
    TImageCanvas canvas(QSize(60, 40));
    TPlayLog log;
    log.Time = &time.Clock;
    log.Attach(canvas);
    log.Attach(image);
    // Window messages go through while it waits between frames: one posted
    // after each paint has been delivered before the next.
    std::vector<std::size_t> paintsWhenDelivered;
    // Keeps the log's handler and posts a queued call after it.
    const auto record = canvas.OnPaint;
    canvas.OnPaint = [&](const QRect& r) {
        record(r);
        // Queued to the application object, so it runs only when the painter lets events through
        // during its wait.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { paintsWhenDelivered.push_back(log.Paints.size()); },
            Qt::QueuedConnection);
    };
    // Unthreaded, so StartPainter returns null only after the whole pass.
    EXPECT_EQ(image.StartPainter(&canvas, Target, TGIFPaintOptions{poAnimate, poLoop}), nullptr);
    // All of it happened before StartPainter returned.
    log.ExpectColours(ThreeColours, 0);
    EXPECT_EQ(log.PaintEnds, 1);
    EXPECT_EQ(log.ActiveAtEnd, -1);
    EXPECT_EQ(image.Painters().Count(), 0);
    for (const auto& p : log.Paints)
        EXPECT_TRUE(p.OnInterfaceThread);
    // The call posted after the last paint may run only after StartPainter returns, so one fewer
    // is enough.
    ASSERT_GE(paintsWhenDelivered.size(), log.Paints.size() - 1);
    // Message i saw i + 1 paints: it ran after paint i and before paint i + 1.
    for (std::size_t i = 0; i + 1 < log.Paints.size(); ++i)
        EXPECT_EQ(paintsWhenDelivered[i], i + 1) << "message posted after paint " << i;
    // Each frame waits the whole frame time, on the painter's clock.
    for (std::size_t i = 1; i < log.Paints.size(); ++i)
        EXPECT_EQ(log.Paints[i].At - log.Paints[i - 1].At, 50) << "before paint " << i;
    // Runs the call posted after the last paint while the locals it refers to still exist.
    QCoreApplication::processEvents();
}

TEST(AVIAnimate, OneFrameIsDrawnAtOnce) {
    for (const auto& c : Codecs) {
        SCOPED_TRACE(c.name);
        TAVIImage image(MakeClip(QStringLiteral("single-%1").arg(QLatin1String(c.name)), c.codec, {Green}));
        ASSERT_EQ(image.FrameCount(), 1);
        TImageCanvas canvas(QSize(60, 40));
        TPlayLog log;
        log.Attach(canvas);
        log.Attach(image);
        // Threads alive before the start; a single frame must not add one.
        const int threads = pf::LiveThreadCount();
        // Even with threaded options one frame is drawn in the caller and no painter is returned.
        EXPECT_EQ(image.StartPainter(&canvas, Target, AVIViewOptions), nullptr);
        log.ExpectColours({Green}, c.tolerance);
        EXPECT_EQ(log.PaintEnds, 1);
        EXPECT_EQ(image.Painters().Count(), 0);
        EXPECT_LE(pf::LiveThreadCount(), threads) << "no thread for one frame";
    }
}

TEST(AVIAnimate, EmptyRectangleStartsNoPainter) {
    TAVIImage image(MakeClip(QStringLiteral("norect"), cdRaw, ThreeColours));
    // Zero width, zero height, right left of left, bottom above top, and a null rectangle.
    const QRect rects[] = {QRect(5, 5, 0, 10), QRect(5, 5, 10, 0), QRect(QPoint(10, 3), QPoint(2, 9)),
                           QRect(QPoint(2, 9), QPoint(10, 3)), QRect()};
    for (const QRect& rect : rects) {
        SCOPED_TRACE(testing::Message()
                     << rect.left() << "," << rect.top() << " " << rect.width() << "x" << rect.height());
        TImageCanvas canvas(QSize(20, 20));
        TPlayLog log;
        log.Attach(canvas);
        log.Attach(image);
        // Threaded and unthreaded starts must both refuse every empty rectangle.
        for (TGIFPaintOptions options : {AVIViewOptions, TGIFPaintOptions{poAnimate}}) {
            EXPECT_EQ(image.StartPainter(&canvas, rect, options), nullptr);
            EXPECT_EQ(image.Painters().Count(), 0);
        }
        // Any queued paint would arrive within this time.
        PumpFor(50);
        EXPECT_TRUE(log.Paints.empty());
        EXPECT_EQ(log.PaintEnds, 0);
    }
}

TEST(AVIAnimate, StopDuringTheWaitEndsAtOnce) {
    // rate 1: one second between frames.
    TAVIImage image(MakeClip(QStringLiteral("slow"), cdMJPEG, ThreeColours, QStringLiteral("1")));
    // Rate 1: 1000 / 1 = 1000 ms between frames.
    ASSERT_EQ(image.Delay(), 1000);
    TImageCanvas canvas(QSize(60, 40));
    TPlayLog log;
    log.Attach(canvas);
    log.Attach(image);
    ASSERT_NE(image.StartPainter(&canvas, Target, AVIViewOptions), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !log.Paints.empty(); }));
    // By now the painter waits for frame two.
    PumpFor(50);
    const auto stop = Clock::now();
    // StopPainters cuts the painter's wait short instead of letting it run out.
    image.StopPainters();
    // Well before the next frame was due: the wait was cut short.
    EXPECT_LT(MsSince(stop), 900);
    EXPECT_EQ(image.Painters().Count(), 0);
    EXPECT_EQ(log.Paints.size(), 1u);
    // A stop does not report an end.
    EXPECT_EQ(log.PaintEnds, 0);
    // Past the times the second and third frames were due: none came.
    PumpFor(1200);
    EXPECT_EQ(log.Paints.size(), 1u);
}

TEST(AVIAnimate, FreeingTheImageWhilePlaying) {
    struct Case {
        const char* name;
        int paintsBefore; // free after this many paints, from the event loop
        bool fromLoopStart;
        bool fromPaintEnd;
    } cases[] = {
        {"after the first frame", 1, false, false},
        {"after two frames", 2, false, false},
        {"from its own loop start report", 0, true, false},
        {"from its own end report", 0, false, true},
    };
    // Live AVI objects before all cases; each freed image must release back to this count.
    const int live = pf::AVIFileLiveObjects();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = std::make_unique<TAVIImage>(
            MakeClip(QStringLiteral("freed"), cdRaw, ThreeColours, QStringLiteral("25")));
        TImageCanvas canvas(QSize(60, 40));
        TPlayLog log;
        log.Attach(canvas);
        bool freed = false;
        // Freeing the image from its painter's report must neither deadlock
        // nor leave the painter with a dangling image.
        if (c.fromLoopStart)
            image->OnLoopStart = [&](const void*) {
                // Freed from within its own report, on the painter's callback.
                image.reset();
                freed = true;
            };
        if (c.fromPaintEnd)
            image->OnPaintEnd = [&](const void*) {
                image.reset();
                freed = true;
            };
        TGIFPaintOptions options = AVIViewOptions;
        // Loop starts are reported only from a second pass on, which needs the endless loop.
        if (c.fromLoopStart) options.Include(poLoopForever);
        ASSERT_NE(image->StartPainter(&canvas, Target, options), nullptr);
        // Cases without a report handler free the image from the test after enough paints.
        if (c.paintsBefore > 0) {
            ASSERT_TRUE(WaitUntil([&] { return int(log.Paints.size()) >= c.paintsBefore; }));
            image.reset();
            freed = true;
        }
        // Whichever path frees the image, the test waits for it.
        ASSERT_TRUE(WaitUntil([&] { return freed; }));
        // The painter's thread ends and is joined.
        EXPECT_TRUE(WaitUntil([&] { return pf::LiveThreadCount() == 0; }));
        const std::size_t painted = log.Paints.size();
        PumpFor(120);
        // No paint follows the free.
        EXPECT_EQ(log.Paints.size(), painted);
        // File, stream and decoder are all released.
        EXPECT_EQ(pf::AVIFileLiveObjects(), live);
    }
}

TEST(AVIAnimate, SuspendedPainterWaitsAndMoves) {
    TAVIImage image(MakeClip(QStringLiteral("moved"), cdRaw, ThreeColours, QStringLiteral("25")));
    // Large enough for the moved rectangle at (50,30).
    TImageCanvas canvas(QSize(80, 60));
    TPlayLog log;
    log.Attach(canvas);
    log.Attach(image);
    TGIFPaintOptions options = AVIViewOptions;
    options.Include(poLoopForever);
    TAVIPainter* painter = image.StartPainter(&canvas, Target, options);
    ASSERT_NE(painter, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !log.Paints.empty(); }));
    // Suspended while playing; Suspended() reports it at once.
    painter->Suspend();
    EXPECT_TRUE(painter->Suspended());
    // One step may already be on its way; after it nothing is drawn.
    PumpFor(60);
    const std::size_t held = log.Paints.size();
    PumpFor(300);
    EXPECT_EQ(log.Paints.size(), held) << "a suspended painter draws nothing";
    const QRect moved(50, 30, 20, 20);
    // The new rectangle applies to frames drawn after Start resumes the painter.
    painter->SetRect(moved);
    painter->Start();
    EXPECT_FALSE(painter->Suspended());
    // Two more paints make sure at least one was drawn after the move.
    ASSERT_TRUE(WaitUntil([&] { return log.Paints.size() >= held + 2; }));
    EXPECT_EQ(log.Paints.back().Rect, moved);
    // The frame reached the moved place, which was white before.
    EXPECT_TRUE(canvas.Image().pixel(moved.center()) != qRgb(255, 255, 255));
    // A stop ends a suspended painter too. Held at the top of a pass, it
    // may still report its end there, as any stop seen at that point does.
    painter->Suspend();
    image.StopPainters();
    EXPECT_EQ(image.Painters().Count(), 0);
    // At most one end report.
    EXPECT_LE(log.PaintEnds, 1);
    const std::size_t stopped = log.Paints.size();
    PumpFor(120);
    EXPECT_EQ(log.Paints.size(), stopped);
}

TEST(AVIAnimate, CanvasThatGoesAway) {
    // Checked: a released handle stops the painter at its next frame.
    {
        TAVIImage image(MakeClip(QStringLiteral("checked"), cdRaw, ThreeColours, QStringLiteral("25")));
        TImageCanvas canvas(QSize(60, 40));
        TPlayLog log;
        log.Attach(canvas);
        log.Attach(image);
        TGIFPaintOptions options = AVIViewOptions;
        // poCheckCanvas makes the painter notice the released handle.
        options.Include(poCheckCanvas);
        ASSERT_NE(image.StartPainter(&canvas, Target, options), nullptr);
        ASSERT_TRUE(WaitUntil([&] { return !log.Paints.empty(); }));
        canvas.ReleaseHandle();
        ASSERT_TRUE(WaitUntil([&] { return image.Painters().Count() == 0; }));
        // Only the frame drawn before the release; the painter ends without an end report.
        EXPECT_EQ(log.Paints.size(), 1u);
        EXPECT_EQ(log.PaintEnds, 0);
        // A new handle is another device context: a new painter plays on.
        ASSERT_NE(image.StartPainter(&canvas, Target, options), nullptr);
        // A second painter on the same canvas plays all three frames: 1 + 3 = 4 paints.
        ASSERT_TRUE(WaitUntil([&] { return log.PaintEnds == 1; }));
        EXPECT_EQ(log.Paints.size(), 4u);
    }
    // Unchecked: a destroyed canvas is no longer drawn on; the run goes on.
    for (bool checked : {false, true}) {
        SCOPED_TRACE(checked ? "checked" : "unchecked");
        TAVIImage image(MakeClip(QStringLiteral("destroyed"), cdRaw, ThreeColours, QStringLiteral("25")));
        auto canvas = std::make_unique<TImageCanvas>(QSize(60, 40));
        TPlayLog log;
        log.Attach(*canvas);
        log.Attach(image);
        TGIFPaintOptions options = AVIViewOptions;
        if (checked) options.Include(poCheckCanvas);
        ASSERT_NE(image.StartPainter(canvas.get(), Target, options), nullptr);
        ASSERT_TRUE(WaitUntil([&] { return !log.Paints.empty(); }));
        // The canvas object is destroyed after its first frame.
        canvas.reset();
        ASSERT_TRUE(WaitUntil([&] { return image.Painters().Count() == 0; }));
        EXPECT_EQ(log.Paints.size(), 1u);
        // Checked, the painter stops without reporting an end; unchecked, it reaches and reports
        // its end without drawing again.
        EXPECT_EQ(log.PaintEnds, checked ? 0 : 1);
    }
}

TEST(AVIAnimate, QuitRequestEndsAnUnthreadedPainter) {
    TAVIImage image(MakeClip(QStringLiteral("quit"), cdRaw, ThreeColours, QStringLiteral("25")));
    TImageCanvas canvas(QSize(60, 40));
    TPlayLog log;
    log.Attach(canvas);
    log.Attach(image);
    bool quitSeenByApp = false;
    // Notes a quit event reaching the application; returning false lets it go on to its target.
    struct TQuitSpy : QObject {
        bool* Seen;
        explicit TQuitSpy(bool* seen) : Seen(seen) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Quit) *Seen = true;
            return false;
        }
    } spy(&quitSeenByApp);
    // Endless without the request.
    canvas.OnPaint = [&, inner = canvas.OnPaint](const QRect& r) {
        inner(r);
        // After the fourth paint a quit request is posted, with the spy installed just before.
        if (log.Paints.size() == 4) {
            QCoreApplication::instance()->installEventFilter(&spy);
            QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
        }
        // Should the request go unnoticed, end it here rather than hang.
        if (log.Paints.size() == 12) image.StopPainters();
    };
    // Unthreaded and endless: the call returns only once the painter has ended.
    EXPECT_EQ(image.StartPainter(&canvas, Target, TGIFPaintOptions{poAnimate, poLoop, poLoopForever}),
              nullptr);
    QCoreApplication::instance()->removeEventFilter(&spy);
    EXPECT_TRUE(quitSeenByApp) << "the request still reaches the application";
    // The request ends the run within one more frame: four or five paints, and no end report.
    EXPECT_GE(log.Paints.size(), 4u);
    EXPECT_LE(log.Paints.size(), 5u);
    EXPECT_EQ(log.PaintEnds, 0);
    EXPECT_EQ(image.Painters().Count(), 0);
}

TEST(AVIAnimate, TruncatedAndCorruptFiles) {
    for (const auto& c : Codecs) {
        SCOPED_TRACE(c.name);
        const QByteArray whole = ReadFile(MakeClip(QStringLiteral("whole-%1").arg(QLatin1String(c.name)),
                                                   c.codec, ThreeColours, QStringLiteral("25")));
        // Cut inside the third frame's chunk: the headers still promise three.
        const char* tag = "00dc"; // ffmpeg stores both kinds as compressed chunks
        // The search starts at the movi list and each next one 4 bytes past the previous tag, so
        // third ends as the offset of the third frame chunk's tag.
        int third = -1;
        for (int i = 0, from = whole.indexOf("movi"); i < 3; ++i) {
            third = whole.indexOf(tag, from);
            ASSERT_GE(third, 0);
            from = third + 4;
        }
        // Keeps 20 bytes from the tag: 4 of tag, 4 of size, 12 of frame data.
        const QString cut =
            WriteClip(QStringLiteral("cut-%1.avi").arg(QLatin1String(c.name)), whole.left(third + 20));
        for (TGIFPaintOptions options : {AVIViewOptions, TGIFPaintOptions{poAnimate, poLoop}}) {
            TAVIImage image(cut);
            // The count comes from the headers, which still promise three.
            EXPECT_EQ(image.FrameCount(), 3);
            TImageCanvas canvas(QSize(60, 40));
            TPlayLog log;
            log.Attach(canvas);
            log.Attach(image);
            // Threaded and unthreaded runs are both awaited through the end report.
            image.StartPainter(&canvas, Target, options);
            ASSERT_TRUE(WaitUntil([&] { return log.PaintEnds > 0 && image.Painters().Count() == 0; }));
            // The two whole frames are drawn, then the run ends at the cut one.
            log.ExpectColours({Red, Green}, c.tolerance);
            // The cut frame gives an empty bitmap.
            EXPECT_TRUE(image.GetFrame(2).isNull());
        }
    }

    // Frames that do not decode at all: nothing is drawn, the end is
    // reported, and an endless loop does not spin over them.
    TTestAVI bad = SolidAVI({Red, Green, Blue});
    // Five bytes per frame chunk, far short of 8 * 6 * 3 = 144.
    for (auto& frame : bad.Streams[0].Frames)
        frame.truncate(5);
    TTestAVI unknown = SolidAVI({Red, Green});
    // A compression code that no decoder handles.
    unknown.Streams[0].Compression = pf::MakeFourCC('Z', 'Z', 'Z', '9');
    TTestAVI lengthy = SolidAVI({Red, Green});
    // The header claims about four billion frames while only two are stored.
    lengthy.Streams[0].LengthOverride = 0xFFFFFFF0;
    struct Case {
        const char* name;
        QString path;
        std::vector<QRgb> shown;
    } cases[] = {
        {"short frame chunks", WriteClip(QStringLiteral("short.avi"), BuildAVI(bad)), {}},
        {"unknown compression", WriteClip(QStringLiteral("unknown.avi"), BuildAVI(unknown)), {}},
        {"no frames stored", WriteClip(QStringLiteral("no-frames.avi"), BuildAVI(SolidAVI({}))), {}},
        {"a length far beyond the frames",
         WriteClip(QStringLiteral("lengthy.avi"), BuildAVI(lengthy)),
         {Red, Green}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TAVIImage image(k.path);
        TImageCanvas canvas(QSize(60, 40));
        TPlayLog log;
        log.Attach(canvas);
        log.Attach(image);
        TGIFPaintOptions endless = AVIViewOptions;
        endless.Include(poLoopForever);
        // A null return leaves nothing running to wait for.
        if (image.StartPainter(&canvas, Target, endless)) {
            if (k.shown.empty()) {
                ASSERT_TRUE(WaitUntil([&] { return log.PaintEnds > 0 && image.Painters().Count() == 0; }));
            } else {
                // Two full passes of the stored frames, then the endless run is stopped.
                ASSERT_TRUE(WaitUntil([&] { return log.Paints.size() >= 2 * k.shown.size(); }));
                image.StopPainters();
            }
        }
        std::vector<QRgb> expected;
        // Expected paints cycle through the shown colours; an empty list expects no paint at all.
        for (std::size_t i = 0; i < log.Paints.size() && !k.shown.empty(); ++i)
            expected.push_back(k.shown[i % k.shown.size()]);
        log.ExpectColours(expected, 0);
        if (k.shown.empty()) {
            EXPECT_TRUE(log.Paints.empty());
        }
    }
}

namespace {

// Reaches the painter before it is started.
class TUnstartedAVIImage : public TAVIImage {
public:
    using TAVIImage::CreatePainter;
    using TAVIImage::TAVIImage;
};

} // namespace

TEST(AVIAnimate, StoppingAPainterThatNeverStarted) {
    TUnstartedAVIImage image(MakeClip(QStringLiteral("unstarted"), cdRaw, ThreeColours));
    TImageCanvas canvas(QSize(60, 40));
    TPlayLog log;
    log.Attach(canvas);
    log.Attach(image);
    // Created but never started: the painter is suspended, has no active image and has drawn
    // nothing.
    TAVIPainter* painter = image.CreatePainter(&canvas, Target, AVIViewOptions);
    ASSERT_NE(painter, nullptr);
    EXPECT_TRUE(painter->Suspended());
    EXPECT_EQ(painter->ActiveImage(), -1);
    EXPECT_FALSE(painter->Drawn());
    // A suspended painter draws nothing however long it waits.
    PumpFor(150);
    EXPECT_TRUE(log.Paints.empty()) << "created suspended";
    // The stop lets the thread go, which ends at once and leaves the list.
    image.StopPainters();
    EXPECT_EQ(image.Painters().Count(), 0);
    EXPECT_TRUE(log.Paints.empty());
    EXPECT_EQ(log.PaintEnds, 0);
}

TEST(AVIAnimate, UnthreadedPainterStoppedOrFreedFromItsMessages) {
    struct Case {
        const char* name;
        bool freeImage;
    } cases[] = {{"stopped", false}, {"image freed", true}};
    const int live = pf::AVIFileLiveObjects();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = std::make_unique<TAVIImage>(
            MakeClip(QStringLiteral("unthreaded-stop"), cdRaw, ThreeColours, QStringLiteral("25")));
        TImageCanvas canvas(QSize(60, 40));
        TPlayLog log;
        log.Attach(canvas);
        log.Attach(*image);
        const auto inner = canvas.OnPaint;
        canvas.OnPaint = [&](const QRect& r) {
            inner(r);
            // A message that the painter lets through while it waits.
            if (log.Paints.size() == 2)
                QTimer::singleShot(0, [&] {
                    // Runs from the event loop while the painter waits, not inside the paint
                    // callback.
                    if (c.freeImage)
                        image.reset();
                    else
                        image->StopPainters();
                });
            // Reached only if the message never ran; image may already be gone, hence the check.
            if (log.Paints.size() == 12 && image) image->StopPainters(); // rather than hang
        };
        // The call runs on this pointer while image itself may be reset from inside it.
        TAVIImage* raw = image.get();
        EXPECT_EQ(raw->StartPainter(&canvas, Target, TGIFPaintOptions{poAnimate, poLoop, poLoopForever}),
                  nullptr);
        // Exactly two frames: the stop or free took effect during the wait after the second.
        EXPECT_EQ(log.Paints.size(), 2u);
        EXPECT_EQ(log.PaintEnds, 0);
        // image is empty only in the case that freed it.
        EXPECT_EQ(image == nullptr, c.freeImage);
        if (image) {
            EXPECT_EQ(image->Painters().Count(), 0);
        }
        // Releases the image in the stopped case too, so the live count can be compared.
        image.reset();
        EXPECT_EQ(pf::AVIFileLiveObjects(), live);
    }
}
