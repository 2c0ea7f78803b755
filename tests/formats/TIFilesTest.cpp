// Tests of the TIFF reader: fixtures from ImageMagick and tiffcp and files
// written by libtiff at run time, each compared pixel for pixel with libtiff's
// own decoding; exact BMP bytes of small hand-built files; damaged files.
#include "TIFFTestSupport.h"
#include "TestSupport.h"

#include "formats/Adobe.h"
#include "formats/TIFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QtEndian>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

using namespace lumi::formats;
using lumi::tests::DataFile;
using lumi::tests::FreshDir;
using lumi::tests::ReadFile;

namespace {

QString Fixture(const char* name) {
    return DataFile(QString("tiff/") + name);
}

QImage DecodeBMP(const std::unique_ptr<QBuffer>& buffer) {
    if (!buffer) return {};
    EXPECT_EQ(buffer->pos(), 0);
    EXPECT_TRUE(buffer->isOpen());
    return QImage::fromData(buffer->data(), "BMP").convertToFormat(QImage::Format_RGB32);
}

// Compares our picture with libtiff's: RGBA rendering, or for CMYK the
// decoded samples through R = 255 - (C + K) clamped at 0.
void ExpectSameAsLibtiff(const QString& path, const QImage& ours, bool cmyk) {
    ASSERT_FALSE(ours.isNull());
    if (!cmyk) {
        const QImage ref = lumi::tests::LibtiffRGBA(path);
        ASSERT_EQ(ours.size(), ref.size());
        for (int y = 0; y < ref.height(); ++y)
            for (int x = 0; x < ref.width(); ++x)
                if (ours.pixel(x, y) != ref.pixel(x, y)) {
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << ours.pixel(x, y)
                                  << " libtiff " << ref.pixel(x, y);
                    return;
                }
        return;
    }
    const auto samples = lumi::tests::LibtiffScanlines(path);
    ASSERT_EQ(samples.size(), std::size_t(ours.width()) * ours.height() * 4);
    auto ink = [](int c, int k) { return c + k < 255 ? 255 - (c + k) : 0; };
    for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x) {
            const std::uint8_t* p = samples.data() + (std::size_t(y) * ours.width() + x) * 4;
            const QRgb want = qRgb(ink(p[0], p[3]), ink(p[1], p[3]), ink(p[2], p[3]));
            if (ours.pixel(x, y) != want) {
                ADD_FAILURE() << "pixel " << x << "," << y;
                return;
            }
        }
}

struct TBMPHeader {
    std::uint32_t bfSize, bfOffBits, biSize, biSizeImage, biClrUsed, biClrImportant;
    std::int32_t biWidth, biHeight, biXPels, biYPels;
    std::uint16_t biPlanes, biBitCount;
};

TBMPHeader ReadBMPHeaderBytes(const QByteArray& b) {
    const char* p = b.constData();
    TBMPHeader h{};
    h.bfSize = qFromLittleEndian<std::uint32_t>(p + 2);
    h.bfOffBits = qFromLittleEndian<std::uint32_t>(p + 10);
    h.biSize = qFromLittleEndian<std::uint32_t>(p + 14);
    h.biWidth = qFromLittleEndian<std::int32_t>(p + 18);
    h.biHeight = qFromLittleEndian<std::int32_t>(p + 22);
    h.biPlanes = qFromLittleEndian<std::uint16_t>(p + 26);
    h.biBitCount = qFromLittleEndian<std::uint16_t>(p + 28);
    h.biSizeImage = qFromLittleEndian<std::uint32_t>(p + 34);
    h.biXPels = qFromLittleEndian<std::int32_t>(p + 38);
    h.biYPels = qFromLittleEndian<std::int32_t>(p + 42);
    h.biClrUsed = qFromLittleEndian<std::uint32_t>(p + 46);
    h.biClrImportant = qFromLittleEndian<std::uint32_t>(p + 50);
    return h;
}

} // namespace

TEST(TIFiles, ToolFixturesMatchLibtiff) {
    struct Case {
        const char* file;
        TTifKind kind;
        TColorMode colorMode;
        int subType;
    } cases[] = {
        {"im-rgb-none-ii.tif", tkRGB, cmRGB, 1},
        {"im-rgb-lzw-pred2-mm.tif", tkRGB, cmRGB, 2},
        {"im-rgb-lzw-strips5-ii.tif", tkRGB, cmRGB, 2},
        {"im-grey-none-mm.tif", tkGrey, cmGray, 1},
        {"im-grey-lzw-pred2-ii.tif", tkGrey, cmGray, 2},
        {"im-grey-miniswhite-ii.tif", tkGrey, cmGray, 1},
        {"im-palette-lzw-ii.tif", tkPalette, cm256Colors, 2},
        {"im-palette-none-mm.tif", tkPalette, cm256Colors, 1},
        {"im-bilevel-none-ii.tif", tkBilevel, cmMonochrome, 1},
        {"im-bilevel-lzw-mm.tif", tkBilevel, cmMonochrome, 2},
        {"im-bilevel-miniswhite-ii.tif", tkBilevel, cmMonochrome, 1},
        {"im-cmyk-none-ii.tif", tkCMYK, cmCMYK, 1},
        {"im-cmyk-lzw-pred2-mm.tif", tkCMYK, cmCMYK, 2},
        {"cp-rgb-lzw-mm.tif", tkRGB, cmRGB, 2},
        {"cp-rgb-lzw-pred2-r7-ii.tif", tkRGB, cmRGB, 2},
        {"cp-rgb-none-r4-mm.tif", tkRGB, cmRGB, 1},
        {"cp-grey-lzw-pred2-r3-mm.tif", tkGrey, cmGray, 2},
        {"cp-palette-lzw-r6-mm.tif", tkPalette, cm256Colors, 2},
        {"cp-bilevel-lzw-r5-ii.tif", tkBilevel, cmMonochrome, 2},
        {"cp-cmyk-lzw-r5-ii.tif", tkCMYK, cmCMYK, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = Fixture(c.file);
        TTifInfo info;
        ASSERT_TRUE(ReadTIFFInfo(path, info));
        EXPECT_EQ(info.Kind, c.kind);
        EXPECT_FALSE(info.Unsupported);
        EXPECT_EQ(info.Width, 37);
        EXPECT_EQ(info.Height, 23);
        TUniInfoRec uni;
        ASSERT_TRUE(GetTIFFUniInfo(path, uni));
        EXPECT_TRUE(uni.Valid);
        EXPECT_EQ(uni.ColorMode, c.colorMode);
        EXPECT_EQ(uni.SubType, c.subType);
        EXPECT_EQ(uni.Width, 37);
        const QImage ours = DecodeBMP(LoadTIFF(path));
        ExpectSameAsLibtiff(path, ours, c.kind == tkCMYK);
        // Without a Photoshop block the thumbnail loader gives the full image.
        EXPECT_EQ(DecodeBMP(LoadTIFFThumb(path)), ours);
    }
}

// A tiled TIFF (TIFF 6.0 section 15) written by libtiff: no strip tags.
bool WriteTiledTiff(const QString& path, int width, int height, int compression) {
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "wl");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(3));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(8));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, std::uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(t, TIFFTAG_COMPRESSION, std::uint16_t(compression));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, std::uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(t, TIFFTAG_TILEWIDTH, std::uint32_t(64));
    TIFFSetField(t, TIFFTAG_TILELENGTH, std::uint32_t(64));
    std::vector<std::uint8_t> tile(std::size_t(TIFFTileSize(t)), 0x80);
    bool ok = true;
    for (int y = 0; y < height && ok; y += 64)
        for (int x = 0; x < width && ok; x += 64)
            ok = TIFFWriteTile(t, tile.data(), std::uint32_t(x), std::uint32_t(y), 0, 0) >= 0;
    TIFFClose(t);
    return ok;
}

