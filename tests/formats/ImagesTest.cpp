/*
 * Checks how a file's kind is found from its extension, the dialog filter strings and type texts
 * built from the name tables, and the GIF and BMP header summaries. GetImageFormat is run over a
 * table of extensions and again under a Turkish default locale. GetImageFilter and TypeText are
 * compared with literal strings, and the name tables are held to length limits. GetGIFUniInfo and
 * GetBMPUniInfo read fixtures under headers/, and their results must agree with ReadGIFHeader and
 * ReadBMPHeader. A named pipe and a folder must make every header reader return false at once.
 */
#include "TestSupport.h"

#include "formats/Images.h"
#include "formats/RdGIFH.h"
#include "formats/ReadBmpH.h"

#include <QFile>
#include <QLocale>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace lumi::formats;
using lumi::tests::DataFile;

// Only an exact extension with its leading dot matches, with ASCII letters in any case. A missing
// dot, a full file name, a trailing space, an extra or missing letter, or a bare dot all give
// ifUnknown, and non-ASCII letters that look like i must never fold into one.
TEST(Images, GetImageFormatTable) {
    struct Case {
        const char* ext;
        TImageFormat kind;
    } cases[] = {
        {".jpg", ifJPEG},         {".JPG", ifJPEG},
        {".Jpg", ifJPEG},         {".jpeg", ifJPEG},
        {".JPE", ifJPEG},         {".gif", ifGIF},
        {".GiF", ifGIF},          {".bmp", ifBMP},
        {".dib", ifBMP},          {".DIB", ifBMP},
        {".ico", ifICO},          {".avi", ifAVI},
        {".tif", ifTIFF},         {".TiFf", ifTIFF},
        {"", ifUnknown},          {"JPG", ifUnknown},
        {".jfif", ifUnknown},     {".tga", ifUnknown},
        {"a.jpg", ifUnknown},     {".jp", ifUnknown},
        {".jpegs", ifUnknown},    {".", ifUnknown},
        {".JPG ", ifUnknown},     {".\u0130co", ifUnknown}, // dotted capital I folds to nothing in ASCII
        {".g\u0131f", ifUnknown},                           // dotless i is not "i"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        EXPECT_EQ(GetImageFormat(QString::fromUtf8(c.ext)), c.kind);
    }
}

// QLocale::setDefault changes state for the whole process, so the default saved at the start is
// put back at the end for the tests that follow.
TEST(Images, GetImageFormatIgnoresTheLocale) {
    // Turkish upper-casing maps i to a dotted capital I; the kind must not change.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    EXPECT_EQ(GetImageFormat(".ico"), ifICO);
    EXPECT_EQ(GetImageFormat(".tif"), ifTIFF);
    QLocale::setDefault(saved);
}

