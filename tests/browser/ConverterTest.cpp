// Tests of the conversion: real files written here (by libjpeg, giflib,
// libtiff, ffmpeg or by hand), read through the image object and written
// back, the results decoded by the same peers; the commands run with their
// real dialogs, answered through the prompt service.
#include "TestSupport.h"

#include "browser/ConvDlg.h"
#include "browser/Converter.h"
#include "browser/JobStatus.h"
#include "browser/ReqOverwrite.h"
#include "browser/SaveFilesDlg.h"
#include "formats/JPEGInfo.h"
#include "formats/Quantize.h"
#include "platform/JPEGImage.h"
#include "platform/ui/Prompt.h"
#include "platform/ui/SaveDialog.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <gif_lib.h>
#include <jpeglib.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <tiffio.h>
#include <vector>

using namespace lumi::browser;
using namespace lumi::formats;
using lumi::platform::Prompt;
using lumi::tests::DataFile;
using lumi::tests::FreshDir;
using lumi::tests::ImageMagickPicture;
using lumi::tests::MaxDifference;
using lumi::tests::TestBMPBytes;
using lumi::tests::TTestBMP;
using enum lumi::tests::TTestBMP;
using lumi::tests::ReadFile;
using lumi::tests::WriteFile;

namespace {

// Many colours: every pixel differs from its neighbours in some channel.
QImage Pattern(int w, int h) {
    // Red ramps with x and green with y, each reaching 255 at the far edge; blue is (7x + 13y) &
    // 255. max(1, w - 1) avoids dividing by zero for a width or height of 1. Example: at w = 40, x
    // = 20 gives red 20*255/39 = 130.
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(
                x, y,
                qRgb(x * 255 / std::max(1, w - 1), y * 255 / std::max(1, h - 1), (x * 7 + y * 13) & 255));
    return image;
}

// An 8-bit picture of 5 colours.
QImage Paletted(int w, int h) {
    // Each index is (x/3 + y) % 5, so runs of three pixels cycle through the five colours and
    // every row starts one colour further on. Example: x = 7, y = 1 gives (2 + 1) % 5 = 3, the
    // yellow entry.
    QImage image(w, h, QImage::Format_Indexed8);
    image.setColorTable(
        {qRgb(255, 0, 0), qRgb(0, 128, 0), qRgb(0, 0, 255), qRgb(250, 250, 10), qRgb(3, 4, 5)});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, static_cast<uint>((x / 3 + y) % 5));
    return image;
}

// Alpha is ignored. Pictures of different sizes never match, and each colour channel may differ by
// up to tolerance.
bool SameRGB(const QImage& a, const QImage& b, int tolerance = 0) {
    if (a.size() != b.size()) return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
                std::abs(qBlue(p) - qBlue(q)) > tolerance)
                return false;
        }
    return true;
}

// Mean absolute difference per channel.
double MeanError(const QImage& a, const QImage& b) {
    // Both pictures must have one size; the result is averaged over 3 channels per pixel. Example:
    // a 2 x 1 pair differing only by 6 in one red value gives 6 / 6 = 1.0.
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum +=
                std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

// ---- libjpeg as the peer ----

void WriteJPEGWithLibjpeg(const QString& path, const QImage& image, int quality) {
    // RGB888 rows hold exactly the 3 bytes per pixel that JCS_RGB expects, so each scan line goes
    // to libjpeg unchanged. The const_cast is needed only because JSAMPROW is not const. Errors go
    // through libjpeg's standard error manager.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = static_cast<JDIMENSION>(rgb.width());
    c.image_height = static_cast<JDIMENSION>(rgb.height());
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < rgb.height(); ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(y));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

// The pixels and header facts libjpeg reports for a file; LumaTable is quantisation table slot 0,
// read the same way as LibjpegLumaTable so the two can be compared.
struct TJPEGSeen {
    QImage Pixels;
    int Components = 0;
    bool Progressive = false;
    std::vector<unsigned> LumaTable;
};

// Returns an empty result when the file cannot be opened. The output is forced to RGB, so a
// one-component file comes back with three equal channels that fit the RGB888 rows.
TJPEGSeen DecodeWithLibjpeg(const QString& path) {
    TJPEGSeen seen;
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!f) return seen;
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    seen.Components = d.num_components;
    seen.Progressive = d.progressive_mode;
    // The table is read right after the header, before decompression starts.
    if (d.quant_tbl_ptrs[0])
        for (int i = 0; i < DCTSIZE2; ++i)
            seen.LumaTable.push_back(d.quant_tbl_ptrs[0]->quantval[i]);
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    seen.Pixels =
        QImage(static_cast<int>(d.output_width), static_cast<int>(d.output_height), QImage::Format_RGB888);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = seen.Pixels.scanLine(static_cast<int>(d.output_scanline));
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    return seen;
}

// The luminance table libjpeg itself makes for a quality, in file order.
std::vector<unsigned> LibjpegLumaTable(int quality) {
    // Only defaults and quality scaling are applied, so no destination or pixel data is needed to
    // get the table.
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    c.in_color_space = JCS_RGB;
    c.input_components = 3;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    std::vector<unsigned> table;
    for (int i = 0; i < DCTSIZE2; ++i)
        table.push_back(c.quant_tbl_ptrs[0]->quantval[i]);
    jpeg_destroy_compress(&c);
    return table;
}

// ---- giflib as the peer ----

struct TGIFFrame {
    // Pixels holds one index per pixel, row after row; Colors fills the start of a 256-entry local
    // map.
    int Width, Height;
    std::vector<GifByteType> Pixels;
    std::vector<GifColorType> Colors;
    // The index a graphic control block makes transparent; -1: none.
    int Transparent = -1;
};

// Writes a GIF89 (needed for the control extension) with a screen of 8-bit colour resolution and
// no global map. Each frame gets its own 256-entry local map and is placed at 0,0 without
// interlacing. ASSERTs here return from this helper only, so callers proceed with a partial file.
void WriteGIFWithGiflib(const QString& path, int screenW, int screenH, const std::vector<TGIFFrame>& frames) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(QFile::encodeName(path).constData(), false, &error);
    ASSERT_NE(gif, nullptr);
    EGifSetGifVersion(gif, true);
    ASSERT_EQ(EGifPutScreenDesc(gif, screenW, screenH, 8, 0, nullptr), GIF_OK);
    for (const auto& f : frames) {
        ColorMapObject* map = GifMakeMapObject(256, nullptr);
        for (std::size_t i = 0; i < f.Colors.size(); ++i)
            map->Colors[i] = f.Colors[i];
        if (f.Transparent >= 0) {
            // The control block's first byte sets the transparency flag, the two zero bytes are
            // the delay, and the last byte is the transparent index.
            const GifByteType control[4] = {1, 0, 0, GifByteType(f.Transparent)};
            ASSERT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control), GIF_OK);
        }
        ASSERT_EQ(EGifPutImageDesc(gif, 0, 0, f.Width, f.Height, false, map), GIF_OK);
        for (int y = 0; y < f.Height; ++y)
            ASSERT_EQ(EGifPutLine(gif, const_cast<GifByteType*>(f.Pixels.data()) + y * f.Width, f.Width),
                      GIF_OK);
        GifFreeMapObject(map);
    }
    EGifCloseFile(gif, &error);
}

struct TGIFSeen {
    bool Ok = false;
    bool Interlaced = false;
    int ColorCount = 0;
    QImage Pixels; // RGB32
};

