// The table of image kinds: every kind finds its own row, and the requests
// a row's readers take keep apart what the image view and the conversion
// ask of the same file.
#include "formats/ImageKinds.h"

#include "TestSupport.h"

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
        EXPECT_FALSE(row.Summary || row.Picture || row.Fitted || row.Encode);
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

} // namespace
