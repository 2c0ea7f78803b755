// TJPEGImage against libjpeg's own tools: decodes must match djpeg at the same
// scale, DCT and quantising; encodes must match cjpeg with the same settings.
// Also early-ending and corrupt input, hostile sizes and write failures.
#include "TestSupport.h"

#include "platform/JPEGImage.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

#include <jerror.h>
#include <jpeglib.h>

using namespace lumi::platform;
using lumi::tests::DataFile;
using lumi::tests::FreshDir;
using lumi::tests::ReadFile;
using lumi::tests::WriteFile;

namespace {

// A marker segment: code, its length word, body.
QByteArray Segment(int code, const QByteArray& body) {
    QByteArray s;
    s += char(0xFF);
    s += char(code);
    // The length word counts its own two bytes, high byte first: a 65-byte quantisation body gives
    // 67, written 0x00 0x43.
    s += char((body.size() + 2) >> 8);
    s += char((body.size() + 2) & 0xFF);
    return s + body;
}

// Each value becomes one byte through char(v), so callers pass 0 to 255; for example, 16384 >> 8
// gives 64.
QByteArray Bytes(std::initializer_list<int> list) {
    QByteArray b;
    for (int v : list)
        b += char(v);
    return b;
}

QString Fixture(const char* name) {
    return DataFile(QStringLiteral("jpeg/") + QLatin1String(name));
}

// Any failure (not started, more than 30 seconds, or a crash) yields an empty array, which callers
// test with isNull or isEmpty. The write channel is closed even with no input, so a tool reading
// standard input sees its end.
QByteArray RunTool(const QString& program, const QStringList& args, const QByteArray& input = QByteArray()) {
    QProcess p;
    p.start(program, args);
    if (!input.isEmpty()) p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit) return QByteArray();
    return p.readAllStandardOutput();
}

// djpeg's PNM output as an image (Qt reads P5 and P6).
QImage Djpeg(const QString& file, const QStringList& options) {
    // The options come first, then -pnm, and the file goes last as djpeg's input.
    const QByteArray pnm =
        RunTool(QStringLiteral("djpeg"), QStringList(options) << QStringLiteral("-pnm") << file);
    return QImage::fromData(pnm, "PNM");
}

struct TDiff {
    int maxDiff = 0;
    int differing = 0;
};

// Walks only a's size, so callers assert equal sizes first. pixel() gives the table colour of an
// indexed image, so palette output compares as colours. Alpha is ignored, and maxDiff is the
// largest single-channel difference.
TDiff Compare(const QImage& a, const QImage& b) {
    TDiff d;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int m = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q))});
            d.maxDiff = std::max(d.maxDiff, m);
            d.differing += m != 0;
        }
    return d;
}

const char* const DecodeFixtures[] = {"baseline.jpg", "baseline-444.jpg", "progressive.jpg", "gray.jpg",
                                      "restart.jpg",  "arithmetic.jpg",   "odd-size.jpg",    "exif.jpg"};

const TJPEGScale Scales[] = {jsFullSize, jsHalf, jsQuarter, jsEighth};

QString ScaleArg(TJPEGScale s) {
    // Builds djpeg's -scale argument, for example 1/8 for a shift of 3.
    return QStringLiteral("1/%1").arg(1 << s);
}

// A picture of gradients, with hard-edged blue checks unless smooth.
QImage TestPicture(int w, int h, bool smooth = false) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int blue = smooth ? (x + y) * 255 / (w + h - 2) : ((x / 5 + y / 7) % 2) ? 220 : 30;
            img.setPixel(x, y, qRgb((x * 255) / (w - 1), (y * 255) / (h - 1), blue));
        }
    return img;
}

// A binary PPM with maxval 255, then three bytes per pixel in row order: the input cjpeg reads
// from standard input.
QByteArray ToPPM(const QImage& img) {
    QByteArray out =
        "P6 " + QByteArray::number(img.width()) + ' ' + QByteArray::number(img.height()) + " 255\n";
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            out += static_cast<char>(qRed(p));
            out += static_cast<char>(qGreen(p));
            out += static_cast<char>(qBlue(p));
        }
    return out;
}

struct THeader {
    int width = 0, height = 0, components = 0;
    bool progressive = false;
    int maxQuant = 0;
};

// Reads only the header. libjpeg's standard error manager exits the process on a fatal error, so
// this is only given data the code under test wrote.
THeader ReadHeaderWithLibjpeg(const QByteArray& data) {
    THeader h;
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    h.width = static_cast<int>(cinfo.image_width);
    h.height = static_cast<int>(cinfo.image_height);
    h.components = cinfo.num_components;
    h.progressive = cinfo.progressive_mode != 0;
    // Takes the largest entry over every defined quantisation table. A value of 255 or less means
    // each table fits in 8 bits.
    for (auto* t : cinfo.quant_tbl_ptrs)
        if (t)
            for (auto v : t->quantval)
                h.maxQuant = std::max<int>(h.maxQuant, v);
    jpeg_destroy_decompress(&cinfo);
    return h;
}

// Forces a decode through DIBNeeded and returns the EJPEG code, or -1 if the decode succeeds. It
// also checks that the message is "JPEG error #" followed by the same code.
int ErrorCodeOf(TJPEGImage& jpeg) {
    try {
        jpeg.DIBNeeded();
    } catch (const EJPEG& e) {
        EXPECT_EQ(std::string(e.what()), "JPEG error #" + std::to_string(e.Code()));
        return e.Code();
    }
    return -1;
}