// Only the first image is decoded, through its local map or else the screen's global map. Ok is
// set only when a map was found, and an unreadable file gives Ok false with a null picture.
TGIFSeen DecodeWithGiflib(const QString& path) {
    TGIFSeen seen;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(QFile::encodeName(path).constData(), &error);
    if (!gif) return seen;
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount >= 1) {
        const SavedImage& image = gif->SavedImages[0];
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        seen.Interlaced = image.ImageDesc.Interlace;
        seen.ColorCount = map ? map->ColorCount : 0;
        const int w = image.ImageDesc.Width, h = image.ImageDesc.Height;
        seen.Pixels = QImage(w, h, QImage::Format_RGB32);
        // giflib hands the rows of an interlaced image back in display order.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const GifColorType c = map->Colors[image.RasterBits[y * w + x]];
                seen.Pixels.setPixel(x, y, qRgb(c.Red, c.Green, c.Blue));
            }
        seen.Ok = map != nullptr;
    }
    DGifCloseFile(gif, &error);
    return seen;
}

// ---- libtiff, hand-made icons, ffmpeg ----

void WriteTIFFWithLibtiff(const QString& path, const QImage& image) {
    // LZW with 4 rows per strip, so any picture taller than four rows is spread over several
    // strips.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, rgb.width());
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rgb.height());
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
    for (int y = 0; y < rgb.height(); ++y)
        ASSERT_EQ(
            TIFFWriteScanline(tif, const_cast<uchar*>(rgb.constScanLine(y)), static_cast<uint32_t>(y), 0), 1);
    TIFFClose(tif);
}

// Writes the low byte first. Example: v = 0x1234 with bytes = 2 appends 0x34, 0x12.
void PutLE(QByteArray& b, quint32 v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// An icon file with one 32-bit picture per given size, each filled with its colour.
QByteArray IconFile(const std::vector<std::pair<int, QRgb>>& pictures) {
    // The directory is a 6-byte header plus 16 bytes per entry, so the first picture's offset lies
    // past the whole directory. Example: two pictures give 6 + 32 = 38.
    QByteArray dir, data;
    PutLE(dir, 0, 2);                                     // reserved
    PutLE(dir, 1, 2);                                     // type: icon
    PutLE(dir, static_cast<quint32>(pictures.size()), 2); // count
    int offset = 6 + 16 * static_cast<int>(pictures.size());
    for (const auto& [side, colour] : pictures) {
        QByteArray pic;
        PutLE(pic, 40, 4);                             // biSize
        PutLE(pic, static_cast<quint32>(side), 4);     // biWidth
        // The height is doubled because the colour rows and the AND mask are stacked in one DIB;
        // every pixel has one colour, so row order does not matter.
        PutLE(pic, static_cast<quint32>(side * 2), 4); // biHeight: XOR and AND masks
        PutLE(pic, 1, 2);                              // planes
        PutLE(pic, 32, 2);                             // bit count
        PutLE(pic, 0, 4);                              // BI_RGB
        PutLE(pic, 0, 4);
        PutLE(pic, 0, 4);
        PutLE(pic, 0, 4);
        PutLE(pic, 0, 4);
        PutLE(pic, 0, 4);
        for (int i = 0; i < side * side; ++i) // BGRA, opaque
            PutLE(pic, (colour & 0xFFFFFF) | 0xFF000000u, 4);
        // Each mask row is padded to whole 32-bit words. Example: side 48 gives (79/32)*4 = 8
        // bytes a row, 384 in all.
        pic.append(QByteArray(((side + 31) / 32) * 4 * side, '\0')); // AND mask: all shown
        // A directory byte cannot hold 256, so that side is written as 0.
        dir.append(static_cast<char>(side == 256 ? 0 : side));       // width
        dir.append(static_cast<char>(side == 256 ? 0 : side));       // height
        PutLE(dir, 0, 2);                                            // colours, reserved
        PutLE(dir, 1, 2);                                            // planes
        PutLE(dir, 32, 2);                                           // bit count
        PutLE(dir, static_cast<quint32>(pic.size()), 4);             // bytes
        PutLE(dir, static_cast<quint32>(offset), 4);                 // offset
        offset += static_cast<int>(pic.size());
        data += pic;
    }
    return dir + data;
}

QByteArray PPM(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    // A binary P6 header, for example "P6\n40 30\n255\n" for 40 x 30, followed by the raw RGB
    // bytes.
    QByteArray b = QStringLiteral("P6\n%1 %2\n255\n").arg(rgb.width()).arg(rgb.height()).toLatin1();
    for (int y = 0; y < rgb.height(); ++y)
        b.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    return b;
}

bool RunFFmpeg(const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    // -nostdin keeps ffmpeg from reading input, -y lets it overwrite the output, and -loglevel
    // error keeps it quiet.
    p.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-y", "-loglevel", "error"} + args);
    // False when ffmpeg cannot start or takes more than 60 s; otherwise true only on a normal exit
    // with code 0.
    if (!p.waitForStarted() || !p.waitForFinished(60000)) return false;
    if (out) *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// ---- driving the dialogs ----

// Answers the next "Convert to" dialog: records the selected kind's name,
// lets act set the controls, then ends it with OK or Cancel.
void AnswerFormat(QString* proposed, bool ok, std::function<void(TFormatDlg&)> act = {}) {
    // The handler runs later, inside ConvertFiles, so it captures by value; the proposed pointer
    // must stay valid until then. The proposal is read before act can change the selection.
    Prompt::ScriptDialog([=](QDialog* d) {
        auto* dialog = qobject_cast<TFormatDlg*>(d);
        EXPECT_NE(dialog, nullptr);
        if (!dialog) return int(QDialog::Rejected);
        dialog->show();
        if (proposed) *proposed = dialog->ItemText(dialog->ItemIndex());
        if (act) act(*dialog);
        QTest::mouseClick(ok ? dialog->OKBtn : dialog->CancelBtn, Qt::LeftButton);
        return dialog->result();
    });
}

// Matches entries by display name; a kind that is not listed leaves the selection as it was.
void PickFormat(TFormatDlg& d, TImageFormat kind) {
    for (int i = 0; i < d.ItemCount(); ++i)
        if (d.ItemText(i) == ImageFormatNames[kind]) d.SetItemIndex(i);
}

void AnswerSaveFiles(QString* mask, QString* folder, bool ok, QString newMask = {}, QString newFolder = {}) {
    // An empty new mask or folder keeps what the dialog proposed; the proposals are recorded
    // before any change.
    Prompt::ScriptDialog([=](QDialog* d) {
        auto* dialog = qobject_cast<TSaveMultipleFilesDlg*>(d);
        EXPECT_NE(dialog, nullptr);
        if (!dialog) return int(QDialog::Rejected);
        dialog->show();
        if (mask) *mask = dialog->Filename->text();
        if (folder) *folder = dialog->Folder->text();
        if (!newMask.isEmpty()) dialog->Filename->setText(newMask);
        if (!newFolder.isEmpty()) dialog->Folder->setText(newFolder);
        QTest::mouseClick(ok ? dialog->OKBtn : dialog->CancelBtn, Qt::LeftButton);
        return dialog->result();
    });
}

// The job windows alive now.
QList<TStatusForm*> JobWindows() {
    QList<TStatusForm*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* s = qobject_cast<TStatusForm*>(w)) out << s;
    return out;
}

// Deferred deletes are sent by hand because no event loop runs between steps; processEvents then
// handles anything the deletions posted.
void FlushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

class ConverterTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = FreshDir("convert");
        // Collision checks in the conversion use the dialog held in the ReqOverwrite global, so it
        // points at the fixture's own dialog during each test.
        ReqOverwrite = &Collisions;
    }
    void TearDown() override {
        ReqOverwrite = nullptr;
        // A job window refuses to close while it works, so windows a failed test left behind are
        // marked cancelled first, then closed and flushed, so the next test starts with none.
        for (TStatusForm* s : JobWindows()) {
            s->SetCancelled(true);
            s->close();
        }
        FlushDeletes();
    }
    QString Path(const QString& name) const { return Dir + QLatin1Char('/') + name; }
    void SaveQt(const QString& name, const QImage& image, const char* format) {
        ASSERT_TRUE(image.save(Path(name), format));
    }

    QString Dir;
    TReqOverwrite Collisions;
};

