// The viewer on a real screen with files it cannot show, with pictures
// smaller than a usable window, and with several viewers at once: a refused
// file opens a modest window that says "not available" under the file's
// name, a tiny picture keeps its own size in a window whose frame can show
// its title and buttons, and new viewers cascade instead of covering each
// other.
#include "ScreenSupport.h"
#include "TestSupport.h"

#include "browser/ImgWin.h"
#include "browser/Options.h"
#include "controls/ImageFile.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace lumi::tests;
using lumi::browser::TViewForm;

namespace {

// Pixels bright in every channel: the white text on the black background.
int TextPixels(const QImage& image) {
    // The test is strict: each of red, green and blue must exceed 128.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) > 128 && qGreen(p) > 128 && qBlue(p) > 128) ++n;
        }
    return n;
}

int PixelsNear(const QImage& image, QRgb colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // A pixel is near when every channel lies within 11 of the colour; 12 or more in any
            // channel does not count.
            if (std::abs(qRed(p) - qRed(colour)) < 12 && std::abs(qGreen(p) - qGreen(colour)) < 12 &&
                std::abs(qBlue(p) - qBlue(colour)) < 12)
                ++n;
        }
    return n;
}

// Writes a single-colour BMP and returns its path even if saving failed, leaving the failure to
// the EXPECT so the test goes on. The same name overwrites the earlier file.
QString Picture(const QString& dir, const char* name, QSize size, QRgb colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = dir + "/" + name;
    EXPECT_TRUE(image.save(path, "BMP"));
    return path;
}

} // namespace

// Each refused file is opened twice: in a fresh viewer, and in one that first showed a 500 x 400
// picture, where left-over pixels of that picture would be caught.
TEST(ViewerFiles, AFileItCannotShowOpensAWindowThatSaysSo) {
    lumi::browser::ResetSettings();
    lumi::browser::Settings.ViewStayOnTop = false;
    const QString dir = FreshDir("xviewer-refused");
    const QString rgb = DataFile("tiff/im-rgb-none-ii.tif");
    struct Case {
        const char* what;
        QString path;
    };
    std::vector<Case> cases = {
        {"a zero-byte JPEG", dir + "/empty.jpg"},
        {"a PNG named .gif", dir + "/picture.gif"},
        {"a 16-bit TIFF", DataFile("tiff/im-grey16-none-ii.tif")},
        {"a Deflate TIFF", dir + "/zip.tif"},
        {"a tiled TIFF", dir + "/tiled.tif"},
        {"a JPEG-compressed TIFF", dir + "/jpeg.tif"},
    };
    // An empty file with a JPEG name.
    ASSERT_TRUE(WriteFile(cases[0].path, QByteArray()));
    QImage png(40, 30, QImage::Format_RGB32);
    png.fill(Qt::red);
    // PNG data under a .gif name.
    ASSERT_TRUE(png.save(cases[1].path, "PNG"));
    // The three TIFF variants are made by tiffcp from one RGB TIFF: Deflate compression, 16 x 16
    // tiles, and JPEG compression. Each must exit with 0 before the cases run.
    ASSERT_EQ(RunTool("tiffcp", {"-c", "zip", rgb, cases[3].path}).ExitCode, 0);
    ASSERT_EQ(RunTool("tiffcp", {"-t", "-w", "16", "-l", "16", rgb, cases[4].path}).ExitCode, 0);
    ASSERT_EQ(RunTool("tiffcp", {"-c", "jpeg", rgb, cases[5].path}).ExitCode, 0);
    // A colour no refused file's window contains, so PixelsNear counting any of it means the
    // earlier picture stayed behind.
    const QRgb earlierColour = qRgb(230, 40, 40);
    const QString earlier = Picture(dir, "earlier.bmp", QSize(500, 400), earlierColour);
    const QSize modest(lumi::browser::NotAvailableWidth, lumi::browser::NotAvailableHeight);

    for (const Case& c : cases)
        for (bool afterAPicture : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (afterAPicture ? ", after a picture" : ", in a fresh viewer"));
            auto viewer = std::make_unique<TViewForm>();
            if (afterAPicture) {
                viewer->LoadImage(earlier);
                ASSERT_TRUE(ShowAndWait(viewer.get()));
                // The window must first take the earlier picture's size, so reaching the modest
                // size afterwards shows a real resize.
                ASSERT_TRUE(WaitUntil([&] { return viewer->size() == QSize(500, 400); }));
            }
            viewer->LoadImage(c.path);
            ASSERT_TRUE(ShowAndWait(viewer.get())) << "a window opens";
            EXPECT_TRUE(viewer->ImageFile->NotAvailable());
            // The title is the full path as passed to LoadImage.
            EXPECT_EQ(viewer->windowTitle(), c.path);
            EXPECT_TRUE(WaitUntil([&] { return viewer->size() == modest; }))
                << viewer->width() << " x " << viewer->height();
            const QRect frame = FrameOnScreen(viewer.get());
            // The whole frame, edges and title bar included, must lie on the virtual screen.
            EXPECT_TRUE(QRect(0, 0, ScreenWidth, ScreenHeight).contains(frame));
            QImage shot;
            // Each try keeps its grab in shot, so the checks after the wait look at the last
            // picture grabbed.
            EXPECT_TRUE(WaitUntil([&] {
                shot = GrabWidget(viewer->ImageFile);
                return TextPixels(shot) > 30;
            })) << "the words show";
            // Two short words in the middle, the rest the background.
            EXPECT_LT(TextPixels(shot), modest.width() * modest.height() / 20);
            // Any pixel within 11 per channel of the earlier colour fails the case.
            EXPECT_EQ(PixelsNear(shot, earlierColour), 0) << "nothing of the earlier picture";
            // Only the fresh-viewer shot of the zero-byte JPEG is kept in the temporary folder for
            // a look by hand.
            if (!afterAPicture && c.path.endsWith(".jpg"))
                shot.save(QDir::tempPath() + "/lumi-xscreen-na.png");
            viewer->close();
        }
}