// A progressive 4:2:0 file of the given size with no coefficient data: a
// DC scan of all three components, then AC scans of one component each,
// or DC refinements; each scan costs a pass over its blocks all the same.
QByteArray ProgressiveBomb(int width, int height, int scans, bool refine = false) {
    QByteArray out = Bytes({0xFF, 0xD8});
    // Quantisation table 0 with all 64 entries set to 1.
    out += Segment(0xDB, Bytes({0}) + QByteArray(64, 1));
    // A progressive frame of precision 8 with three components. Component 1 is sampled 2x2 (0x22)
    // and components 2 and 3 are sampled 1x1, which gives 4:2:0. All three use quantisation table
    // 0.
    out += Segment(0xC2, Bytes({8, height >> 8, height & 0xFF, width >> 8, width & 0xFF, 3, 1, 0x22, 0, 2,
                                0x11, 0, 3, 0x11, 0}));
    // One code of length 1 per table: DC category 0, AC end-of-block.
    const QByteArray counts = Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // A DC table (class 0) and an AC table (0x10), each with one code of length 1 for symbol 0.
    out += Segment(0xC4, Bytes({0x00}) + counts + Bytes({0}) + Bytes({0x10}) + counts + Bytes({0}));
    // The first scan covers all three components with Ss = Se = 0, Ah = 0 and Al = 1: a DC first
    // pass. No entropy data follows it, or any later scan header.
    out += Segment(0xDA, Bytes({3, 1, 0, 2, 0, 3, 0, 0, 0, 0x01}));
    // With refine, each extra scan is a DC refinement of all components (Ah 1, Al 0). Otherwise it
    // is a full AC scan (1 to 63) of component 1 + i % 3, so i = 1, 2, 3 give components 2, 3, 1.
    for (int i = 1; i < scans; ++i)
        out += refine ? Segment(0xDA, Bytes({3, 1, 0, 2, 0, 3, 0, 0, 0, 0x10}))
                      : Segment(0xDA, Bytes({1, 1 + i % 3, 0, 1, 63, 0}));
    return out + Bytes({0xFF, 0xD9});
}

} // namespace

// Every fixture is decoded at every scale in both speed modes. jpBestSpeed maps to djpeg -dct fast
// and jpBestQuality to -dct int, and the output must be within one level per channel.
TEST(JPEGImage, TrueColourDecodesMatchDjpeg) {
    for (const char* file : DecodeFixtures)
        for (TJPEGScale scale : Scales)
            for (TJPEGPerformance perf : {jpBestQuality, jpBestSpeed}) {
                SCOPED_TRACE(std::string(file) + " scale " + ScaleArg(scale).toStdString() +
                             (perf == jpBestSpeed ? " fast" : " accurate"));
                const QImage peer = Djpeg(
                    Fixture(file), {QStringLiteral("-dct"),
                                    perf == jpBestSpeed ? QStringLiteral("fast") : QStringLiteral("int"),
                                    QStringLiteral("-scale"), ScaleArg(scale)});
                ASSERT_FALSE(peer.isNull());

                TJPEGImage jpeg;
                jpeg.SetScale(scale);
                jpeg.SetPerformance(perf);
                jpeg.LoadFromFile(Fixture(file));
                // The size is known from the header before decoding.
                EXPECT_EQ(jpeg.Width(), peer.width());
                EXPECT_EQ(jpeg.Height(), peer.height());
                const QImage& ours = jpeg.Bitmap();
                ASSERT_EQ(ours.format(), QImage::Format_RGB32);
                ASSERT_EQ(ours.size(), peer.size());
                const TDiff d = Compare(ours, peer);
                EXPECT_LE(d.maxDiff, 1);
            }
}

// Quantised output: fast mode is compared with djpeg's ordered dither and one-pass quantiser, the
// accurate mode with djpeg's defaults. The limit is 236 colours in both.
TEST(JPEGImage, QuantisedDecodesMatchDjpeg) {
    struct Case {
        const char* file;
        bool grayscale;
        TJPEGPerformance perf;
    } cases[] = {
        {"baseline.jpg", false, jpBestQuality}, {"baseline.jpg", false, jpBestSpeed},
        {"baseline.jpg", true, jpBestQuality},  {"baseline.jpg", true, jpBestSpeed},
        {"progressive.jpg", true, jpBestSpeed}, {"gray.jpg", false, jpBestQuality},
        {"odd-size.jpg", false, jpBestSpeed},
    };
    for (const auto& c : cases)
        for (TJPEGScale scale : {jsFullSize, jsQuarter}) {
            SCOPED_TRACE(std::string(c.file) + (c.grayscale ? " gray" : " palette") +
                         (c.perf == jpBestSpeed ? " fast " : " accurate ") + ScaleArg(scale).toStdString());
            QStringList args{QStringLiteral("-colors"), QStringLiteral("236"), QStringLiteral("-scale"),
                             ScaleArg(scale)};
            if (c.grayscale) args << QStringLiteral("-grayscale");
            if (c.perf == jpBestSpeed)
                args << QStringLiteral("-dct") << QStringLiteral("fast") << QStringLiteral("-dither")
                     << QStringLiteral("ordered") << QStringLiteral("-onepass");
            const QImage peer = Djpeg(Fixture(c.file), args);
            ASSERT_FALSE(peer.isNull());

            TJPEGImage jpeg;
            jpeg.SetScale(scale);
            jpeg.SetPerformance(c.perf);
            jpeg.SetGrayscale(c.grayscale);
            jpeg.SetPaletteDisplay(!c.grayscale);
            jpeg.LoadFromFile(Fixture(c.file));
            const QImage& ours = jpeg.Bitmap();
            ASSERT_EQ(ours.format(), QImage::Format_Indexed8);
            EXPECT_LE(ours.colorCount(), 236);
            ASSERT_EQ(ours.size(), peer.size());
            EXPECT_LE(Compare(ours, peer).maxDiff, 1);
        }
}