// ---- loading ----

TEST_F(ConverterTest, LoadsEveryKind) {
    const QImage pattern = Pattern(40, 30);

    WriteJPEGWithLibjpeg(Path("photo.jpg"), pattern, 90);
    {
        TCImage image;
        ASSERT_EQ(image.LoadFromFile(Path("photo.jpg")), ConvertOK);
        EXPECT_TRUE(SameRGB(image.Bitmap(), DecodeWithLibjpeg(Path("photo.jpg")).Pixels))
            << "JPEG as libjpeg decodes it";
    }

    // Two frames: only the first is taken.
    TGIFFrame first{8, 6, std::vector<GifByteType>(48), {{255, 0, 0}, {0, 0, 255}}};
    // A checkerboard: for an 8-wide frame, i/8 is the row and i%8 the column, so index (row + col)
    // & 1 alternates red and blue.
    for (int i = 0; i < 48; ++i)
        first.Pixels[i] = static_cast<GifByteType>((i / 8 + i % 8) & 1);
    // The second frame is plain green; matching giflib's first image shows it was not taken.
    TGIFFrame second{8, 6, std::vector<GifByteType>(48, 0), {{0, 255, 0}}};
    WriteGIFWithGiflib(Path("anim.gif"), 8, 6, {first, second});
    {
        TCImage image;
        ASSERT_EQ(image.LoadFromFile(Path("anim.gif")), ConvertOK);
        EXPECT_TRUE(SameRGB(image.Bitmap(), DecodeWithGiflib(Path("anim.gif")).Pixels)) << "GIF first frame";
        // A frame covering the screen stays an 8-bit picture.
        EXPECT_EQ(image.Bitmap().format(), QImage::Format_Indexed8);
    }

    SaveQt("plain.bmp", pattern, "BMP");
    {
        TCImage image;
        ASSERT_EQ(image.LoadFromFile(Path("plain.bmp")), ConvertOK);
        EXPECT_TRUE(SameRGB(image.Bitmap(), pattern)) << "BMP";
    }

    WriteTIFFWithLibtiff(Path("scan.tif"), pattern);
    {
        TCImage image;
        ASSERT_EQ(image.LoadFromFile(Path("scan.tif")), ConvertOK);
        EXPECT_TRUE(SameRGB(image.Bitmap(), pattern)) << "TIFF written by libtiff";
    }

    ASSERT_TRUE(WriteFile(Path("pattern.ppm"), PPM(pattern)));
    // Raw bgr24 video is lossless, so the AVI frame must equal the pattern exactly, as the second
    // check below requires.
    ASSERT_TRUE(
        RunFFmpeg({"-i", Path("pattern.ppm"), "-c:v", "rawvideo", "-pix_fmt", "bgr24", Path("clip.avi")}))
        << "ffmpeg is needed to make the AVI";
    QByteArray peer;
    ASSERT_TRUE(RunFFmpeg(
        {"-i", Path("clip.avi"), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}, &peer));
    // One rgb24 frame of 40 x 30 is 40*30*3 = 3600 bytes.
    ASSERT_EQ(peer.size(), 40 * 30 * 3);
    // copy() gives the picture its own pixels instead of pointing into peer's buffer.
    const QImage peerFrame =
        QImage(reinterpret_cast<const uchar*>(peer.constData()), 40, 30, 40 * 3, QImage::Format_RGB888)
            .copy();
    {
        TCImage image;
        ASSERT_EQ(image.LoadFromFile(Path("clip.avi")), ConvertOK);
        EXPECT_TRUE(SameRGB(image.Bitmap(), peerFrame)) << "AVI first frame as ffmpeg decodes it";
        EXPECT_TRUE(SameRGB(image.Bitmap(), pattern));
    }
}

TEST_F(ConverterTest, AnIconGivesItsStandardPictureElseItsLargest) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, QRgb>> pictures;
        int side;
        QRgb colour;
    };
    // Icons with a 32-pixel picture yield that one; otherwise the largest wins, 256 over 48 and
    // 16. Colours are checked at two opposite corners with alpha masked off.
    const Case cases[] = {
        {"one small picture at its own size", {{16, qRgb(200, 0, 0)}}, 16, qRgb(200, 0, 0)},
        {"one large picture whole", {{48, qRgb(0, 90, 0)}}, 48, qRgb(0, 90, 0)},
        {"the largest without a standard one",
         {{16, qRgb(200, 0, 0)}, {256, qRgb(0, 0, 90)}, {48, qRgb(0, 90, 0)}},
         256,
         qRgb(0, 0, 90)},
        {"the standard size is preferred",
         {{16, qRgb(200, 0, 0)}, {32, qRgb(0, 0, 180)}, {48, qRgb(9, 9, 9)}},
         32,
         qRgb(0, 0, 180)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(Path("x.ico"), IconFile(c.pictures)));
        TCImage image;
        ASSERT_EQ(image.LoadFromFile(Path("x.ico")), ConvertOK);
        EXPECT_EQ(image.Bitmap().size(), QSize(c.side, c.side));
        EXPECT_EQ(image.Bitmap().pixel(0, 0) & 0xFFFFFF, c.colour & 0xFFFFFF);
        EXPECT_EQ(image.Bitmap().pixel(c.side - 1, c.side - 1) & 0xFFFFFF, c.colour & 0xFFFFFF);
    }
}

TEST_F(ConverterTest, ATransparentGIFIsConvertedOnWhite) {
    // gif/transparent.gif: 32 x 24 with a transparent hole at 9..22 x 7..16.
    TCImage image;
    ASSERT_EQ(image.LoadFromFile(DataFile("gif/transparent.gif")), ConvertOK);
    // The check at (16, 12) lies inside the transparent hole described above, and (2, 2) lies
    // outside it.
    ASSERT_EQ(image.Bitmap().size(), QSize(32, 24));
    EXPECT_EQ(image.Bitmap().pixel(16, 12), qRgb(255, 255, 255));
    EXPECT_NE(image.Bitmap().pixel(2, 2), qRgb(255, 255, 255));
    ASSERT_EQ(image.SaveToFile(Path("hole.bmp"), ifBMP, TConvertOptions()), ConvertOK);
    EXPECT_EQ(QImage(Path("hole.bmp"), "BMP").pixel(16, 12), qRgb(255, 255, 255));
}

