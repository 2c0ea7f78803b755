// The image view control over files made here: each kind compared with a
// peer decoder (djpeg, Qt's readers), every layout probed on the grabbed
// widget, damaged files ending empty with or without the size event as each
// kind's loader decides, and the hand-over of animated files to a player
// that draws a marker colour where a real painter would draw frames.
#include "controls/ImageFile.h"
#include "controls/ImgGrid.h"

#include "formats/GIFImage.h"
#include "platform/JPEGImage.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QTest>
#include <QtEndian>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace lumi::controls;
using namespace lumi::tests;
namespace formats = lumi::formats;

namespace {

// The control's colour in every view here. ForeignOutside counts any pixel that differs from it,
// and NotAvailableShot fills with it, so these checks only hold while the control fills everything
// outside its picture with exactly this colour.
const QColor Background(10, 200, 30);
// The colour the test player paints in place of a frame. It matches no quadrant colour and not the
// background, so a probe can tell the painter's output from the still picture.
const QRgb Marker = qRgb(250, 0, 250);

// Four solid quadrants, so a probe at a quadrant's centre tells which part
// of the image landed there whatever the scaling.
const QRgb Quadrant[4] = {qRgb(255, 0, 0), qRgb(0, 0, 255), qRgb(255, 255, 0), qRgb(0, 0, 0)};

// Worked example: for 40 x 30, pixel (25, 20) has y >= 15, giving 2, and x >= 20, giving +1, so it
// takes index 3, black. With an odd width such as 33, w / 2 is 16, so the right half is 17 columns
// wide.
QImage Quadrants(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, Quadrant[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)]);
    return img;
}

// Threshold dithering keeps each solid quadrant as one exact palette entry instead of a dithered
// mix, so the GIF and 8-bit cases carry the same exact colours that ExpectQuadrantsIn probes for.
QImage IndexedQuadrants(int w, int h) {
    return Quadrants(w, h).convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
}

// A smooth picture for the decoders: every pixel differs from its neighbours.
QImage Gradient(int w, int h) {
    // Red runs 0..255 across and green 0..255 down, divided by w - 1 and h - 1, so a side of 1
    // would divide by zero; callers pass at least 5. For 61 x 37, pixel (60, 36) is red 255, green
    // 255 and blue (420 + 108) % 256 = 16.
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(x * 255 / (w - 1), y * 255 / (h - 1), (x * 7 + y * 3) % 256));
    return img;
}

// Qt's BMP writer makes the file. A failed save is only a non-fatal expectation, and the path
// comes back anyway, so the caller goes on to load whatever is on disk.
QString WriteBMP(const QString& dir, const QString& name, const QImage& image) {
    const QString path = dir + "/" + name;
    EXPECT_TRUE(image.save(path, "BMP")) << name.toStdString();
    return path;
}

// The program's own JPEG class writes the file at quality 95 unless told otherwise. The save is
// not checked here; the tests that use it compare against djpeg or a second load instead.
QString WriteJPEG(const QString& dir, const QString& name, const QImage& image, int quality = 95) {
    lumi::platform::TJPEGImage jpeg;
    jpeg.Assign(image);
    jpeg.SetCompressionQuality(quality);
    const QString path = dir + "/" + name;
    jpeg.SaveToFile(path);
    return path;
}

// One frame per image, each at (0, 0) of the common screen.
QString WriteGIF(const QString& dir, const QString& name, const std::vector<QImage>& frames) {
    // Each image becomes one frame through TGIFImage::Add, in the order given, so frames[0] is the
    // frame the control shows first.
    formats::TGIFImage gif;
    for (const QImage& f : frames)
        gif.Add(f);
    const QString path = dir + "/" + name;
    gif.SaveToFile(path);
    return path;
}

