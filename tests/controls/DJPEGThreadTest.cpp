// The thumbnail worker: fitting and scale choice as tables, the makers over
// real files (compared with djpeg for JPEG), and the hand-over with its
// owner: failures delivered and passed over, a stop while a delivery waits,
// and a walk that began while the previous worker was ending.
#include "controls/DJPEGThread.h"
#include "controls/ImgGrid.h"
#include "controls/ThumbCtrl.h"
#include "platform/JPEGImage.h"
#include "platform/Thread.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QThread>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <vector>

using namespace lumi::controls;
using namespace lumi::tests;
using lumi::platform::TJPEGImage;
using lumi::platform::TJPEGScale;
namespace platform = lumi::platform;

namespace {

// Encodes a GradientPicture of w x h through TJPEGImage at quality 95 into dir/name and returns
// the path; the save's result is not checked here, so a caller learns of a bad write only when the
// file is later read.
QString WriteJPEG(const QString& dir, const QString& name, int w, int h) {
    TJPEGImage jpeg;
    jpeg.Assign(GradientPicture(w, h));
    jpeg.SetCompressionQuality(95);
    const QString path = dir + "/" + name;
    jpeg.SaveToFile(path);
    return path;
}

// Saves with Qt's own writer in the given format; a failed save is recorded as a non-fatal
// expectation naming the file, and the path is returned anyway so the test carries on and fails
// where the file is used.
QString WriteQt(const QString& dir, const QString& name, const QImage& image, const char* format) {
    const QString path = dir + "/" + name;
    EXPECT_TRUE(image.save(path, format)) << name.toStdString();
    return path;
}

// Installs a provider that returns the same settings to every caller while the scope lives; the
// destructor installs an empty provider rather than the one before, so scopes must not be nested.
struct TSettingsScope {
    explicit TSettingsScope(TThumbSettings s) {
        SetThumbSettingsProvider([s] { return s; });
    }
    ~TSettingsScope() { SetThumbSettingsProvider({}); }
};

// An owner that hands out a fixed list of files and records every delivery.
struct TOwner {
    // One delivery as the owner saw it at the moment of the delivery call, before the worker moved
    // on to the next file.
    struct TResult {
        QString Name;
        bool Failed;
        QPoint ImageSize;
        QPoint Fitted;
        QImage Thumb; // the fitted part of the worker's bitmap
    };
    // The walk in order; Next indexes the first file not yet given, and KnownSizes runs parallel
    // by index, may be shorter, and gives a null QPoint (size unknown) where it has no entry.
    std::vector<QString> Files;
    std::vector<QPoint> KnownSizes;
    std::size_t Next = 0;
    std::vector<TResult> Results;
    // NeedFiles counts calls of the worker's first request, Dones its done calls; a whole walk
    // expects one of each, since every later file is handed out from inside a delivery.
    int NeedFiles = 0;
    int Dones = 0;
    // Name of the last file given; each delivery records its result under it, which holds because
    // Give runs only after the result is pushed.
    QString Current;
    TDJPEGThread* Worker = nullptr;
    bool LookAhead = false;              // names the files after the current one
    std::function<void()> AfterDelivery; // runs inside each delivery

    // Lists up to count files from Next on, i.e. the ones not yet handed out, without advancing
    // Next; e.g. with Next 3, count 2 and six files it returns files 3 and 4 with their known
    // sizes, if any.
    std::vector<TThumbFile> Ahead(int count) const {
        std::vector<TThumbFile> files;
        for (std::size_t i = Next; i < Files.size() && int(files.size()) < count; ++i)
            files.push_back({Files[i], i < KnownSizes.size() ? KnownSizes[i] : QPoint()});
        return files;
    }

    // Fills name and size with the file at Next and advances; past the end it leaves both as the
    // worker passed them, and in the tests below that ends the walk with one done call.
    void Give(QString& name, QPoint& size) {
        if (Next >= Files.size()) return;
        Current = Files[Next];
        name = Current;
        size = Next < KnownSizes.size() ? KnownSizes[Next] : QPoint();
        ++Next;
    }
    // Creates the worker for boxes of thumbSize: the first callback is its opening request, the
    // second each delivery (record, hook, then give the next file), the third the done call; the
    // look-ahead callback is passed only when LookAhead is set. Create returns nullptr while
    // another worker runs.
    TDJPEGThread* Start(int thumbSize) {
        Worker = TDJPEGThread::Create(
            thumbSize, [this](QString& n, QPoint& s) { ++NeedFiles, Give(n, s); },
            [this](QString& n, QPoint& s) {
                // Only the fitted top-left part of the bitmap is kept, copied, because the worker
                // reuses its bitmap for the next file; a failed file stores a null image, its
                // fitted size meaning nothing.
                const QPoint f = Worker->FittedSize();
                Results.push_back({Current, Worker->Failed(), Worker->ImageSize(), f,
                                   Worker->Failed() ? QImage() : Worker->Bitmap().copy(0, 0, f.x(), f.y())});
                // The hook runs before Give, so a hook that rewrites Files from Next on changes
                // which file is handed out next.
                if (AfterDelivery) AfterDelivery();
                Give(n, s);
            },
            [this] { ++Dones; }, {},
            LookAhead ? TThumbAheadEvent([this](int count) { return Ahead(count); }) : TThumbAheadEvent());
        return Worker;
    }
};

// Deliveries and requests reach the owner through the platform's synchronize queue, so the wait
// pumps that queue until the worker clears ThumbThreadRunning instead of blocking.
void WaitForWorkerEnd() {
    platform::PumpUntil([] { return !ThumbThreadRunning.load(); });
}

} // namespace