// A tag no reader knows, for hiding an entry from the reader.
constexpr quint16 NoSuchTag = 65000;

// The file with the directory entry of tag from renamed to tag to, so the
// reader no longer finds it (little-endian files).
QByteArray RenameTag(QByteArray file, quint16 from, quint16 to) {
    const quint32 ifd = qFromLittleEndian<quint32>(file.constData() + 4);
    for (int i = 0; i < qFromLittleEndian<quint16>(file.constData() + ifd); ++i) {
        char* e = file.data() + ifd + 2 + 12 * i;
        if (qFromLittleEndian<quint16>(e) == from) qToLittleEndian<quint16>(to, e);
    }
    return file;
}

TEST(TIFiles, TiledImagesHaveASummaryButNoPicture) {
    const QString dir = FreshDir("tif-tiled");
    struct Case {
        const char* name;
        int compression;
        int subType;
    } cases[] = {{"tiled-none.tif", COMPRESSION_NONE, 1}, {"tiled-lzw.tif", COMPRESSION_LZW, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + "/" + c.name;
        ASSERT_TRUE(WriteTiledTiff(path, 300, 200, c.compression));
        TTifInfo info;
        ASSERT_TRUE(ReadTIFFInfo(path, info));
        EXPECT_TRUE(info.Unsupported);
        EXPECT_EQ(info.Width, 300);
        EXPECT_EQ(info.Height, 200);
        EXPECT_EQ(info.Kind, tkRGB);
        TUniInfoRec uni;
        ASSERT_TRUE(GetTIFFUniInfo(path, uni));
        EXPECT_TRUE(uni.Valid);
        EXPECT_EQ(QSize(uni.Width, uni.Height), QSize(300, 200));
        EXPECT_EQ(uni.ColorMode, cmRGB);
        EXPECT_EQ(uni.SubType, c.subType);
        EXPECT_FALSE(LoadTIFF(path));
        EXPECT_FALSE(LoadTIFFThumb(path));
    }
    // Neither strips nor tiles: still no directory to speak of.
    const QByteArray plain = ReadFile(Fixture("rgb-8rows-rps5.tif"));
    TTifInfo info;
    EXPECT_FALSE(ReadTIFFInfoFromBytes(RenameTag(plain, ttStripOffsets, NoSuchTag), info));
}

TEST(TIFiles, StripsWithoutByteCounts) {
    // Several strips and no StripByteCounts: uncompressed strips hold exactly
    // their rows, so the picture is libtiff's; LZW strips cannot be bounded
    // and the file is refused rather than shown black.
    const QString dir = FreshDir("tif-no-bytecounts");
    struct Case {
        const char* name;
        int spp, bps, photometric, compression;
        bool shown;
    } cases[] = {
        {"rgb-none", 3, 8, piRGB, ctNone, true},
        {"grey-none", 1, 8, piBlackIsZero, ctNone, true},
        {"bilevel-none", 1, 1, piBlackIsZero, ctNone, true},
        {"cmyk-none", 4, 8, piSeparated, ctNone, true},
        {"rgb-lzw", 3, 8, piRGB, ctLZW, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lumi::tests::TTiffSpec s;
        s.Width = 37;
        s.Height = 23;
        s.SamplesPerPixel = c.spp;
        s.BitsPerSample = c.bps;
        s.Photometric = c.photometric;
        s.Compression = c.compression;
        s.RowsPerStrip = 5;
        s.Rows = lumi::tests::TestBytes(std::size_t(lumi::tests::TiffRowBytes(s)) * s.Height, 300 + n++);
        const QString path = dir + "/" + c.name + ".tif";
        ASSERT_TRUE(lumi::tests::WriteTiff(path, s));
        const QByteArray without = RenameTag(ReadFile(path), ttStripByteCounts, NoSuchTag);
        ASSERT_NE(without, ReadFile(path));
        const std::unique_ptr<QBuffer> bmp = TIFFBytesToBMP(without, tpFullImage);
        if (!c.shown) {
            EXPECT_FALSE(bmp);
            continue;
        }
        ExpectSameAsLibtiff(path, DecodeBMP(bmp), c.photometric == piSeparated);
    }
}

TEST(TIFiles, RefusedImagesStillHaveASummary) {
    struct Case {
        const char* file;
        TColorMode colorMode;
        int subType;
    } cases[] = {
        {"im-grey16-none-ii.tif", cmGray, 1}, {"im-rgba-none-ii.tif", cmRGB, 1},
        {"im-rgb-packbits-ii.tif", cmRGB, 2}, {"cp-rgb-packbits-ii.tif", cmRGB, 2},
        {"cp-rgb-planar-ii.tif", cmRGB, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TTifInfo info;
        ASSERT_TRUE(ReadTIFFInfo(Fixture(c.file), info));
        EXPECT_TRUE(info.Unsupported);
        TUniInfoRec uni;
        EXPECT_TRUE(GetTIFFUniInfo(Fixture(c.file), uni));
        EXPECT_EQ(uni.ColorMode, c.colorMode);
        EXPECT_EQ(uni.SubType, c.subType);
        EXPECT_FALSE(LoadTIFF(Fixture(c.file)));
        EXPECT_FALSE(LoadTIFFThumb(Fixture(c.file)));
    }
    TTifInfo info;
    ASSERT_TRUE(ReadTIFFInfo(Fixture("im-rgba-none-ii.tif"), info));
    EXPECT_TRUE(info.HasExtraSamples);
    ASSERT_TRUE(ReadTIFFInfo(Fixture("cp-rgb-planar-ii.tif"), info));
    EXPECT_EQ(info.Planar, 2);
    ASSERT_TRUE(ReadTIFFInfo(Fixture("im-grey16-none-ii.tif"), info));
    EXPECT_EQ(info.BitsPerPixel, 16);
}

TEST(TIFiles, ExactBMPOfSmallImages) {
    // RGB 3 x 2: rows of 12 bytes, bottom-up, blue first.
    auto rgb = LoadTIFF(Fixture("rgb-3x2.tif"));
    ASSERT_TRUE(rgb);
    const QByteArray b = rgb->data();
    ASSERT_EQ(b.size(), 78);
    TBMPHeader h = ReadBMPHeaderBytes(b);
    EXPECT_EQ(h.bfSize, 78u);
    EXPECT_EQ(h.bfOffBits, 54u);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 3);
    EXPECT_EQ(h.biHeight, 2);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, 24);
    EXPECT_EQ(h.biSizeImage, 0u);
    EXPECT_EQ(h.biXPels, 143);
    EXPECT_EQ(h.biYPels, 143);
    EXPECT_EQ(h.biClrUsed, 0u);
    EXPECT_EQ(h.biClrImportant, 0u);
    EXPECT_EQ(b.mid(6, 4), QByteArray(4, '\0'));
    const unsigned char rows[24] = {12, 11, 10, 15, 14, 13, 18, 17, 16, 0, 0, 0,
                                    3,  2,  1,  6,  5,  4,  9,  8,  7,  0, 0, 0};
    EXPECT_EQ(b.mid(54), QByteArray(reinterpret_cast<const char*>(rows), 24));

    // Bilevel 10 x 3: 2-byte TIFF rows become 4-byte BMP rows behind a black/white palette.
    auto bw = LoadTIFF(Fixture("bilevel-10x3.tif"));
    ASSERT_TRUE(bw);
    const QByteArray m = bw->data();
    h = ReadBMPHeaderBytes(m);
    EXPECT_EQ(h.bfOffBits, 62u);
    EXPECT_EQ(h.biBitCount, 1);
    EXPECT_EQ(h.biClrUsed, 2u);
    EXPECT_EQ(h.biClrImportant, 2u);
    EXPECT_EQ(h.bfSize, std::uint32_t(m.size()));
    ASSERT_EQ(m.size(), 62 + 3 * 4);
    const unsigned char expect[] = {0,    0,    0, 0, 255,  255,  255, 0, // palette: black, white
                                    0x00, 0x80, 0, 0, 0xFF, 0xC0, 0,   0, // rows 2 and 1
                                    0xB3, 0x40, 0, 0};                    // row 0
    EXPECT_EQ(m.mid(54), QByteArray(reinterpret_cast<const char*>(expect), sizeof expect));
}

TEST(TIFiles, StripLayouts) {
    // 8 rows, 5 rows per strip: the second strip brings 3 rows.
    const QImage img = DecodeBMP(LoadTIFF(Fixture("rgb-8rows-rps5.tif")));
    ASSERT_EQ(img.size(), QSize(4, 8));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 4; ++x) {
            const int i = (y * 4 + x) * 3;
            ASSERT_EQ(img.pixel(x, y), qRgb((i * 7) & 255, ((i + 1) * 7) & 255, ((i + 2) * 7) & 255))
                << x << "," << y;
        }
    // A second strip of 18 bytes covers one row and half of the next; the
    // rest stays black.
    QByteArray shortStrip = ReadFile(Fixture("rgb-8rows-rps5.tif"));
    const quint32 ifd = qFromLittleEndian<quint32>(shortStrip.constData() + 4);
    for (int i = 0; i < qFromLittleEndian<quint16>(shortStrip.constData() + ifd); ++i) {
        const char* e = shortStrip.constData() + ifd + 2 + 12 * i;
        if (qFromLittleEndian<quint16>(e) == ttStripByteCounts)
            qToLittleEndian<quint32>(18, shortStrip.data() + qFromLittleEndian<quint32>(e + 8) + 4);
    }
    const QImage cut = DecodeBMP(TIFFBytesToBMP(shortStrip, tpFullImage));
    ASSERT_EQ(cut.size(), QSize(4, 8));
    EXPECT_EQ(cut.copy(0, 0, 4, 6), img.copy(0, 0, 4, 6));
    EXPECT_EQ(cut.pixel(1, 6), img.pixel(1, 6));
    for (QPoint p : {QPoint(2, 6), QPoint(3, 6), QPoint(0, 7), QPoint(3, 7)})
        EXPECT_EQ(cut.pixel(p), qRgb(0, 0, 0)) << p.x() << "," << p.y();

    // Big-endian, two strips whose SHORT offsets and counts sit in the entries.
    const QImage grey = DecodeBMP(LoadTIFF(Fixture("grey-short-inline-strips-mm.tif")));
    ASSERT_EQ(grey.size(), QSize(5, 4));
    EXPECT_EQ(qRed(grey.pixel(0, 0)), 0);
    EXPECT_EQ(qRed(grey.pixel(4, 1)), 9);
    EXPECT_EQ(qRed(grey.pixel(0, 2)), 100);
    EXPECT_EQ(qRed(grey.pixel(4, 3)), 109);
    TTifInfo info;
    ASSERT_TRUE(ReadTIFFInfo(Fixture("grey-short-inline-strips-mm.tif"), info));
    EXPECT_FALSE(info.IsIntel);
    // "MM" with the directory at offset 8 and the pixels behind it.
    ASSERT_TRUE(ReadTIFFInfo(Fixture("rgb-3x2-mm-ifd-at-8.tif"), info));
    EXPECT_FALSE(info.IsIntel);
    EXPECT_EQ(ReadFile(Fixture("rgb-3x2-mm-ifd-at-8.tif")).mid(4, 4), QByteArray("\0\0\0\x08", 4));
    EXPECT_EQ(LoadTIFF(Fixture("rgb-3x2-mm-ifd-at-8.tif"))->data(), LoadTIFF(Fixture("rgb-3x2.tif"))->data());
    // A next-directory pointer back to the directory itself is never followed.
    EXPECT_EQ(DecodeBMP(LoadTIFF(Fixture("ifd-next-points-at-itself.tif"))),
              DecodeBMP(LoadTIFF(Fixture("rgb-3x2.tif"))));
}