// An icon file of 32-bit pictures: each entry a BITMAPINFOHEADER of twice
// the height, the rows bottom-up in BGRA, then an all-zero AND mask.
QByteArray IconFile(const std::vector<QImage>& images) {
    // The directory part starts with the 6-byte header, followed by one 16-byte entry per image.
    // The image data goes into its own buffer so that offsets can be counted before the two are
    // joined.
    QByteArray dir, data;
    auto le16 = [](QByteArray& b, int v) { b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    auto le32 = [&](QByteArray& b, quint32 v) { le16(b, int(v & 0xFFFF)), le16(b, int(v >> 16)); };
    le16(dir, 0); // reserved
    le16(dir, 1); // type: icon
    le16(dir, int(images.size()));
    // The first image begins past the header and every entry. With two images that is 6 + 32 = 38,
    // and each later image starts where the one before it ended.
    quint32 offset = 6 + 16 * quint32(images.size());
    for (const QImage& src : images) {
        const QImage img = src.convertToFormat(QImage::Format_ARGB32);
        const int w = img.width(), h = img.height();
        // AND-mask rows are padded to whole 32-bit words: 16 pixels give ((16 + 31) / 32) * 4 = 4
        // bytes per row, and 48 pixels give 8.
        const int maskStride = ((w + 31) / 32) * 4;
        QByteArray entry;
        le32(entry, 40);
        le32(entry, quint32(w));
        // The header height counts the colour rows and the mask rows together, hence twice the
        // picture's height.
        le32(entry, quint32(2 * h));
        le16(entry, 1);  // planes
        le16(entry, 32); // bits
        for (int i = 0; i < 6; ++i)
            le32(entry, 0);
        // Rows go from the bottom up in B, G, R, A order, and alpha is kept, so the transparent
        // half of the standard icon reaches the reader.
        for (int y = h - 1; y >= 0; --y)
            for (int x = 0; x < w; ++x) {
                const QRgb p = img.pixel(x, y);
                entry.append(char(qBlue(p)))
                    .append(char(qGreen(p)))
                    .append(char(qRed(p)))
                    .append(char(qAlpha(p)));
            }
        entry.append(QByteArray(maskStride * h, '\0'));
        // Width and height each fit in one byte here: 256 would wrap to 0. The callers use only
        // 16, 32 and 48.
        dir.append(char(w)).append(char(h)).append(char(0)).append(char(0)); // size, colours, reserved
        le16(dir, 1);
        le16(dir, 32);
        // The entry's byte count. For 32 x 32 this is 40 for the header, 4096 for the pixels and
        // 128 for the mask, 4264 in all.
        le32(dir, quint32(entry.size()));
        le32(dir, offset);
        offset += quint32(entry.size());
        data.append(entry);
    }
    // The directory goes in front of the data, which is where the offsets counted from 6 + 16 * n
    // point.
    return dir + data;
}

// An uncompressed 8-bit grey TIFF, little-endian, one strip.
QByteArray GreyTIFF(int w, int h, const std::function<int(int, int)>& grey) {
    // The header starts with the little-endian byte order mark. le32(8) then puts the only
    // directory right after these 8 bytes.
    QByteArray b("II*\0", 4);
    auto le16 = [&](int v) { b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    auto le32 = [&](quint32 v) { le16(int(v & 0xFFFF)), le16(int(v >> 16)); };
    le32(8);
    struct TTag {
        int Code, Type;
        quint32 Value;
    };
    // The strip's offset: 8 header bytes, 2 for the entry count, 12 per entry and 4 for the
    // next-directory word make 110, so the pixels follow the directory at once. Adding a tag
    // without changing the 8 here would point the strip into the directory.
    const quint32 pixels = 8 + 2 + 8 * 12 + 4;
    // Eight entries, each holding one value. The entry given pixels locates the strip and the one
    // given w * h gives its byte count.
    const std::vector<TTag> tags = {
        {256, 3, quint32(w)}, {257, 3, quint32(h)}, {258, 3, 8},          {259, 3, 1},
        {262, 3, 1},          {273, 4, pixels},     {278, 3, quint32(h)}, {279, 4, quint32(w * h)}};
    le16(int(tags.size()));
    for (const TTag& t : tags) {
        // Each entry is 12 bytes: code, type, a count of 1 and a 4-byte value field. A type-3
        // value takes 16 bits and is padded with two zero bytes to fill the field.
        le16(t.Code), le16(t.Type), le32(1);
        if (t.Type == 3)
            le16(int(t.Value)), le16(0);
        else
            le32(t.Value);
    }
    // A zero next-directory offset ends the chain, so the file holds one image.
    le32(0);
    // Each grey value is stored as one byte, so the function must stay within 0..255. The caller's
    // x * 19 + y * 5 reaches at most 12 * 19 + 5 * 5 = 253 on 13 x 6.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.append(char(grey(x, y)));
    return b;
}

// The widget as drawn, converted to RGB32 so its pixels compare exactly with opaque qRgb values.
QImage Shot(QWidget& w) {
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixels of the shot outside rect that are not the background.
int ForeignOutside(const QImage& shot, const QRect& rect) {
    // An empty QRect contains no point, so passing QRect() counts every pixel that is not the
    // background. Tests use this to demand a control showing nothing but its colour.
    int count = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (!rect.contains(x, y) && shot.pixel(x, y) != Background.rgb()) ++count;
    return count;
}

// What the control shows for a file it cannot show: "not" over "available"
// in the middle, white on its (dark) colour.
QImage NotAvailableShot(QSize size) {
    // The expected picture is built with the same DrawNotAvailable the control calls, so comparing
    // whole shots checks the words and also that nothing of an earlier picture is left.
    QImage shot(size, QImage::Format_RGB32);
    shot.fill(Background);
    QPainter p(&shot);
    p.setPen(Qt::white);
    lumi::controls::DrawNotAvailable(p, shot.rect());
    return shot;
}

// The quadrant centres of an image drawn into rect, where they are visible.
void ExpectQuadrantsIn(const QImage& shot, const QRect& rect) {
    for (int q = 0; q < 4; ++q) {
        // The probe sits at the centre of quadrant q. For the rectangle (0, 50, 200, 100) and q =
        // 3, this is x = 0 + 50 + 100 = 150 and y = 50 + 25 + 50 = 125.
        const int x = rect.x() + rect.width() / 4 + (q % 2) * rect.width() / 2;
        const int y = rect.y() + rect.height() / 4 + (q / 2) * rect.height() / 2;
        // Clipped layouts lose some centres. For 200 x 150 centred in 100 x 100 at (-50, -25),
        // quadrant 1 lands at x = 100, outside the 100-pixel shot, and is skipped.
        if (!shot.rect().contains(x, y)) continue;
        EXPECT_EQ(shot.pixel(x, y), Quadrant[q]) << "quadrant " << q << " at " << x << "," << y;
    }
}

// Waits for the window to be exposed so that grabs and paints are real, then processes pending
// events so queued layout and paint work is done before anything is probed. A failed ASSERT here
// returns only from this helper.
void Show(QWidget& w, QSize size) {
    w.resize(size);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QCoreApplication::processEvents();
}

// Counts size events and paints. SizeAtEvent records ImageWidth and ImageHeight from inside
// OnGetImageSize, which shows whether the new size is already set when the event fires.
struct TView : TImageFile {
    int SizeEvents = 0;
    int Paints = 0;
    QSize SizeAtEvent;
    TView() {
        SetColor(Background);
        OnGetImageSize = [this](TCustomImageFile* sender) {
            EXPECT_EQ(sender, this);
            ++SizeEvents;
            SizeAtEvent = QSize(ImageWidth(), ImageHeight());
        };
    }

protected:
    // Counted before delegating, so a test can tell whether a setter repainted at once without
    // pumping events.
    void paintEvent(QPaintEvent* e) override {
        ++Paints;
        TImageFile::paintEvent(e);
    }
};

} // namespace

// ------------------------------------------------------------------ fitting

TEST(ImageFile, FitImageSizeKeepsTheAspectRatioAndTruncates) {
    // Traces: 2 x 3 into 10 x 10 is limited by height, giving 10 high and 2 * 10 / 3 = 6.67 wide,
    // truncated to 6. 100 x 50 into 400 x 400 is limited by width, giving 400 x 200. A box with
    // either side 0 and an empty image all give 0 x 0.
    struct Case {
        const char* name;
        int w, h, x, y, ew, eh;
    } cases[] = {
        {"wide into square", 100, 50, 400, 400, 400, 200},
        {"square into wide", 300, 300, 400, 200, 200, 200},
        {"equal ratios take the height", 100, 100, 50, 50, 50, 50},
        {"small images are enlarged", 10, 20, 100, 100, 50, 100},
        {"truncated, not rounded", 2, 3, 10, 10, 6, 10},
        {"truncated height", 3, 2, 10, 10, 10, 6},
        {"empty box", 100, 50, 0, 0, 0, 0},
        {"no height of box", 100, 50, 400, 0, 0, 0},
        {"empty image", 0, 0, 400, 400, 0, 0},
    };
    // FitImageSize changes w and h in place, so each case starts from fresh copies.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int w = c.w, h = c.h;
        FitImageSize(w, h, c.x, c.y);
        EXPECT_EQ(w, c.ew);
        EXPECT_EQ(h, c.eh);
    }
}

// ------------------------------------------------------------------ layout

TEST(ImageFile, EverySizingModeDrawsTheImageWhereTheLayoutSays) {
    // The expected rectangles follow from the fit and the centring. For example, 40 x 30 centred
    // in 100 x 100 is at ((100 - 40) / 2, (100 - 30) / 2) = (30, 35), and a stretched 20 x 10
    // becomes 100 x 50 at y = 25.
    const QString dir = FreshDir("imgview-layout");
    struct Case {
        const char* name;
        QSize image, control;
        bool stretch, center;
        QRect expected;
    } cases[] = {
        {"natural, top left", {40, 30}, {100, 100}, false, false, {0, 0, 40, 30}},
        {"natural, centred", {40, 30}, {100, 100}, false, true, {30, 35, 40, 30}},
        {"larger, top left, clipped", {200, 150}, {100, 100}, false, false, {0, 0, 200, 150}},
        {"larger, centred, clipped on all sides", {200, 150}, {100, 100}, false, true, {-50, -25, 200, 150}},
        {"stretched wide image, top left", {100, 50}, {400, 400}, true, false, {0, 0, 400, 200}},
        {"stretched wide image, centred", {100, 50}, {400, 400}, true, true, {0, 100, 400, 200}},
        {"stretched square image, top left", {300, 300}, {400, 200}, true, false, {0, 0, 200, 200}},
        {"stretched square image, centred", {300, 300}, {400, 200}, true, true, {100, 0, 200, 200}},
        {"stretched small image is enlarged", {20, 10}, {100, 100}, true, true, {0, 25, 100, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is named by its size, so cases with the same image size rewrite the same file.
        const QString file = WriteBMP(dir, QString("q%1x%2.bmp").arg(c.image.width()).arg(c.image.height()),
                                      Quadrants(c.image.width(), c.image.height()));
        // A fresh control for each case, so no mode or earlier picture carries over.
        TView view;
        view.SetStretch(c.stretch);
        view.SetCenter(c.center);
        view.SetFileName(file);
        Show(view, c.control);
        const QImage shot = Shot(view);
        EXPECT_EQ(view.DrawRect(), c.expected);
        ExpectQuadrantsIn(shot, c.expected);
        // Any pixel left outside the expected rectangle, whether from drawing past it or from an
        // earlier layout, makes this non-zero.
        EXPECT_EQ(ForeignOutside(shot, c.expected), 0);
    }
}

// Two claims: a hidden control paints nothing on a mode change, and a shown one repaints inside
// the setter itself, since Paints grows with no event pumping in between.
TEST(ImageFile, SwitchingModesRepaintsAtOnceAndLeavesNothingOfTheLargerLayout) {
    const QString dir = FreshDir("imgview-modes");
    const QString file = WriteBMP(dir, "wide.bmp", Quadrants(100, 50));
    TView view;
    view.SetFileName(file);
    // Hidden, a change of mode paints nothing; showing, it paints at once.
    view.SetCenter(true);
    view.SetCenter(false);
    EXPECT_EQ(view.Paints, 0);
    Show(view, QSize(400, 400));
    // Paints before the change, so the next check sees only the paints the setter itself caused.
    const int paints = view.Paints;
    view.SetStretch(true);
    EXPECT_GT(view.Paints, paints);
    EXPECT_EQ(view.DrawRect(), QRect(0, 0, 400, 200));
    view.SetCenter(true);
    EXPECT_EQ(view.DrawRect(), QRect(0, 100, 400, 200));
    ExpectQuadrantsIn(Shot(view), view.DrawRect());
    // Back to the natural size: the stretched picture must be gone entirely.
    view.SetStretch(false);
    view.SetCenter(false);
    const QImage shot = Shot(view);
    // Natural size again: 100 x 50 at the top left, and the 400 x 200 stretched picture must have
    // been wiped.
    EXPECT_EQ(view.DrawRect(), QRect(0, 0, 100, 50));
    ExpectQuadrantsIn(shot, view.DrawRect());
    EXPECT_EQ(ForeignOutside(shot, view.DrawRect()), 0);
    // A smaller image after a larger one at the top left.
    view.SetFileName(WriteBMP(dir, "small.bmp", Quadrants(20, 20)));
    // A new, smaller file must clear what remains of the 100 x 50 picture outside its own 20 x 20.
    EXPECT_EQ(ForeignOutside(Shot(view), QRect(0, 0, 20, 20)), 0);
}

// AutoSize keeps the control's position and takes the bitmap's size. It applies at once when
// switched on after a load, and a failed load leaves the size as it was.
TEST(ImageFile, AutoSizeTakesTheBitmapsSize) {
    const QString dir = FreshDir("imgview-autosize");
    TView view;
    view.move(5, 7);
    view.SetAutoSize(true);
    view.SetFileName(WriteBMP(dir, "a.bmp", Quadrants(90, 40)));
    EXPECT_EQ(view.geometry(), QRect(5, 7, 90, 40));
    // Switched on after the load, it resizes at once.
    TView late;
    late.SetFileName(WriteBMP(dir, "b.bmp", Quadrants(30, 70)));
    // 64 x 64 is the size a new control starts with, unchanged by loading without AutoSize.
    EXPECT_EQ(late.size(), QSize(64, 64));
    late.SetAutoSize(true);
    EXPECT_EQ(late.size(), QSize(30, 70));
    // A failed load keeps the size.
    late.SetFileName(dir + "/missing.bmp");
    EXPECT_EQ(late.size(), QSize(30, 70));
}

// ------------------------------------------------------------------ loading

TEST(ImageFile, JPEGMatchesDjpegAndIsShownAtItsNaturalSize) {
    // djpeg must be on the path. A difference of 0 means the control decodes exactly as that tool
    // does, both in its bitmap and on screen at its natural size.
    const QString dir = FreshDir("imgview-jpeg");
    const QString file = WriteJPEG(dir, "g.jpg", Gradient(61, 37));
    QProcess djpeg;
    djpeg.start("djpeg", {"-outfile", dir + "/peer.ppm", file});
    ASSERT_TRUE(djpeg.waitForFinished(20000));
    ASSERT_EQ(djpeg.exitCode(), 0);
    const QImage peer(dir + "/peer.ppm");
    ASSERT_FALSE(peer.isNull());

    TView view;
    view.SetFileName(file);
    ASSERT_NE(view.Bitmap(), nullptr);
    EXPECT_EQ(view.Format(), formats::ifJPEG);
    EXPECT_EQ(view.ImageWidth(), 61);
    EXPECT_EQ(view.ImageHeight(), 37);
    // Exactly one size event per load, and the size is already known while it runs.
    EXPECT_EQ(view.SizeEvents, 1);
    // The viewer sizes its window from the event: the new size is known then.
    EXPECT_EQ(view.SizeAtEvent, QSize(61, 37));
    EXPECT_FALSE(view.Empty());
    EXPECT_EQ(MaxDifference(*view.Bitmap(), peer), 0);
    Show(view, QSize(80, 50));
    // Not stretched or centred, the picture sits at the top left, so the top-left 61 x 37 of the
    // shot must equal the peer.
    EXPECT_EQ(MaxDifference(Shot(view).copy(0, 0, 61, 37), peer), 0);
}

TEST(ImageFile, GIFBMPAndTIFFMatchTheirPeerDecoders) {
    const QString dir = FreshDir("imgview-peers");
    const QImage indexed = IndexedQuadrants(33, 21);
    // The peer is what Qt reads back from the saved file, so how the gradient is dithered here
    // does not affect the comparison.
    QImage palette8 = Gradient(40, 24).convertToFormat(QImage::Format_Indexed8);
    struct Case {
        const char* name;
        QString file;
        formats::TImageFormat kind;
        QImage peer;
    };
    const QString gif = WriteGIF(dir, "one.gif", {indexed});
    std::vector<Case> cases = {
        {"GIF of one frame", gif, formats::ifGIF, QImage(gif, "gif")},
        {"24-bit BMP", WriteBMP(dir, "rgb.bmp", Gradient(45, 17)), formats::ifBMP, {}},
        {"8-bit BMP", WriteBMP(dir, "pal.bmp", palette8), formats::ifBMP, {}},
        {"DIB extension", WriteBMP(dir, "rgb.DIB", Gradient(9, 5)), formats::ifBMP, {}},
    };
    // Only cases without a peer get Qt's BMP reader. The GIF case already has one.
    for (Case& c : cases)
        if (c.peer.isNull()) c.peer = QImage(c.file, "bmp");
    // Bitmaps Qt's reader gets wrong, as ImageMagick reads them.
    const struct {
        const char* name;
        TTestBMP kind;
    } misread[] = {{"16-bit BMP", tbRGB555}, {"5-6-5 BMP", tbRGB565}, {"top-down BMP", tbTopDown24}};
    for (const auto& m : misread) {
        const QString file = dir + "/" + m.name + ".bmp";
        ASSERT_TRUE(WriteFile(file, TestBMPBytes(m.kind, 37, 19)));
        // TestBMPBytes and ImageMagickPicture come from the test support; ImageMagick's reading
        // serves as the peer for these layouts.
        cases.push_back({m.name, file, formats::ifBMP, ImageMagickPicture(file)});
    }
    const QString tiff = dir + "/grey.tif";
    // The same formula fills the hand-built peer below, so both sides hold the same grey at each
    // pixel.
    ASSERT_TRUE(WriteFile(tiff, GreyTIFF(13, 6, [](int x, int y) { return x * 19 + y * 5; })));
    QImage greyPeer(13, 6, QImage::Format_RGB32);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 13; ++x)
            greyPeer.setPixel(x, y, qRgb(x * 19 + y * 5, x * 19 + y * 5, x * 19 + y * 5));
    cases.push_back({"grey TIFF", tiff, formats::ifTIFF, greyPeer});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.peer.isNull());
        TView view;
        view.SetFileName(c.file);
        EXPECT_EQ(view.Format(), c.kind);
        ASSERT_NE(view.Bitmap(), nullptr);
        EXPECT_FALSE(view.Empty());
        EXPECT_EQ(view.SizeEvents, 1);
        EXPECT_EQ(view.ImageWidth(), c.peer.width());
        EXPECT_EQ(view.ImageHeight(), c.peer.height());
        EXPECT_EQ(MaxDifference(*view.Bitmap(), c.peer), 0);
        // The control is 10 pixels larger than the picture, so ForeignOutside can check that the
        // margin stays the control's colour.
        Show(view, c.peer.size() + QSize(10, 10));
        const QImage shot = Shot(view);
        EXPECT_EQ(MaxDifference(shot.copy(QRect(QPoint(0, 0), c.peer.size())), c.peer), 0);
        EXPECT_EQ(ForeignOutside(shot, QRect(QPoint(0, 0), c.peer.size())), 0);
    }
}