TEST(JPEGImage, CMYKDecodesToRGB) {
    // ImageMagick converts the same file to RGB with the same formula.
    const QByteArray ppm =
        RunTool(QStringLiteral("convert"),
                {Fixture("cmyk.jpg"), QStringLiteral("-colorspace"), QStringLiteral("sRGB"),
                 QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("ppm:-")});
    const QImage peer = QImage::fromData(ppm, "PPM");
    ASSERT_FALSE(peer.isNull());
    TJPEGImage jpeg;
    jpeg.LoadFromFile(Fixture("cmyk.jpg"));
    const QImage& ours = jpeg.Bitmap();
    ASSERT_EQ(ours.format(), QImage::Format_RGB32);
    ASSERT_EQ(ours.size(), peer.size());
    // ImageMagick's conversion is allowed two levels per channel, one more than the djpeg
    // comparisons.
    EXPECT_LE(Compare(ours, peer).maxDiff, 2);

    // Grey and palette output of CMYK come from the converted picture.
    TJPEGImage gray;
    gray.SetGrayscale(true);
    gray.LoadFromFile(Fixture("cmyk.jpg"));
    ASSERT_EQ(gray.Bitmap().format(), QImage::Format_Indexed8);
    // One pixel is enough to show the grey decode comes from the converted RGB: its red equals its
    // green, and it lies within 2 of qGray of the RGB decode at the same point.
    const QRgb p = gray.Bitmap().pixel(10, 10), q = ours.pixel(10, 10);
    EXPECT_EQ(qRed(p), qGreen(p));
    EXPECT_NEAR(qRed(p), qGray(q), 2);
    TJPEGImage palette;
    palette.SetPaletteDisplay(true);
    palette.LoadFromFile(Fixture("cmyk.jpg"));
    EXPECT_EQ(palette.Bitmap().format(), QImage::Format_Indexed8);
    EXPECT_EQ(palette.Bitmap().size(), ours.size());
}

TEST(JPEGImage, EarlyEndGivesAPartialPictureWithoutError) {
    TJPEGImage whole, cut;
    whole.LoadFromFile(Fixture("baseline.jpg"));
    cut.LoadFromFile(Fixture("truncated.jpg"));
    ASSERT_TRUE(Fixture("truncated.jpg").size() > 0);
    const QImage& a = whole.Bitmap();
    // Bitmap must not throw on data that ends early; missing rows are filled in.
    const QImage& b = cut.Bitmap(); // no exception
    ASSERT_EQ(a.size(), b.size());
    // The rows decoded before the data ran out are those of the whole file.
    EXPECT_EQ(a.copy(0, 0, a.width(), 8), b.copy(0, 0, b.width(), 8));
    EXPECT_NE(a, b);
    // djpeg completes it the same way.
    EXPECT_LE(Compare(b, Djpeg(Fixture("truncated.jpg"), {})).maxDiff, 1);

    // Only the header present: the size is known, the picture is grey filler.
    const QByteArray data = ReadFile(Fixture("baseline.jpg"));
    // Adding 14 bytes to the scan marker's offset covers a three-component scan header (marker 2,
    // length 2, count 1, two per component 6, spectral and approximation 3). So the cut comes
    // right where entropy data would start.
    const qsizetype sos = data.indexOf("\xFF\xDA");
    TJPEGImage header;
    header.LoadFromBytes(data.left(sos + 14));
    EXPECT_EQ(header.Width(), 64);
    EXPECT_EQ(header.Height(), 48);
    EXPECT_EQ(header.Bitmap().size(), QSize(64, 48));
}