TEST(TIFiles, LibtiffWrittenFilesMatchLibtiff) {
    // Every kind through every supported coding, both byte orders, one and
    // many strips; noise reaches 12-bit LZW codes and table resets.
    const QString dir = FreshDir("tif-written");
    int n = 0;
    for (const auto& k : lumi::tests::TiffKinds)
        for (const auto& c : lumi::tests::TiffCodings)
            for (bool big : {false, true})
                for (int rps : {0, 3}) {
                    if (!lumi::tests::TiffPairWritable(k, c)) continue;
                    const std::string name = std::string(k.Name) + "-" + c.Name + (big ? "-mm" : "-ii") +
                                             (rps ? "-strips" : "") + ".tif";
                    SCOPED_TRACE(name);
                    const lumi::tests::TTiffSpec s =
                        lumi::tests::KindSpec(k, c, 61 + (n % 3), 29, big, rps, 100 + n, n % 2 ? 0 : 3);
                    const QString path = dir + "/" + QString::fromStdString(name);
                    ASSERT_TRUE(lumi::tests::WriteTiff(path, s));
                    ExpectSameAsLibtiff(path, DecodeBMP(LoadTIFF(path)), k.Photometric == piSeparated);
                    ++n;
                }
}

TEST(TIFiles, SummaryFields) {
    TUniInfoRec uni;
    ASSERT_TRUE(GetTIFFUniInfo(Fixture("rgb-docname.tif"), uni));
    EXPECT_EQ(uni.Comment, "Lumiscope sample");
    TTifInfo info;
    ASSERT_TRUE(ReadTIFFInfo(Fixture("rgb-docname.tif"), info));
    EXPECT_EQ(info.DocumentName, QByteArray("Lumiscope sample\0", 17));
    EXPECT_EQ(info.Compression, ctNone);
    EXPECT_EQ(info.Predictor, prNone);
    EXPECT_EQ(info.SamplesPerPixel, 3);
    EXPECT_EQ(info.BitsPerPixel, 24);
    EXPECT_TRUE(info.IsIntel);
    EXPECT_FALSE(info.HasICC);
    ASSERT_TRUE(ReadTIFFInfo(Fixture("rgb-icc.tif"), info));
    EXPECT_TRUE(info.HasICC);
    EXPECT_FALSE(info.Unsupported);

    // An image of no known kind is a valid summary that leaves the colour mode alone.
    const QString dir = FreshDir("tif-summary");
    lumi::tests::TTiffSpec lab;
    lab.Width = 4;
    lab.Height = 2;
    lab.SamplesPerPixel = 3;
    lab.Photometric = piCIELab;
    lab.Rows.assign(24, 7);
    ASSERT_TRUE(lumi::tests::WriteTiff(dir + "/lab.tif", lab));
    TUniInfoRec kept;
    kept.ColorMode = cm32Colors;
    EXPECT_TRUE(GetTIFFUniInfo(dir + "/lab.tif", kept));
    EXPECT_EQ(kept.ColorMode, cm32Colors);
    EXPECT_EQ(kept.Width, 4);
    EXPECT_FALSE(LoadTIFF(dir + "/lab.tif"));

    // A failed read sets only Valid and SubType.
    TUniInfoRec failed;
    failed.Width = 9;
    failed.Comment = "kept";
    EXPECT_FALSE(GetTIFFUniInfo(Fixture("bad-magic-ii43.tif"), failed));
    EXPECT_FALSE(failed.Valid);
    EXPECT_EQ(failed.SubType, -1);
    EXPECT_EQ(failed.Width, 9);
    EXPECT_EQ(failed.Comment, "kept");
}

