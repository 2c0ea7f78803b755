// The image view control playing real animations: GIFs written by giflib
// with their delays and AVIs written by ffmpeg, through the players the
// program installs, probed on the grabbed widget until the frames show.
#include "controls/ImageFilePlayers.h"

#include "formats/AVIAnimate.h"
#include "formats/GIFExtensions.h"
#include "formats/GIFPainter.h"
#include "platform/Thread.h"

#include "GIFCoalesce.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

using namespace lumi::controls;
using namespace lumi::tests;
namespace formats = lumi::formats;

namespace {

const QColor Background(10, 200, 30);
const QRgb Red = qRgb(255, 0, 0), Green = qRgb(0, 255, 0), Blue = qRgb(0, 0, 255), Yellow = qRgb(255, 255, 0),
           White = qRgb(255, 255, 255);

bool Near(QRgb a, QRgb b, int tolerance = 40) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Lets everything through (the painters' synchronised steps included) until
// pred holds or a few seconds have passed.
bool PumpFor(const std::function<bool()>& pred, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    lumi::platform::PumpUntil([&] { return pred() || timer.elapsed() > timeoutMs; });
    return pred();
}

// Solid frames of the given colours, each with a graphic control block of
// delay hundredths (the painter counts them as 12 ms units).
QString WriteGIF(const QString& path, int w, int h, const std::vector<QRgb>& colours, int delay) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(QFile::encodeName(path).constData(), false, &error);
    EXPECT_NE(gif, nullptr) << error;
    if (!gif) return path;
    std::vector<GifColorType> table(4);
    for (std::size_t i = 0; i < colours.size() && i < table.size(); ++i)
        table[i] = {GifByteType(qRed(colours[i])), GifByteType(qGreen(colours[i])),
                    GifByteType(qBlue(colours[i]))};
    ColorMapObject* map = GifMakeMapObject(4, table.data());
    EGifSetGifVersion(gif, true);
    EXPECT_EQ(EGifPutScreenDesc(gif, w, h, 2, 0, map), GIF_OK);
    for (std::size_t i = 0; i < colours.size(); ++i) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.DelayTime = delay;
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType block[4];
        EGifGCBToExtension(&gcb, block);
        EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block), GIF_OK);
        EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr), GIF_OK);
        std::vector<GifPixelType> line(static_cast<std::size_t>(w), static_cast<GifPixelType>(i));
        for (int y = 0; y < h; ++y)
            EXPECT_EQ(EGifPutLine(gif, line.data(), w), GIF_OK);
    }
    EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
    GifFreeMapObject(map);
    return path;
}

// Solid MJPEG frames through ffmpeg at rate frames per second.
QString WriteAVI(const QString& path, int w, int h, const std::vector<QRgb>& colours, int rate) {
    const QString raw = path + QStringLiteral(".rgb");
    QByteArray frames;
    for (QRgb c : colours)
        for (int i = 0; i < w * h; ++i)
            frames.append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
    EXPECT_TRUE(WriteFile(raw, frames));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-y", "-nostdin", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
                  QStringLiteral("%1x%2").arg(w).arg(h), "-r", QString::number(rate), "-i", raw, "-c:v",
                  "mjpeg", "-q:v", "2", path});
    EXPECT_TRUE(ffmpeg.waitForFinished(60000)) << "ffmpeg is needed to make the clips";
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    QFile::remove(raw);
    return path;
}

// The real players for the length of a test.
struct TInstalled {
    TInstalled() { InstallImageFilePlayers(); }
    ~TInstalled() {
        SetGIFPlayerFactory({});
        SetAVIImageFactory({});
    }
};

QRgb PixelAt(QWidget& w, int x, int y) {
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32).pixel(x, y);
}

std::unique_ptr<TImageFile> NewView(QSize size, bool stretch, const QString& file) {
    auto view = std::make_unique<TImageFile>();
    view->SetColor(Background);
    view->SetStretch(stretch);
    view->SetFileName(file);
    view->resize(size);
    view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    return view;
}

enum TKind { kGIF, kAVI };