TEST_F(ConverterTest, ATransparentGIFIsComposedOnWhiteAsGiflibDecodesIt) {
    // Frames of several bands of rows, drawn from their data as they are
    // read: each pixel giflib's colour, white where the index is the
    // transparent one, in every target.
    struct Case {
        const char* name;
        int width, height, transparent, colours;
    } cases[] = {
        {"many colours, transparent 7", 300, 211, 7, 200},
        {"two colours, transparent 0", 129, 130, 0, 2},
        {"transparent index unused", 65, 70, 255, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGIFFrame frame{c.width, c.height, {}, {}, c.transparent};
        for (int i = 0; i < 256; ++i)
            frame.Colors.push_back({GifByteType(i * 5), GifByteType(255 - i), GifByteType(i * 11)});
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                frame.Pixels.push_back(GifByteType((x * 7 + y * 3 + x * y) % c.colours));
        WriteGIFWithGiflib(Path("hole.gif"), c.width, c.height, {frame});
        QImage expected = DecodeWithGiflib(Path("hole.gif")).Pixels;
        ASSERT_FALSE(expected.isNull());
        // The expectation is giflib's own decoding with every pixel at the transparent index set
        // to white.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                if (frame.Pixels[std::size_t(y * c.width + x)] == c.transparent)
                    expected.setPixel(x, y, qRgb(255, 255, 255));
        TCImage image;
        ASSERT_EQ(image.LoadFromFile(Path("hole.gif")), ConvertOK);
        EXPECT_TRUE(SameRGB(image.Bitmap(), expected));
        ASSERT_EQ(image.SaveToFile(Path("hole.bmp"), ifBMP, TConvertOptions()), ConvertOK);
        EXPECT_TRUE(SameRGB(QImage(Path("hole.bmp"), "BMP"), expected));
        ASSERT_EQ(image.SaveToFile(Path("hole-out.gif"), ifGIF, TConvertOptions()), ConvertOK);
        QImage reduced = expected;
        // The GIF target is compared with the white-composed picture after the same colour
        // reduction the library function gives.
        ReduceBitmapColors(reduced);
        EXPECT_TRUE(SameRGB(DecodeWithGiflib(Path("hole-out.gif")).Pixels, reduced));
    }
}

TEST_F(ConverterTest, BitmapsQtMisreadsAreConvertedAsImageMagickReadsThem) {
    const struct {
        const char* name;
        TTestBMP kind;
    } cases[] = {{"16 bits 5-5-5", tbRGB555}, {"16 bits 5-6-5", tbRGB565}, {"top-down", tbTopDown24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each kind is compared with ImageMagick's decoding and must differ by 0 in every channel.
        ASSERT_TRUE(WriteFile(Path("x.bmp"), TestBMPBytes(c.kind, 21, 13)));
        TCImage image;
        ASSERT_EQ(image.LoadFromFile(Path("x.bmp")), ConvertOK);
        EXPECT_EQ(MaxDifference(image.Bitmap(), ImageMagickPicture(Path("x.bmp"))), 0);
    }
    // A GIF under a .bmp name is no bitmap.
    QFile::remove(Path("x.bmp"));
    // QFile::copy does not overwrite, hence the removal first.
    ASSERT_TRUE(QFile::copy(DataFile("gif/static.gif"), Path("x.bmp")));
    TCImage image;
    EXPECT_EQ(image.LoadFromFile(Path("x.bmp")), ConvertFailed);
}

TEST_F(ConverterTest, BadInputFailsWith20) {
    WriteJPEGWithLibjpeg(Path("good.jpg"), Pattern(16, 16), 75);
    const QByteArray jpeg = ReadFile(Path("good.jpg"));
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const QByteArray garbage("this is no picture at all, just some words in a file");
    // header-only.jpg is the first two bytes of a real JPEG. truncated.gif has a signature and
    // screen size but nothing after them. truncated.tif is a little-endian header whose first
    // directory offset, 8, points past the end of the file. picture.png holds valid JPEG bytes,
    // but its name gives a kind the conversion does not read.
    const Case cases[] = {
        {"x.jpg", garbage},
        {"empty.jpg", QByteArray()},
        {"header-only.jpg", jpeg.left(2)},
        {"x.gif", garbage},
        {"truncated.gif", QByteArray("GIF89a\x08\x00\x06\x00", 10)},
        {"x.bmp", garbage},
        {"x.ico", garbage},
        {"x.avi", garbage},
        {"x.tif", garbage},
        {"truncated.tif", QByteArray("II*\x00\x08\x00\x00\x00", 8)},
        {"picture.png", jpeg}, // a kind the conversion does not read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(Path(c.name), c.bytes));
        TCImage image;
        EXPECT_EQ(image.LoadFromFile(Path(c.name)), ConvertFailed);
    }
    TCImage image;
    EXPECT_EQ(image.LoadFromFile(Path("missing.jpg")), ConvertFailed);
    // A folder with a picture's name must fail like a missing file.
    ASSERT_TRUE(QDir().mkpath(Path("folder.jpg")));
    EXPECT_EQ(image.LoadFromFile(Path("folder.jpg")), ConvertFailed);
    // A pipe is never opened, so nothing blocks on it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path("pipe.jpg")).constData(), 0600), 0);
    EXPECT_EQ(image.LoadFromFile(Path("pipe.jpg")), ConvertFailed);
}

// ---- saving ----

TEST_F(ConverterTest, SavesJPEGWithQualityGrayscaleAndProgression) {
    struct Case {
        const char* name;
        TConvertOptions options;
        int components;
        bool progressive;
    };
    // The options are Quality, Grayscale, Progressive, in that order; grayscale cases must give 1
    // component.
    const Case cases[] = {
        {"default", {80, false, false}, 3, false},  {"lowest quality", {10, false, false}, 3, false},
        {"grayscale", {55, true, false}, 1, false}, {"progressive", {100, false, true}, 3, true},
        {"both", {35, true, true}, 1, true},
    };
    const QImage pattern = Pattern(48, 32);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCImage image;
        image.Bitmap() = pattern;
        ASSERT_EQ(image.SaveToFile(Path("out.jpg"), ifJPEG, c.options), ConvertOK);
        const TJPEGSeen seen = DecodeWithLibjpeg(Path("out.jpg"));
        EXPECT_EQ(seen.Components, c.components);
        EXPECT_EQ(seen.Progressive, c.progressive);
        // The luminance table must equal libjpeg's own table for the quality.
        EXPECT_EQ(seen.LumaTable, LibjpegLumaTable(c.options.Quality));
        ASSERT_EQ(seen.Pixels.size(), pattern.size());
        if (!c.options.Grayscale) {
            // The same coefficients as libjpeg's own file at that quality;
            // progression only orders them differently.
            WriteJPEGWithLibjpeg(Path("peer.jpg"), pattern, c.options.Quality);
            EXPECT_TRUE(SameRGB(seen.Pixels, DecodeWithLibjpeg(Path("peer.jpg")).Pixels));
        }
        if (c.options.Grayscale) {
            // The picture's luminance.
            QImage grey =
                pattern.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_RGB32);
            // A grey output is compared with Qt's grey conversion of the pattern, allowing a mean
            // error under 20 per channel.
            EXPECT_LT(MeanError(seen.Pixels, grey), 20.0);
        }
    }
}