TEST(JPEGImage, FatalErrorsRaiseTheLibraryCode) {
    const QByteArray base = ReadFile(Fixture("baseline.jpg"));
    struct Case {
        const char* name;
        QByteArray data;
        int code;
    } cases[] = {
        {"precision 9", ReadFile(Fixture("bad-precision.jpg")), JERR_BAD_PRECISION},
        {"not a JPEG", QByteArray("GIF89a and more"), JERR_NO_SOI},
        {"SOI only", QByteArray("\xFF\xD8", 2), JERR_NO_IMAGE},
        {"one byte", QByteArray("\xFF", 1), JERR_NO_SOI},
        {"zero width",
         [&] {
             QByteArray d = base;
             const qsizetype sof = d.indexOf("\xFF\xC0");
             // From the frame marker, the bytes are length (+2, +3), precision (+4), height (+5,
             // +6) and width (+7, +8). Zeroing +7 and +8 makes the width 0.
             d[sof + 7] = 0;
             d[sof + 8] = 0;
             return d;
         }(),
         JERR_EMPTY_IMAGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TJPEGImage jpeg;
        jpeg.LoadFromBytes(c.data);
        // Data that cannot decode still counts as loaded, so Empty is false.
        EXPECT_FALSE(jpeg.Empty());
        EXPECT_EQ(ErrorCodeOf(jpeg), c.code);
        // Once the header cannot be read, even the size query throws.
        EXPECT_THROW(jpeg.Width(), EJPEG);
    }
    // Nothing loaded: empty, size 0, no bitmap, no error.
    TJPEGImage empty;
    EXPECT_TRUE(empty.Empty());
    EXPECT_EQ(empty.Width(), 0);
    EXPECT_TRUE(empty.Bitmap().isNull());
}

TEST(JPEGImage, HostileSizeIsRefusedBeforeAllocating) {
    // Headers claiming a size with no data behind it. The bound is the
    // picture's side at every scale, not the output's pixel count.
    const QByteArray base = ReadFile(Fixture("gray.jpg"));
    auto withSize = [&](int w, int h) {
        QByteArray data = base;
        const qsizetype sof = data.indexOf("\xFF\xC0");
        // Rewrites height and width, high byte first, at the same offsets used at 375.
        data[sof + 5] = static_cast<char>(h >> 8);
        data[sof + 6] = static_cast<char>(h);
        data[sof + 7] = static_cast<char>(w >> 8);
        data[sof + 8] = static_cast<char>(w);
        return data;
    };
    // The refusals show that the limit applies to the picture's side, not the output: 20000 x 8 at
    // one eighth would be only 2500 x 1, yet it is refused. A side of exactly MaxImageSide passes
    // at any scale, while MaxImageSide + 1 fails even at one quarter.
    struct Case {
        int w, h;
        TJPEGScale scale;
        int code; // -1: decodes (partly)
    } cases[] = {
        {65500, 65500, jsFullSize, JERR_IMAGE_TOO_BIG},
        {65500, 65500, jsEighth, JERR_IMAGE_TOO_BIG},
        {20000, 8, jsEighth, JERR_IMAGE_TOO_BIG},
        {8, MaxImageSide + 1, jsQuarter, JERR_IMAGE_TOO_BIG},
        {MaxImageSide, 16, jsEighth, -1},
        {16, MaxImageSide, jsFullSize, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " scale " << int(c.scale));
        TJPEGImage jpeg;
        jpeg.LoadFromBytes(withSize(c.w, c.h));
        // The scale is set after loading, and Width still reflects it.
        jpeg.SetScale(c.scale);
        // The size is still told from the header alone.
        EXPECT_EQ(jpeg.Width(), (c.w + (1 << c.scale) - 1) >> c.scale);
        EXPECT_EQ(ErrorCodeOf(jpeg), c.code);
    }
}

TEST(JPEGImage, EndlessScansAreCutOff) {
    // Extra DC refinement scans with no data behind them: each is a warning
    // only, so a file could hold thousands of them.
    const QByteArray base = ReadFile(Fixture("progressive.jpg"));
    ASSERT_TRUE(base.endsWith("\xFF\xD9"));
    // A scan header with length 8 for component 1 with table 0, Ss = Se = 0 and Ah 1, Al 0: a DC
    // refinement, with no data after it.
    const QByteArray scan("\xFF\xDA\x00\x08\x01\x01\x00\x00\x00\x10", 10);
    struct Case {
        int extraScans;
        int code; // -1: decodes
    } cases[] = {{10, -1}, {2000, JERR_BAD_SCAN_SCRIPT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extraScans);
        TJPEGImage jpeg;
        // The EOI is dropped, the extra scans are appended, and then the EOI is put back, so the
        // scans come after the real ones.
        jpeg.LoadFromBytes(base.left(base.size() - 2) + scan.repeated(c.extraScans) + "\xFF\xD9");
        EXPECT_EQ(ErrorCodeOf(jpeg), c.code);
    }
}

// Scale is set to one eighth, so any refusal comes from the input's cost, not the output size. At
// 16384 square with 4:2:0, 2048 x 2048 luma blocks plus 1024 x 1024 for each chroma plane make
// 6,291,456 blocks. At 64 coefficients of two bytes each, that is about 805 MB: refused as memory
// for a thumbnail, and as too big against the data behind it in the viewer.
TEST(JPEGImage, ScanBombsAreRefusedByTheirCost) {
    // The work of a progressive file is its scans times their blocks, and
    // it keeps the coefficients of the whole picture; a budget bounds both
    // before the cost is spent.
    struct Case {
        const char* name;
        QByteArray data;
        TJPEGBudget budget;
        int code; // -1: decodes
    } cases[] = {
        {"128 bytes holding 800 MB of coefficients", ProgressiveBomb(16384, 16384, 1), jbThumbnail,
         JERR_OUT_OF_MEMORY},
        {"the same in the viewer: far too little data for its blocks", ProgressiveBomb(16384, 16384, 1),
         jbPicture, JERR_IMAGE_TOO_BIG},
        {"100 scans at 16384", ProgressiveBomb(16384, 16384, 100), jbPicture, JERR_IMAGE_TOO_BIG},
        {"empty refinements at 16384", ProgressiveBomb(16384, 16384, 900, true), jbPicture,
         JERR_IMAGE_TOO_BIG},
        {"1000 scans at 4096 for a thumbnail", ProgressiveBomb(4096, 4096, 1000), jbThumbnail,
         JERR_IMAGE_TOO_BIG},
        {"999 refinements at 2048 for a thumbnail", ProgressiveBomb(2048, 2048, 999, true), jbThumbnail,
         JERR_IMAGE_TOO_BIG},
        {"a few scans at 2048 decode", ProgressiveBomb(2048, 2048, 10), jbThumbnail, -1},
        {"a real progressive file decodes", ReadFile(Fixture("progressive.jpg")), jbThumbnail, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TJPEGImage jpeg;
        jpeg.SetBudget(c.budget);
        jpeg.SetScale(jsEighth);
        jpeg.LoadFromBytes(c.data);
        EXPECT_EQ(ErrorCodeOf(jpeg), c.code);
    }
}

TEST(JPEGImage, DataForAnotherDecoderGetsTheBoundsOfAFile) {
    // A Motion-JPEG frame goes to another decoder: the check before it must
    // refuse what a decode here refuses for its budget, and pass what it
    // decodes.
    const QByteArray progressive = ReadFile(Fixture("progressive.jpg"));
    const QByteArray scan("\xFF\xDA\x00\x08\x01\x01\x00\x00\x00\x10", 10);
    const QByteArray extraScans =
        progressive.left(progressive.size() - 2) + scan.repeated(2000) + QByteArray("\xFF\xD9", 2);
    struct Case {
        const char* name;
        QByteArray data;
        TJPEGBudget budget;
        bool acceptable;
    } cases[] = {
        {"10,000 scans at 4096 x 3072", ProgressiveBomb(4096, 3072, 10000), jbThumbnail, false},
        {"1,500 scans at 640 x 480", ProgressiveBomb(640, 480, 1500), jbThumbnail, false},
        {"1,500 scans behind a byte of garbage", QByteArray(1, 'x') + ProgressiveBomb(640, 480, 1500),
         jbThumbnail, false},
        {"2,000 empty refinements of a real file", extraScans, jbPicture, false},
        {"1000 scans at 4096 for a thumbnail", ProgressiveBomb(4096, 4096, 1000), jbThumbnail, false},
        {"100 scans at 16384", ProgressiveBomb(16384, 16384, 100), jbPicture, false},
        {"800 MB of coefficients", ProgressiveBomb(16384, 16384, 1), jbThumbnail, false},
        {"999 refinements at 2048", ProgressiveBomb(2048, 2048, 999, true), jbThumbnail, false},
        {"a few scans at 2048", ProgressiveBomb(2048, 2048, 10), jbThumbnail, true},
        {"a real progressive file", progressive, jbThumbnail, true},
        {"a real baseline file", ReadFile(Fixture("baseline.jpg")), jbThumbnail, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counters are totals across the process, so each case compares them before and after:
        // every check adds one frame, and each refusal adds one to Refused.
        const TJPEGFrameCounts before = TotalJPEGFrameCounts();
        const TJPEGDataCheck check = CheckJPEGData(c.data.constData(), c.data.size(), c.budget);
        EXPECT_EQ(check.Acceptable, c.acceptable) << "scans " << check.Scans << " work " << check.Work;
        const TJPEGFrameCounts after = TotalJPEGFrameCounts();
        EXPECT_EQ(after.Frames, before.Frames + 1);
        EXPECT_EQ(after.Refused, before.Refused + (c.acceptable ? 0 : 1));
        // Only data starting with an SOI marker is decoded here as well. The case with a byte of
        // garbage in front is judged by the check alone.
        if (c.data.startsWith("\xFF\xD8")) {
            // The decode here comes to the same verdict.
            TJPEGImage jpeg;
            jpeg.SetBudget(c.budget);
            jpeg.LoadFromBytes(c.data);
            EXPECT_EQ(ErrorCodeOf(jpeg) == -1, c.acceptable);
        }
        // When accepted, the check keeps all of the given bytes.
        if (c.acceptable) EXPECT_EQ(check.Keep, c.data.size());
    }
}

TEST(JPEGImage, DataForAnotherDecoderIsCutWhereAFileWalkEnds) {
    // A baseline 2048 x 2048 grey frame (0x08 0x00 for each side) using FlatHead's one-bit codes.
    // Its scan header covers spectral 0 to 63, so each zero block costs two bits.
    const QByteArray gray = Bytes({0xFF, 0xD8}) + Segment(0xDB, Bytes({0}) + QByteArray(64, 1)) +
                            Segment(0xC0, Bytes({8, 0x08, 0, 0x08, 0, 1, 1, 0x11, 0})) +
                            Segment(0xC4, Bytes({0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                 0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})) +
                            Segment(0xDA, Bytes({1, 1, 0, 0, 63, 0}));
    // The 2048 zero bytes hold 16384 bits, which is two bits for each of 8192 blocks, followed by
    // the EOI.
    const QByteArray field = gray + QByteArray(16384 / 8, '\0') + Bytes({0xFF, 0xD9});
    struct Case {
        const char* name;
        QByteArray data;
        qsizetype keep;
    } cases[] = {
        // Both fields of an interlaced frame go on.
        {"two fields", field + field, 2 * field.size()},
        {"a field and a tail", field + QByteArray(100, '\x55'), field.size() + 100},
        // 2048 x 2048 blocks of zeros behind a 64 x 64 frame's scan: no
        // encoder writes that many.
        {"a zero run", gray + QByteArray(4 << 20, '\0') + Bytes({0xFF, 0xD9}), gray.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TJPEGDataCheck check = CheckJPEGData(c.data.constData(), c.data.size(), jbThumbnail);
        EXPECT_TRUE(check.Acceptable);
        EXPECT_EQ(check.Keep, c.keep);
    }
    // A null pointer with zero length is refused, not treated as an empty frame.
    EXPECT_FALSE(CheckJPEGData(nullptr, 0, jbThumbnail).Acceptable);
}

TEST(JPEGImage, FileIsReadUpToItsEnd) {
    const QString dir = FreshDir(QStringLiteral("jpeg-extent"));
    const QByteArray picture = ReadFile(Fixture("progressive.jpg"));
    ASSERT_TRUE(picture.endsWith("\xFF\xD9"));
    // resize extends the file past what was written, leaving a hole, so gigabyte files cost little
    // disk. 3LL << 29 is 1.5 GB.
    const auto sparse = [&](const char* name, const QByteArray& head, qint64 size) {
        const QString path = dir + QLatin1Char('/') + QLatin1String(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(head);
        f.resize(size);
        return path;
    };
    struct Case {
        const char* name;
        QString path;
        qsizetype maxRead;
        bool decodes;
    } cases[] = {
        {"a 1.5 GB tail behind the end marker", sparse("tail.jpg", picture, 3LL << 29), picture.size(), true},
        {"no end marker, then 1.5 GB of zeros",
         sparse("no-eoi.jpg", picture.left(picture.size() - 2), 3LL << 29), 4 << 20, true},
        {"2 GB of zeros after the start marker", sparse("zeros.jpg", QByteArray("\xFF\xD8", 2), 2LL << 30),
         2 << 20, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TJPEGImage jpeg;
        jpeg.LoadFromFile(c.path);
        // Data() is what was kept from the file. Its size proves reading stopped early, well
        // before the sparse tail or the zeros.
        EXPECT_LE(jpeg.Data().size(), c.maxRead);
        EXPECT_EQ(ErrorCodeOf(jpeg) == -1, c.decodes);
    }
    // The stream up to and with its end marker, exactly.
    TJPEGImage tail;
    tail.LoadFromFile(dir + QStringLiteral("/tail.jpg"));
    // With the EOI present, exactly the stream up to and including it is kept, and the 1.5 GB tail
    // is dropped.
    EXPECT_EQ(tail.Data(), picture);
}

namespace {

// The start of a baseline picture of one grey component (or three at 4:2:0)
// whose tables code every block as DC category 0 and end-of-block, one bit
// each, up to its scan data; restart: the interval, 0 for none.
QByteArray FlatHead(int width, int height, bool colour = false, int restart = 0) {
    // Quantisation table 0 with all entries set to 1.
    QByteArray out = Bytes({0xFF, 0xD8});
    out += Segment(0xDB, Bytes({0}) + QByteArray(64, 1));
    const QByteArray size = Bytes({8, height >> 8, height & 0xFF, width >> 8, width & 0xFF});
    // A baseline frame: either one component sampled 1x1, or three components at 4:2:0 as in
    // ProgressiveBomb.
    out += Segment(0xC0, colour ? size + Bytes({3, 1, 0x22, 0, 2, 0x11, 0, 3, 0x11, 0})
                                : size + Bytes({1, 1, 0x11, 0}));
    const QByteArray counts = Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    out += Segment(0xC4, Bytes({0x00}) + counts + Bytes({0}) + Bytes({0x10}) + counts + Bytes({0}));
    // The DRI segment is added only for a nonzero interval.
    if (restart) out += Segment(0xDD, Bytes({restart >> 8, restart & 0xFF}));
    out += colour ? Segment(0xDA, Bytes({3, 1, 0, 2, 0, 3, 0, 0, 63, 0}))
                  : Segment(0xDA, Bytes({1, 1, 0, 0, 63, 0}));
    return out;
}

// A file of head, then zeros up to size (a hole), with the two bytes of
// marker every `every` bytes when given, then tail at the end.
QString SparseFile(const QString& path, const QByteArray& head, qint64 size, const QByteArray& tail = {},
                   qint64 every = 0, const QByteArray& marker = {}) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(head);
    // Markers go at head.size() + every, then every `every` bytes, but only where both bytes fit
    // before size. For example, a 600-byte head with every set to 1 MB puts the first marker at
    // 600 + 1 MB.
    for (qint64 at = head.size() + every; every && at + 2 <= size; at += every) {
        f.seek(at);
        f.write(marker);
    }
    // The file is grown to size, leaving a hole, and then tail is written at size, so the file
    // ends at size + tail.size().
    f.resize(size);
    f.seek(size);
    f.write(tail);
    return path;
}

// head, count application segments of 64 KB left as holes, then tail.
QString WithSegments(const QString& path, const QByteArray& head, int count, const QByteArray& tail) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(head);
    for (int i = 0; i < count; ++i) {
        // APP1 with length 0xFFFF, which counts the two length bytes. Seeking past the other
        // 0xFFFD body bytes leaves them as a hole, so each segment spans 65,537 bytes and 8192
        // segments span about 512 MB.
        f.write(QByteArray("\xFF\xE1\xFF\xFF", 4));
        f.seek(f.pos() + 0xFFFD);
    }
    f.write(tail);
    return path;
}

} // namespace

TEST(JPEGImage, ReadingEndsWhereTheFileStopsLookingLikeAPicture) {
    const QString dir = FreshDir(QStringLiteral("jpeg-read-bounds"));
    const QByteArray picture = ReadFile(Fixture("baseline.jpg"));
    const qsizetype tables = picture.indexOf("\xFF\xC4");
    ASSERT_GT(tables, 0);
    TJPEGImage reference;
    reference.LoadFromBytes(picture);
    const QImage wanted = reference.Bitmap();
    constexpr qint64 MB = 1 << 20;
    // A flat 16384 x 16384 grey picture: two bits a block, all zeros.
    const qint64 flatBytes = 2048LL * 2048 * 2 / 8;
    QByteArray flatRestarts = FlatHead(16384, 16384, false, 1);
    for (int i = 0; i < 2048 * 2048; ++i)
        flatRestarts += QByteArray("\x3F\xFF", 2) + char(0xD0 + i % 8);
    // Drops the marker after the last block, so the EOI follows the final block directly.
    flatRestarts.chop(2);
    flatRestarts += "\xFF\xD9";
    const QString restarts = dir + QStringLiteral("/restarts.jpg");
    ASSERT_TRUE(WriteFile(restarts, flatRestarts));
    struct Case {
        const char* name;
        QString path;
        TJPEGBudget budget;
        // maxRead bounds bytes taken from the file. keeps, when not -1, is the exact size of the
        // kept data. For decodes, 1 means the full baseline picture, 0 means refused and -1 means
        // any picture.
        qint64 maxRead; // bytes taken from the file at most
        qint64 keeps;   // the data kept, exactly; -1: not checked
        int decodes;    // 1: the whole picture of baseline.jpg, 0: refused, -1: any picture
    } cases[] = {
        {"8192 segments of 64 KB behind the scan",
         WithSegments(dir + "/app-after-scan.jpg", picture.chopped(2), 8192, "\xFF\xD9"), jbPicture, 65 * MB,
         -1, 1},
        {"8192 segments of 64 KB behind the frame header",
         WithSegments(dir + "/app-after-frame.jpg", picture.left(tables), 8192, picture.mid(tables)),
         jbThumbnail, 65 * MB, -1, 0},
        {"a million empty segments behind the frame header",
         [&] {
             const QString path = dir + QStringLiteral("/com.jpg");
             QByteArray empty;
             for (int i = 0; i < (1 << 20); ++i)
                 empty += QByteArray("\xFF\xFE\x00\x02", 4);
             EXPECT_TRUE(WriteFile(path, picture.left(tables) + empty + picture.mid(tables)));
             return path;
         }(),
         jbPicture, MB / 2, -1, 0},
        {"1 GB of zeros behind a 16384 x 16384 grey frame",
         SparseFile(dir + "/gray-zeros.jpg", FlatHead(16384, 16384), 1LL << 30), jbPicture, 5 * MB, -1, 0},
        {"the same broken by a restart marker every megabyte",
         SparseFile(dir + "/gray-zeros-restarts.jpg", FlatHead(16384, 16384, false, 1024), 1LL << 30, {}, MB,
                    "\xFF\xD0"),
         jbThumbnail, 6 * MB, -1, -1},
        {"600 MB of zeros behind a 2048 x 2048 colour frame",
         SparseFile(dir + "/colour-zeros.jpg", FlatHead(2048, 2048, true), 600 * MB), jbThumbnail, MB, -1,
         -1},
        {"a flat 16384 x 16384 picture is read whole",
         SparseFile(dir + "/flat.jpg", FlatHead(16384, 16384), FlatHead(16384, 16384).size() + flatBytes,
                    "\xFF\xD9"),
         jbThumbnail, 2 * MB, FlatHead(16384, 16384).size() + flatBytes + 2, -1},
        {"so is the same with a restart marker after every block", restarts, jbThumbnail, flatRestarts.size(),
         flatRestarts.size(), -1},
        {"a thumbnail reads at most 96 MB",
         [&] {
             const QString path = dir + QStringLiteral("/busy.jpg");
             EXPECT_TRUE(WriteFile(path, FlatHead(16384, 16384, true) + QByteArray(100 * MB, 0x55)));
             return path;
         }(),
         jbThumbnail, 96 * MB + 65536, 96 * MB, -1},
    };
    // Every case is read at one eighth, so the read bounds, not output size, decide what is taken.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TJPEGImage jpeg;
        jpeg.SetBudget(c.budget);
        jpeg.SetScale(jsEighth);
        jpeg.LoadFromFile(c.path);
        EXPECT_LE(jpeg.ReadCounts().BytesRead, c.maxRead);
        // In every case, no more than 65,537 segments are walked, however many the file holds.
        EXPECT_LE(jpeg.ReadCounts().Segments, 65537);
        // What is kept never exceeds what was read.
        EXPECT_LE(jpeg.Data().size(), jpeg.ReadCounts().BytesRead);
        if (c.keeps >= 0) {
            EXPECT_EQ(jpeg.Data().size(), c.keeps);
        }
        if (c.decodes == 1) {
            // Switched back to full size so the bitmap compares with the reference decode.
            // Changing scale drops any bitmap decoded at one eighth.
            jpeg.SetScale(jsFullSize);
            EXPECT_EQ(jpeg.Bitmap(), wanted);
        } else if (c.decodes == 0) {
            EXPECT_NE(ErrorCodeOf(jpeg), -1);
        }
    }
    // The same large picture in the viewer's budget is read whole.
    TJPEGImage whole;
    whole.LoadFromFile(dir + QStringLiteral("/busy.jpg"));
    // With no budget set, all 100 MB of the same file are read, past the thumbnail's 96 MB cut.
    EXPECT_GT(whole.ReadCounts().BytesRead, 100 * MB);
}

TEST(JPEGImage, ScaleSettingsAndReuse) {
    TJPEGImage jpeg;
    jpeg.LoadFromFile(Fixture("odd-size.jpg"));
    // 67 x 45 rounded up at each halving: 34 x 23, 17 x 12, then 9 x 6.
    const QSize sizes[] = {{67, 45}, {34, 23}, {17, 12}, {9, 6}};
    for (TJPEGScale s : Scales) {
        jpeg.SetScale(s);
        EXPECT_EQ(QSize(jpeg.Width(), jpeg.Height()), sizes[s]);
        // Changing the scale drops the bitmap decoded at the old one.
        EXPECT_EQ(jpeg.Bitmap().size(), sizes[s]);
    }
    // Loading other data drops the old bitmap.
    jpeg.LoadFromFile(Fixture("baseline.jpg"));
    // The scale set last in the loop, one eighth, carries over to the new data: 64 x 48 becomes 8
    // x 6.
    EXPECT_EQ(jpeg.Bitmap().size(), QSize(8, 6));

    // Same bytes from a stream.
    QFile f(Fixture("baseline.jpg"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    TJPEGImage fromStream;
    fromStream.LoadFromStream(f);
    EXPECT_EQ(fromStream.Data(), ReadFile(Fixture("baseline.jpg")));
}

TEST(JPEGImage, FileAccessFailures) {
    const QString dir = FreshDir(QStringLiteral("jpeg-files"));
    TJPEGImage jpeg;
    try {
        jpeg.LoadFromFile(dir + QStringLiteral("/missing.jpg"));
        FAIL() << "no exception";
    } catch (const EJPEG& e) {
        // A missing file gives code 0, which no library error uses, unlike the decode errors
        // above.
        EXPECT_EQ(e.Code(), 0);
    }
    const QString fifo = dir + QStringLiteral("/pipe.jpg");
    // A FIFO and a directory are both refused on loading, as well as a missing path.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_THROW(jpeg.LoadFromFile(fifo), EJPEG);
    EXPECT_THROW(jpeg.LoadFromFile(dir), EJPEG);

    jpeg.Assign(TestPicture(16, 16));
    EXPECT_THROW(jpeg.SaveToFile(dir + QStringLiteral("/no/such/folder/a.jpg")), EJPEG);
    // A stream that refuses writes: the library's write error.
    QByteArray sink;
    // A buffer opened read-only fails every write, which surfaces as libjpeg's JERR_FILE_WRITE.
    QBuffer readOnly(&sink);
    ASSERT_TRUE(readOnly.open(QIODevice::ReadOnly));
    try {
        jpeg.SaveToStream(readOnly);
        FAIL() << "no exception";
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.Code(), JERR_FILE_WRITE);
    }
}

TEST(JPEGImage, EncodesLikeCjpeg) {
    const QImage picture = TestPicture(40, 30);
    const QByteArray ppm = ToPPM(picture);
    struct Case {
        int quality;
        bool grayscale, progressive;
    } cases[] = {{75, false, false}, {100, false, false}, {10, false, false},
                 {90, true, false},  {60, false, true},   {35, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("quality " + std::to_string(c.quality) + (c.grayscale ? " gray" : "") +
                     (c.progressive ? " progressive" : ""));
        QStringList args{QStringLiteral("-quality"), QString::number(c.quality), QStringLiteral("-baseline")};
        if (c.grayscale) args << QStringLiteral("-grayscale");
        if (c.progressive) args << QStringLiteral("-progressive");
        const QByteArray peer = RunTool(QStringLiteral("cjpeg"), args, ppm);
        ASSERT_FALSE(peer.isEmpty());

        TJPEGImage jpeg;
        jpeg.SetCompressionQuality(c.quality);
        jpeg.SetGrayscale(c.grayscale);
        jpeg.SetProgressiveEncoding(c.progressive);
        jpeg.Assign(picture);
        EXPECT_EQ(jpeg.Width(), 40);
        jpeg.Compress();
        EXPECT_EQ(jpeg.Data(), peer);

        const THeader h = ReadHeaderWithLibjpeg(jpeg.Data());
        EXPECT_EQ(h.components, c.grayscale ? 1 : 3);
        EXPECT_EQ(h.progressive, c.progressive);
        EXPECT_LE(h.maxQuant, 255); // baseline-compatible tables
    }

    // Round trip through a file, from an image with alpha and one with a palette:
    // each is compressed as its true-colour copy.
    const QString dir = FreshDir(QStringLiteral("jpeg-save"));
    QImage indexed(48, 32, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(200, 30, 30), qRgb(20, 160, 40), qRgb(40, 40, 220), qRgb(240, 240, 240)});
    for (int y = 0; y < indexed.height(); ++y)
        for (int x = 0; x < indexed.width(); ++x)
            indexed.setPixel(x, y, (x / 16 + y / 16) % 4);
    QImage translucent = TestPicture(48, 32, true).convertToFormat(QImage::Format_ARGB32);
    // The fill overwrites the gradient with one colour at alpha 77, so the translucent source is
    // flat.
    translucent.fill(qRgba(10, 120, 250, 77));
    for (const QImage& source : {translucent, indexed}) {
        SCOPED_TRACE(source.format());
        TJPEGImage out;
        out.SetCompressionQuality(100);
        out.Assign(source);
        const QString path = dir + QStringLiteral("/out.jpg");
        out.SaveToFile(path);
        TJPEGImage direct;
        direct.SetCompressionQuality(100);
        direct.Assign(source.convertToFormat(QImage::Format_RGB32));
        direct.Compress();
        // The saved file matches a direct compression of the RGB32 conversion, byte for byte.
        EXPECT_EQ(ReadFile(path), direct.Data());

        TJPEGImage in;
        in.LoadFromFile(path);
        ASSERT_EQ(in.Bitmap().size(), source.size());
        // Probes in the middle of each flat block, away from chroma edges.
        for (int y = 8; y < 32; y += 16)
            for (int x = 8; x < 48; x += 16) {
                const QRgb p = in.Bitmap().pixel(x, y), q = source.pixel(x, y);
                EXPECT_NEAR(qRed(p), qRed(q), 3);
                EXPECT_NEAR(qGreen(p), qGreen(q), 3);
                EXPECT_NEAR(qBlue(p), qBlue(q), 3);
            }
    }
}

TEST(JPEGImage, IndependentImagesDecodeInParallel) {
    // References are decoded one at a time on this thread before any worker starts. After that the
    // workers only read them.
    std::vector<QImage> expected;
    for (const char* file : DecodeFixtures) {
        TJPEGImage jpeg;
        jpeg.SetScale(jsEighth);
        jpeg.SetPerformance(jpBestSpeed);
        jpeg.LoadFromFile(Fixture(file));
        expected.push_back(jpeg.Bitmap());
    }
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (std::size_t i = 0; i < std::size(DecodeFixtures); ++i) {
                    TJPEGImage jpeg;
                    jpeg.SetScale(jsEighth);
                    jpeg.SetPerformance(jpBestSpeed);
                    jpeg.LoadFromFile(Fixture(DecodeFixtures[i]));
                    mismatches[t] += jpeg.Bitmap() != expected[i];
                }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}