// Four solid frames, red first, each standing about half a second.
QString Animation(TKind kind, const QString& dir) {
    const std::vector<QRgb> colours = {Red, Green, Blue, Yellow};
    if (kind == kGIF) return WriteGIF(dir + "/anim.gif", 40, 20, colours, 40);
    return WriteAVI(dir + "/anim.avi", 40, 20, colours, 2);
}

} // namespace

TEST(ImageFilePlayers, AnimationsPlayTheirFramesAndEndWhereTheyShould) {
    TInstalled players;
    const QString dir = FreshDir("imgplay-play");
    for (TKind kind : {kGIF, kAVI}) {
        SCOPED_TRACE(kind == kGIF ? "GIF" : "AVI");
        auto view = NewView(QSize(60, 40), false, Animation(kind, dir));
        ASSERT_TRUE(view->Animated());
        EXPECT_TRUE(PumpFor([&] { return view->AnimState() == 2; }));
        EXPECT_NE(view->Painter(), nullptr);
        EXPECT_TRUE(PumpFor([&] { return Near(PixelAt(*view, 20, 10), Green); })) << "the second frame shows";
        EXPECT_TRUE(PumpFor([&] { return view->AnimState() == 3; }))
            << "a GIF without a loop extension plays once, an AVI one pass";
        EXPECT_EQ(view->Painter(), nullptr);
        // A GIF stays on its last frame; an AVI goes back to its first.
        const QRgb end = kind == kGIF ? Yellow : Red;
        EXPECT_TRUE(Near(PixelAt(*view, 20, 10), end)) << "the frame after the end";
        EXPECT_EQ(PixelAt(*view, 50, 30), Background.rgb());
    }
}

TEST(ImageFilePlayers, ResizingAStretchedAnimationMovesItsPainter) {
    TInstalled players;
    const QString dir = FreshDir("imgplay-resize");
    for (TKind kind : {kGIF, kAVI}) {
        SCOPED_TRACE(kind == kGIF ? "GIF" : "AVI");
        auto view = NewView(QSize(80, 40), true, Animation(kind, dir));
        ASSERT_TRUE(PumpFor([&] { return Near(PixelAt(*view, 40, 20), Green); }));
        view->resize(160, 80);
        EXPECT_EQ(view->DrawRect(), QRect(0, 0, 160, 80));
        // A later frame fills the new rectangle, far outside the old one.
        EXPECT_TRUE(PumpFor([&] {
            const QRgb p = PixelAt(*view, 150, 70);
            return Near(p, Blue) || Near(p, Yellow);
        }));
        PumpFor([&] { return view->AnimState() == 3; });
    }
}

TEST(ImageFilePlayers, ANewFileOrTheControlsEndStopsThePlay) {
    TInstalled players;
    const QString dir = FreshDir("imgplay-stop");
    const QString still = WriteGIF(dir + "/white.gif", 40, 20, {White}, 0);
    for (TKind kind : {kGIF, kAVI}) {
        SCOPED_TRACE(kind == kGIF ? "GIF" : "AVI");
        const QString file = Animation(kind, dir);
        {
            auto view = NewView(QSize(60, 40), false, file);
            ASSERT_TRUE(PumpFor([&] { return Near(PixelAt(*view, 20, 10), Green); }));
            view->SetFileName(still);
            EXPECT_EQ(view->Painter(), nullptr);
            EXPECT_EQ(PixelAt(*view, 20, 10), White);
            // Longer than the rest of the animation: nothing of it comes back.
            bool foreign = false;
            PumpFor(
                [&] {
                    foreign = foreign || PixelAt(*view, 20, 10) != White;
                    return foreign;
                },
                2500);
            EXPECT_FALSE(foreign);
        }
        {
            auto view = NewView(QSize(60, 40), false, file);
            ASSERT_TRUE(PumpFor([&] { return Near(PixelAt(*view, 20, 10), Green); }));
            view.reset();
            // Steps the painter had queued find nothing to draw on.
            PumpFor([] { return false; }, 300);
        }
    }
}

