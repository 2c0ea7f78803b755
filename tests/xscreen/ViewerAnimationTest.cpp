// Animated GIFs played in a real viewer window: every picture the screen
// shows is one of the file's composed frames, and a file that loops forever
// still changes after two passes.
#include "ScreenSupport.h"
#include "TestSupport.h"

#include "browser/ImgWin.h"
#include "browser/Options.h"
#include "controls/ImageFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTest>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <memory>

using namespace lumi::tests;
using lumi::browser::TViewForm;

namespace {

// The pictures a player shows, composed from giflib's decode: each frame's
// opaque pixels over what the frame before left, restored after a frame as
// its disposal says (to the picture under the animation for "background",
// to the picture before the frame for "previous"). The first frame of the
// fixtures is whole and opaque, so it is also the picture under them.
std::vector<QImage> ComposedFrames(const QString& path) {
    std::vector<QImage> shown;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(QFile::encodeName(path).constData(), &error);
    if (!gif) return shown;
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &error);
        return shown;
    }
    const int n = gif->ImageCount;
    std::vector<GraphicsControlBlock> controls(static_cast<std::size_t>(n));
    bool buffered = false;
    for (int i = 0; i < n; ++i) {
        GraphicsControlBlock& c = controls[std::size_t(i)];
        c = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
        DGifSavedExtensionToGCB(gif, i, &c);
        if (c.DisposalMode == DISPOSE_BACKGROUND || c.DisposalMode == DISPOSE_PREVIOUS) buffered = true;
    }
    auto draw = [&](QImage& onto, int i) {
        const SavedImage& f = gif->SavedImages[i];
        const ColorMapObject* map = f.ImageDesc.ColorMap ? f.ImageDesc.ColorMap : gif->SColorMap;
        for (int y = 0; y < f.ImageDesc.Height; ++y)
            for (int x = 0; x < f.ImageDesc.Width; ++x) {
                const int index = f.RasterBits[y * f.ImageDesc.Width + x];
                if (index == controls[std::size_t(i)].TransparentColor) continue;
                const QPoint at(f.ImageDesc.Left + x, f.ImageDesc.Top + y);
                if (!onto.rect().contains(at) || !map || index >= map->ColorCount) continue;
                const GifColorType c = map->Colors[index];
                onto.setPixel(at, qRgb(c.Red, c.Green, c.Blue));
            }
    };
    QImage first(gif->SWidth, gif->SHeight, QImage::Format_RGB32);
    first.fill(Qt::black);
    draw(first, 0);
    QImage composed = first.copy();
    QImage target = first.copy();
    for (int i = 0; i < n; ++i) {
        const int disposal = controls[std::size_t(i)].DisposalMode;
        const SavedImage& f = gif->SavedImages[i];
        const QRect area(f.ImageDesc.Left, f.ImageDesc.Top, f.ImageDesc.Width, f.ImageDesc.Height);
        if (!buffered) {
            draw(target, i);
        } else if (disposal <= 2) {
            draw(composed, i);
            target = composed.copy();
            if (disposal == 2)
                for (int y = area.top(); y <= area.bottom(); ++y)
                    for (int x = area.left(); x <= area.right(); ++x)
                        if (composed.rect().contains(x, y)) composed.setPixel(x, y, first.pixel(x, y));
        } else if (disposal == 3) {
            target = composed.copy();
            draw(target, i);
        }
        shown.push_back(target.copy());
    }
    DGifCloseFile(gif, &error);
    return shown;
}

int MatchingFrame(const QImage& shot, const std::vector<QImage>& frames) {
    for (std::size_t i = 0; i < frames.size(); ++i)
        // A little room for dithering at a low display depth.
        if (DifferentPixels(shot, frames[i], 8) == 0) return int(i);
    return -1;
}

} // namespace

TEST(ViewerAnimation, EveryShownPictureIsAComposedFrameAndLoopsKeepChanging) {
    lumi::browser::ResetSettings();
    lumi::browser::ViewStayOnTop = false;
    for (const char* name : {"loop-background", "loop-previous", "transparent", "optimised"}) {
        SCOPED_TRACE(name);
        const QString path = DataFile(QStringLiteral("screen/%1.gif").arg(QLatin1String(name)));
        const std::vector<QImage> frames = ComposedFrames(path);
        ASSERT_GE(frames.size(), 3u);
        auto viewer = std::make_unique<TViewForm>();
        viewer->LoadImage(path);
        ASSERT_TRUE(ShowAndWait(viewer.get()));
        lumi::controls::TImageFile* view = viewer->ImageFile;
        ASSERT_TRUE(WaitUntil([&] { return view->size() == frames[0].size(); }))
            << "the window takes the picture's size";

        // A pass takes four frames of 120 ms; watch for three passes and more.
        QElapsedTimer clock;
        clock.start();
        QSet<int> seen, seenLate;
        int grabs = 0, foreign = 0;
        QImage firstForeign;
        while (clock.elapsed() < 1900) {
            const QImage shot = GrabWidget(view);
            ++grabs;
            const int frame = MatchingFrame(shot, frames);
            if (frame < 0) {
                if (foreign++ == 0) firstForeign = shot;
            } else {
                seen.insert(frame);
                if (clock.elapsed() > 1100) seenLate.insert(frame);
            }
            QTest::qWait(15);
        }
        const QString saved = QDir::tempPath() + "/lumi-xscreen-" + name + ".png";
        if (foreign > 0) firstForeign.save(saved);
        EXPECT_EQ(foreign, 0) << "of " << grabs << " grabs; the first is in " << saved.toStdString();
        EXPECT_EQ(seen.size(), int(frames.size())) << "every frame shows";
        EXPECT_GE(seenLate.size(), 2) << "the picture still changes after two passes";
        viewer->close();
    }
}