TEST(TIFiles, DamagedFiles) {
    struct Case {
        const char* file;
        bool infoRead;
    } cases[] = {
        {"bad-magic-ii43.tif", false},         {"ifd-at-header.tif", false},
        {"ifd-beyond-end.tif", false},         {"no-strip-offsets.tif", false},
        {"strip-offset-beyond-end.tif", true}, {"strip-count-beyond-end.tif", true},
        {"lzw-undefined-code.tif", true},      {"palette-no-colormap.tif", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TTifInfo info;
        EXPECT_EQ(ReadTIFFInfo(Fixture(c.file), info), c.infoRead);
        EXPECT_FALSE(LoadTIFF(Fixture(c.file)));
        EXPECT_FALSE(LoadTIFFThumb(Fixture(c.file)));
    }
    // Sample sizes whose product overflows 32 bits (found by fuzzing).
    TTifInfo huge;
    ASSERT_TRUE(ReadTIFFInfo(Fixture("huge-bits-per-pixel.tif"), huge));
    EXPECT_EQ(huge.BitsPerPixel, INT32_MAX);
    EXPECT_TRUE(huge.Unsupported);
    EXPECT_FALSE(LoadTIFF(Fixture("huge-bits-per-pixel.tif")));

    // Two raw strips of two grey rows without byte counts (found by
    // fuzzing): each strip holds its rows, bytes 0..9 and "defghijklm".
    const QImage strips = DecodeBMP(LoadTIFF(Fixture("fuzz-raw-strip-without-bytes.tif")));
    ASSERT_EQ(strips.size(), QSize(5, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            const int v = (y < 2 ? 0 : 'd' - 10) + 5 * y + x;
            EXPECT_EQ(strips.pixel(x, y), qRgb(v, v, v)) << x << "," << y;
        }

    // Missing files and things that are not regular files.
    const QString dir = FreshDir("tif-special");
    const QString fifo = dir + "/pipe.tif";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& name : {dir + "/missing.tif", fifo, dir}) {
        TTifInfo info;
        EXPECT_FALSE(ReadTIFFInfo(name, info));
        EXPECT_FALSE(LoadTIFF(name));
    }
}

TEST(TIFiles, TruncatedAndMutatedFilesFailCleanly) {
    // Every cut of a few files, and single-byte changes all over every
    // fixture: the loader gives nothing or a BMP of the size its header says.
    auto check = [](const QByteArray& bytes) {
        TTifInfo info;
        ReadTIFFInfoFromBytes(bytes, info);
        for (auto picture : {tpFullImage, tpThumbnailWanted}) {
            auto bmp = TIFFBytesToBMP(bytes, picture, 1 << 20);
            if (bmp) {
                ASSERT_EQ(qFromLittleEndian<std::uint32_t>(bmp->data().constData() + 2), bmp->data().size());
            }
        }
    };
    for (const char* name :
         {"im-rgb-lzw-pred2-mm.tif", "cp-palette-lzw-r6-mm.tif", "im-bilevel-lzw-mm.tif"}) {
        SCOPED_TRACE(name);
        const QByteArray whole = ReadFile(Fixture(name));
        ASSERT_FALSE(whole.isEmpty());
        for (qsizetype cut = 0; cut < whole.size(); cut += 7)
            check(whole.left(cut));
    }
    const QStringList files = QDir(DataFile("tiff")).entryList({"*.tif"}, QDir::Files);
    ASSERT_GT(files.size(), 30);
    std::uint32_t x = 12345;
    for (const QString& f : files) {
        SCOPED_TRACE(f.toStdString());
        const QByteArray whole = ReadFile(DataFile("tiff/" + f));
        for (int i = 0; i < 60; ++i) {
            QByteArray b = whole;
            x = x * 1103515245u + 12345u;
            b[qsizetype((x >> 8) % std::uint32_t(b.size()))] = char(x >> 24);
            check(b);
        }
    }
}

TEST(TIFiles, StripFieldsOutOfTheFile) {
    // Sets the value field of a tag in the directory of a little-endian file.
    auto patch = [](QByteArray b, int tag, quint32 value) {
        const quint32 ifd = qFromLittleEndian<quint32>(b.constData() + 4);
        const int n = qFromLittleEndian<quint16>(b.constData() + ifd);
        for (int i = 0; i < n; ++i) {
            char* e = b.data() + ifd + 2 + 12 * i;
            if (qFromLittleEndian<quint16>(e) == tag) qToLittleEndian<quint32>(value, e + 8);
        }
        return b;
    };
    const QByteArray good = ReadFile(Fixture("rgb-3x2.tif"));
    ASSERT_TRUE(TIFFBytesToBMP(good, tpFullImage));
    struct Case {
        const char* name;
        int tag;
        quint32 value;
        bool loads;
    } cases[] = {
        {"strip runs past the end", ttStripOffsets, quint32(good.size() - 10), false},
        {"strip ends at the end", ttStripOffsets, quint32(good.size() - 18), true},
        {"offset far beyond", ttStripOffsets, 0xFFFFFFF0u, false},
        {"height beyond the cap", ttImageLength, MaxImageSide + 1, false},
        {"width beyond the cap", ttImageWidth, 0x80000000u, false},
        {"zero height", ttImageLength, 0, false},
        {"colour map is ignored for RGB", ttColorMap, 0xFFFFFF00u, true},
        {"Photoshop block beyond the end", ttPhotoshop, 0xFFFFFF00u, true},
    };
    // A single LZW strip without its byte count runs to the end of the file.
    const QByteArray lzw = ReadFile(Fixture("im-grey-lzw-pred2-ii.tif"));
    QByteArray noCount = lzw;
    const quint32 ifd = qFromLittleEndian<quint32>(lzw.constData() + 4);
    for (int i = 0; i < qFromLittleEndian<quint16>(lzw.constData() + ifd); ++i) {
        char* e = noCount.data() + ifd + 2 + 12 * i;
        if (qFromLittleEndian<quint16>(e) == ttStripByteCounts) qToLittleEndian<quint16>(NoSuchTag, e);
    }
    ASSERT_NE(noCount, lzw);
    EXPECT_EQ(DecodeBMP(TIFFBytesToBMP(noCount, tpFullImage)), DecodeBMP(TIFFBytesToBMP(lzw, tpFullImage)));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray b = patch(good, c.tag, c.value);
        EXPECT_EQ(bool(TIFFBytesToBMP(b, tpFullImage)), c.loads);
        EXPECT_EQ(bool(TIFFBytesToBMP(b, tpThumbnailWanted)), c.loads);
    }
}