// A filter is "description|masks", with the masks joined by ';'; ifUnknown gets the catch-all *.*.
// The loop bounds the extension texts to 4 characters, the masks to 18 and each subtype name to
// 35.
TEST(Images, FiltersAndTypeTexts) {
    EXPECT_EQ(GetImageFilter(ifUnknown), "Unbekannt|*.*");
    EXPECT_EQ(GetImageFilter(ifGIF), "Compuserve GIF File|*.gif");
    EXPECT_EQ(GetImageFilter(ifJPEG), "JPEG/JFIF Image File|*.jpg;*.jpe;*.jpeg");
    for (int k = ifJPEG; k <= ifTIFF; ++k) {
        EXPECT_LE(ImageFormatExts[k].size(), 4);
        EXPECT_LE(ImageFormatMasks[k].size(), 18);
    }
    for (const QString& s : SubtypeNames)
        EXPECT_LE(s.size(), 35);

    // TypeText is the colour-mode name, a space, then the subtype name in parentheses, for example
    // cmRGB with JPEG subtype 3 gives "RGB (Progressive)". An empty subtype leaves only the
    // trailing space ("16 colors "), and values outside every table give a lone " " rather than an
    // error.
    struct Case {
        TImageFormat kind;
        TColorMode colorMode;
        int subType;
        const char* text;
    } cases[] = {
        {ifJPEG, cmRGB, 1, "RGB (Baseline)"},
        {ifJPEG, cmRGB, 3, "RGB (Progressive)"},
        {ifJPEG, cm32BitColors, 1, "32-Bit colors (Baseline)"},
        {ifJPEG, cmUnknown, -1, "Unknown Error"},
        {ifGIF, cm256Colors, 2, "256 colors (89a)"},
        {ifGIF, cmMonochrome, 1, "Monochrom (87a)"},
        {ifBMP, cmHiColor, 2, "HiColor (RLE)"},
        {ifBMP, cm16Colors, 1, "16 colors "},
        {ifTIFF, cmCMYK, 2, "CMYK (LZW)"},
        {ifAVI, cmNone, 0, " "},
        {ifJPEG, cmGray, 16, "Gray (Diff. lossless, arithm. coding)"},
        {ifTIFF, cmBW, 0, "B/W "},
        {ifJPEG, static_cast<TColorMode>(99), 99, " "}, // out of every table: empty, never a crash
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TUniInfoRec info;
        info.ColorMode = c.colorMode;
        // SubType is a signed byte in TUniInfoRec, so each table value is narrowed to fit.
        info.SubType = static_cast<std::int8_t>(c.subType);
        EXPECT_EQ(TypeText(c.kind, info), QString::fromUtf8(c.text));
    }
}

