// Tests of the TIFF reader's direct path into a QImage: for every file it
// must give exactly the picture Qt makes of the BMP the reader writes for
// the same file (format, colour table and every pixel), nothing where that
// gives nothing, and libtiff's pixels.
#include "TIFFTestSupport.h"
#include "TestSupport.h"

#include "formats/TIFiles.h"

#include <QDir>
#include <QImage>
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

using namespace lumi::formats;
using lumi::tests::DataFile;
using lumi::tests::FreshDir;
using lumi::tests::ReadFile;

namespace {

QImage ThroughBMP(const std::unique_ptr<QBuffer>& bmp) {
    return bmp ? QImage::fromData(bmp->data(), "BMP") : QImage();
}

// QImage's == compares the colour tables of indexed pictures as well.
void ExpectSamePicture(const QImage& direct, const QImage& viaBMP) {
    ASSERT_EQ(direct.isNull(), viaBMP.isNull());
    if (direct.isNull()) return;
    EXPECT_EQ(direct.format(), viaBMP.format());
    EXPECT_EQ(direct.size(), viaBMP.size());
    EXPECT_EQ(direct.colorTable(), viaBMP.colorTable());
    EXPECT_EQ(direct.dotsPerMeterX(), viaBMP.dotsPerMeterX());
    EXPECT_TRUE(direct == viaBMP);
    // Bits beyond the last pixel of a row too, should a caller copy rows.
    for (int y = 0; y < direct.height(); ++y)
        if (std::memcmp(direct.constScanLine(y), viaBMP.constScanLine(y),
                        std::size_t(direct.bytesPerLine()))) {
            ADD_FAILURE() << "row " << y << " differs";
            return;
        }
}

} // namespace

TEST(TIFFImage, EveryFixtureAsThroughBMP) {
    const QDir dir(DataFile("tiff"));
    const QStringList files = dir.entryList({"*.tif", "*.tiff"}, QDir::Files, QDir::Name);
    ASSERT_GT(files.size(), 20);
    int shown = 0;
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        const QString path = dir.filePath(name);
        const QImage direct = LoadTIFFImage(path);
        ExpectSamePicture(direct, ThroughBMP(LoadTIFF(path)));
        ExpectSamePicture(TIFFBytesToImage(ReadFile(path)), direct);
        if (!direct.isNull()) ++shown;
    }
    EXPECT_GT(shown, 10);
}

// Every kind and coding the reader knows, written by libtiff, with strips
// cut short and rows no strip reaches.
TEST(TIFFImage, KindsCodingsAndDamageAsThroughBMP) {
    const QString dir = FreshDir("tiff-image-kinds");
    int n = 0;
    for (const auto& k : lumi::tests::TiffKinds)
        for (const auto& c : lumi::tests::TiffCodings)
            for (int rps : {0, 4}) {
                if (!lumi::tests::TiffPairWritable(k, c)) continue;
                const std::string name = std::string(k.Name) + "-" + c.Name + (rps ? "-strips" : "") + ".tif";
                SCOPED_TRACE(name);
                // Odd widths: padded rows, bits in a last byte.
                const lumi::tests::TTiffSpec s =
                    lumi::tests::KindSpec(k, c, 45 + (n % 4), 19, n % 2, rps, 7 + n, n % 2 ? 0 : 3);
                const QString path = dir + "/" + QString::fromStdString(name);
                ASSERT_TRUE(lumi::tests::WriteTiff(path, s));
                const QImage direct = LoadTIFFImage(path);
                ASSERT_FALSE(direct.isNull());
                ExpectSamePicture(direct, ThroughBMP(LoadTIFF(path)));
                if (k.Photometric != piSeparated) {
                    EXPECT_EQ(direct.convertToFormat(QImage::Format_RGB32), lumi::tests::LibtiffRGBA(path));
                }
                // The file cut at many places: strips reaching past the end
                // give nothing, shorter strips blank rows, in both paths.
                const QByteArray bytes = ReadFile(path);
                for (qsizetype cut = 8; cut < bytes.size();
                     cut += std::max<qsizetype>(1, bytes.size() / 23)) {
                    SCOPED_TRACE(cut);
                    const QByteArray head = bytes.left(cut);
                    ExpectSamePicture(TIFFBytesToImage(head), ThroughBMP(TIFFBytesToBMP(head, tpFullImage)));
                }
                ++n;
            }
}

// An LZW strip longer than the reader decodes at a time, and a picture over
// the pixel bound, which neither path takes.
TEST(TIFFImage, LongStripAndPixelBound) {
    const QString dir = FreshDir("tiff-image-long");
    lumi::tests::TTiffSpec s;
    s.Width = 2100;
    s.Height = 1500; // 9.5 MB of samples in one strip
    s.SamplesPerPixel = 3;
    s.Photometric = piRGB;
    s.Compression = ctLZW;
    s.Predictor = prHorizontal;
    s.Rows = lumi::tests::TestBytes(std::size_t(lumi::tests::TiffRowBytes(s)) * s.Height, 5, 3);
    const QString path = dir + "/long.tif";
    ASSERT_TRUE(lumi::tests::WriteTiff(path, s));
    const QImage direct = LoadTIFFImage(path);
    ASSERT_EQ(direct.size(), QSize(2100, 1500));
    ExpectSamePicture(direct, ThroughBMP(LoadTIFF(path)));
    EXPECT_EQ(direct, lumi::tests::LibtiffRGBA(path));
    const QByteArray bytes = ReadFile(path);
    EXPECT_TRUE(TIFFBytesToImage(bytes, 2100 * 1500).size() == QSize(2100, 1500));
    EXPECT_TRUE(TIFFBytesToImage(bytes, 2100 * 1500 - 1).isNull());
}