TEST(ImageFilePlayers, APainterHandleOutlivesItsPainter) {
    const QString dir = FreshDir("imgplay-handle");
    formats::TImageCanvas canvas(QSize(40, 20));
    {
        formats::TGIFImage image;
        image.LoadFromFile(WriteGIF(dir + "/short.gif", 40, 20, {Red, Green}, 4));
        auto player = NewGIFPlayer(image);
        TImageFilePainter* painter = player->StartPainter(canvas, QRect(0, 0, 40, 20), GIFViewOptions);
        ASSERT_NE(painter, nullptr);
        EXPECT_TRUE(PumpFor([&] { return image.Painters().Count() == 0; }));
        EXPECT_TRUE(Near(canvas.Image().pixel(20, 10), Green));
        player->SuspendPainters();
        painter->SetRect(QRect(0, 0, 20, 10));
        player->ResumePainters();
    }
    {
        auto video = NewAVIVideo(WriteAVI(dir + "/short.avi", 40, 20, {Red, Green}, 25));
        EXPECT_EQ(video->Width(), 40);
        EXPECT_EQ(video->Height(), 20);
        int ends = 0;
        video->OnPaintEnd = [&](const void*) { ++ends; };
        TImageFilePainter* painter = video->StartPainter(canvas, QRect(0, 0, 40, 20), AVIViewOptions);
        ASSERT_NE(painter, nullptr);
        EXPECT_TRUE(PumpFor([&] { return ends == 1; }));
        EXPECT_TRUE(Near(canvas.Image().pixel(20, 10), Green));
        video->SuspendPainters();
        painter->SetRect(QRect(0, 0, 20, 10));
        video->ResumePainters();
    }
    EXPECT_THROW(NewAVIVideo(dir + "/missing.avi"), formats::EAVIException);
}

// Optimised animations played in the control as the viewer plays them: the
// first pass shows every frame as giflib's decode composes it over the
// control's colour (tests/GIFCoalesce.h). The first frame stands on screen
// until the painter starts; what the painter composes over is the cleared
// canvas, so a first frame that is restored or cleared leaves no ghost.
TEST(ImageFilePlayers, EveryFrameOfAnOptimisedGIFShowsAsComposed) {
    TInstalled players;
    for (const char* name : {"circle-disposal3", "circle-disposal3-O2", "circle-disposal2-O2",
                             "counter-local-O3", "counter-zero-size", "circle-outside-screen"}) {
        SCOPED_TRACE(name);
        const QString path = DataFile(QStringLiteral("gif-compose/%1.gif").arg(QLatin1String(name)));
        const std::vector<QImage> expected = CoalesceWithGiflib(path, Background.rgb());
        ASSERT_GE(expected.size(), 3u);
        auto view = std::make_unique<TImageFile>();
        view->SetColor(Background);
        view->SetCenter(true);
        view->SetFileName(path);
        view->resize(expected[0].width() + 20, expected[0].height() + 10);
        ASSERT_NE(view->GIFImage(), nullptr);
        // Before each frame the picture of the one before it; the first
        // frame of the second pass ends the record.
        std::vector<QImage> shown;
        int last = -1;
        bool done = false;
        view->GIFImage()->OnFramePaint = [&](const void* sender) {
            auto* painter =
                const_cast<formats::TGIFPainter*>(static_cast<const formats::TGIFPainter*>(sender));
            const int frame = painter->ActiveImage();
            if (done) return;
            if (last >= 0) shown.push_back(view->grab().toImage().convertToFormat(QImage::Format_RGB32));
            if (frame <= last) {
                done = true;
                painter->Stop();
            }
            last = frame;
        };
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        ASSERT_TRUE(PumpFor([&] { return done; }));
        ASSERT_EQ(shown.size(), expected.size());
        const QRect rect((view->width() - expected[0].width()) / 2,
                         (view->height() - expected[0].height()) / 2, expected[0].width(),
                         expected[0].height());
        for (std::size_t i = 0; i < shown.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            EXPECT_EQ(shown[i].copy(rect), expected[i]);
            EXPECT_EQ(shown[i].pixel(0, 0), Background.rgb());
        }
    }
}
