// The kind-to-summary dispatch of the header scan: each kind reaches its own
// reader, kinds without a summary leave the record alone, and nothing that is
// not a regular file is ever opened.
#include "formats/UniInfo.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <gif_lib.h>
#include <jpeglib.h>
#include <sys/stat.h>
#include <tiffio.h>

using namespace lumi::formats;
namespace tst = lumi::tests;

namespace {
// Writes only the signature, the little-endian 16-bit screen size, flags, background and aspect:
// 13 bytes with no table or frame after them. The summary comes from these bytes alone.
QByteArray Gif87(int w, int h) {
    QByteArray b("GIF87a");
    b += char(w & 0xFF);
    b += char(w >> 8);
    b += char(h & 0xFF);
    b += char(h >> 8);
    b += char(0x80 | 3); // global table, 4 bits per pixel
    b += char(0);
    b += char(0);
    return b;
}

// Writes only a 54-byte header, with the file size and pixel offset both 54 and no pixel data. The
// negative height still reports as a positive 30.
QByteArray Bmp(int w, int h, int bits) {
    QByteArray b(54, '\0');
    auto put32 = [&](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, 54);
    put32(10, 54);
    put32(14, 40);                             // biSize
    put32(18, static_cast<std::uint32_t>(w));  // biWidth
    put32(22, static_cast<std::uint32_t>(-h)); // biHeight, top-down
    b[26] = 1;                                 // biPlanes
    b[28] = char(bits);                        // biBitCount
    return b;
}
} // namespace

// Only a.gif and b.bmp carry enough for a summary. Every kind whose reader fails sets SubType to
// -1 and leaves Valid false, while ifUnknown leaves the default record, SubType 0, untouched.
TEST(UniInfo, DispatchByKind) {
    const QString dir = tst::FreshDir("uniinfo");
    ASSERT_TRUE(tst::WriteFile(dir + "/a.gif", Gif87(321, 123)));
    ASSERT_TRUE(tst::WriteFile(dir + "/b.bmp", Bmp(40, 30, 24)));
    ASSERT_TRUE(tst::WriteFile(dir + "/c.ico", QByteArray(64, '\1')));
    ASSERT_TRUE(tst::WriteFile(dir + "/d.tif", QByteArray("II*\0\x08\0\0\0", 8)));
    ASSERT_TRUE(tst::WriteFile(dir + "/e.avi", QByteArray("RIFF\0\0\0\0AVI ", 12)));
    ASSERT_TRUE(tst::WriteFile(dir + "/f.jpg", QByteArray("\xFF\xD8\xFF", 3)));
    ASSERT_TRUE(tst::WriteFile(dir + "/short.gif", QByteArray("GIF89a", 6)));
    struct Case {
        const char* file;
        TImageFormat kind;
        bool ok;
        int width, height, subType;
        TColorMode colorMode;
    } cases[] = {
        {"a.gif", ifGIF, true, 321, 123, 1, cm16Colors},
        {"b.bmp", ifBMP, true, 40, 30, 1, cmRGB},
        {"short.gif", ifGIF, false, 0, 0, -1, cmNone},
        {"missing.gif", ifGIF, false, 0, 0, -1, cmNone},
        {"d.tif", ifTIFF, false, 0, 0, -1, cmNone},
        {"f.jpg", ifJPEG, false, 0, 0, -1, cmNone},
        {"e.avi", ifAVI, false, 0, 0, -1, cmNone},
        {"c.ico", ifICO, false, 0, 0, -1, cmNone},
        // No summary exists: the record stays as the caller cleared it.
        {"a.gif", ifUnknown, false, 0, 0, 0, cmNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TUniInfoRec info;
        // The return value and info.Valid must agree in every case.
        EXPECT_EQ(GetUniInfo(c.kind, dir + "/" + c.file, info), c.ok);
        EXPECT_EQ(info.Valid, c.ok);
        EXPECT_EQ(info.Width, c.width);
        EXPECT_EQ(info.Height, c.height);
        EXPECT_EQ(info.SubType, c.subType);
        EXPECT_EQ(info.ColorMode, c.colorMode);
    }
}

// Opening a FIFO for reading blocks until a writer appears, so this test hangs unless GetUniInfo
// refuses before opening. A directory named like an image must be refused too.
TEST(UniInfo, FifoAndFolderAreRefusedWithoutBlocking) {
    const QString dir = tst::FreshDir("uniinfo-fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + "/x.gif").constData(), 0644), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + "/x.jpg").constData(), 0644), 0);
    ASSERT_EQ(::mkdir(QFile::encodeName(dir + "/y.bmp").constData(), 0755), 0);
    for (auto [name, kind] : {std::pair{"x.gif", ifGIF}, {"x.jpg", ifJPEG}, {"y.bmp", ifBMP}}) {
        SCOPED_TRACE(name);
        TUniInfoRec info;
        EXPECT_FALSE(GetUniInfo(kind, dir + "/" + name, info));
        EXPECT_FALSE(info.Valid);
        EXPECT_EQ(info.SubType, -1);
    }
}

namespace {

struct TJpegPeer {
    int Width = 0, Height = 0, Components = 0;
    bool Progressive = false;
};

// jpeg_error_mgr is the first member, so the cinfo.err pointer can be cast back to this struct to
// reach Jump.
struct TJpegError {
    jpeg_error_mgr Mgr;
    std::jmp_buf Jump;
};

// libjpeg's own header reader; false where libjpeg refuses the header.
bool PeerJpegHeader(const QString& path, TJpegPeer& peer) {
    std::FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!f) return false;
    jpeg_decompress_struct cinfo{};
    TJpegError err{};
    cinfo.err = jpeg_std_error(&err.Mgr);
    // error_exit jumps back instead of ending the process, and output_message discards libjpeg's
    // warnings.
    err.Mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<TJpegError*>(c->err)->Jump, 1); };
    err.Mgr.output_message = [](j_common_ptr) {};
    bool ok = false;
    // setjmp returns 0 on the direct call. After an error it returns nonzero, which skips to
    // cleanup with ok still false.
    if (setjmp(err.Jump) == 0) {
        jpeg_create_decompress(&cinfo);
        jpeg_stdio_src(&cinfo, f);
        if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
            peer = {static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height),
                    cinfo.num_components, cinfo.progressive_mode != 0};
            ok = true;
        }
    }
    // Destroy and close run on both the success path and the jump path.
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return ok;
}

} // namespace