// The longer side gets the box and the factor is that side over the box; the other side is divided
// by the factor and truncated. E.g. 300x199 in 156: factor 300/156 ≈ 1.923, 199/1.923 ≈ 103.5,
// giving 103. No-enlarge only matters when the picture already fits.
TEST(FitThumbSize, FitsTheLongerSideAndTruncatesTheOther) {
    struct Case {
        const char* name;
        int w, h, box;
        std::uint8_t options;
        int fw, fh;
        float factor;
    };
    const Case cases[] = {
        {"small image kept with no-enlarge", 40, 30, 96, ThumbOptionNoEnlarge, 40, 30, 1.0f},
        {"small image enlarged", 40, 30, 96, 0, 96, 72, 40.0f / 96},
        {"wide image", 1600, 1200, 96, 0, 96, 72, 1600.0f / 96},
        {"tall image", 1200, 1600, 96, 0, 72, 96, 1600.0f / 96},
        {"square image: a tie gives the height to the box", 500, 500, 156, 0, 156, 156, 500.0f / 156},
        // 2000 / (3000 / 156) in single precision is just below 104.
        {"large image ignores no-enlarge", 3000, 2000, 156, ThumbOptionNoEnlarge, 156, 103, 3000.0f / 156},
        {"exactly the box with no-enlarge", 96, 96, 96, ThumbOptionNoEnlarge, 96, 96, 1.0f},
        {"truncates, never rounds", 300, 199, 156, 0, 156, 103, 300.0f / 156},
        {"a sliver keeps one pixel", 10000, 1, 64, 0, 64, 1, 10000.0f / 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int w = c.w, h = c.h;
        // FitThumbSize rewrites w and h in place with the fitted size and returns the factor by
        // which the picture is divided; 40x30 enlarged into 96 gives factor 40/96 and height
        // 30/(40/96) = 72.
        const std::optional<float> f = FitThumbSize(w, h, QPoint(c.box, c.box), c.options);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(w, c.fw);
        EXPECT_EQ(h, c.fh);
        // EXPECT_FLOAT_EQ allows a few units in the last place, so the factor must come out of the
        // same single-precision division.
        EXPECT_FLOAT_EQ(*f, c.factor);
    }
}

// A zero or negative side in either direction gives no factor with or without no-enlarge; w and h
// are not checked afterwards, since nothing is promised for them.
TEST(FitThumbSize, ZeroOrNegativeSizesCannotBeFitted) {
    for (std::uint8_t options : {std::uint8_t(0), ThumbOptionNoEnlarge})
        for (QPoint size : {QPoint(0, 0), QPoint(0, 50), QPoint(50, 0), QPoint(-5, 40)}) {
            SCOPED_TRACE(testing::Message() << int(options) << " " << size.x() << "x" << size.y());
            int w = size.x(), h = size.y();
            EXPECT_FALSE(FitThumbSize(w, h, QPoint(96, 96), options).has_value());
        }
}

// The normal choice never decodes below the fitted box: 758 wide at one eighth is 94.75, under 96,
// so a quarter (189.5) is chosen. The quick option may fall a little short: 300x200 at half is
// 150x100, under the 156x104 box.
TEST(GetJPEGScale, DecodesAtTheSmallestScaleThatCoversTheBox) {
    struct Case {
        const char* name;
        int w, h, box;
        std::uint8_t options;
        TJPEGScale scale;
    };
    const Case cases[] = {
        {"1600x1200 in 96, normal", 1600, 1200, 96, 0, platform::jsEighth},
        {"1600x1200 in 96, quick", 1600, 1200, 96, ThumbOptionQuickJPEG, platform::jsEighth},
        {"300x200 in 156, normal: full size", 300, 200, 156, 0, platform::jsFullSize},
        {"300x200 in 156, quick: one half", 300, 200, 156, ThumbOptionQuickJPEG, platform::jsHalf},
        {"factor exactly 2, normal: half", 192, 100, 96, 0, platform::jsHalf},
        {"factor exactly 2, quick: half", 192, 100, 96, ThumbOptionQuickJPEG, platform::jsHalf},
        {"factor exactly 4, normal: quarter", 384, 100, 96, 0, platform::jsQuarter},
        {"factor exactly 4, quick: quarter", 384, 100, 96, ThumbOptionQuickJPEG, platform::jsQuarter},
        {"factor exactly 8, normal: eighth", 768, 100, 96, 0, platform::jsEighth},
        {"factor 7.9, normal: quarter", 758, 100, 96, 0, platform::jsQuarter},
        {"factor exactly 1, quick: full", 96, 50, 96, ThumbOptionQuickJPEG, platform::jsFullSize},
        {"enlarging, quick: full", 40, 30, 96, ThumbOptionQuickJPEG, platform::jsFullSize},
        {"6 megapixels in 156", 3000, 2000, 156, 0, platform::jsEighth},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPoint fitted;
        // GetJPEGScale also reports the fitted size, which must equal what FitThumbSize gives for
        // the same picture, box and options.
        const auto scale = GetJPEGScale(QPoint(c.w, c.h), c.box, c.options, fitted);
        ASSERT_TRUE(scale.has_value());
        EXPECT_EQ(*scale, c.scale);
        int w = c.w, h = c.h;
        FitThumbSize(w, h, QPoint(c.box, c.box), c.options);
        EXPECT_EQ(fitted, QPoint(w, h));
    }
    QPoint fitted;
    // A picture with no area has no scale, as it has no fit.
    EXPECT_FALSE(GetJPEGScale(QPoint(0, 0), 96, 0, fitted).has_value());
}

// The worker's JPEG path must match djpeg at the same scale: 1600x1200 at 1/8 decodes to 200x150,
// which is then smoothly scaled to the 96x72 box.
TEST(ThumbMaker, JPEGThumbnailMatchesDjpegAtTheChosenScale) {
    const QString dir = FreshDir("thumbs-djpeg");
    const QString file = WriteJPEG(dir, "photo.jpg", 1600, 1200);
    // djpeg at the scale the worker picks, with the fast DCT it uses.
    const TToolResult djpeg =
        RunTool("djpeg", {"-scale", "1/8", "-dct", "fast", "-outfile", dir + "/peer.ppm", file}, 20000);
    ASSERT_EQ(djpeg.ExitCode, 0) << djpeg.Errors.toStdString();
    const QImage peer(dir + "/peer.ppm");
    ASSERT_EQ(peer.size(), QSize(200, 150));
    // The reference is drawn into an RGB32 image of the fitted size so it is compared pixel for
    // pixel with the top-left of the worker's bitmap.
    QImage expected(96, 72, QImage::Format_RGB32);
    {
        QPainter p(&expected);
        p.drawImage(0, 0, peer.scaled(96, 72, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }

    // A size the owner learnt wrongly (a marker walk misled by the file) is
    // corrected from what libjpeg decodes, and the scale follows it.
    for (QPoint known : {QPoint(0, 0), QPoint(1600, 1200), QPoint(16, 16)}) {
        SCOPED_TRACE(testing::Message() << "known size " << known.x() << "x" << known.y());
        // The colour argument shows through wherever a picture leaves the box uncovered, as the
        // icon probes further down check.
        TThumbMaker maker(96, {}, Qt::gray);
        QPoint size = known, fitted;
        ASSERT_TRUE(maker.Make(file, size, fitted));
        EXPECT_EQ(size, QPoint(1600, 1200));
        EXPECT_EQ(fitted, QPoint(96, 72));
        // A difference of up to 6 per channel leaves room for a resampling that is not exactly
        // Qt's smooth scaling.
        EXPECT_LE(MaxDifference(maker.Bitmap().copy(0, 0, 96, 72), expected), 6);
    }
}

TEST(ThumbMaker, EachKindIsMadeOrFailed) {
    const QString dir = FreshDir("thumbs-kinds");
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(qRgba(200, 10, 10, 255));
    const QString bmp = WriteQt(dir, "small.bmp", GradientPicture(40, 30), "BMP");
    const QString ico = WriteQt(dir, "red.ico", icon, "ICO");
    // A short byte string under a .jpg name that no decoder can make; it must give a failed file,
    // not a crash.
    WriteFile(dir + "/corrupt.jpg", QByteArray("\xFF\xD8\xFF\xC0\x00\x11garbage-garbage-garbage", 30));
    WriteFile(dir + "/fake.bmp", QByteArray("BMnot really a bitmap"));
    WriteFile(dir + "/note.txt", QByteArray("text"));
    WriteFile(dir + "/noext", QByteArray("text"));
    WriteFile(dir + "/empty.jpg", QByteArray());

    struct Case {
        const char* name;
        QString file;
        std::uint8_t options;
        bool made;
        QPoint size, fitted;
    };
    // Cases with a null expected size (TIFF, and all failures) only check whether a thumbnail was
    // made.
    const Case cases[] = {
        {"BMP with no-enlarge: unscaled", bmp, ThumbOptionNoEnlarge, true, {40, 30}, {40, 30}},
        {"BMP enlarged", bmp, 0, true, {40, 30}, {96, 72}},
        {"ICO", ico, 0, true, {32, 32}, {96, 96}},
        {"TIFF", DataFile("tiff/cp-rgb-lzw-mm.tif"), 0, true, {}, {}},
        {"AVI", DataFile("avi/mjpeg-24x16.avi"), 0, true, {24, 16}, {96, 64}},
        {"AVI without video", DataFile("avi/audio-only.avi"), 0, false, {}, {}},
        {"corrupt JPEG", dir + "/corrupt.jpg", 0, false, {}, {}},
        {"empty JPEG", dir + "/empty.jpg", 0, false, {}, {}},
        {"BMP that is not one", dir + "/fake.bmp", 0, false, {}, {}},
        {"unknown kind", dir + "/note.txt", 0, false, {}, {}},
        {"no extension", dir + "/noext", 0, false, {}, {}},
        {"missing file", dir + "/gone.jpg", 0, false, {}, {}},
        {"GIF", DataFile("gif/static.gif"), 0, true, {40, 30}, {96, 72}},
        {"GIF with a bad signature", DataFile("headers/gif-bad-signature.gif"), 0, false, {}, {}},
        {"truncated GIF header", DataFile("headers/gif-12-bytes.gif"), 0, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings carry the options, the grayscale flag (off here) and a value of 75; the
        // green colour lets the probes below tell the background from the picture.
        TThumbMaker maker(96, {c.options, false, 75}, QColor(10, 200, 10));
        QPoint size, fitted;
        bool made = false;
        // Make returns false for files it cannot make, but some decoders throw instead; both count
        // as failed here.
        try {
            made = maker.Make(c.file, size, fitted);
        } catch (const std::exception&) {
            made = false; // the worker turns a decoder's error into a failed file
        }
        EXPECT_EQ(made, c.made);
        if (!made || c.size.isNull()) continue;
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(fitted, c.fitted);
    }

    // Probes: the BMP drawn unscaled, the icon on the button face.
    TThumbMaker maker(96, {ThumbOptionNoEnlarge, false, 75}, QColor(10, 200, 10));
    QPoint size, fitted;
    ASSERT_TRUE(maker.Make(bmp, size, fitted));
    EXPECT_EQ(maker.Bitmap().copy(0, 0, 40, 30), GradientPicture(40, 30));
    // Make reads size as a size already known for the file, so it is cleared before a different
    // file is made.
    size = {};
    ASSERT_TRUE(maker.Make(ico, size, fitted));
    // The 32-pixel icon is fitted as 96x96, yet its picture covers only the top left: (5, 5) is
    // the icon's red and (50, 50) the colour given to the maker.
    EXPECT_EQ(QColor(maker.Bitmap().pixel(5, 5)), QColor(200, 10, 10));
    EXPECT_EQ(QColor(maker.Bitmap().pixel(50, 50)), QColor(10, 200, 10));
}

// 96x48 fits the box without scaling, so the thumbnail is the decoded picture and must equal
// ImageMagick's reading to the last value.
TEST(ThumbMaker, PicturesQtMisreadsAreMadeAsImageMagickReadsThem) {
    // 96 x 48 fits the 96 box unscaled: the thumbnail is the decoded picture.
    const QString dir = FreshDir("thumbs-bmp-kinds");
    const struct {
        const char* name;
        TTestBMP kind;
    } cases[] = {{"16 bits 5-5-5", tbRGB555},
                 {"16 bits 5-6-5", tbRGB565},
                 {"top-down 24 bits", tbTopDown24},
                 {"top-down palette", tbTopDown8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir + "/" + c.name + ".bmp";
        ASSERT_TRUE(WriteFile(file, TestBMPBytes(c.kind, 96, 48)));
        TThumbMaker maker(96, {}, Qt::gray);
        QPoint size, fitted;
        ASSERT_TRUE(maker.Make(file, size, fitted));
        EXPECT_EQ(size, QPoint(96, 48));
        ASSERT_EQ(fitted, QPoint(96, 48));
        EXPECT_EQ(MaxDifference(maker.Bitmap().copy(0, 0, 96, 48), ImageMagickPicture(file)), 0);
    }
    // A GIF under a .bmp name is no bitmap.
    ASSERT_TRUE(QFile::copy(DataFile("gif/static.gif"), dir + "/gif-inside.bmp"));
    TThumbMaker maker(96, {}, Qt::gray);
    QPoint size, fitted;
    // The .bmp name alone does not make a file a bitmap: GIF content under it is not made.
    EXPECT_FALSE(maker.Make(dir + "/gif-inside.bmp", size, fitted));
}

TEST(ThumbMaker, ShrunkPalettePicturesAreAveraged) {
    // A palette picture of fine detail shrunk by 4 must show the area
    // average, as true colour does; sampling single pixels gives noise.
    const QString dir = FreshDir("thumbs-shrunk");
    // A 384x384 palette picture shrinks by exactly 4 to the 96 box, so each thumbnail pixel covers
    // one 4x4 block.
    QImage palette(384, 384, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 256; ++i)
        table << qRgb(i, (i * 5) & 0xFF, 255 - i);
    palette.setColorTable(table);
    // A fixed-seed linear congruential sequence makes the noise repeatable; each index is a
    // diagonal ramp (x+y)/4 plus up to 63, wrapped to 0..255.
    std::uint32_t seed = 7;
    for (int y = 0; y < 384; ++y)
        for (int x = 0; x < 384; ++x) {
            seed = seed * 1103515245u + 12345u;
            palette.setPixel(x, y, ((x + y) / 4 + int((seed >> 16) % 64)) & 0xFF);
        }
    const QString file = WriteQt(dir, "palette.bmp", palette, "BMP");
    TThumbMaker maker(96, {}, Qt::gray);
    QPoint size, fitted;
    ASSERT_TRUE(maker.Make(file, size, fitted));
    ASSERT_EQ(fitted, QPoint(96, 96));
    QImage average(96, 96, QImage::Format_RGB32);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x) {
            int r = 0, g = 0, b = 0;
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    const QRgb p = palette.pixel(4 * x + i, 4 * y + j);
                    r += qRed(p), g += qGreen(p), b += qBlue(p);
                }
            // The rounded mean of the block's 16 pixels: adding 8 before dividing by 16 rounds
            // halves up.
            average.setPixel(x, y, qRgb((r + 8) / 16, (g + 8) / 16, (b + 8) / 16));
        }
    // PSNR above 35 dB demands the area average; picking one pixel per block would leave the noise
    // and fall well short.
    EXPECT_GT(PSNR(maker.Bitmap().copy(0, 0, 96, 96), average), 35.0);
}

TEST(ThumbMaker, TransparentGIFShowsTheCellFace) {
    // gif/transparent.gif: 32 x 24 with a transparent hole at 9..22 x 7..16,
    // made into 96 x 72 over whatever the bitmap held before.
    TThumbMaker maker(96, {}, Qt::gray);
    QPoint size, fitted;
    // An AVI is made first so the bitmap holds other pixels; the transparent hole must show
    // ThumbCellFace, not what was left there.
    ASSERT_TRUE(maker.Make(DataFile("avi/mjpeg-24x16.avi"), size, fitted));
    size = {};
    ASSERT_TRUE(maker.Make(DataFile("gif/transparent.gif"), size, fitted));
    EXPECT_EQ(size, QPoint(32, 24));
    ASSERT_EQ(fitted, QPoint(96, 72));
    // The hole scales by 3 to 27..68 x 21..50: (48, 36) and (60, 45) lie inside it, (3, 3)
    // outside.
    EXPECT_EQ(maker.Bitmap().pixel(48, 36), ThumbCellFace);
    EXPECT_EQ(maker.Bitmap().pixel(60, 45), ThumbCellFace);
    EXPECT_NE(maker.Bitmap().pixel(3, 3), ThumbCellFace);
}

TEST(ThumbMaker, IconWithoutTheStandardPictureIsFitted) {
    // Pictures of 16 and 48 pixels, red with a transparent bottom-right
    // quarter: the 48 is stretched into the box on the button face.
    const QString dir = FreshDir("thumbs-ico");
    std::vector<QImage> pictures;
    for (int side : {16, 48}) {
        QImage icon(side, side, QImage::Format_ARGB32);
        icon.fill(qRgba(200, 10, 10, 255));
        // The bottom-right quarter of each picture is made fully transparent, so the face colour
        // must show there.
        for (int y = side / 2; y < side; ++y)
            for (int x = side / 2; x < side; ++x)
                icon.setPixel(x, y, qRgba(0, 0, 0, 0));
        pictures.push_back(icon);
    }
    // A single directory header is built for the two pictures, then each picture Qt writes alone
    // as an ICO contributes its directory entry and its data.
    QByteArray file("\0\0\1\0\2\0", 6), data;
    for (const QImage& picture : pictures) {
        QByteArray one;
        QBuffer buffer(&one);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(picture.save(&buffer, "ICO"));
        // A single-picture ICO from Qt is a 6-byte header followed by one 16-byte directory entry.
        QByteArray entry = one.mid(6, 16);
        // The entry's last four bytes hold the offset of the picture data within that single file.
        const quint32 offset = qFromLittleEndian<quint32>(entry.constData() + 12);
        // In the combined file the data starts after the 6-byte header and both 16-byte entries (6
        // + 32), plus the data of the pictures before it.
        qToLittleEndian<quint32>(quint32(6 + 32 + data.size()), entry.data() + 12);
        file += entry;
        data += one.mid(qsizetype(offset));
    }
    ASSERT_TRUE(WriteFile(dir + "/two.ico", file + data));
    TThumbMaker maker(96, {}, QColor(10, 200, 10));
    QPoint size, fitted;
    ASSERT_TRUE(maker.Make(dir + "/two.ico", size, fitted));
    // The 48-pixel picture is taken and doubled into the 96 box: (10, 10) and (85, 10) fall in
    // opaque red, (85, 85) in the transparent quarter and so shows the given green.
    EXPECT_EQ(size, QPoint(48, 48));
    EXPECT_EQ(fitted, QPoint(96, 96));
    EXPECT_EQ(QColor(maker.Bitmap().pixel(10, 10)), QColor(200, 10, 10));
    EXPECT_EQ(QColor(maker.Bitmap().pixel(85, 10)), QColor(200, 10, 10));
    EXPECT_EQ(QColor(maker.Bitmap().pixel(85, 85)), QColor(10, 200, 10));
}

TEST(ThumbMaker, GrayscaleOptionGivesGrayThumbnails) {
    const QString dir = FreshDir("thumbs-gray");
    const QString file = WriteJPEG(dir, "colour.jpg", 320, 240);
    // Box 64 and the grayscale flag set; each probed pixel must have equal red, green and blue.
    TThumbMaker maker(64, {0, true, 75}, Qt::gray);
    QPoint size, fitted;
    ASSERT_TRUE(maker.Make(file, size, fitted));
    for (QPoint p : {QPoint(5, 5), QPoint(60, 5), QPoint(30, 40)}) {
        const QRgb c = maker.Bitmap().pixel(p);
        EXPECT_EQ(qRed(c), qGreen(c));
        EXPECT_EQ(qGreen(c), qBlue(c));
    }
}

TEST(DJPEGThread, DeliversACorruptFileFailedAndTheNextOneNormally) {
    const QString dir = FreshDir("thumbs-worker");
    // A file under a .jpg name that cannot be decoded; it is delivered failed, not skipped.
    WriteFile(dir + "/bad.jpg", QByteArray("\xFF\xD8\xFF\xE0 not a jpeg at all", 22));
    TOwner owner;
    owner.Files = {dir + "/bad.jpg", WriteJPEG(dir, "good.jpg", 320, 240), dir + "/note.txt",
                   WriteJPEG(dir, "known.jpg", 160, 120)};
    // Only the last file has a size known in advance; the others are learnt from decoding.
    owner.KnownSizes = {{}, {}, {}, {160, 120}};
    TSettingsScope settings({0, false, 75});
    ASSERT_FALSE(ThumbThreadRunning.load());
    ASSERT_NE(owner.Start(96), nullptr);
    EXPECT_TRUE(ThumbThreadRunning.load());
    // While a worker runs, a second Create returns nullptr and takes none of its callbacks.
    EXPECT_EQ(TDJPEGThread::Create(96, {}, {}, {}), nullptr) << "at most one worker";
    WaitForWorkerEnd();

    ASSERT_EQ(owner.Results.size(), 4u);
    EXPECT_TRUE(owner.Results[0].Failed);
    EXPECT_FALSE(owner.Results[1].Failed);
    EXPECT_EQ(owner.Results[1].ImageSize, QPoint(320, 240));
    EXPECT_EQ(owner.Results[1].Fitted, QPoint(96, 72));
    // The worker's JPEG decoding and scaling differ from Qt smoothly scaling the source, so up to
    // 24 per channel is allowed.
    EXPECT_LE(
        MaxDifference(owner.Results[1].Thumb, GradientPicture(320, 240).scaled(96, 72, Qt::IgnoreAspectRatio,
                                                                               Qt::SmoothTransformation)),
        24);
    EXPECT_TRUE(owner.Results[2].Failed);
    EXPECT_FALSE(owner.Results[3].Failed) << "a failure does not carry over";
    EXPECT_EQ(owner.Results[3].Fitted, QPoint(96, 72));
    // One request starts the walk; every later file is given from inside the delivery, and the
    // text file is delivered failed like the corrupt JPEG.
    EXPECT_EQ(owner.NeedFiles, 1);
    EXPECT_EQ(owner.Dones, 1);
}

// With no files Give leaves the name as passed, the worker ends after one request with no
// delivery, and still makes its done call.
TEST(DJPEGThread, WithNothingToMakeTheWorkerEndsAtOnceWithItsDoneCall) {
    TOwner owner;
    ASSERT_NE(owner.Start(64), nullptr);
    WaitForWorkerEnd();
    EXPECT_EQ(owner.NeedFiles, 1);
    EXPECT_TRUE(owner.Results.empty());
    EXPECT_EQ(owner.Dones, 1);
}

TEST(DJPEGThread, StopWhileADeliveryIsPendingEndsTheWorkerWithoutDeliveryOrDone) {
    const QString dir = FreshDir("thumbs-stop");
    TOwner owner;
    // The first file takes the worker a while, so the first request has
    // been let through long before its delivery is queued.
    owner.Files = {WriteJPEG(dir, "a.jpg", 1600, 1200), WriteJPEG(dir, "b.jpg", 64, 48)};
    ASSERT_NE(owner.Start(64), nullptr);
    // Let only the first request through, then wait until the worker sits
    // in its delivery, without running it.
    while (owner.NeedFiles == 0)
        if (!platform::CheckSynchronize()) QThread::usleep(100);
    // The queue is watched but not run, so the worker is left waiting inside its first delivery.
    while (!platform::SynchronizePending())
        QThread::msleep(1);
    // StopAndWait must end a worker that is waiting on its delivery without running it: no result
    // is recorded and the done call is never made.
    TDJPEGThread::StopAndWait();
    EXPECT_FALSE(ThumbThreadRunning.load());
    EXPECT_TRUE(owner.Results.empty());
    EXPECT_EQ(owner.Dones, 0);
    // A stop with no worker returns at once.
    TDJPEGThread::StopAndWait();
}

TEST(DJPEGThread, AWalkThatBeganWhileTheWorkerWasEndingGetsANewWorker) {
    // The owner's glue of scheduler and worker, the way the main window does it.
    const QString dir = FreshDir("thumbs-restart");
    std::vector<QString> files;
    for (int i = 0; i < 30; ++i)
        files.push_back(WriteQt(dir, QString("f%1.bmp").arg(i), GradientPicture(20 + i, 20), "BMP"));
    std::map<int, QPoint> made;
    TThumbCtrl ctrl;
    ctrl.SetMaxThumbs(5);
    ctrl.SetVisCount(5);
    int workers = 0;
    int ended = 0;
    bool movedInDone = false;
    TDJPEGThread* worker = nullptr;
    // The control picks the next index to make; a negative index leaves the name untouched, which
    // ends the walk.
    auto give = [&](QString& name, QPoint&) {
        const int i = ctrl.NextThumbIndex();
        if (i >= 0) name = files[std::size_t(i)];
    };
    // The control asks which indices already have thumbnails, so the second worker skips nothing
    // it needs and redoes nothing it has.
    ctrl.OnGetIndexState = [&](TThumbCtrl*, int i, bool& has) { has = made.count(i) > 0; };
    ctrl.OnDeleteThumbs = [&](TThumbCtrl*, int first, int count) {
        for (int i = first; i < first + count; ++i)
            made.erase(i);
    };
    // A start request while a worker still runs is ignored here; the end callback's RestartPending
    // lets the control issue it again.
    ctrl.OnStartMakeThumbs = [&](TThumbCtrl*) {
        if (ThumbThreadRunning) return;
        ++workers;
        worker = TDJPEGThread::Create(
            64, give,
            [&](QString& name, QPoint& size) {
                // Cursor is the index the control gave last, so the size is recorded under the
                // file just delivered.
                if (!worker->Failed()) made[ctrl.Cursor()] = worker->ImageSize();
                give(name, size);
            },
            [&] {
                // The user scrolls just as the worker finishes: its walk is
                // over, so the new window needs another worker.
                if (!movedInDone) {
                    movedInDone = true;
                    // Moving the visible window to 20..24 drops the first window's thumbnails
                    // through OnDeleteThumbs and asks for a start the running worker cannot take.
                    ctrl.SetVisFirst(20);
                }
            },
            [&] {
                // The end notification follows the worker's end, so a start ignored while it ran
                // is issued again here.
                ++ended;
                ctrl.RestartPending();
            });
    };
    ctrl.Reset(30);
    // Both end notifications are waited for, as they refer to this test's locals.
    platform::PumpUntil([&] { return ended == 2; });
    EXPECT_EQ(workers, 2);
    for (int i = 20; i < 25; ++i)
        EXPECT_EQ(made.count(i), 1u) << i;
    EXPECT_EQ(made.count(0), 0u) << "dropped when the window moved";
    // Index 20 is f20.bmp, a GradientPicture of (20 + 20) x 20, so its size is 40x20.
    EXPECT_EQ(made[20], QPoint(40, 20));
}

namespace {
// Files of every kind the decoders make, in a walk of some length.
std::vector<QString> MixedFiles(const QString& dir) {
    QImage icon(32, 32, QImage::Format_RGB32);
    icon.fill(qRgb(200, 10, 10));
    std::vector<QString> files;
    for (int i = 0; i < 12; ++i) {
        files.push_back(WriteJPEG(dir, QString("p%1.jpg").arg(i), 300 + 97 * i, 200 + 61 * i));
        files.push_back(
            WriteQt(dir, QString("b%1.bmp").arg(i), GradientPicture(30 + 11 * i, 90 - 5 * i), "BMP"));
    }
    WriteFile(dir + "/bad.jpg", QByteArray("\xFF\xD8\xFF\xE0 not a jpeg at all", 22));
    // After this insert the bad JPEG sits at index 5 and the BMP that was there moves to 6.
    files.insert(files.begin() + 5, dir + "/bad.jpg");
    files.insert(files.begin() + 9, WriteQt(dir, "red.ico", icon, "ICO"));
    files.insert(files.begin() + 13, DataFile("gif/static.gif"));
    files.insert(files.begin() + 17, DataFile("tiff/cp-rgb-lzw-mm.tif"));
    files.insert(files.begin() + 21, DataFile("avi/mjpeg-24x16.avi"));
    files.insert(files.begin() + 22, dir + "/gone.jpg");
    return files;
}

// Runs one whole walk over files and returns its deliveries; every walk must make exactly one
// request and one done call.
std::vector<TOwner::TResult> Walk(const std::vector<QString>& files, bool lookAhead, int thumbSize) {
    TOwner owner;
    owner.Files = files;
    owner.LookAhead = lookAhead;
    EXPECT_NE(owner.Start(thumbSize), nullptr);
    WaitForWorkerEnd();
    EXPECT_EQ(owner.NeedFiles, 1);
    EXPECT_EQ(owner.Dones, 1);
    return owner.Results;
}
} // namespace

TEST(DJPEGThread, DecodersAheadDeliverInWalkOrderWhatTheWorkerAloneDelivers) {
    const QString dir = FreshDir("thumbs-ahead");
    const std::vector<QString> files = MixedFiles(dir);
    TSettingsScope settings({0, false, 75});
    const std::vector<TOwner::TResult> alone = Walk(files, false, 96);
    const std::vector<TOwner::TResult> ahead = Walk(files, true, 96);
    ASSERT_EQ(alone.size(), files.size());
    ASSERT_EQ(ahead.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].toStdString());
        EXPECT_EQ(ahead[i].Name, files[i]) << "delivered in the walk's order";
        EXPECT_EQ(ahead[i].Failed, alone[i].Failed);
        EXPECT_EQ(ahead[i].ImageSize, alone[i].ImageSize);
        // Failure and image size must agree; the fitted size and pixels are compared only for
        // files that were made.
        if (alone[i].Failed) continue; // a failed file's fitted size means nothing
        EXPECT_EQ(ahead[i].Fitted, alone[i].Fitted);
        EXPECT_TRUE(ahead[i].Thumb == alone[i].Thumb) << "the same pixels";
    }
    // Index 5 is the bad JPEG and 6 the BMP after it: a failure must not spill over into the next
    // delivery.
    EXPECT_TRUE(alone[5].Failed);
    EXPECT_FALSE(alone[6].Failed);
}

// While the worker waits to deliver one file (here: its delivery is held on
// the interface thread), decoders done early go on with the files after the
// ones they made, instead of each waiting with one made file.
TEST(DJPEGThread, DecodersDoneEarlyGoOnWhileTheWorkerWaits) {
    // With no decoders the worker works alone, and there is nothing ahead to observe.
    if (ThumbDecoderCount() == 0) GTEST_SKIP() << "one core: no decoders run";
    const QString dir = FreshDir("thumbs-ahead-slots");
    TSettingsScope settings({0, false, 75});
    // Copies of one file, so each load reads the same segments.
    const QString first = WriteJPEG(dir, "p0.jpg", 320, 240);
    // Loading one file is measured in segments read; every copy reads the same segments, so the
    // global count divided by perFile counts loaded files.
    const long long before = TJPEGImage::TotalReadCounts().Segments;
    {
        TJPEGImage probe;
        probe.LoadFromFile(first);
    }
    const long long perFile = TJPEGImage::TotalReadCounts().Segments - before;
    ASSERT_GT(perFile, 0);
    const int decoders = ThumbDecoderCount();
    std::vector<QString> files{first};
    // The original plus 3 × decoders + 3 copies: more files than the decoders can take in one
    // round.
    for (int i = 1; i < 3 * decoders + 4; ++i) {
        const QString path = dir + QString("/p%1.jpg").arg(i);
        ASSERT_TRUE(QFile::copy(first, path));
        files.push_back(path);
    }

    TOwner owner;
    owner.Files = files;
    owner.LookAhead = true;
    long long loadedWhileHeld = 0;
    const long long start = TJPEGImage::TotalReadCounts().Segments;
    // During the first delivery the worker is held for up to 20 seconds while the read count is
    // watched, to see how many files are loaded meanwhile.
    owner.AfterDelivery = [&] {
        if (owner.Results.size() != 1) return;
        // More files than there are decoders, besides the one delivered.
        const long long wanted = (decoders + 2) * perFile;
        QElapsedTimer waited;
        waited.start();
        while (TJPEGImage::TotalReadCounts().Segments - start < wanted && waited.elapsed() < 20000)
            QThread::msleep(1);
        // Whole files loaded since start, counting the delivered one; e.g. with 4 decoders at
        // least 6 are needed, more than one per decoder.
        loadedWhileHeld = (TJPEGImage::TotalReadCounts().Segments - start) / perFile;
    };
    ASSERT_NE(owner.Start(64), nullptr);
    WaitForWorkerEnd();
    EXPECT_EQ(owner.Results.size(), files.size());
    EXPECT_GE(loadedWhileHeld, decoders + 2);
}

TEST(DJPEGThread, AWalkThatChangesCourseGetsWhatItAsksForAndAStopEndsTheDecoders) {
    if (ThumbDecoderCount() == 0) GTEST_SKIP() << "one core: no decoders run";
    const QString dir = FreshDir("thumbs-ahead-restart");
    const std::vector<QString> files = MixedFiles(dir);
    TSettingsScope settings({0, false, 75});
    const std::vector<TOwner::TResult> alone = Walk(files, false, 64);
    // The deliveries of the plain walk, looked up by name, are what the changed walk must deliver
    // for each file.
    std::map<QString, TOwner::TResult> expected;
    for (const TOwner::TResult& r : alone)
        expected[r.Name] = r;

    // After the second delivery the walk turns back to the start, in the
    // reverse order: the work ahead for the old course is not wanted.
    TOwner owner;
    owner.Files = files;
    owner.LookAhead = true;
    int deliveries = 0;
    // At the second delivery Next is 2; the walk becomes f0, f1, then f1, f0, then f29 down to f2:
    // 32 deliveries for 30 files, the repeats included.
    owner.AfterDelivery = [&] {
        if (++deliveries != 2) return;
        std::vector<QString> back(files.begin(), files.begin() + 2);
        std::reverse(back.begin(), back.end());
        owner.Files.resize(owner.Next);
        owner.Files.insert(owner.Files.end(), back.begin(), back.end());
        owner.Files.insert(owner.Files.end(), files.rbegin(), files.rend() - 2);
    };
    ASSERT_NE(owner.Start(64), nullptr);
    WaitForWorkerEnd();
    // Because the hook rewrote Files, each delivery is checked against the file at its own
    // position in the new order.
    ASSERT_EQ(owner.Results.size(), owner.Files.size());
    for (std::size_t i = 0; i < owner.Results.size(); ++i) {
        const TOwner::TResult& got = owner.Results[i];
        SCOPED_TRACE(got.Name.toStdString());
        EXPECT_EQ(got.Name, owner.Files[i]);
        const TOwner::TResult& want = expected.at(got.Name);
        EXPECT_EQ(got.Failed, want.Failed);
        if (want.Failed) continue;
        EXPECT_EQ(got.Fitted, want.Fitted);
        EXPECT_TRUE(got.Thumb == want.Thumb);
    }

    // A stop while the decoders are busy with large files ends everything.
    std::vector<QString> large;
    // Large files keep every decoder busy long enough for the stop to arrive mid-work.
    for (int i = 0; i < 3 * ThumbDecoderCount() + 3; ++i)
        large.push_back(WriteJPEG(dir, QString("large%1.jpg").arg(i), 2400, 1800));
    TOwner busy;
    busy.Files = large;
    busy.LookAhead = true;
    ASSERT_NE(busy.Start(64), nullptr);
    // The stop comes after the first delivery, while the worker and its decoders are still at
    // work.
    platform::PumpUntil([&] { return !busy.Results.empty(); });
    TDJPEGThread::StopAndWait();
    EXPECT_FALSE(ThumbThreadRunning.load());
    // A stop ends the walk early: not every file is delivered, and no done call is made.
    EXPECT_LT(busy.Results.size(), large.size());
    EXPECT_EQ(busy.Dones, 0);
    // Waiting until no platform thread is left ensures the decoders ended as well, not only the
    // worker.
    platform::PumpUntil([] { return platform::LiveThreadCount() == 0; });
}