TEST(ImageFile, AStillGIFsHolesShowTheControlsColour) {
    // gif/transparent.gif: 32 x 24 with a transparent hole at 9..22 x 7..16.
    TView view;
    view.SetColor(Background);
    view.SetFileName(DataFile("gif/transparent.gif"));
    ASSERT_FALSE(view.Empty());
    Show(view, QSize(40, 30));
    const QImage shot = Shot(view);
    // (15, 11) lies inside the hole and (3, 3) outside it.
    EXPECT_EQ(shot.pixel(15, 11), Background.rgb());
    EXPECT_NE(shot.pixel(3, 3), Background.rgb());
}

TEST(ImageFile, IconTakesTheStandardSizeOnWhite) {
    const QString dir = FreshDir("imgview-ico");
    // A 16 x 16 picture first, then the 32 x 32 one with a transparent half.
    QImage small(16, 16, QImage::Format_ARGB32);
    small.fill(qRgba(0, 0, 255, 255));
    QImage standard(32, 32, QImage::Format_ARGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            standard.setPixel(x, y, x < 16 ? qRgba(200, 40, 10, 255) : qRgba(0, 0, 0, 0));
    const QString file = dir + "/two.ico";
    ASSERT_TRUE(WriteFile(file, IconFile({small, standard})));

    // Qt's ICO reader decodes the second entry as the peer.
    QImageReader reader(file, "ico");
    ASSERT_EQ(reader.imageCount(), 2);
    ASSERT_TRUE(reader.jumpToImage(1));
    const QImage peer = reader.read();
    ASSERT_EQ(peer.size(), QSize(32, 32));

    TView view;
    view.SetFileName(file);
    ASSERT_NE(view.Bitmap(), nullptr);
    EXPECT_EQ(view.Format(), formats::ifICO);
    EXPECT_EQ(view.ImageWidth(), 32);
    EXPECT_EQ(view.ImageHeight(), 32);
    const QImage bitmap = view.Bitmap()->convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // Opaque pixels keep the peer's colour; the rest must be white, the colour the control
            // lays the icon on. This picture has only alpha 0 and 255.
            const QRgb expected =
                qAlpha(peer.pixel(x, y)) == 255 ? peer.pixel(x, y) | 0xFF000000u : qRgb(255, 255, 255);
            ASSERT_EQ(bitmap.pixel(x, y), expected) << x << "," << y;
        }
    // An icon file of one odd size shows that one.
    const QString single = dir + "/one.ico";
    ASSERT_TRUE(WriteFile(single, IconFile({small})));
    // A file whose only picture is 16 x 16 shows that picture unscaled.
    view.SetFileName(single);
    EXPECT_EQ(view.ImageWidth(), 16);
    EXPECT_EQ(view.Bitmap()->pixel(3, 3), qRgb(0, 0, 255));
    // Without the standard picture the largest is shown, wherever it stands.
    QImage large(48, 48, QImage::Format_ARGB32);
    large.fill(qRgba(0, 120, 0, 255));
    const QString noStandard = dir + "/no-standard.ico";
    // The 48 x 48 picture sits in the middle between two smaller ones, so the choice goes by size
    // and not by position.
    ASSERT_TRUE(WriteFile(noStandard, IconFile({small, large, small})));
    view.SetFileName(noStandard);
    EXPECT_EQ(view.ImageWidth(), 48);
    EXPECT_EQ(view.ImageHeight(), 48);
    EXPECT_EQ(view.Bitmap()->pixel(40, 40), qRgb(0, 120, 0));
}