// The summaries of the committed sample files against the peers that read
// the same headers: libjpeg, giflib and Qt's BMP reader.
TEST(UniInfo, SummariesAgreeWithPeerReaders) {
    int compared = 0;
    for (const QString& name : QDir(tst::DataFile("jpeg")).entryList({"*.jpg"}, QDir::Files)) {
        SCOPED_TRACE(name.toStdString());
        const QString path = tst::DataFile("jpeg/" + name);
        TJpegPeer peer;
        TUniInfoRec info;
        const bool ours = GetUniInfo(ifJPEG, path, info);
        // A file counts only when both readers accept it. A refusal by either is skipped, not
        // failed.
        if (!PeerJpegHeader(path, peer) || !ours) continue;
        EXPECT_EQ(info.Width, peer.Width);
        EXPECT_EQ(info.Height, peer.Height);
        // 1, 3 and 4 components map to grey, RGB and 32-bit colours, and any other count to
        // cmUnknown.
        const TColorMode mode = peer.Components == 1   ? cmGray
                                : peer.Components == 3 ? cmRGB
                                : peer.Components == 4 ? cm32BitColors
                                                       : cmUnknown;
        EXPECT_EQ(info.ColorMode, mode);
        EXPECT_EQ(TypeText(ifJPEG, info).contains("Progressive"), peer.Progressive);
        ++compared;
    }
    for (const QString& dir : {QString("gif"), QString("headers")}) {
        for (const QString& name : QDir(tst::DataFile(dir)).entryList({"*.gif"}, QDir::Files)) {
            SCOPED_TRACE(name.toStdString());
            const QString path = tst::DataFile(dir + "/" + name);
            int error = 0;
            // giflib's screen size is the reference. The handle is closed on every path after a
            // successful open.
            GifFileType* gif = DGifOpenFileName(QFile::encodeName(path).constData(), &error);
            TUniInfoRec info;
            const bool ours = GetUniInfo(ifGIF, path, info);
            if (!gif || !ours) {
                if (gif) DGifCloseFile(gif, &error);
                continue;
            }
            EXPECT_EQ(info.Width, gif->SWidth);
            EXPECT_EQ(info.Height, gif->SHeight);
            DGifCloseFile(gif, &error);
            ++compared;
        }
    }
    for (const QString& name : QDir(tst::DataFile("headers")).entryList({"*.bmp"}, QDir::Files)) {
        SCOPED_TRACE(name.toStdString());
        const QString path = tst::DataFile("headers/" + name);
        QImageReader reader(path, "bmp");
        TUniInfoRec info;
        const QSize size = reader.size();
        if (!size.isValid() || !GetUniInfo(ifBMP, path, info)) continue;
        EXPECT_EQ(QSize(info.Width, info.Height), size);
        ++compared;
    }
    // Null handlers keep libtiff from printing for the malformed sample files.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    for (const QString& name : QDir(tst::DataFile("tiff")).entryList({"*.tif"}, QDir::Files)) {
        SCOPED_TRACE(name.toStdString());
        const QString path = tst::DataFile("tiff/" + name);
        TUniInfoRec info;
        const bool ours = GetUniInfo(ifTIFF, path, info);
        TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
        if (!tif) continue;
        std::uint32_t w = 0, h = 0;
        const bool peer =
            TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFClose(tif);
        if (!peer || !ours) continue;
        EXPECT_EQ(info.Width, static_cast<int>(w));
        EXPECT_EQ(info.Height, static_cast<int>(h));
        ++compared;
    }
    // At least 25 files across all four kinds must have been compared, so the test cannot pass by
    // skipping nearly everything.
    EXPECT_GE(compared, 25) << "the sample files should mostly be readable by both";
}