TEST(TIFiles, PhotoshopThumbnail) {
    const QImage full = DecodeBMP(LoadTIFF(Fixture("rgb-3x2.tif")));
    // Big-endian files and blocks without resource 0x040C give the full image.
    for (const char* f : {"ps-thumb-mm.tif", "ps-no-thumb-ii.tif"}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(DecodeBMP(LoadTIFF(Fixture(f))), full);
        EXPECT_EQ(DecodeBMP(LoadTIFFThumb(Fixture(f))), full);
    }
    EXPECT_EQ(DecodeBMP(LoadTIFF(Fixture("ps-thumb-ii.tif"))), full);
    // A little-endian file gives its thumbnail: 3 x 2 of one orange, as a 24-bit BMP.
    auto thumbBmp = LoadTIFFThumb(Fixture("ps-thumb-ii.tif"));
    ASSERT_TRUE(thumbBmp);
    EXPECT_EQ(qFromLittleEndian<std::uint16_t>(thumbBmp->data().constData() + 28), 24);
    const QImage thumb = DecodeBMP(thumbBmp);
    ASSERT_EQ(thumb.size(), QSize(3, 2));
    for (QPoint p : {QPoint(0, 0), QPoint(2, 1), QPoint(1, 0)}) {
        const QRgb c = thumb.pixel(p);
        EXPECT_NEAR(qRed(c), 240, 6);
        EXPECT_NEAR(qGreen(c), 120, 6);
        EXPECT_NEAR(qBlue(c), 16, 6);
    }
    // Damaged JPEG data in the resource: the full image instead.
    QByteArray damaged = ReadFile(Fixture("ps-thumb-ii.tif"));
    const qsizetype soi = damaged.indexOf(QByteArray("\xFF\xD8\xFF", 3));
    ASSERT_GT(soi, 0);
    damaged[soi + 1] = 'x';
    EXPECT_EQ(DecodeBMP(TIFFBytesToBMP(damaged, tpThumbnailWanted)), full);
    damaged = ReadFile(Fixture("ps-thumb-ii.tif"));
    damaged.truncate(soi + 40); // header kept, scan data cut: decodes partly or not at all
    TIFFBytesToBMP(damaged, tpThumbnailWanted);
    // A refused image still gives its thumbnail, but not itself.
    const auto refusedThumb = LoadTIFFThumb(Fixture("ps-thumb-grey16-ii.tif"));
    ASSERT_TRUE(refusedThumb);
    EXPECT_EQ(DecodeBMP(refusedThumb).size(), QSize(3, 2));
    EXPECT_FALSE(LoadTIFF(Fixture("ps-thumb-grey16-ii.tif")));
    TUniInfoRec uni;
    EXPECT_TRUE(GetTIFFUniInfo(Fixture("ps-thumb-grey16-ii.tif"), uni));
    EXPECT_EQ(uni.ColorMode, cmGray);

    TTifInfo info;
    ASSERT_TRUE(ReadTIFFInfo(Fixture("ps-thumb-ii.tif"), info));
    ASSERT_GT(info.PhotoshopOffset, 0);
    const QByteArray file = ReadFile(Fixture("ps-thumb-ii.tif"));
    const QByteArray block = file.mid(info.PhotoshopOffset, info.PhotoshopSize);
    const QByteArray jpeg = FindPSThumbnailJPEG(block);
    ASSERT_GE(jpeg.size(), 4);
    EXPECT_EQ(jpeg.left(2), QByteArray("\xFF\xD8"));
    const auto image = ReadPSThumbnail(block);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Width(), 3);
    EXPECT_EQ(image->Height(), 2);
    EXPECT_FALSE(ReadPSThumbnail(block.left(20)));
    TTifInfo other;
    ASSERT_TRUE(ReadTIFFInfo(Fixture("ps-no-thumb-ii.tif"), other));
    EXPECT_FALSE(ReadPSThumbnail(
        ReadFile(Fixture("ps-no-thumb-ii.tif")).mid(other.PhotoshopOffset, other.PhotoshopSize)));
}