TEST(ImageFile, TruncatedJPEGShowsThePartThatArrived) {
    const QString dir = FreshDir("imgview-jpeg-cut");
    // 128 x 128 at quality 95, cut to two thirds of its bytes.
    const QString whole = WriteJPEG(dir, "whole.jpg", Gradient(128, 128));
    const QByteArray bytes = ReadFile(whole);
    const QString cut = dir + "/cut.jpg";
    ASSERT_TRUE(WriteFile(cut, bytes.left(bytes.size() * 2 / 3)));
    TView full;
    full.SetFileName(whole);
    ASSERT_FALSE(full.Empty());
    TView view;
    view.SetFileName(cut);
    // A truncated JPEG still makes one size event and keeps its full declared size.
    EXPECT_EQ(view.SizeEvents, 1);
    ASSERT_FALSE(view.Empty());
    EXPECT_EQ(view.ImageWidth(), 128);
    EXPECT_EQ(view.ImageHeight(), 128);
    // The rows that arrived equal those of the whole file.
    EXPECT_EQ(MaxDifference(view.Bitmap()->copy(0, 0, 128, 16), full.Bitmap()->copy(0, 0, 128, 16)), 0);
}

// ------------------------------------------------------------------ failures

TEST(ImageFile, DamagedFilesLeaveTheControlEmptySayingNotAvailable) {
    const QString dir = FreshDir("imgview-damaged");
    const QString good = WriteBMP(dir, "good.bmp", Quadrants(50, 30));
    const QByteArray gif = ReadFile(WriteGIF(dir, "src.gif", {IndexedQuadrants(40, 40)}));
    const QByteArray bmp = ReadFile(good);
    const QByteArray jpeg = ReadFile(WriteJPEG(dir, "src.jpg", Quadrants(40, 40)));
    QByteArray badJPEG = jpeg;
    // A frame header that claims 0 x 0 pixels.
    const int sof = badJPEG.indexOf("\xFF\xC0");
    ASSERT_GT(sof, 0);
    badJPEG[sof + 5] = 0, badJPEG[sof + 6] = 0, badJPEG[sof + 7] = 0, badJPEG[sof + 8] = 0;
    QByteArray badSignature = gif;
    // Overwriting the first signature byte leaves the rest of a valid GIF behind it.
    badSignature[0] = 'X';
    struct Case {
        const char* name;
        QString file;
        QByteArray bytes;
        // Whether OnGetImageSize still fires for a damaged file. Per this table it does for the
        // TIFF, empty-file, AVI and unknown cases and not for the others.
        bool sizeEvent; // the loader itself ended without a bitmap
    } cases[] = {
        {"JPEG of garbage", "garbage.jpg", QByteArray(300, '\x55'), false},
        {"JPEG with a broken frame header", "zero.jpeg", badJPEG, false},
        {"JPEG that is only a start marker", "soi.jpg", QByteArray("\xFF\xD8", 2), false},
        {"GIF cut in its image descriptor", "cut.gif", gif.left(18), false},
        {"GIF with a wrong signature", "sig.gif", badSignature, false},
        {"GIF cut in its header", "head.gif", gif.left(8), false},
        {"BMP cut after its headers", "cut.bmp", bmp.left(60), false},
        {"BMP of garbage", "garbage.bmp", QByteArray(200, '\x01'), false},
        {"GIF named .bmp", "gif-inside.bmp", gif, false},
        {"ICO of garbage", "garbage.ico", QByteArray(100, '\x07'), false},
        {"TIFF of garbage", "garbage.tif", QByteArray(100, '\x07'), true},
        {"TIFF cut in its directory", "cut.tiff", GreyTIFF(8, 8, [](int, int) { return 9; }).left(30), true},
        {"empty JPEG file", "empty.jpg", QByteArray(), true},
        {"AVI while AVI is unavailable", "clip.avi", QByteArray(64, '\0'), true},
        {"unknown kind", "notes.txt", QByteArray("text"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + "/" + c.file;
        ASSERT_TRUE(WriteFile(path, c.bytes));
        TView view;
        // Each case starts from a good picture already on screen, so the shot comparison below
        // proves it is wiped.
        Show(view, QSize(80, 60));
        view.SetFileName(good);
        ASSERT_FALSE(view.Empty());
        // Reset after the good load, so only events from the damaged load are counted.
        view.SizeEvents = 0;
        view.SetFileName(path);
        EXPECT_TRUE(view.Empty());
        EXPECT_EQ(view.SizeEvents, c.sizeEvent ? 1 : 0);
        // The size of the last image that loaded stays.
        EXPECT_EQ(view.ImageWidth(), 50);
        EXPECT_EQ(view.ImageHeight(), 30);
        EXPECT_TRUE(view.NotAvailable());
        EXPECT_EQ(Shot(view), NotAvailableShot(view.size()))
            << "nothing of the earlier picture, only the words";
    }
    {
        SCOPED_TRACE("no file named");
        TView view;
        Show(view, QSize(80, 60));
        view.SetFileName(good);
        // An empty name is not a failure: the control shows only its colour, without the words.
        view.SetFileName(QString());
        EXPECT_FALSE(view.NotAvailable());
        EXPECT_EQ(ForeignOutside(Shot(view), QRect()), 0) << "only the colour";
    }
    // A missing file ends empty without any size event.
    TView view;
    view.SetFileName(dir + "/no-such-file.jpg");
    EXPECT_TRUE(view.Empty());
    EXPECT_EQ(view.SizeEvents, 0);
}

namespace {

// Two equal frames: the second begins where the one-frame file has its trailer.
QByteArray GIFCutInSecondFrame(const QString& dir, const std::vector<QImage>& frames) {
    // The frames are equal, so the one-frame file's trailer byte stands where the longer file has
    // the second image's separator. Keeping that byte and four more cuts inside the second image
    // descriptor: one.size() + 4 bytes in all.
    const QByteArray one = ReadFile(WriteGIF(dir, "first-only.gif", {frames[0]}));
    const QByteArray all = ReadFile(WriteGIF(dir, "all-frames.gif", frames));
    EXPECT_EQ(all.at(one.size() - 1), ',');
    return all.left(one.size() - 1 + 5);
}

} // namespace

// Such a file shows nothing and makes no size event, yet its one decoded frame stays in GIFImage
// until another name replaces it.
TEST(ImageFile, AHalfReadGIFStaysUntilTheNextName) {
    const QString dir = FreshDir("imgview-halfgif");
    const QString cut = dir + "/cut.gif";
    ASSERT_TRUE(
        WriteFile(cut, GIFCutInSecondFrame(dir, {IndexedQuadrants(40, 40), IndexedQuadrants(40, 40)})));
    TView view;
    view.SetFileName(cut);
    EXPECT_TRUE(view.Empty());
    EXPECT_EQ(view.SizeEvents, 0);
    ASSERT_NE(view.GIFImage(), nullptr);
    EXPECT_EQ(view.GIFImage()->Frames().Count(), 1);
    view.SetFileName(WriteBMP(dir, "b.bmp", Quadrants(4, 4)));
    EXPECT_EQ(view.GIFImage(), nullptr);
    EXPECT_FALSE(view.Empty());
}

TEST(ImageFile, AGIFIsReadOnDemandAndACommentBehindItIsNoFrame) {
    // The viewer decodes the first frame for its picture and leaves the
    // others to the animation; a comment after the last image makes no
    // frame, so one image with a comment behind it is a still picture.
    const QString dir = FreshDir("imgview-ondemand");
    const std::vector<QImage> frames = {IndexedQuadrants(40, 40), IndexedQuadrants(40, 40),
                                        IndexedQuadrants(40, 40)};
    // An extension introducer, the comment label, one 4-byte sub-block and a zero terminator.
    const QByteArray comment = QByteArray("!\xFE", 2) + char(4) + QByteArray("done") + char(0);
    struct Case {
        const char* name;
        std::vector<QImage> frames;
        bool animated;
    } cases[] = {{"three frames", frames, true}, {"one frame", {frames[0]}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = ReadFile(WriteGIF(dir, "plain.gif", c.frames));
        const QString file = dir + "/with-comment.gif";
        // The trailer is dropped, and the comment then a new trailer are appended, so the comment
        // stands behind the last image.
        ASSERT_TRUE(WriteFile(file, bytes.chopped(1) + comment + ";"));
        TView view;
        view.SetFileName(file);
        ASSERT_FALSE(view.Empty());
        ASSERT_NE(view.GIFImage(), nullptr);
        EXPECT_EQ(view.GIFImage()->Frames().Count(), int(c.frames.size()));
        EXPECT_EQ(view.Animated(), c.animated);
        // Frames after the first stay undecoded until the animation asks for them.
        for (int i = 1; i < view.GIFImage()->Frames().Count(); ++i)
            EXPECT_TRUE(view.GIFImage()->Frames().Frames(i)->DecodePending()) << i;
    }
}

// ----------------------------------------------------------------- file name

TEST(ImageFile, SettingTheSameNameDoesNothingAndAnotherCaseIsAnotherFile) {
    // The same name again makes no size event and no paint. A name that differs only in letter
    // case loads as another file, and an empty name still sends a size event.
    const QString dir = FreshDir("imgview-names");
    const QString lower = WriteBMP(dir, "pic.bmp", Quadrants(20, 20));
    const QString upper = WriteBMP(dir, "PIC.bmp", Quadrants(60, 10));
    TView view;
    Show(view, QSize(100, 100));
    view.SetFileName(lower);
    EXPECT_EQ(view.SizeEvents, 1);
    const int paints = view.Paints;
    view.SetFileName(lower);
    EXPECT_EQ(view.SizeEvents, 1);
    EXPECT_EQ(view.Paints, paints);
    // Linux names differ by letter case: this is a file of its own.
    view.SetFileName(upper);
    EXPECT_EQ(view.SizeEvents, 2);
    EXPECT_EQ(view.ImageWidth(), 60);
    // No name: nothing shown, and the size event still comes.
    view.SetFileName(QString());
    EXPECT_TRUE(view.Empty());
    EXPECT_EQ(view.SizeEvents, 3);
    EXPECT_EQ(ForeignOutside(Shot(view), QRect()), 0);
}

// A new control is 64 x 64, empty, with no bitmap, animation state 0 and every mode off.
TEST(ImageFile, StartsAsAnEmptySixtyFourPixelSquareInItsColour) {
    TView view;
    EXPECT_EQ(view.geometry(), QRect(0, 0, 64, 64));
    EXPECT_TRUE(view.Empty());
    EXPECT_EQ(view.Bitmap(), nullptr);
    EXPECT_EQ(view.AnimState(), 0);
    EXPECT_FALSE(view.Stretch() || view.Center() || view.AutoSize());
    Show(view, QSize(64, 64));
    EXPECT_EQ(ForeignOutside(Shot(view), QRect()), 0);
}

// ---------------------------------------------------------------- animation

namespace {

// What the players saw, in order, and the player now alive.
struct TPlayLog {
    // Every call the control made to the test player, in order, so tests can compare exact
    // sequences such as suspend, rect, resume.
    std::vector<std::string> Calls;
    std::vector<QRect> StartRects;
    std::vector<std::uint16_t> StartOptions;
    int Factories = 0;
    // True between SuspendPainters and ResumePainters. TTestPainter::SetRect demands it.
    bool Suspended = false;
    // When set, destroying a started player fires the end event, as a painter ending while it is
    // being stopped would.
    bool EndOnStop = false;
    // The live player, set by its constructor and cleared by its destructor, so null means the
    // control has stopped it.
    class TTestPlayer* Current = nullptr;
};

// A rectangle change outside a suspend/resume pair fails the test. The control must bracket every
// move.
struct TTestPainter final : TImageFilePainter {
    TPlayLog* Log = nullptr;
    QRect Rect;
    void SetRect(const QRect& rect) override {
        EXPECT_TRUE(Log->Suspended) << "rectangle changed while the painter runs";
        Log->Calls.push_back("rect");
        Rect = rect;
    }
};

// Stands in for the painters: it draws the marker colour into its rectangle
// when told to, and reports the end through the event a painter fires.
class TTestPlayer : public TImageFilePlayer {
public:
    // FOnPaintEnd is the event of the image or video that owns this player; End and the destructor
    // fire it with the painter as sender.
    TTestPlayer(TPlayLog& log, formats::TGIFNotifyEvent* onPaintEnd) : FLog(log), FOnPaintEnd(onPaintEnd) {
        FLog.Current = this;
        FPainter.Log = &log;
    }
    // The destructor stands for stopping. With EndOnStop it reports an end during destruction,
    // which tests whether the control copes with that re-entry.
    ~TTestPlayer() override {
        FLog.Calls.push_back("stop");
        if (FStarted && FLog.EndOnStop && *FOnPaintEnd) (*FOnPaintEnd)(&FPainter);
        FLog.Current = nullptr;
    }
    // Records the rectangle and options, keeps the canvas for DrawFrame and returns the embedded
    // painter, which lives as long as this player.
    TImageFilePainter* StartPainter(formats::TCanvas& canvas, const QRect& rect,
                                    formats::TGIFPaintOptions options) override {
        FLog.Calls.push_back("start");
        FLog.StartRects.push_back(rect);
        FLog.StartOptions.push_back(options.Bits());
        FCanvas = &canvas;
        FPainter.Rect = rect;
        FStarted = true;
        return &FPainter;
    }
    void SuspendPainters() override {
        FLog.Calls.push_back("suspend");
        FLog.Suspended = true;
    }
    void ResumePainters() override {
        FLog.Calls.push_back("resume");
        FLog.Suspended = false;
    }
    // Fills the painter's current rectangle through the canvas. It needs a prior StartPainter,
    // since FCanvas is null until then.
    void DrawFrame() {
        FCanvas->Paint(FPainter.Rect,
                       [&](QPainter& p) { p.fillRect(FPainter.Rect, QColor::fromRgb(Marker)); });
    }
    // FStarted is cleared before the event fires, so a later destruction does not report a second
    // end even with EndOnStop.
    void End() {
        FStarted = false;
        (*FOnPaintEnd)(&FPainter);
    }
    QRect Rect() const { return FPainter.Rect; }

protected:
    TPlayLog& FLog;
    formats::TGIFNotifyEvent* FOnPaintEnd;
    formats::TCanvas* FCanvas = nullptr;
    TTestPainter FPainter;
    bool FStarted = false;
};

// A video of solid frames; one of a single frame is played at once.
class TTestVideo final : public TImageFileVideo {
public:
    // The base class is built before FPlayer, so the address of its OnPaintEnd is valid when
    // handed over here.
    TTestVideo(TPlayLog& log, int frames) : FPlayer(log, &OnPaintEnd), FFrames(frames) {}
    int Width() const override { return 48; }
    int Height() const override { return 24; }
    // Every frame is the quadrant picture, which is what the control shows when it falls back to
    // the first frame.
    QImage GetFrame(int) override { return Quadrants(48, 24); }
    TImageFilePainter* StartPainter(formats::TCanvas& canvas, const QRect& rect,
                                    formats::TGIFPaintOptions options) override {
        TImageFilePainter* painter = FPlayer.StartPainter(canvas, rect, options);
        // With more than one frame the painter runs on. With one frame it draws, reports its end
        // inside this call and returns null, so the control must handle an end before StartPainter
        // has even returned.
        if (FFrames > 1) return painter;
        FPlayer.DrawFrame();
        FPlayer.End();
        return nullptr;
    }
    void SuspendPainters() override { FPlayer.SuspendPainters(); }
    void ResumePainters() override { FPlayer.ResumePainters(); }
    TTestPlayer& Player() { return FPlayer; }

private:
    TTestPlayer FPlayer;
    int FFrames;
};

// Installs a GIF player factory that counts its calls. The destructor clears both factories so
// later tests find no player; the AVI factory is set inside the AVI test.
struct TPlayers {
    TPlayLog Log;
    TPlayers() {
        SetGIFPlayerFactory([this](formats::TGIFImage& image) {
            ++Log.Factories;
            return std::make_unique<TTestPlayer>(Log, &image.OnPaintEnd);
        });
    }
    ~TPlayers() {
        SetGIFPlayerFactory({});
        SetAVIImageFactory({});
    }
};

// Three frames, so the file animates. fill(1) sets every pixel of the middle frame to palette
// index 1.
QString AnimatedGIF(const QString& dir, const QString& name = "anim.gif") {
    QImage second = IndexedQuadrants(40, 20);
    second.fill(1);
    return WriteGIF(dir, name, {IndexedQuadrants(40, 20), second, IndexedQuadrants(40, 20)});
}

int Count(const TPlayLog& log, const std::string& call) {
    return int(std::count(log.Calls.begin(), log.Calls.end(), call));
}

} // namespace

// The tests read AnimState 1 before a painter starts, 2 while one runs and 3 after its end.
// Stretched and centred, 40 x 20 in 200 x 200 becomes 200 x 100 at y = 50.
TEST(ImageFileAnimation, AnAnimatedGIFStartsOnePainterAtItsDrawRect) {
    TPlayers players;
    const QString dir = FreshDir("imgview-anim");
    TView view;
    view.SetStretch(true);
    view.SetCenter(true);
    view.SetFileName(AnimatedGIF(dir));
    EXPECT_TRUE(view.Animated());
    EXPECT_EQ(view.AnimState(), 1);
    EXPECT_EQ(view.ImageWidth(), 40);
    EXPECT_EQ(players.Log.Factories, 1);
    EXPECT_TRUE(players.Log.StartRects.empty()) << "nothing plays before the control is painted";
    Show(view, QSize(200, 200));
    ASSERT_EQ(players.Log.StartRects.size(), 1u);
    EXPECT_EQ(players.Log.StartRects[0], QRect(0, 50, 200, 100));
    // Threaded, transparent, animated and looping as the file says.
    EXPECT_EQ(players.Log.StartOptions[0], 0x000F);
    EXPECT_EQ(view.AnimState(), 2);
    EXPECT_NE(view.Painter(), nullptr);

    // The painter's frame is what shows; repaints leave it alone.
    players.Log.Current->DrawFrame();
    // A repaint must leave the painter's frame alone: the marker stays and nothing is drawn
    // outside the rectangle.
    view.repaint();
    QImage shot = Shot(view);
    EXPECT_EQ(shot.pixel(100, 100), Marker);
    EXPECT_EQ(ForeignOutside(shot, QRect(0, 50, 200, 100)), 0);
    // Further paints start nothing more.
    view.SetCenter(false);
    view.SetCenter(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(players.Log.StartRects.size(), 1u);

    // Played to its end: the last frame stays, also through a full repaint
    // and when the layout changes.
    players.Log.Current->DrawFrame();
    players.Log.Current->End();
    // After the end the painter is gone, but its last frame stays and follows layout changes:
    // uncentred, it moves to (0, 0, 200, 100) with its middle at (100, 50).
    EXPECT_EQ(view.AnimState(), 3);
    EXPECT_EQ(view.Painter(), nullptr);
    shot = Shot(view);
    EXPECT_EQ(shot.pixel(100, 100), Marker);
    EXPECT_EQ(ForeignOutside(shot, QRect(0, 50, 200, 100)), 0);
    view.SetCenter(false);
    shot = Shot(view);
    EXPECT_EQ(shot.pixel(100, 50), Marker);
    EXPECT_EQ(ForeignOutside(shot, QRect(0, 0, 200, 100)), 0);
    view.SetCenter(true);
    // The same name again does not start it again.
    view.SetFileName(view.FileName());
    QCoreApplication::processEvents();
    EXPECT_EQ(players.Log.StartRects.size(), 1u);
}

TEST(ImageFileAnimation, ResizingMovesAStretchedAnimationOnly) {
    TPlayers players;
    const QString dir = FreshDir("imgview-anim-resize");
    const QString file = AnimatedGIF(dir);
    TView view;
    view.SetStretch(true);
    view.SetFileName(file);
    Show(view, QSize(200, 200));
    ASSERT_NE(players.Log.Current, nullptr);
    players.Log.Calls.clear();
    // Stretched into 100 x 300, the fit is 100 x 50 at the top left. The control must move the
    // painter by exactly suspend, rect, resume.
    view.resize(100, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(players.Log.Calls, (std::vector<std::string>{"suspend", "rect", "resume"}));
    EXPECT_EQ(players.Log.Current->Rect(), QRect(0, 0, 100, 50));
    players.Log.Current->DrawFrame();
    EXPECT_EQ(Shot(view).pixel(50, 25), Marker);

    // Switching stretch off moves it to the natural size; then resizes do not.
    players.Log.Calls.clear();
    view.SetStretch(false);
    EXPECT_EQ(players.Log.Calls, (std::vector<std::string>{"suspend", "rect", "resume"}));
    // Stretch off puts the painter at the natural 40 x 20, after which resizes leave it alone.
    EXPECT_EQ(players.Log.Current->Rect(), QRect(0, 0, 40, 20));
    players.Log.Calls.clear();
    view.resize(300, 300);
    QCoreApplication::processEvents();
    EXPECT_TRUE(players.Log.Calls.empty());
}

TEST(ImageFileAnimation, ANewNameStopsThePainterBeforeItsImageGoes) {
    TPlayers players;
    const QString dir = FreshDir("imgview-anim-free");
    TView view;
    view.SetStretch(true);
    view.SetFileName(AnimatedGIF(dir));
    Show(view, QSize(120, 120));
    ASSERT_NE(players.Log.Current, nullptr);
    players.Log.Current->DrawFrame();
    // A painter that reports its end while it is being stopped finds the
    // control empty: it draws no image; the control then says that the
    // damaged file is not available.
    players.Log.EndOnStop = true;
    ASSERT_TRUE(WriteFile(dir + "/cut.gif",
                          GIFCutInSecondFrame(dir, {IndexedQuadrants(40, 20), IndexedQuadrants(40, 20)})));
    view.SetFileName(dir + "/cut.gif");
    // Exactly one stop, and afterwards no call reaches the old player, not even on a resize.
    EXPECT_EQ(Count(players.Log, "stop"), 1);
    EXPECT_EQ(players.Log.Current, nullptr);
    EXPECT_EQ(view.Painter(), nullptr);
    EXPECT_TRUE(view.Empty());
    EXPECT_EQ(Shot(view), NotAvailableShot(view.size()));
    // The painter that went with the old image is never steered again.
    players.Log.Calls.clear();
    view.resize(90, 90);
    QCoreApplication::processEvents();
    EXPECT_TRUE(players.Log.Calls.empty());
}

// Leaving the scope destroys the control, which must stop its player exactly once, even when the
// player reports its end while stopping.
TEST(ImageFileAnimation, DestroyingTheControlStopsItsPainter) {
    TPlayers players;
    const QString dir = FreshDir("imgview-anim-destroy");
    {
        TView view;
        view.SetFileName(AnimatedGIF(dir));
        Show(view, QSize(60, 60));
        ASSERT_EQ(players.Log.StartRects.size(), 1u);
        players.Log.EndOnStop = true;
    }
    EXPECT_EQ(Count(players.Log, "stop"), 1);
    EXPECT_EQ(players.Log.Current, nullptr);
}

// A one-frame GIF never asks for a player. The second part runs after TPlayers is gone, with no
// factory, and the first frame stands at state 1.
TEST(ImageFileAnimation, StillGIFsAndMissingPlayersShowTheFirstFrame) {
    const QString dir = FreshDir("imgview-anim-still");
    {
        // One frame: drawn like any still image, no player asked for.
        TPlayers players;
        TView view;
        view.SetFileName(WriteGIF(dir, "one.gif", {IndexedQuadrants(40, 20)}));
        Show(view, QSize(60, 60));
        EXPECT_FALSE(view.Animated());
        EXPECT_EQ(players.Log.Factories, 0);
        ExpectQuadrantsIn(Shot(view), QRect(0, 0, 40, 20));
    }
    // No player plugged in: the first frame stands.
    TView view;
    view.SetFileName(AnimatedGIF(dir));
    Show(view, QSize(60, 60));
    EXPECT_TRUE(view.Animated());
    EXPECT_EQ(view.AnimState(), 1);
    const QImage shot = Shot(view);
    ExpectQuadrantsIn(shot, QRect(0, 0, 40, 20));
    EXPECT_EQ(ForeignOutside(shot, QRect(0, 0, 40, 20)), 0);
}

// 40 x 20 fitted into 1 x 1 is 1 wide and 20 * 1 / 40 = 0 high, an empty rectangle, so nothing
// starts until the resize to 80 x 80 gives 80 x 40.
TEST(ImageFileAnimation, AControlWithoutRoomStartsPlayingOnceItHasSome) {
    TPlayers players;
    const QString dir = FreshDir("imgview-anim-room");
    TView view;
    view.SetStretch(true);
    view.SetFileName(AnimatedGIF(dir));
    // 40 x 20 fitted into 1 x 1 is 1 x 0: nothing to play into yet.
    Show(view, QSize(1, 1));
    view.repaint();
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.DrawRect().isEmpty());
    EXPECT_TRUE(players.Log.StartRects.empty());
    EXPECT_EQ(view.AnimState(), 1);
    view.resize(80, 80);
    QCoreApplication::processEvents();
    view.repaint();
    QCoreApplication::processEvents();
    ASSERT_EQ(players.Log.StartRects.size(), 1u);
    EXPECT_EQ(players.Log.StartRects[0], QRect(0, 0, 80, 40));
}

TEST(ImageFileAnimation, AVIAlwaysStartsAPainterAndLoops) {
    TPlayers players;
    const QString dir = FreshDir("imgview-avi");
    const QString clip = dir + "/clip.avi";
    // The file holds only four bytes; the factory below replaces any real reading of it.
    ASSERT_TRUE(WriteFile(clip, QByteArray("RIFF")));
    struct Case {
        const char* name;
        int frames;
        int endState;
    } cases[] = {{"several frames", 5, 2}, {"one frame, played at once", 1, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is reset per case, and the factory is replaced per case because it captures c.
        players.Log = TPlayLog();
        TTestVideo* video = nullptr;
        SetAVIImageFactory([&](const QString& name) {
            EXPECT_EQ(name, clip);
            auto v = std::make_unique<TTestVideo>(players.Log, c.frames);
            video = v.get();
            return v;
        });
        TView view;
        view.SetCenter(true);
        view.SetFileName(clip);
        EXPECT_EQ(view.SizeEvents, 1);
        EXPECT_TRUE(view.Animated());
        EXPECT_EQ(view.ImageWidth(), 48);
        EXPECT_EQ(view.ImageHeight(), 24);
        Show(view, QSize(100, 100));
        ASSERT_EQ(players.Log.StartRects.size(), 1u);
        // 48 x 24 centred in 100 x 100 sits at ((100 - 48) / 2, (100 - 24) / 2) = (26, 38).
        EXPECT_EQ(players.Log.StartRects[0], QRect(26, 38, 48, 24));
        EXPECT_EQ(players.Log.StartOptions[0], 0x000D);
        EXPECT_EQ(view.AnimState(), c.endState);
        const QImage shot = Shot(view);
        // A one-frame video ends inside StartPainter, at state 3, and the control shows the
        // quadrant first frame again.
        if (c.endState == 3) {
            // The frame the painter drew gave way to the first frame.
            ExpectQuadrantsIn(shot, QRect(26, 38, 48, 24));
        } else {
            video->Player().DrawFrame();
            EXPECT_EQ(Shot(view).pixel(50, 50), Marker);
        }
        EXPECT_EQ(ForeignOutside(shot, QRect(26, 38, 48, 24)), 0);
    }
    // The AVI library cannot open the file: nothing to show, but the load ran.
    SetAVIImageFactory([](const QString&) -> std::unique_ptr<TImageFileVideo> {
        throw std::runtime_error("Can not open AVI file.");
    });
    TView view;
    view.SetFileName(clip);
    EXPECT_TRUE(view.Empty());
    EXPECT_EQ(view.SizeEvents, 1);
}

// A few bytes that claim a transparent first frame at the side limit, or a
// transparent pixel on a screen of that size, are composed once into the one
// picture the viewer shows: within what a 32-bit picture of that size needs
// beside a little working memory. The child's minute is only a backstop
// against a hang; a second picture or mask would break the memory limit.
TEST(ImageFile, ATransparentGIFAtTheSideLimitCostsOnePicture) {
    const auto le16 = [](int v) {
        const char bytes[2] = {char(v & 0xFF), char(v >> 8)};
        return QByteArray(bytes, 2);
    };
    // A header for a screen of the given size; only the size varies between cases.
    const auto head = [&](int w, int h) {
        return QByteArray("GIF89a") + le16(w) + le16(h) + QByteArray("\x80\0\0", 3) +
               QByteArray("\0\0\0\xff\xff\xff", 6) + QByteArray("!\xf9\x04\x01\0\0\0\0", 8);
    };
    // An image descriptor at the given position and size, followed by the raw data bytes passed
    // in.
    const auto frame = [&](int x, int y, int w, int h, const QByteArray& data) {
        return QByteArray(",") + le16(x) + le16(y) + le16(w) + le16(h) + QByteArray(1, '\0') + data;
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        QRgb first; // the top left pixel
    };
    const Case cases[] = {
        {"frame of 16384 x 16384, data cut short",
         head(16384, 16384) + frame(0, 0, 16384, 16384, QByteArray("\x02\x02\x4c\x01\0", 5)) + ";",
         qRgb(255, 255, 255)},
        {"1 x 1 frame on a 16384 x 16384 screen",
         head(16384, 16384) + frame(5, 5, 1, 1, QByteArray("\x02\x02\x44\x01\0", 5)) + ";", Background.rgb()},
    };
    // A folder of the test's own, removed after both cases.
    const QString dir = QDir::tempPath() + QStringLiteral("/lumi-imagefile-limit");
    QDir().mkpath(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir + QStringLiteral("/side-limit.gif");
        ASSERT_TRUE(WriteFile(file, c.bytes));
        // Each case runs in a child with a 60-second limit, so the memory limit set inside it does
        // not touch this process.
        const TChildResult r = RunInChild(
            [&]() -> QByteArray {
                // The first field of statm is the program's total size in pages. If it cannot be
                // read, pages stays 0 and the limit is 1.5 GB of address space in all.
                long pages = 0;
                if (FILE* f = std::fopen("/proc/self/statm", "r")) {
                    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
                    std::fclose(f);
                }
                // One 16384 x 16384 picture of 32 bits is 1 GB.
                const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(1536) << 20);
                const rlimit as{limit, limit};
                ::setrlimit(RLIMIT_AS, &as);
                TView view;
                view.SetColor(Background);
                view.SetFileName(file);
                // Each failure returns its own word, so the output shows which check failed.
                if (view.Empty() || !view.Bitmap()) return "empty";
                const QImage& b = *view.Bitmap();
                if (b.size() != QSize(16384, 16384)) return "size";
                if (b.pixel(0, 0) != c.first) return "first pixel";
                // Everything else is a hole or off the frame: the control's colour.
                for (const QPoint p : {QPoint(1, 0), QPoint(5, 5), QPoint(8000, 9000), QPoint(16383, 16383)})
                    if (b.pixel(p) != Background.rgb()) return "pixel";
                return "shown";
            },
            60);
        ASSERT_TRUE(r.Ran);
        EXPECT_EQ(r.Output, QByteArray("shown"));
    }
    // Removes the shared file and its folder after both cases.
    QDir(dir).removeRecursively();
}