// The client size is the picture's size grown per side to the smallest viewer: 16 x 16 gives
// MinViewerWidth x MinViewerHeight, 400 x 20 keeps its width of 400, and 240 x 180 stays as it is.
TEST(ViewerFiles, ATinyPictureKeepsItsSizeInAUsableWindow) {
    lumi::browser::ResetSettings();
    lumi::browser::Settings.ViewStayOnTop = false;
    const QString dir = FreshDir("xviewer-tiny");
    const QRgb green = qRgb(20, 200, 60);
    struct Case {
        const char* what;
        QSize picture, client;
    };
    const std::vector<Case> cases = {
        {"16 x 16", {16, 16}, {lumi::browser::MinViewerWidth, lumi::browser::MinViewerHeight}},
        {"wide and low", {400, 20}, {400, lumi::browser::MinViewerHeight}},
        {"large enough", {240, 180}, {240, 180}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case rewrites the same file name with the new size.
        const QString path = Picture(dir, "tiny.bmp", c.picture, green);
        auto viewer = std::make_unique<TViewForm>();
        viewer->LoadImage(path);
        ASSERT_TRUE(ShowAndWait(viewer.get()));
        EXPECT_TRUE(WaitUntil([&] { return viewer->size() == c.client; }))
            << viewer->width() << " x " << viewer->height();
        // The window manager framed it: a title bar above the client area.
        const QRect frame = FrameOnScreen(viewer.get());
        // A taller frame shows that a title bar was added; the width may equal the client's when
        // the frame has no side edges.
        EXPECT_GT(frame.height(), viewer->height());
        EXPECT_GE(frame.width(), viewer->width());
        QImage shot;
        // An exact count of green pixels equal to the picture's area means the picture is drawn
        // unscaled and nothing else near green shows.
        const int pixels = c.picture.width() * c.picture.height();
        EXPECT_TRUE(WaitUntil([&] {
            shot = GrabWidget(viewer->ImageFile);
            return PixelsNear(shot, green) == pixels;
        })) << PixelsNear(shot, green)
            << " green pixels";
        // Centred: the middle of the client area is the picture's.
        EXPECT_EQ(
            PixelsNear(shot.copy(QRect(QPoint(shot.width() / 2 - 2, shot.height() / 2 - 2), QSize(4, 4))),
                       green),
            16);
        viewer->close();
    }
}

// With up to three viewers, the first image goes to the primary viewer made by CreateViewForm and
// the next two to extra windows in ViewWindows; each one's frame must sit one CascadeStep right of
// and below the previous one's.
TEST(ViewerFiles, NewViewersCascadeInsideTheScreen) {
    lumi::browser::ResetSettings();
    lumi::browser::Settings.ViewStayOnTop = false;
    lumi::browser::Settings.ViewMaxForms = 3;
    const QString dir = FreshDir("xviewer-cascade");
    lumi::browser::CreateViewForm(nullptr);
    std::vector<TViewForm*> viewers;
    for (int i = 0; i < 3; ++i) {
        lumi::browser::ShowImage(Picture(dir, QString("p%1.bmp").arg(i).toLatin1().constData(),
                                         QSize(300, 200), qRgb(40 * i, 100, 200)));
        // The first ShowImage fills the primary viewer; each later one appends a window, so the
        // newest is at the back of ViewWindows.
        TViewForm* viewer = i == 0 ? lumi::browser::ViewForm : lumi::browser::ViewWindows.back();
        viewers.push_back(viewer);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer, 5000));
        // A frame that differs from the client geometry shows the manager has framed the window,
        // so the positions compared below are final.
        ASSERT_TRUE(WaitUntil(
            [&] { return FrameOnScreen(viewer).isValid() && FrameOnScreen(viewer) != viewer->geometry(); }));
    }
    // The primary viewer is not kept in ViewWindows, so three viewers leave two entries.
    ASSERT_EQ(lumi::browser::ViewWindows.size(), 2);
    const QRect screen(0, 0, ScreenWidth, ScreenHeight);
    for (int i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QPoint step = QPoint(lumi::browser::CascadeStep, lumi::browser::CascadeStep);
        EXPECT_TRUE(WaitUntil([&] {
            return FrameOnScreen(viewers[std::size_t(i)]).topLeft() ==
                   FrameOnScreen(viewers[std::size_t(i - 1)]).topLeft() + step;
        })) << FrameOnScreen(viewers[std::size_t(i)]).x()
            << "," << FrameOnScreen(viewers[std::size_t(i)]).y() << " after "
            << FrameOnScreen(viewers[std::size_t(i - 1)]).x() << ","
            << FrameOnScreen(viewers[std::size_t(i - 1)]).y();
        EXPECT_TRUE(screen.contains(FrameOnScreen(viewers[std::size_t(i)])));
    }
    // Frees the viewers this test opened through the browser's functions.
    lumi::browser::FreeViewForms();
}