TEST_F(ConverterTest, AGreyJPEGKeepsItsLevelsInAGIF) {
    // A ramp of every grey level as a one-component JPEG, converted to GIF
    // and read back by Qt: nearly every level survives, not 32 of them.
    QImage ramp(256, 16, QImage::Format_Grayscale8);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 256; ++x)
            ramp.scanLine(y)[x] = uchar(x);
    lumi::platform::TJPEGImage jpeg;
    jpeg.Assign(ramp);
    jpeg.SetGrayscale(true);
    jpeg.SetCompressionQuality(100);
    jpeg.SaveToFile(Path("grey.jpg"));
    TInfoRec info;
    // Confirms the file really has one component, so the loader's grey route is what gets tested.
    ASSERT_TRUE(ReadJPEGInfo(Path("grey.jpg"), JPEGReadFrame, info));
    ASSERT_EQ(info.Components, 1);
    TCImage image;
    ASSERT_EQ(image.LoadFromFile(Path("grey.jpg")), ConvertOK);
    ASSERT_EQ(image.SaveToFile(Path("grey.gif"), ifGIF, TConvertOptions()), ConvertOK);
    const QImage gif(Path("grey.gif"), "GIF");
    ASSERT_EQ(gif.size(), ramp.size());
    std::set<int> levels;
    for (int x = 0; x < 256; ++x) {
        const QRgb p = gif.pixel(x, 8);
        EXPECT_EQ(qRed(p), qBlue(p));
        // Red equal to blue keeps each level grey, and each level may move by at most 3.
        EXPECT_LE(std::abs(qRed(p) - x), 3) << x;
        levels.insert(qRed(p));
    }
    EXPECT_GT(levels.size(), 200u);
}

TEST_F(ConverterTest, AGreyJPEGIsWrittenAsItsGreyLevelsInEveryTarget) {
    // Every level in a one-component JPEG: each target gets the file its
    // 8-bit grey picture gives, whether or not the picture goes through
    // its grey levels on the way.
    QImage ramp(256, 70, QImage::Format_Grayscale8);
    for (int y = 0; y < ramp.height(); ++y)
        for (int x = 0; x < 256; ++x)
            ramp.scanLine(y)[x] = uchar((x + y * 3) & 255);
    lumi::platform::TJPEGImage jpeg;
    jpeg.Assign(ramp);
    jpeg.SetGrayscale(true);
    jpeg.SaveToFile(Path("levels.jpg"));
    lumi::platform::TJPEGImage decoded;
    decoded.LoadFromFile(Path("levels.jpg"));
    // The expected picture is the JPEG as decoded, made 8-bit grey. The two files are compared
    // byte for byte per target; their names have no extension because the kind is passed
    // explicitly.
    const QImage levels = decoded.Bitmap().convertToFormat(QImage::Format_Grayscale8);
    for (const TImageFormat target : {ifJPEG, ifGIF, ifBMP}) {
        SCOPED_TRACE(ImageFormatTags[target].toStdString());
        TCImage loaded, grey;
        ASSERT_EQ(loaded.LoadFromFile(Path("levels.jpg")), ConvertOK);
        grey.Bitmap() = levels;
        ASSERT_EQ(loaded.SaveToFile(Path("loaded"), target, {}), ConvertOK);
        ASSERT_EQ(grey.SaveToFile(Path("grey"), target, {}), ConvertOK);
        EXPECT_EQ(ReadFile(Path("loaded")), ReadFile(Path("grey")));
    }
    // Changed after loading, the picture is no longer the JPEG's grey one.
    TCImage changed;
    ASSERT_EQ(changed.LoadFromFile(Path("levels.jpg")), ConvertOK);
    // One red pixel makes the picture colour again, so the reduction must produce a paletted
    // picture that keeps red at (0,0) rather than a grey level.
    changed.Bitmap().setPixel(0, 0, qRgb(255, 0, 0));
    changed.ReduceColors();
    EXPECT_EQ(changed.Bitmap().format(), QImage::Format_Indexed8);
    EXPECT_EQ(qRed(changed.Bitmap().pixel(0, 0)), 248);
}

TEST_F(ConverterTest, SavesGIFReducedOnlyAboveEightBits) {
    // True colour: reduced by the quantiser before saving, not by any other route.
    const QImage pattern = Pattern(64, 48);
    // The expectation comes from the quantiser run on a copy; after saving, the check below shows
    // that SaveToFile also reduces the object's own bitmap to 8 bits.
    QImage expected = pattern;
    ReduceBitmapColors(expected);
    ASSERT_EQ(expected.format(), QImage::Format_Indexed8);
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
        TCImage image;
        image.Bitmap() = pattern;
        TConvertOptions options;
        options.SetInterlaced(interlaced);
        ASSERT_EQ(image.SaveToFile(Path("true.gif"), ifGIF, options), ConvertOK);
        EXPECT_EQ(image.Bitmap().format(), QImage::Format_Indexed8);
        const TGIFSeen seen = DecodeWithGiflib(Path("true.gif"));
        ASSERT_TRUE(seen.Ok);
        EXPECT_EQ(seen.Interlaced, interlaced);
        EXPECT_LE(seen.ColorCount, 256);
        EXPECT_TRUE(SameRGB(seen.Pixels, expected));
        // Counts distinct colours in the decoded result, a second check besides the map size.
        QSet<QRgb> colours;
        for (int y = 0; y < seen.Pixels.height(); ++y)
            for (int x = 0; x < seen.Pixels.width(); ++x)
                colours.insert(seen.Pixels.pixel(x, y));
        EXPECT_LE(colours.size(), 256);
    }

    // 8 bits: written with its own colours, untouched.
    const QImage paletted = Paletted(30, 20);
    TCImage image;
    image.Bitmap() = paletted;
    ASSERT_EQ(image.SaveToFile(Path("eight.gif"), ifGIF, TConvertOptions{}), ConvertOK);
    // The palette is unchanged after saving, so no reduction ran on an 8-bit picture.
    EXPECT_EQ(image.Bitmap().colorTable(), paletted.colorTable());
    const TGIFSeen seen = DecodeWithGiflib(Path("eight.gif"));
    ASSERT_TRUE(seen.Ok);
    EXPECT_FALSE(seen.Interlaced);
    EXPECT_TRUE(SameRGB(seen.Pixels, paletted));
}

