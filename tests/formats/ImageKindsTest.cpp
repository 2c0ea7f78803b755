// The table of image kinds: every kind finds its own row, and the requests
// a row's readers take keep apart what the image view and the conversion
// ask of the same file.
#include "formats/ImageKinds.h"

#include "GIFTestSupport.h"
#include "TestSupport.h"
#include "formats/GIFImage.h"
#include "formats/QuickGIF.h"

#include <QBuffer>
#include <gtest/gtest.h>

using namespace lumi::formats;
namespace tst = lumi::tests;

namespace {

TEST(ImageKinds, EveryKindFindsItsOwnRow) {
    ASSERT_EQ(ImageKinds().size(), std::size_t(ImageFormatCount - 1));
    for (int k = ifJPEG; k < ImageFormatCount; ++k) {
        const TImageKind& row = ImageKindOf(TImageFormat(k));
        EXPECT_EQ(row.Format, k);
        EXPECT_EQ(&ImageKinds()[std::size_t(k - ifJPEG)], &row);
        // Every kind the browser lists can be shown, and thumbnailed and
        // previewed, both of which read the row's fitted picture.
        EXPECT_TRUE(row.Picture && row.Fitted) << k;
        EXPECT_EQ(row.Name(), ImageFormatNames[k]);
    }
    for (const TImageFormat outside : {ifUnknown, TImageFormat(ImageFormatCount), TImageFormat(200)}) {
        const TImageKind& row = ImageKindOf(outside);
        EXPECT_EQ(row.Format, ifUnknown);
        EXPECT_FALSE(row.Summary || row.Picture || row.Fitted || row.Encode || row.EncodeTo);
        EXPECT_EQ(row.Name(), QStringLiteral("Unbekannt"));
    }
    EXPECT_EQ(ImageKindOfFile(QStringLiteral("/a.b/photo.JPEG")).Format, ifJPEG);
    EXPECT_EQ(ImageKindOfFile(QStringLiteral("/a.tif/photo")).Format, ifUnknown);
}

// The type check names a file's kind by the first summary that accepts it,
// in this order; ICO has no summary and AVI's asks the AVI library.
TEST(ImageKinds, TypeCheckTriesJPEGGIFBMPTIFF) {
    std::vector<TImageFormat> tried;
    for (const TImageKind& row : ImageKinds())
        if (row.TypeCheck && row.Summary) tried.push_back(row.Format);
    EXPECT_EQ(tried, (std::vector<TImageFormat>{ifJPEG, ifGIF, ifBMP, ifTIFF}));
}

// A 24-bit BMP cut short: shown, it is refused rather than drawn with rows
// never read; converting reads what is there.
TEST(ImageKinds, ACutBitmapIsRefusedOnlyForTheScreen) {
    QImage picture = tst::GradientPicture(40, 30).convertToFormat(QImage::Format_RGB888);
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(picture.save(&buffer, "BMP"));
    }
    const QString path = tst::FreshDir(QStringLiteral("kinds")) + QStringLiteral("/cut.bmp");
    ASSERT_TRUE(tst::WriteFile(path, bytes.left(bytes.size() - 40 * 3 * 5)));

    const TImageKind& bmp = ImageKindOf(ifBMP);
    TPictureRequest shown;
    shown.Shown = true;
    EXPECT_THROW(bmp.Picture(path, shown), EPictureError);
    EXPECT_EQ(bmp.Picture(path, TPictureRequest()).size(), QSize(40, 30));
}

TEST(ImageKinds, AGIFsFirstFrameReadOnDemandIsTheFrameReadWhole) {
    // Frames over several bands, with and without a transparent index,
    // filling the screen or not, and data cut short: the picture composed
    // from the data as it is read is the one composed from the raster, and
    // a transparent frame that fills the screen is drawn without one.
    const QString dir = tst::FreshDir(QStringLiteral("kinds-gif-on-demand"));
    std::vector<QRgb> colours;
    for (int i = 0; i < 256; ++i)
        colours.push_back(qRgb(i, 255 - i, (i * 7) & 255));
    const auto frame = [&](int left, int top, int width, int height, int transparent) {
        tst::TFrameBytes f;
        f.Left = left, f.Top = top, f.Width = width, f.Height = height, f.Transparent = transparent;
        f.Pixels = tst::NoisePixels(std::size_t(width) * std::size_t(height), 256, 7);
        return f;
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        bool drawnWithoutRaster;
    } cases[] = {
        {"transparent, filling the screen", tst::MakeGIF(150, 140, colours, {frame(0, 0, 150, 140, 9)}),
         true},
        {"opaque", tst::MakeGIF(150, 140, colours, {frame(0, 0, 150, 140, -1)}), false},
        {"transparent, on a larger screen", tst::MakeGIF(200, 160, colours, {frame(20, 10, 150, 140, 3)}),
         false},
        {"transparent, data cut short",
         tst::MakeGIF(150, 140, colours, {frame(0, 0, 150, 140, 9)}).left(2000) + QByteArray(1, ';'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + QStringLiteral("/frame.gif");
        ASSERT_TRUE(tst::WriteFile(path, c.bytes));
        for (const QColor background : {QColor(Qt::white), QColor(Qt::transparent)}) {
            TQuickGIF whole(path, true);
            TQuickGIF onDemand(path, fdOnDemand);
            const QImage expected = GIFFrameOver(whole, background);
            ASSERT_FALSE(expected.isNull());
            EXPECT_EQ(GIFFrameOver(onDemand, background), expected);
            ASSERT_EQ(onDemand.Frames().Count(), 1);
            if (c.drawnWithoutRaster) {
                EXPECT_TRUE(onDemand.Frames().Frames(0)->DecodePending());
            }
        }
    }
}

} // namespace