// A thumbnail is judged by its header's size before any decoding: one larger
// than its image, or beyond the picture bound, is ignored and the image itself
// decides. The hostile one (under 1 KB, claiming 55551 x 2559, progressive)
// would cost seconds and more than a gigabyte if decoded, so the reading runs
// in a child with a CPU-time limit that kills it long before that.
TEST(TIFiles, OversizedThumbnailIsIgnoredBeforeDecoding) {
    const QImage full = DecodeBMP(LoadTIFF(Fixture("rgb-3x2.tif")));
    ASSERT_FALSE(full.isNull());
    for (const char* f : {"ps-thumb-larger-ii.tif", "ps-thumb-hostile-ii.tif"}) {
        SCOPED_TRACE(f);
        ASSERT_LT(QFileInfo(Fixture(f)).size(), 1024);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            rlimit cpu{2, 2};
            setrlimit(RLIMIT_CPU, &cpu);
            const bool same = DecodeBMP(LoadTIFFThumb(Fixture(f))) == full;
            _exit(same ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << "the full image was not given";
    }
}

TEST(TIFiles, PhotoshopResourceWalk) {
    auto res = [](int id, const QByteArray& name, const QByteArray& data) {
        QByteArray r("8BIM");
        r += char(id >> 8);
        r += char(id & 255);
        r += char(name.size());
        r += name;
        if ((name.size() + 1) % 2) r += '\0';
        const quint32 n = quint32(data.size());
        r += char(n >> 24);
        r += char(n >> 16);
        r += char(n >> 8);
        r += char(n);
        r += data;
        if (data.size() % 2) r += '\0';
        return r;
    };
    const QByteArray thumb = QByteArray(28, 'h') + "JPEGDATA";
    struct Case {
        const char* name;
        QByteArray block;
        QByteArray expect;
    } cases[] = {
        {"first", res(0x040C, "", thumb), "JPEGDATA"},
        {"after odd data and names",
         res(0x03ED, "ab", "xyz") + res(0x0400, "a", "") + res(0x040C, "t", thumb), "JPEGDATA"},
        {"only other resources", res(0x03ED, "", "1234") + res(0x0409, "", thumb), ""},
        {"bad first signature", "8BIX" + res(0x040C, "", thumb).mid(4), ""},
        {"bad second signature", res(0x03ED, "", "12") + "XXXX" + res(0x040C, "", thumb).mid(4), ""},
        {"size beyond the block", res(0x03ED, "", "12").left(12) + QByteArray("\x7F\xFF\xFF\xFF", 4), ""},
        {"cut in the name", QByteArray("8BIM\x04\x0C\x09", 7), ""},
        {"thumbnail header cut", res(0x040C, "", QByteArray(20, 'h')), ""},
        {"empty", QByteArray(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindPSThumbnailJPEG(c.block), c.expect);
    }
}

namespace {

// One directory entry of a hand-built file: the value field holds value
// (a SHORT of count 1 in its first two bytes).
struct TRawEntry {
    quint16 Tag, Type;
    quint32 Count, Value;
};

// Where the data behind a directory of count entries starts.
quint32 TailOffset(int count) {
    return 8 + 2 + 12 * quint32(count) + 4;
}

// A little-endian TIFF: the header, the directory at 8, then tail at TailOffset.
QByteArray BuildTiff(std::vector<TRawEntry> entries, const QByteArray& tail = {}) {
    std::sort(entries.begin(), entries.end(),
              [](const TRawEntry& a, const TRawEntry& b) { return a.Tag < b.Tag; });
    QByteArray b("II*\0\x08\0\0\0", 8);
    const auto put16 = [&](quint16 v) { b.append(char(v & 255)).append(char(v >> 8)); };
    const auto put32 = [&](quint32 v) { put16(quint16(v & 0xFFFF)), put16(quint16(v >> 16)); };
    put16(quint16(entries.size()));
    for (const TRawEntry& e : entries) {
        put16(e.Tag), put16(e.Type), put32(e.Count);
        if (e.Type == ftSHORT && e.Count == 1)
            put16(quint16(e.Value)), put16(0);
        else
            put32(e.Value);
    }
    put32(0);
    return b + tail;
}

// Writes bytes and extends the file to size with a hole.
void WriteSparse(const QString& path, const QByteArray& bytes, qint64 size) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
    if (size > bytes.size()) {
        ASSERT_TRUE(f.resize(size));
    }
}

// The entries of a width x height 8-bit grey image in one uncompressed strip at stripAt.
std::vector<TRawEntry> GreyEntries(quint32 width, quint32 height, quint32 stripAt) {
    return {{ttImageWidth, ftLONG, 1, width},
            {ttImageLength, ftLONG, 1, height},
            {ttBitsPerSample, ftSHORT, 1, 8},
            {ttCompression, ftSHORT, 1, ctNone},
            {ttPhotometricInterpretation, ftSHORT, 1, piBlackIsZero},
            {ttStripOffsets, ftLONG, 1, stripAt},
            {ttSamplesPerPixel, ftSHORT, 1, 1},
            {ttRowsPerStrip, ftLONG, 1, height},
            {ttStripByteCounts, ftLONG, 1, width * height}};
}

void SetEntry(std::vector<TRawEntry>& entries, TRawEntry entry) {
    for (TRawEntry& e : entries)
        if (e.Tag == entry.Tag) {
            e = entry;
            return;
        }
    entries.push_back(entry);
}

} // namespace

TEST(TIFiles, StripArraysAreReadNoFurtherThanTheRows) {
    // A 64 x 64 picture whose strip arrays claim millions of entries of the
    // smallest types, lying in a sparse file: the summary and the loaders read
    // as many entries as the picture has rows, and refuse the picture.
    const QString dir = FreshDir("tif-long-strip-arrays");
    struct Case {
        const char* name;
        quint16 type;
        quint32 count;
        int valueSize;
        bool byteCountsToo;
    } cases[] = {
        {"byte-offsets-40m", ftBYTE, 40000000, 1, false},
        {"short-offsets-10m", ftSHORT, 10000000, 2, false},
        {"long-offsets-and-counts-4m", ftLONG, 4000000, 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TRawEntry> entries = GreyEntries(64, 64, 0);
        const quint32 arrayAt = TailOffset(int(entries.size()));
        SetEntry(entries, {ttStripOffsets, c.type, c.count, arrayAt});
        SetEntry(entries, {ttRowsPerStrip, ftLONG, 1, 1});
        if (c.byteCountsToo) SetEntry(entries, {ttStripByteCounts, c.type, c.count, arrayAt});
        const QString path = dir + "/" + c.name + ".tif";
        WriteSparse(path, BuildTiff(entries), qint64(arrayAt) + qint64(c.count) * c.valueSize);

        TTIFFWork work;
        TTifInfo info;
        ASSERT_TRUE(ReadTIFFInfo(path, info, &work));
        EXPECT_TRUE(info.Unsupported);
        EXPECT_LE(work.ValuesRead, 64u * (c.byteCountsToo ? 2 : 1) + 16);
        EXPECT_LT(work.BytesRead, 4096u);
        TUniInfoRec uni;
        ASSERT_TRUE(GetTIFFUniInfo(path, uni));
        EXPECT_EQ(QSize(uni.Width, uni.Height), QSize(64, 64));
        EXPECT_EQ(uni.ColorMode, cmGray);
        work = {};
        EXPECT_FALSE(LoadTIFFThumb(path, &work));
        EXPECT_LT(work.BytesRead, 4096u);
        EXPECT_TRUE(LoadTIFFImage(path).isNull());
    }

    // Array tags repeated thousands of times, each array the picture's
    // height long: each is read once, and the repeated strips are refused.
    {
        std::vector<TRawEntry> entries = GreyEntries(1, 16384, 0);
        const quint32 arrayAt = TailOffset(int(entries.size()) + 2 * 2000 - 1);
        SetEntry(entries, {ttStripOffsets, ftLONG, 16384, arrayAt});
        SetEntry(entries, {ttRowsPerStrip, ftLONG, 1, 1});
        for (int i = 0; i < 2000; ++i) {
            entries.push_back({ttDocumentName, ftASCII, 65536, arrayAt});
            if (i) entries.push_back({ttStripOffsets, ftLONG, 16384, arrayAt});
        }
        const QString path = dir + "/repeated-arrays.tif";
        WriteSparse(path, BuildTiff(entries), qint64(arrayAt) + 4 * 16384);
        TTIFFWork work;
        TTifInfo info;
        ASSERT_TRUE(ReadTIFFInfo(path, info, &work));
        EXPECT_TRUE(info.Unsupported);
        EXPECT_LT(work.BytesRead, 256u * 1024);
        EXPECT_LT(work.ValuesRead, 2 * 65536u);
        EXPECT_FALSE(LoadTIFFThumb(path));
    }

    // As many strips as rows still shows, as libtiff decodes it.
    lumi::tests::TTiffSpec s;
    s.Width = 64;
    s.Height = 64;
    s.RowsPerStrip = 1;
    s.Rows = lumi::tests::TestBytes(64 * 64, 77);
    const QString path = dir + "/one-row-strips.tif";
    ASSERT_TRUE(lumi::tests::WriteTiff(path, s));
    TTifInfo info;
    TTIFFWork work;
    ASSERT_TRUE(ReadTIFFInfo(path, info, &work));
    EXPECT_FALSE(info.Unsupported);
    EXPECT_GE(work.ValuesRead, 128u);
    ExpectSameAsLibtiff(path, DecodeBMP(LoadTIFF(path)), false);
    // One strip more than rows is refused.
    QByteArray more = ReadFile(path);
    const quint32 ifd = qFromLittleEndian<quint32>(more.constData() + 4);
    for (int i = 0; i < qFromLittleEndian<quint16>(more.constData() + ifd); ++i) {
        char* e = more.data() + ifd + 2 + 12 * i;
        if (qFromLittleEndian<quint16>(e) == ttStripOffsets) qToLittleEndian<quint32>(65, e + 4);
    }
    ASSERT_TRUE(ReadTIFFInfoFromBytes(more, info));
    EXPECT_TRUE(info.Unsupported);
    EXPECT_FALSE(TIFFBytesToBMP(more, tpFullImage));
}

TEST(TIFiles, TileTagsMakeATiledImageWhereverItsOffsetsStand) {
    // Early writers kept the tile offsets and byte counts in the strip tags
    // beside TileWidth and TileLength: libtiff takes such a file as tiled,
    // and so it is refused here, not shown as rows of noise.
    const QString dir = FreshDir("tif-old-tiled");
    const QString tiled = dir + "/tiled.tif";
    ASSERT_TRUE(WriteTiledTiff(tiled, 200, 130, COMPRESSION_NONE));
    const QByteArray modern = ReadFile(tiled);
    const QByteArray old =
        RenameTag(RenameTag(modern, ttTileOffsets, ttStripOffsets), ttTileByteCounts, ttStripByteCounts);
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"tile offsets in the strip tags", old},
        {"tile length alone", RenameTag(old, ttTileWidth, NoSuchTag)},
        {"tile width alone", RenameTag(old, ttTileLength, NoSuchTag)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + "/case.tif";
        ASSERT_TRUE(lumi::tests::WriteFile(path, c.bytes));
        // libtiff takes the file as tiled, or refuses one tile dimension
        // without the other outright; neither shows it as strips.
        const TIFFErrorHandler warnings = TIFFSetWarningHandler(nullptr);
        const TIFFErrorHandler errors = TIFFSetErrorHandler(nullptr);
        if (TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r")) {
            EXPECT_TRUE(TIFFIsTiled(t));
            TIFFClose(t);
        } else {
            EXPECT_STRNE(c.name, "tile offsets in the strip tags");
        }
        TIFFSetWarningHandler(warnings);
        TIFFSetErrorHandler(errors);
        TTifInfo info;
        ASSERT_TRUE(ReadTIFFInfo(path, info));
        EXPECT_TRUE(info.Unsupported);
        TUniInfoRec uni;
        ASSERT_TRUE(GetTIFFUniInfo(path, uni));
        EXPECT_EQ(QSize(uni.Width, uni.Height), QSize(200, 130));
        EXPECT_FALSE(LoadTIFF(path));
        EXPECT_FALSE(LoadTIFFThumb(path));
        EXPECT_TRUE(LoadTIFFImage(path).isNull());
    }
    // Without the tile dimensions the same offsets are strips again.
    const QByteArray strips = RenameTag(RenameTag(old, ttTileWidth, NoSuchTag), ttTileLength, NoSuchTag);
    TTifInfo info;
    ASSERT_TRUE(ReadTIFFInfoFromBytes(strips, info));
    EXPECT_FALSE(info.Unsupported);
}

TEST(TIFiles, BigTIFFAndPre1991LZWAreRefused) {
    const QString dir = FreshDir("tif-refused-codings");
    // BigTIFF (magic 43, 64-bit offsets), which libtiff writes and reads.
    const QString big = dir + "/big.tif";
    {
        TIFF* t = TIFFOpen(QFile::encodeName(big).constData(), "w8");
        ASSERT_TRUE(t);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(16));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(4));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(1));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(8));
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, std::uint16_t(PHOTOMETRIC_MINISBLACK));
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(4));
        std::vector<std::uint8_t> row(16, 0x40);
        for (std::uint32_t y = 0; y < 4; ++y)
            ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
        TIFFClose(t);
    }
    ASSERT_EQ(lumi::tests::LibtiffScanlines(big).size(), 64u);
    TTifInfo info;
    EXPECT_FALSE(ReadTIFFInfo(big, info));
    TUniInfoRec uni;
    EXPECT_FALSE(GetTIFFUniInfo(big, uni));
    EXPECT_EQ(uni.SubType, -1);
    EXPECT_FALSE(LoadTIFF(big));
    EXPECT_FALSE(LoadTIFFThumb(big));
    EXPECT_TRUE(LoadTIFFImage(big).isNull());

    // LZW codes packed least significant bit first, as writers before 1991
    // did: Clear, the bytes 0..15 of each row as literals, End.
    std::vector<std::uint8_t> want;
    QByteArray strip;
    {
        std::uint64_t acc = 0;
        int bits = 0, next = 258, width = 9;
        const auto put = [&](int code) {
            acc |= std::uint64_t(code) << bits;
            bits += width;
            while (bits >= 8) {
                strip += char(acc & 255);
                acc >>= 8;
                bits -= 8;
            }
        };
        put(256);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 16; ++x) {
                want.push_back(std::uint8_t(16 * y + x));
                put(16 * y + x);
                // Each literal after the first adds a string; old writers
                // widened the codes at the power of two itself.
                if (want.size() > 1 && ++next == (1 << width)) ++width;
            }
        put(257);
        if (bits) strip += char(acc & 255);
    }
    ASSERT_EQ(strip.at(0), '\0');
    ASSERT_TRUE(strip.at(1) & 1);
    std::vector<TRawEntry> entries = GreyEntries(16, 4, 0);
    SetEntry(entries, {ttCompression, ftSHORT, 1, ctLZW});
    SetEntry(entries, {ttStripOffsets, ftLONG, 1, TailOffset(int(entries.size()))});
    SetEntry(entries, {ttStripByteCounts, ftLONG, 1, quint32(strip.size())});
    const QString old = dir + "/old-lzw.tif";
    ASSERT_TRUE(lumi::tests::WriteFile(old, BuildTiff(entries, strip)));
    EXPECT_EQ(lumi::tests::LibtiffScanlines(old), want);
    ASSERT_TRUE(ReadTIFFInfo(old, info));
    EXPECT_FALSE(info.Unsupported);
    ASSERT_TRUE(GetTIFFUniInfo(old, uni));
    EXPECT_EQ(uni.SubType, 2);
    EXPECT_FALSE(LoadTIFF(old));
    EXPECT_FALSE(LoadTIFFThumb(old));
    EXPECT_TRUE(LoadTIFFImage(old).isNull());
}