TEST_F(ConverterTest, SavesBMPInTheBitmapsDepth) {
    struct Case {
        const char* name;
        QImage bitmap;
        int bitCount;
    };
    const Case cases[] = {{"true colour", Pattern(33, 17), 24}, {"paletted", Paletted(33, 17), 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCImage image;
        image.Bitmap() = c.bitmap;
        ASSERT_EQ(image.SaveToFile(Path("out.bmp"), ifBMP, TConvertOptions{}), ConvertOK);
        const QByteArray bytes = ReadFile(Path("out.bmp"));
        ASSERT_GE(bytes.size(), 54);
        EXPECT_EQ(bytes.left(2), QByteArray("BM"));
        // biBitCount lies at byte 28: 14 bytes of file header plus 14 into the 40-byte info
        // header, which together make the minimum size of 54 checked above. A true-colour bitmap
        // must be 24 bits, a paletted one 8.
        EXPECT_EQ(qFromLittleEndian<quint16>(bytes.constData() + 28), c.bitCount);
        EXPECT_TRUE(SameRGB(QImage::fromData(bytes, "BMP"), c.bitmap));
    }
}

TEST_F(ConverterTest, AFailedSaveLeavesAnExistingFileAlone) {
    TCImage image;
    image.Bitmap() = Pattern(8, 8);
    // Nothing to write into.
    EXPECT_EQ(image.SaveToFile(Path("no/such/folder/x.jpg"), ifJPEG, {}), ConvertFailed);
    ASSERT_TRUE(QDir().mkpath(Path("taken.gif")));
    // A folder already at the target name makes the save fail, and the folder stays.
    EXPECT_EQ(image.SaveToFile(Path("taken.gif"), ifGIF, {}), ConvertFailed);
    EXPECT_TRUE(QFileInfo(Path("taken.gif")).isDir());
    // A picture that cannot be encoded does not replace the old file.
    ASSERT_TRUE(WriteFile(Path("old.jpg"), "old contents"));
    TCImage empty;
    // An empty picture cannot be encoded; the failure leaves the old file's bytes in place.
    EXPECT_EQ(empty.SaveToFile(Path("old.jpg"), ifJPEG, {}), ConvertFailed);
    EXPECT_EQ(ReadFile(Path("old.jpg")), QByteArray("old contents"));
    // Kinds that are no targets write nothing.
    EXPECT_EQ(image.SaveToFile(Path("x.tif"), ifTIFF, {}), ConvertOK);
    EXPECT_FALSE(QFileInfo::exists(Path("x.tif")));
}

// ---- one file ----

TEST_F(ConverterTest, ProposesGIFForOneJPEGAndJPEGOtherwise) {
    WriteJPEGWithLibjpeg(Path("a.jpg"), Pattern(8, 8), 80);
    SaveQt("b.bmp", Pattern(8, 8), "BMP");
    SaveQt("c.bmp", Pattern(8, 8), "BMP");
    struct Case {
        const char* name;
        QStringList files;
        TImageFormat proposal;
    };
    const Case cases[] = {
        {"one JPEG", {Path("a.jpg")}, ifGIF},
        {"one BMP", {Path("b.bmp")}, ifJPEG},
        {"several, a JPEG among them", {Path("a.jpg"), Path("b.bmp")}, ifJPEG},
        {"several BMPs", {Path("b.bmp"), Path("c.bmp")}, ifJPEG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString proposed;
        AnswerFormat(&proposed, false);
        // ConvertFiles takes the list over and returns after the scripted dialogs. Cancel in the
        // format dialog ends the job, and the window is gone once deletes are flushed.
        ConvertFiles(std::make_unique<QStringList>(c.files));
        EXPECT_EQ(proposed, ImageFormatNames[c.proposal]);
        FlushDeletes();
        EXPECT_TRUE(JobWindows().isEmpty()) << "a cancelled job closes its window";
    }
    // Nothing at all for no list or an empty one.
    ConvertFiles(nullptr);
    ConvertFiles(std::make_unique<QStringList>());
    // History holds only the four format dialogs of the loop, one per case, so the null and the
    // empty list opened nothing.
    EXPECT_EQ(Prompt::History().size(), 4u) << "no dialog for no files";
}

TEST_F(ConverterTest, OneFileGoesThroughTheSaveDialog) {
    SaveQt("pic.bmp", Pattern(20, 10), "BMP");
    AnswerFormat(nullptr, true, [](TFormatDlg& d) {
        PickFormat(d, ifGIF);
        d.CBInterlaced->setChecked(true);
    });
    Prompt::ScriptDialog([&](QDialog* d) {
        auto* dialog = qobject_cast<QFileDialog*>(d);
        EXPECT_NE(dialog, nullptr);
        if (!dialog) return int(QDialog::Rejected);
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        // Compared canonically so that symbolic links in the test folder's path cannot cause a
        // mismatch. The save dialog opens in the source's folder, proposing its base name with the
        // upper-case default suffix.
        EXPECT_EQ(QFileInfo(dialog->directory().absolutePath()).canonicalFilePath(),
                  QFileInfo(Dir).canonicalFilePath());
        EXPECT_EQ(dialog->nameFilters(), QStringList{"Compuserve GIF File (*.gif)"});
        EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("GIF"));
        EXPECT_EQ(dialog->selectedFiles().value(0), Path("pic.GIF"));
        d->accept();
        return dialog->result();
    });
    ConvertFiles(std::make_unique<QStringList>(QStringList{Path("pic.bmp")}));
    const TGIFSeen seen = DecodeWithGiflib(Path("pic.GIF"));
    ASSERT_TRUE(seen.Ok);
    EXPECT_TRUE(seen.Interlaced);
    EXPECT_EQ(seen.Pixels.size(), QSize(20, 10));
}

TEST_F(ConverterTest, ReplacingAnExistingFileIsAskedFirst) {
    SaveQt("pic.bmp", Pattern(20, 10), "BMP");
    ASSERT_TRUE(WriteFile(Path("pic.JPG"), "old"));
    AnswerFormat(nullptr, true);
    // The overwrite question comes from accept(): the first answer, No, leaves the dialog Rejected
    // and open; the second accept gets Yes.
    Prompt::ScriptDialog([&](QDialog* d) {
        // No keeps the dialog open; Yes accepts it.
        d->accept();
        EXPECT_EQ(d->result(), int(QDialog::Rejected));
        d->accept();
        return d->result();
    });
    Prompt::ScriptAnswer(QMessageBox::No);
    Prompt::ScriptAnswer(QMessageBox::Yes);
    ConvertFiles(std::make_unique<QStringList>(QStringList{Path("pic.bmp")}));
    const auto& seen = Prompt::History();
    // Four entries: the format dialog, the save dialog and the two questions, the first of which
    // is checked.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2].Text, Path("pic.JPG") + " already exists.\nDo you want to replace it?");
    EXPECT_EQ(seen[2].Caption, QStringLiteral("Save As"));
    EXPECT_EQ(DecodeWithLibjpeg(Path("pic.JPG")).Pixels.size(), QSize(20, 10));
}

TEST_F(ConverterTest, OneFileErrorsAreMessageBoxes) {
    ASSERT_TRUE(WriteFile(Path("bad.gif"), "no gif"));
    AnswerFormat(nullptr, true);
    Prompt::ScriptAnswer(QMessageBox::Ok);
    ConvertFiles(std::make_unique<QStringList>(QStringList{Path("bad.gif")}));
    // Two entries: the format dialog and the error box.
    ASSERT_EQ(Prompt::History().size(), 2u);
    EXPECT_EQ(Prompt::History()[1].Text, QStringLiteral("Error loading the file."));
    EXPECT_EQ(Prompt::History()[1].Caption, QStringLiteral("Error"));
    EXPECT_EQ(Prompt::History()[1].Buttons, QMessageBox::Ok);

    Prompt::ClearHistory();
    SaveQt("pic.bmp", Pattern(4, 4), "BMP");
    ASSERT_TRUE(QDir().mkpath(Path("pic.JPG")));
    AnswerFormat(nullptr, true);
    // The chosen name cannot be written (a folder has it).
    Prompt::ScriptDialog([](QDialog* d) {
        // done() does not go through accept(), so no replace question is asked about the existing
        // pic.JPG folder, and the save then fails on it.
        d->done(QDialog::Accepted);
        return d->result();
    });
    Prompt::ScriptAnswer(QMessageBox::Ok);
    ConvertFiles(std::make_unique<QStringList>(QStringList{Path("pic.bmp")}));
    // Three entries: the format dialog, the save dialog and the error box.
    ASSERT_EQ(Prompt::History().size(), 3u);
    EXPECT_EQ(Prompt::History()[2].Text, QStringLiteral("Error saving the file."));
    EXPECT_EQ(Prompt::History()[2].Caption, QStringLiteral("Error"));
}

// ---- several files ----

TEST_F(ConverterTest, DefaultMaskMakesJPGNamesAndAJobWithoutErrorsClosesItsWindow) {
    const QImage pattern = Pattern(12, 9);
    WriteGIFWithGiflib(Path("a.gif"), 4, 4,
                       {{4, 4, std::vector<GifByteType>(16, 1), {{0, 0, 0}, {10, 200, 30}}}});
    SaveQt("b.bmp", pattern, "BMP");
    const QString out = FreshDir("convert-out");
    QString mask, folder;
    AnswerFormat(nullptr, true);
    // The default folder is the sources' own; out is typed in instead, so results land there under
    // the default mask.
    AnswerSaveFiles(&mask, &folder, true, {}, out);
    ConvertFiles(std::make_unique<QStringList>(QStringList{Path("a.gif"), Path("b.bmp")}));
    EXPECT_EQ(mask, QStringLiteral("*.JPG"));
    EXPECT_EQ(folder, Dir);
    EXPECT_EQ(DecodeWithLibjpeg(out + "/a.JPG").Pixels.size(), QSize(4, 4));
    EXPECT_EQ(DecodeWithLibjpeg(out + "/b.JPG").Pixels.size(), QSize(12, 9));
    FlushDeletes();
    EXPECT_TRUE(JobWindows().isEmpty());
}

TEST_F(ConverterTest, JobWindowAsksThenWorks) {
    SaveQt("a.bmp", Pattern(6, 6), "BMP");
    SaveQt("b.bmp", Pattern(6, 6), "BMP");
    struct TLook {
        QString caption, mainLabel;
        int height = 0;
        bool cancelEnabled = true;
    };
    std::vector<TLook> looks;
    const auto look = [&] {
        const auto windows = JobWindows();
        EXPECT_EQ(windows.size(), 1);
        if (windows.isEmpty()) return;
        TStatusForm* s = windows.front();
        looks.push_back({s->windowTitle(), s->Mainlabel->text(), s->height(), s->CancelBtn->isEnabled()});
    };
    AnswerFormat(nullptr, true, [&](TFormatDlg&) { look(); });
    Prompt::ScriptDialog([&](QDialog*) {
        look();
        return int(QDialog::Rejected);
    });
    ConvertFiles(std::make_unique<QStringList>(QStringList{Path("a.bmp"), Path("b.bmp")}));
    ASSERT_EQ(looks.size(), 2u);
    EXPECT_EQ(looks[0].caption, QStringLiteral("Converting files"));
    EXPECT_EQ(looks[0].mainLabel, QStringLiteral("Requesting target format information..."));
    EXPECT_EQ(looks[1].mainLabel, QStringLiteral("Requesting target file name..."));
    // Only the upper part shows, down to below the Cancel button.
    EXPECT_EQ(looks[0].height, 72 + 25 + 8);
    EXPECT_FALSE(looks[0].cancelEnabled);
    FlushDeletes();
    EXPECT_TRUE(JobWindows().isEmpty());
    // Rejecting the file names ends the job without output and closes its window.
    EXPECT_FALSE(QFileInfo::exists(Path("a.JPG")));
}

TEST_F(ConverterTest, AnUnreadableSourceEndsTheJobWithAReport) {
    SaveQt("a.bmp", Pattern(6, 6), "BMP");
    ASSERT_TRUE(WriteFile(Path("b.gif"), "broken"));
    SaveQt("c.bmp", Pattern(6, 6), "BMP");
    AnswerFormat(nullptr, true, [](TFormatDlg& d) { PickFormat(d, ifBMP); });
    // The star stands for the source's base name, so a.bmp becomes new_a.BMP in the sources'
    // folder.
    AnswerSaveFiles(nullptr, nullptr, true, QStringLiteral("new_*.BMP"));
    ConvertFiles(std::make_unique<QStringList>(QStringList{Path("a.bmp"), Path("b.gif"), Path("c.bmp")}));

    // a was converted, b failed to load, and c was never tried: a load error stops the remaining
    // files.
    EXPECT_TRUE(QFileInfo::exists(Path("new_a.BMP")));
    EXPECT_FALSE(QFileInfo::exists(Path("new_b.BMP")));
    EXPECT_FALSE(QFileInfo::exists(Path("new_c.BMP")));
    FlushDeletes();
    const auto windows = JobWindows();
    ASSERT_EQ(windows.size(), 1);
    QPointer<TStatusForm> s = windows.front();
    EXPECT_TRUE(s->isVisible());
    EXPECT_EQ(s->Mainlabel->text(), QStringLiteral("Job done."));
    EXPECT_EQ(s->ActionLabel->text(), QString());
    EXPECT_EQ(s->Filename->text(), QString());
    EXPECT_EQ(s->ErrorMemo->toPlainText(), QStringLiteral("Error loading b.gif"));
    // The report shows the whole memo: 120 + 113 + 8.
    EXPECT_EQ(s->height(), 120 + 113 + 8);
    EXPECT_EQ(s->CancelBtn->text(), QStringLiteral("Close"));
    QTest::mouseClick(s->CancelBtn, Qt::LeftButton);
    FlushDeletes();
    EXPECT_TRUE(s.isNull());
}

TEST_F(ConverterTest, AnUnwritableTargetIsReportedAndTheJobGoesOn) {
    SaveQt("a.bmp", Pattern(6, 6), "BMP");
    SaveQt("b.bmp", Pattern(6, 6), "BMP");
    const QString out = FreshDir("convert-out");
    AnswerFormat(nullptr, true);
    // The folder "gone" under out is never created, so each save fails; both errors are listed and
    // the job still ends as done.
    AnswerSaveFiles(nullptr, nullptr, true, {}, out + "/gone");
    ConvertFiles(std::make_unique<QStringList>(QStringList{Path("a.bmp"), Path("b.bmp")}));
    FlushDeletes();
    const auto windows = JobWindows();
    ASSERT_EQ(windows.size(), 1);
    EXPECT_EQ(windows.front()->ErrorMemo->toPlainText(),
              QStringLiteral("Error saving a.JPG\nError saving b.JPG"));
    EXPECT_EQ(windows.front()->Mainlabel->text(), QStringLiteral("Job done."));
}

TEST_F(ConverterTest, CollidingTargetsGoThroughTheCollisionDialog) {
    SaveQt("a.bmp", Pattern(6, 6), "BMP");
    SaveQt("b.bmp", Pattern(7, 7), "BMP");
    ASSERT_TRUE(WriteFile(Path("b.JPG"), "keep me"));
    AnswerFormat(nullptr, true);
    AnswerSaveFiles(nullptr, nullptr, true);
    QString page;
    Prompt::ScriptDialog([&](QDialog* d) {
        auto& dialog = *qobject_cast<TReqOverwrite*>(d);
        d->show();
        // The overwrite dialog shows its Create page, and Rename keeps the existing b.JPG by
        // writing b#2.JPG.
        page = dialog.Pages->currentWidget()->objectName();
        QTest::mouseClick(dialog.RenBtn, Qt::LeftButton);
        return d->result();
    });
    ConvertFiles(std::make_unique<QStringList>(QStringList{Path("a.bmp"), Path("b.bmp")}));
    EXPECT_EQ(page, QStringLiteral("Create")) << "files to be made, one pair of several colliding";
    EXPECT_EQ(ReadFile(Path("b.JPG")), QByteArray("keep me"));
    EXPECT_EQ(DecodeWithLibjpeg(Path("b#2.JPG")).Pixels.size(), QSize(7, 7));
    EXPECT_EQ(DecodeWithLibjpeg(Path("a.JPG")).Pixels.size(), QSize(6, 6));

    // Cancelling the check converts nothing and closes the window.
    SaveQt("c.bmp", Pattern(6, 6), "BMP");
    // a.JPG now exists from the first run, so a.bmp collides this time; Cancel in that dialog
    // stops the job before any file is written.
    AnswerFormat(nullptr, true);
    AnswerSaveFiles(nullptr, nullptr, true);
    Prompt::ScriptDialog([&](QDialog* d) {
        auto& dialog = *qobject_cast<TReqOverwrite*>(d);
        d->show();
        QTest::mouseClick(dialog.CancelBtn, Qt::LeftButton);
        return d->result();
    });
    ConvertFiles(std::make_unique<QStringList>(QStringList{Path("a.bmp"), Path("c.bmp")}));
    EXPECT_FALSE(QFileInfo::exists(Path("c.JPG")));
    FlushDeletes();
    EXPECT_TRUE(JobWindows().isEmpty());
}

TEST_F(ConverterTest, ClosingTheJobWindowIsRefusedUntilCancel) {
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"})
        SaveQt(name, Pattern(6, 6), "BMP");
    AnswerFormat(nullptr, true);
    AnswerSaveFiles(nullptr, nullptr, true);
    // Runs between the job's steps, while the second file is under way.
    bool refused = false, cancelled = false;
    QTimer probe;
    // With an interval of 0 the timer fires whenever control returns to the event loop between the
    // job's steps. It acts once, when the window names the second file, either by its source name
    // or by its target name.
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const auto windows = JobWindows();
        if (windows.isEmpty() || cancelled) return;
        TStatusForm* s = windows.front();
        const QString name = s->Filename->text();
        if (name != QLatin1String("b.bmp") && name != QLatin1String("b.JPG")) return;
        EXPECT_FALSE(s->close());
        // Whether the window was still visible right after close() was refused.
        refused = s->isVisible();
        QTest::mouseClick(s->CancelBtn, Qt::LeftButton);
        EXPECT_EQ(s->Mainlabel->text(), QStringLiteral("Job cancelled"));
        cancelled = true;
    });
    probe.start();
    ConvertFiles(std::make_unique<QStringList>(QStringList{Path("a.bmp"), Path("b.bmp"), Path("c.bmp")}));
    probe.stop();
    EXPECT_TRUE(refused);
    EXPECT_TRUE(cancelled);
    // a was finished before the cancel; b and c are never written.
    EXPECT_TRUE(QFileInfo::exists(Path("a.JPG")));
    EXPECT_FALSE(QFileInfo::exists(Path("b.JPG")));
    EXPECT_FALSE(QFileInfo::exists(Path("c.JPG")));
    FlushDeletes();
    EXPECT_TRUE(JobWindows().isEmpty());
}

