// Animated GIFs played in a real viewer window: every picture the screen
// shows is one of the file's frames as giflib's decode composes them over
// the viewer's colour, every frame shows, and a file that loops forever
// still changes after two passes.
#include "GIFCoalesce.h"
#include "ScreenSupport.h"
#include "TestSupport.h"

#include "browser/ImgWin.h"
#include "browser/Options.h"
#include "controls/ImageFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QSet>
#include <QTest>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <memory>

using namespace lumi::tests;
using lumi::browser::TViewForm;

namespace {

// The frame the grab of the whole image control shows, the picture centred
// in it and the control's colour around it; -1 for none.
int MatchingFrame(const QImage& shot, const std::vector<QImage>& frames) {
    const QSize size = frames[0].size();
    const QRect picture(QPoint((shot.width() - size.width()) / 2, (shot.height() - size.height()) / 2), size);
    QImage around = shot.copy();
    QPainter(&around).fillRect(picture, Qt::black);
    QImage black(around.size(), QImage::Format_RGB32);
    black.fill(Qt::black);
    if (DifferentPixels(around, black, 8) != 0) return -1;
    for (std::size_t i = 0; i < frames.size(); ++i)
        // A little room for dithering at a low display depth.
        if (DifferentPixels(shot.copy(picture), frames[i], 8) == 0) return int(i);
    return -1;
}

} // namespace

TEST(ViewerAnimation, EveryShownPictureIsAComposedFrameAndLoopsKeepChanging) {
    lumi::browser::ResetSettings();
    lumi::browser::Settings.ViewStayOnTop = false;
    struct Case {
        const char* file;
        int passMs; // a pass of the animation
    };
    const std::vector<Case> cases = {
        {"screen/loop-background", 480},
        {"screen/loop-previous", 480},
        {"screen/transparent", 360},
        {"screen/optimised", 480},
        // Own palettes per frame, optimised by gifsicle -O3: frames without
        // a table after frames with one, transparent indices of local tables.
        {"gif-compose/counter-local-O3", 1200},
        // "Restore to previous" on every frame, the first included: frame 0
        // must not stay behind as a ghost.
        {"gif-compose/circle-disposal3", 720},
    };
    for (const Case& c : cases) {
        const char* name = c.file;
        SCOPED_TRACE(name);
        const QString path = DataFile(QStringLiteral("%1.gif").arg(QLatin1String(name)));
        // The viewer's colour shows where the animation has nothing.
        const std::vector<QImage> frames = CoalesceWithGiflib(path, qRgb(0, 0, 0));
        ASSERT_GE(frames.size(), 3u);
        auto viewer = std::make_unique<TViewForm>();
        viewer->LoadImage(path);
        ASSERT_TRUE(ShowAndWait(viewer.get()));
        lumi::controls::TImageFile* view = viewer->ImageFile;
        const QSize client(std::max(frames[0].width(), lumi::browser::MinViewerWidth),
                           std::max(frames[0].height(), lumi::browser::MinViewerHeight));
        ASSERT_TRUE(WaitUntil([&] { return view->size() == client; }))
            << "the window takes the picture's size, at least the smallest usable one";

        // Watch for three passes and more.
        QElapsedTimer clock;
        clock.start();
        QSet<int> seen, seenLate;
        int grabs = 0, foreign = 0;
        QImage firstForeign;
        while (clock.elapsed() < 4 * c.passMs) {
            const QImage shot = GrabWidget(view);
            ++grabs;
            const int frame = MatchingFrame(shot, frames);
            if (frame < 0) {
                if (foreign++ == 0) firstForeign = shot;
            } else {
                seen.insert(frame);
                if (clock.elapsed() > 2 * c.passMs + 200) seenLate.insert(frame);
            }
            QTest::qWait(15);
        }
        const QString saved =
            QDir::tempPath() + "/lumi-xscreen-" + QString::fromLatin1(name).section('/', 1) + ".png";
        if (foreign > 0) firstForeign.save(saved);
        EXPECT_EQ(foreign, 0) << "of " << grabs << " grabs; the first is in " << saved.toStdString();
        EXPECT_EQ(seen.size(), int(frames.size())) << "every frame shows";
        EXPECT_GE(seenLate.size(), 2) << "the picture still changes after two passes";
        viewer->close();
    }
}