TEST(TIFiles, PhotoshopBlockIsWalkedFromTheFile) {
    // The thumbnail's JPEG data from the fixture, put behind resources in
    // blocks built here.
    const QByteArray fixture = ReadFile(Fixture("ps-thumb-ii.tif"));
    TTifInfo fixtureInfo;
    ASSERT_TRUE(ReadTIFFInfoFromBytes(fixture, fixtureInfo));
    const QByteArray jpeg =
        FindPSThumbnailJPEG(fixture.mid(fixtureInfo.PhotoshopOffset, fixtureInfo.PhotoshopSize));
    ASSERT_FALSE(jpeg.isEmpty());
    const auto resourceHead = [](int id, quint32 size) {
        QByteArray r("8BIM");
        r += char(id >> 8);
        r += char(id & 255);
        r += QByteArray(2, '\0'); // empty name, padded
        r += char(size >> 24);
        r += char(size >> 16);
        r += char(size >> 8);
        r += char(size);
        return r;
    };
    const QByteArray thumb = resourceHead(PSThumbnailResource, quint32(28 + jpeg.size())) +
                             QByteArray(28, 'h') + jpeg + QByteArray(jpeg.size() & 1, '\0');

    // A 3 x 2 RGB picture, its one strip first, then the block.
    const QByteArray pixels(18, char(0x33));
    const auto build = [&](const QString& path, const QByteArray& block, qint64 blockSize) {
        std::vector<TRawEntry> entries = {
            {ttImageWidth, ftLONG, 1, 3},
            {ttImageLength, ftLONG, 1, 2},
            {ttBitsPerSample, ftSHORT, 1, 8},
            {ttCompression, ftSHORT, 1, ctNone},
            {ttPhotometricInterpretation, ftSHORT, 1, piRGB},
            {ttStripOffsets, ftLONG, 1, 0},
            {ttSamplesPerPixel, ftSHORT, 1, 3},
            {ttRowsPerStrip, ftLONG, 1, 2},
            {ttStripByteCounts, ftLONG, 1, 18},
            {ttPhotoshop, ftUNDEFINED, quint32(blockSize), 0},
        };
        const quint32 tail = TailOffset(int(entries.size()));
        SetEntry(entries, {ttStripOffsets, ftLONG, 1, tail});
        SetEntry(entries, {ttPhotoshop, ftUNDEFINED, quint32(blockSize), tail + 18});
        WriteSparse(path, BuildTiff(entries, pixels + block), qint64(tail) + 18 + blockSize);
    };
    const QString dir = FreshDir("tif-ps-walk");
    const qint64 huge = qint64(3) << 29; // 1.5 GB
    struct Case {
        const char* name;
        QByteArray block; // its start; the rest of blockSize is a hole
        qint64 blockSize;
        bool thumbnail;
        std::uint64_t resources;
        std::uint64_t maxBytes; // read from the file in all
    } cases[] = {
        {"a 1.5 GB resource before the thumbnail", resourceHead(0x0400, quint32(huge - 12)),
         huge + thumb.size(), true, 2, 64 * 1024},
        {"a 1.5 GB block without a thumbnail", resourceHead(0x0400, 100), huge, false, 1, 4096},
        {"a 1.5 GB thumbnail resource",
         resourceHead(PSThumbnailResource, quint32(huge)) + QByteArray(28, 'h') + jpeg, huge + 12, true, 1,
         MaxPSThumbnailBytes + 64 * 1024},
        {"more resources than any block has",
         [&] {
             QByteArray many;
             for (int i = 0; i < MaxPSResources + 10; ++i)
                 many += resourceHead(0x03ED, 0);
             return many + thumb;
         }(),
         0, false, MaxPSResources, 1 << 20},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.blockSize == 0) c.blockSize = c.block.size();
        // The thumbnail of the first case lies at the end of the hole.
        const QString path = dir + "/ps.tif";
        build(path, c.block, c.blockSize);
        if (c.resources == 2) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.seek(f.size() - thumb.size()));
            ASSERT_EQ(f.write(thumb), thumb.size());
        }
        TTIFFWork work;
        const QImage shown = DecodeBMP(LoadTIFFThumb(path, &work));
        ASSERT_FALSE(shown.isNull());
        // The thumbnail is 3 x 2 of one orange; the picture itself is grey.
        const QRgb c0 = shown.pixel(0, 0);
        EXPECT_EQ(qRed(c0) > 200 && qBlue(c0) < 40, c.thumbnail) << std::hex << c0;
        EXPECT_EQ(work.PSResources, c.resources);
        EXPECT_LE(work.BytesRead, c.maxBytes);
        // The full image never looks at the block.
        work = {};
        EXPECT_EQ(DecodeBMP(LoadTIFF(path)).pixel(0, 0), qRgb(0x33, 0x33, 0x33));
        TTifInfo info;
        ASSERT_TRUE(ReadTIFFInfo(path, info, &work));
        EXPECT_EQ(work.PSResources, 0u);
    }
}

TEST(TIFiles, DocumentNameIsReadAsFarAsALineOfText) {
    const QString dir = FreshDir("tif-long-name");
    std::vector<TRawEntry> entries = GreyEntries(4, 4, 0);
    const quint32 tail = TailOffset(int(entries.size()) + 1);
    SetEntry(entries, {ttStripOffsets, ftLONG, 1, tail});
    SetEntry(entries, {ttDocumentName, ftASCII, 1u << 30, tail + 16});
    const QString path = dir + "/name.tif";
    WriteSparse(path, BuildTiff(entries, QByteArray(16, '\x10') + "A name"), qint64(tail) + 16 + (1 << 30));
    TTIFFWork work;
    TTifInfo tif;
    ASSERT_TRUE(ReadTIFFInfo(path, tif, &work));
    EXPECT_LT(work.BytesRead, 128u * 1024);
    EXPECT_TRUE(tif.DocumentName.startsWith("A name"));
    TUniInfoRec uni;
    ASSERT_TRUE(GetTIFFUniInfo(path, uni));
    EXPECT_EQ(uni.Comment, "A name");
}