TEST_F(ConverterTest, AJobWindowClosedAfterCancelDoesNotTakeTheJobWithIt) {
    for (const char* name : {"a.bmp", "b.bmp"})
        SaveQt(name, Pattern(6, 6), "BMP");
    AnswerFormat(nullptr, true);
    AnswerSaveFiles(nullptr, nullptr, true);
    bool closed = false;
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const auto windows = JobWindows();
        // Waits until Cancel is enabled, that is, until the job is working. The window is then
        // cancelled, closed and deleted at once while ConvertFiles is still running; the job must
        // end without writing b.
        if (windows.isEmpty() || closed || !windows.front()->CancelBtn->isEnabled()) return;
        TStatusForm* s = windows.front();
        QTest::mouseClick(s->CancelBtn, Qt::LeftButton);
        closed = s->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    probe.start();
    ConvertFiles(std::make_unique<QStringList>(QStringList{Path("a.bmp"), Path("b.bmp")}));
    probe.stop();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(QFileInfo::exists(Path("b.JPG")));
    FlushDeletes();
    EXPECT_TRUE(JobWindows().isEmpty());
}

} // namespace

// The converter's output is a new file of the user's, made through the
// umask as touch makes one; an output that replaces a file keeps that
// file's own mode.
TEST_F(ConverterTest, OutputFilesRespectTheUmask) {
    SaveQt("src.bmp", lumi::tests::GradientPicture(16, 12), "BMP");
    struct Case {
        const char* name;
        TImageFormat format;
        mode_t umask;
    } const cases[] = {
        {"out.jpg", ifJPEG, 077},
        {"out.gif", ifGIF, 077},
        {"out.bmp", ifBMP, 027},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs in a forked child, so its umask does not change this process. touch under
        // the same umask gives the reference mode, and the returned text names any step that
        // failed. Example: 077 leaves the group and others no bits, and 027 leaves others none.
        const auto child = lumi::tests::RunInChild([&]() -> QByteArray {
            ::umask(c.umask);
            TCImage image;
            if (image.LoadFromFile(Path("src.bmp")) != ConvertOK) return "load";
            if (image.SaveToFile(Path(c.name), c.format, TConvertOptions()) != ConvertOK) return "save";
            return lumi::tests::RunTool("touch", {Path(QString("touched-") + c.name)}).ExitCode == 0
                       ? "ok"
                       : "touch";
        });
        ASSERT_TRUE(child.Ran);
        ASSERT_EQ(child.Output.toStdString(), "ok");
        const auto made = QFileInfo(Path(c.name)).permissions();
        EXPECT_EQ(made, QFileInfo(Path(QString("touched-") + c.name)).permissions());
        EXPECT_FALSE(made & QFileDevice::ReadOther);
    }
    // Converting again over an output keeps the mode the user gave it.
    ASSERT_TRUE(QFile::setPermissions(Path("out.jpg"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                           QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // out.jpg was set to 0644 above; saving over it must keep ReadOther.
    TCImage image;
    ASSERT_EQ(image.LoadFromFile(Path("src.bmp")), ConvertOK);
    ASSERT_EQ(image.SaveToFile(Path("out.jpg"), ifJPEG, TConvertOptions()), ConvertOK);
    EXPECT_TRUE(QFileInfo(Path("out.jpg")).permissions() & QFileDevice::ReadOther);
}

TEST_F(ConverterTest, APictureOfAnyFormatIsSavedAsItsQtConversionIs) {
    // Converted where it lies (alpha set in place, other formats band by
    // band): the JPEG and GIF are those of Qt's whole conversion of it.
    QImage alpha(70, 150, QImage::Format_ARGB32);
    for (int y = 0; y < alpha.height(); ++y)
        for (int x = 0; x < alpha.width(); ++x)
            alpha.setPixel(x, y, qRgba(x * 3, y, (x * y) & 255, (x * 7 + y * 5) & 255));
    for (const QImage::Format format :
         {QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB16,
          QImage::Format_A2RGB30_Premultiplied, QImage::Format_RGBA64, QImage::Format_Indexed8}) {
        SCOPED_TRACE(int(format));
        QImage picture = alpha.convertToFormat(format);
        // The colour table is cut to 200 entries and one pixel is set to index 250, past its end,
        // so indices without a colour are covered.
        if (format == QImage::Format_Indexed8) {
            // Indices past a short table too.
            picture.setColorTable(picture.colorTable().mid(0, 200));
            picture.scanLine(3)[5] = 250;
        }
        for (const TImageFormat target : {ifJPEG, ifGIF}) {
            // A palette picture is written as it stands, not reduced.
            if (target == ifGIF && format == QImage::Format_Indexed8) continue;
            TCImage ours, qts;
            ours.Bitmap() = picture.copy();
            // The reference goes through Qt's conversion of the whole picture, to RGB32 for JPEG
            // and to RGB888 for GIF, and the two files must be identical byte for byte.
            qts.Bitmap() =
                picture.convertToFormat(target == ifJPEG ? QImage::Format_RGB32 : QImage::Format_RGB888);
            ASSERT_EQ(ours.SaveToFile(Path("ours"), target, {}), ConvertOK);
            ASSERT_EQ(qts.SaveToFile(Path("qts"), target, {}), ConvertOK);
            EXPECT_EQ(ReadFile(Path("ours")), ReadFile(Path("qts"))) << (target == ifJPEG ? "jpeg" : "gif");
        }
    }
}