// A valid GIF gives subtype 1 for 87a and 2 for 89a, along with the screen size and colour mode. A
// refused one leaves size 0, subtype -1 and cmNone. The fixture with a bad signature is still
// accepted, while a bad or lower-case version, fewer than 13 bytes, an empty file or a missing
// file is refused.
TEST(GIFHeader, SummaryTable) {
    struct Case {
        const char* file;
        bool valid;
        int width, height, subType;
        TColorMode colorMode;
        const char* version;
        int aspect;
    } cases[] = {
        {"gif87a.gif", true, 320, 200, 1, cmMonochrome, "87a", 0},
        {"gif89a.gif", true, 640, 480, 2, cm256Colors, "89a", 49},
        {"gif89A-upper.gif", true, 2, 3, 2, cm4Colors, "89A", 0},
        {"gif-bad-signature.gif", true, 5, 6, 1, cmMonochrome, "87a", 0},
        {"gif-13-bytes.gif", true, 65535, 65535, 2, cm256Colors, "89a", 0},
        {"gif-bad-version.gif", false, 0, 0, -1, cmNone, nullptr, 0},
        {"gif-version-lowercase-digits.gif", false, 0, 0, -1, cmNone, nullptr, 0},
        {"gif-12-bytes.gif", false, 0, 0, -1, cmNone, nullptr, 0},
        {"gif-empty.gif", false, 0, 0, -1, cmNone, nullptr, 0},
        {"no-such-file.gif", false, 0, 0, -1, cmNone, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = DataFile(QStringLiteral("headers/") + c.file);
        TUniInfoRec info;
        // Comment is set beforehand and checked afterwards, which shows the GIF summary never
        // writes it.
        info.Comment = "untouched";
        EXPECT_EQ(GetGIFUniInfo(path, info), c.valid);
        EXPECT_EQ(info.Valid, c.valid);
        EXPECT_EQ(info.SubType, c.subType);
        EXPECT_EQ(info.Comment, "untouched");
        EXPECT_EQ(info.Width, c.width);
        EXPECT_EQ(info.Height, c.height);
        EXPECT_EQ(info.ColorMode, c.colorMode);
        // For accepted files the raw header must give the version exactly as stored (even "89A"),
        // the aspect byte, and a BitsPerPixel equal to the summary's colour mode.
        if (c.valid) {
            TGIFHeaderInfo h;
            ASSERT_TRUE(ReadGIFHeader(path, h));
            EXPECT_EQ(h.Version, c.version);
            EXPECT_EQ(h.AspectRatio, c.aspect);
            EXPECT_EQ(h.BitsPerPixel, c.colorMode);
        }
    }
}

// Subtype 1 means stored plainly and 2 means RLE or bitfields. A 54-byte file holding only the
// headers is accepted, while 53 bytes, a wrong type or a GIF are refused. The top-down file
// reports a positive height of 480, an odd 12-bit depth is accepted with cmNone, and the OS/2 core
// header is read as well.
TEST(BMPHeader, SummaryTable) {
    struct Case {
        const char* file;
        bool valid;
        int width, height, subType;
        TColorMode colorMode;
    } cases[] = {
        {"bmp-1bit.bmp", true, 4, 4, 1, cmMonochrome},  {"bmp-4bit.bmp", true, 4, 4, 1, cm16Colors},
        {"bmp-8bit.bmp", true, 4, 4, 1, cm256Colors},   {"bmp-16bit.bmp", true, 4, 4, 1, cmHiColor},
        {"bmp-24bit.bmp", true, 4, 4, 1, cmRGB},        {"bmp-32bit.bmp", true, 4, 4, 1, cm32BitColors},
        {"bmp-top-down.bmp", true, 640, 480, 1, cmRGB}, {"bmp-rle8.bmp", true, 4, 4, 2, cm256Colors},
        {"bmp-rle4.bmp", true, 4, 4, 2, cm16Colors},    {"bmp-bitfields16.bmp", true, 4, 4, 2, cmHiColor},
        {"bmp-v5-header.bmp", true, 4, 4, 1, cmRGB},    {"bmp-12bit-odd.bmp", true, 4, 4, 1, cmNone},
        {"bmp-os2.bmp", true, 7, 9, 1, cmRGB},          {"bmp-54-bytes.bmp", true, 4, 4, 1, cmRGB},
        {"bmp-53-bytes.bmp", false, 0, 0, -1, cmNone},  {"bmp-wrong-type.bmp", false, 0, 0, -1, cmNone},
        {"gif87a.gif", false, 0, 0, -1, cmNone},        {"missing.bmp", false, 0, 0, -1, cmNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TUniInfoRec info;
        EXPECT_EQ(GetBMPUniInfo(DataFile(QStringLiteral("headers/") + c.file), info), c.valid);
        EXPECT_EQ(info.Valid, c.valid);
        EXPECT_EQ(info.Width, c.width);
        EXPECT_EQ(info.Height, c.height);
        EXPECT_EQ(info.SubType, c.subType);
        EXPECT_EQ(info.ColorMode, c.colorMode);
    }
}

TEST(BMPHeader, RawHeaderIsReturnedAsStored) {
    BITMAPINFOHEADER h;
    // The raw reader keeps the stored sign, so a top-down bitmap shows biHeight -480 where the
    // summary above gives 480.
    ASSERT_TRUE(ReadBMPHeader(DataFile("headers/bmp-top-down.bmp"), h));
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biHeight, -480);
    EXPECT_EQ(h.biBitCount, 24);
    EXPECT_EQ(h.biXPelsPerMeter, 2835);
    ASSERT_TRUE(ReadBMPHeader(DataFile("headers/bmp-os2.bmp"), h));
    EXPECT_EQ(h.biSize, 12u); // the core header is handed on untouched
}

// Opening a named pipe for reading blocks until a writer appears, so the readers must see that the
// path is not a regular file and return false before opening it. Folders fail the same way.
TEST(HeaderReaders, NonRegularFilesFailAtOnce) {
    const QString dir = lumi::tests::FreshDir("fifo");
    const QString fifo = dir + "/x.gif";
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    TUniInfoRec info;
    EXPECT_FALSE(GetGIFUniInfo(fifo, info)); // would block forever on a plain open
    EXPECT_FALSE(GetBMPUniInfo(fifo, info));
    EXPECT_FALSE(GetGIFUniInfo(dir, info));
    TGIFHeaderInfo h;
    EXPECT_FALSE(ReadGIFHeader(dir, h));
}