TEST(UniInfo, IconSizeIsItsLargestPictureAsOtherReadersGiveIt) {
    // A directory stores a side of 256 as 0. The pictures themselves are
    // not read: the directory gives the size, as Pillow reports it.
    const QString dir = tst::FreshDir("uniinfo-ico");
    // Each entry is 16 bytes holding width, height, 1 plane at byte 4 and 32 bits at byte 6. No
    // picture data follows.
    const auto icon = [](std::initializer_list<std::pair<int, int>> sides) {
        QByteArray b("\0\0\1\0", 4);
        b += char(sides.size());
        b += char(0);
        for (const auto& [w, h] : sides) {
            QByteArray entry(16, '\0');
            entry[0] = char(w);
            entry[1] = char(h);
            entry[4] = 1;
            entry[6] = 32;
            b += entry;
        }
        return b;
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        bool ok;
        int width, height;
    } cases[] = {
        {"16, 32 and 256", icon({{16, 16}, {32, 32}, {0, 0}}), true, 256, 256},
        {"256 first", icon({{0, 0}, {48, 48}}), true, 256, 256},
        {"wide", icon({{0, 64}, {32, 32}}), true, 256, 64},
        {"32 alone", icon({{32, 32}}), true, 32, 32},
        {"no pictures", icon({}), false, 0, 0},
        {"directory cut short", icon({{32, 32}}).left(10), false, 0, 0},
        {"text named .ico", QByteArray("not an icon at all"), false, 0, 0},
        {"empty", QByteArray(), false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + "/x.ico";
        ASSERT_TRUE(tst::WriteFile(path, c.bytes));
        TUniInfoRec info;
        EXPECT_EQ(GetUniInfo(ifICO, path, info), c.ok);
        EXPECT_EQ(info.Valid, c.ok);
        EXPECT_EQ(info.Width, c.width);
        EXPECT_EQ(info.Height, c.height);
        // Success sets SubType to 0 and failure to -1.
        EXPECT_EQ(info.SubType, c.ok ? 0 : -1);
    }
}
