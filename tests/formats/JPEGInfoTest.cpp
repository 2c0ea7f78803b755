// The JPEG marker scanner over hand-built byte strings and over files written
// by cjpeg/ImageMagick (checked against libjpeg's own header reader and
// rdjpgcom), and the comment writer's rewrite, including failures midway.
#include "TestSupport.h"

#include "formats/JPEGInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace lumi::formats;
using lumi::tests::DataFile;
using lumi::tests::DirEntries;
using lumi::tests::FreshDir;
using lumi::tests::ReadFile;
using lumi::tests::RunTool;
using lumi::tests::TToolResult;
using lumi::tests::WriteFile;

namespace {

// Each external run of djpeg or rdjpgcom may take up to 30 seconds, given in milliseconds.
constexpr int ToolTimeoutMs = 30000;

// Each int is cast to char, so only its low 8 bits are kept, which lets the tables write bytes
// such as 0xFF as plain ints.
QByteArray Bytes(std::initializer_list<int> list) {
    QByteArray b;
    for (int v : list)
        b.append(static_cast<char>(v));
    return b;
}

// JPEG lengths are big-endian 16-bit words, for example 17 gives 00 11.
QByteArray Word(int v) {
    return Bytes({(v >> 8) & 0xFF, v & 0xFF});
}

// A marker segment: FF code, length word (payload + 2), payload.
QByteArray Segment(int code, const QByteArray& payload) {
    // The length counts itself and the payload but not the FF code: a 14-byte payload is stored as
    // 00 10.
    return Bytes({0xFF, code}) + Word(static_cast<int>(payload.size()) + 2) + payload;
}

const QByteArray SOI = Bytes({0xFF, 0xD8});
// The JFIF payload holds NUL bytes, so its size of 14 is given explicitly; a QByteArray built from
// a bare char pointer would stop at the first NUL.
const QByteArray APP0 = Segment(0xE0, QByteArray("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
// Start of scan with one byte of entropy data behind it, so SOS is never the last byte.
const QByteArray SOS = Segment(0xDA, Bytes({1, 1, 0, 0, 63, 0})) + Bytes({0x12, 0xFF, 0xD9});

// A frame header: precision 8, height, width, then three bytes per component.
QByteArray SOF(int code, int height, int width, int components, int lengthAdjust = 0) {
    // Payload size is 1 + 2 + 2 + 1 + 3 per component, so 3 components give 15 bytes and a length
    // word of 17, which is the "accepted" case in the scan table.
    QByteArray p = Bytes({8}) + Word(height) + Word(width) + Bytes({components});
    for (int i = 0; i < components; ++i)
        p += Bytes({i + 1, 0x11, 0});
    // Segment writes the correct length, then bytes 2 and 3 are overwritten with length +
    // lengthAdjust. This makes a wrong length (for example 18) while the payload stays the same.
    QByteArray s = Segment(code, p);
    const int length = static_cast<int>(p.size()) + 2 + lengthAdjust;
    s[2] = static_cast<char>(length >> 8);
    s[3] = static_cast<char>(length & 0xFF);
    return s;
}

QByteArray COM(const QByteArray& text) {
    return Segment(0xFE, text);
}

// Copies a fixture into a fresh folder and returns the copy's path.
QString Copy(const QString& fixture, const QString& dir, const QString& name = QString()) {
    // Without a given name, the copy keeps the fixture's own file name.
    const QString target = dir + QLatin1Char('/') + (name.isEmpty() ? fixture : name);
    EXPECT_TRUE(WriteFile(target, ReadFile(DataFile(QStringLiteral("jpeg/") + fixture))));
    return target;
}

} // namespace

// Options act as a bit set: the case names show 1 reads the comment only, 2 the frame header only
// and 3 both. Expected values pin the scanner down at its edges. It needs at least one byte after
// EOI, and it reports the frame size even when the header is cut or an earlier segment's length is
// wrong. The run of non-marker bytes is limited to under 1 MB: (1<<20)-1 zeros pass, (1<<20)+1
// fail. Fixtures use .mid(1) to drop a segment's own FF, so a preceding fill byte supplies it.
TEST(JPEGScan, SyntheticByteStrings) {
    struct Case {
        const char* name;
        QByteArray bytes;
        std::uint8_t options;
        bool ok;
        const char* error;
        int width, height, components;
        QByteArray comment;
    } cases[] = {
        {"empty file", QByteArray(), 3, false, "Not a JPEG file", 0, 0, 0, ""},
        {"starts with EOI", Bytes({0xFF, 0xD9, 0xFF, 0xD8}), 3, false, "Not a JPEG file", 0, 0, 0, ""},
        {"one byte", Bytes({0xFF}), 3, false, "Not a JPEG file", 0, 0, 0, ""},
        {"SOI only", SOI, 3, false, "Premature EOF in JPEG file", 0, 0, 0, ""},
        {"EOI is the last byte", SOI + APP0 + Bytes({0xFF, 0xD9}), 3, false, "Premature EOF in JPEG file", 0,
         0, 0, ""},
        {"EOI with a byte behind it", SOI + APP0 + Bytes({0xFF, 0xD9, 0}), 3, true, "", 0, 0, 0, ""},
        {"SOF length 17 accepted", SOI + APP0 + SOF(0xC0, 480, 640, 3) + SOS, 3, true, "", 640, 480, 3, ""},
        {"SOF length 18 is bogus", SOI + SOF(0xC0, 480, 640, 3, 1) + SOS, 3, false, "Bogus SOF marker length",
         640, 480, 3, ""},
        {"SOF of a gray image", SOI + SOF(0xC2, 2, 65535, 1) + SOS, 2, true, "", 65535, 2, 1, ""},
        {"garbage and fill bytes before markers",
         SOI + Bytes({0x00, 0x12, 0x34}) + APP0 + Bytes({0xFF, 0xFF, 0xFF}) + SOF(0xC0, 8, 9, 3).mid(1) + SOS,
         3, true, "", 9, 8, 3, ""},
        {"segment length 1", SOI + Bytes({0xFF, 0xE1, 0x00, 0x01}) + SOS, 3, false,
         "Erroneous JPEG marker length", 0, 0, 0, ""},
        {"segment beyond the end", SOI + Bytes({0xFF, 0xE1, 0x10, 0x00, 1, 2, 3}), 3, false,
         "Premature EOF in JPEG file", 0, 0, 0, ""},
        {"file ends inside the frame header", SOI + SOF(0xC0, 8, 9, 3).left(9), 3, false,
         "Premature EOF in JPEG file", 0, 8, 0, ""},
        {"comment of length 1 still reaches the frame",
         SOI + Bytes({0xFF, 0xFE, 0x00, 0x01}) + Bytes({0xFF, 0xFF}) + SOF(0xC0, 5, 6, 3).mid(1) + SOS, 3,
         false, "Erroneous JPEG marker length", 6, 5, 3, ""},
        {"two comments: both options give the first", SOI + APP0 + COM("first") + COM("second") + SOS, 3,
         true, "", 0, 0, 0, "first"},
        {"two comments, comment only", SOI + APP0 + COM("first") + COM("second") + SOS, 1, true, "", 0, 0, 0,
         "first"},
        {"comment only stops behind the comment", SOI + COM("x") + Bytes({0xFF, 0xE1, 0, 0}), 1, true, "", 0,
         0, 0, "x"},
        {"frame only skips the comment", SOI + COM("hidden") + SOF(0xC1, 3, 4, 3) + SOS, 2, true, "", 4, 3, 3,
         ""},
        {"later frame header wins", SOI + SOF(0xC0, 1, 2, 3) + SOF(0xC2, 30, 40, 1) + SOS, 2, true, "", 40,
         30, 1, ""},
        {"comment bytes as stored", SOI + COM(QByteArray("caf\xE9\x00z", 6)) + SOS, 3, true, "", 0, 0, 0,
         QByteArray("caf\xE9\x00z", 6)},
        {"SOS straight after SOI", SOI + SOS, 3, true, "", 0, 0, 0, ""},
        {"comment reaching the last byte", SOI + COM("abc").left(7), 1, false, "Premature EOF in JPEG file",
         0, 0, 0, "abc"},
        {"a marker without length and garbage behind it",
         SOI + Bytes({0xFF, 0xD0, 0x00, 0x02}) + SOF(0xC0, 1, 1, 3) + SOS, 3, true, "", 1, 1, 3, ""},
        // As libjpeg reads them: RSTn and TEM carry no length word, so the
        // frame header right behind one is read, not skipped.
        {"RST0 stands alone", SOI + Bytes({0xFF, 0xD0}) + SOF(0xC0, 300, 400, 3) + SOS, 3, true, "", 400, 300,
         3, ""},
        {"RST7 and TEM stand alone", SOI + Bytes({0xFF, 0xD7, 0xFF, 0x01}) + SOF(0xC2, 30, 40, 1) + SOS, 2,
         true, "", 40, 30, 1, ""},
        {"FF 00 is garbage, not a marker", SOI + Bytes({0xFF, 0x00}) + SOF(0xC0, 7, 9, 3) + SOS, 3, true, "",
         9, 7, 3, ""},
        {"a second SOI", SOI + SOI + SOF(0xC0, 7, 9, 3) + SOS, 3, false,
         "Invalid JPEG file structure: two SOI markers", 0, 0, 0, ""},
        {"a megabyte of zeros without a marker",
         SOI + QByteArray((1 << 20) + 1, '\0') + SOF(0xC0, 7, 9, 3) + SOS, 3, false,
         "No JPEG marker in 1 MB of data", 0, 0, 0, ""},
        {"a megabyte of fill bytes",
         SOI + QByteArray((1 << 20) + 1, '\xFF') + SOF(0xC0, 7, 9, 3).mid(1) + SOS, 3, false,
         "No JPEG marker in 1 MB of data", 0, 0, 0, ""},
        {"just under a megabyte of zeros", SOI + QByteArray((1 << 20) - 1, '\0') + SOF(0xC0, 7, 9, 3) + SOS,
         3, true, "", 9, 7, 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TInfoRec info;
        // Each case is scanned from memory first, and then from a file holding the same bytes.
        const bool ok = ParseJPEGInfo(reinterpret_cast<const unsigned char*>(c.bytes.constData()),
                                      static_cast<std::size_t>(c.bytes.size()), c.options, info);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(info.OK, c.ok);
        EXPECT_EQ(info.ErrorMsg, QString::fromLatin1(c.error));
        EXPECT_EQ(info.Width, c.width);
        EXPECT_EQ(info.Height, c.height);
        EXPECT_EQ(info.Components, c.components);
        // Comments are compared as Latin-1 bytes because some cases hold bytes that are not UTF-8
        // or that contain a NUL. The Latin-1 round trip keeps each byte, so the check shows the
        // comment is not cut at a NUL.
        EXPECT_EQ(info.Comment.toLatin1(), c.comment);
        // Options must come back exactly as passed, even on a failed scan.
        EXPECT_EQ(info.Options, c.options);

        // The file reader gives exactly the same result.
        const QString path = FreshDir(QStringLiteral("scan")) + QStringLiteral("/case.jpg");
        ASSERT_TRUE(WriteFile(path, c.bytes));
        TInfoRec fromFile;
        // File and memory must agree on the error text, the sizes, the comment and CommentPos, so
        // both paths run the same scan.
        EXPECT_EQ(ReadJPEGInfo(path, c.options, fromFile), c.ok);
        EXPECT_EQ(fromFile.ErrorMsg, info.ErrorMsg);
        EXPECT_EQ(fromFile.Width, info.Width);
        EXPECT_EQ(fromFile.Comment, info.Comment);
        EXPECT_EQ(fromFile.CommentPos, info.CommentPos);
    }
}

// Each SOF marker from C0 to CF, except C4, C8 and CC, maps to its process name (at most 45
// characters) and to a TypeText that reads "RGB (<short name>)" for three components.
TEST(JPEGScan, ProcessNamesAndSummaryByFrameMarker) {
    struct Case {
        int marker;
        const char* process;
        const char* typeText;
    } cases[] = {
        {0xC0, "Baseline", "RGB (Baseline)"},
        {0xC1, "Extended sequential", "RGB (Ext. sequential)"},
        {0xC2, "Progressive", "RGB (Progressive)"},
        {0xC3, "Lossless", "RGB (Lossless)"},
        {0xC5, "Differential sequential", "RGB (Diff. sequential)"},
        {0xC6, "Differential progressive", "RGB (Diff. progressive)"},
        {0xC7, "Differential lossless", "RGB (Diff. lossless)"},
        {0xC9, "Extended sequential, arithmetic coding", "RGB (Ext. sequential, arithm. coding)"},
        {0xCA, "Progressive, arithmetic coding", "RGB (Progressive, arithm. coding)"},
        {0xCB, "Lossless, arithmetic coding", "RGB (Lossless, arithm. coding)"},
        {0xCD, "Differential sequential, arithmetic coding", "RGB (Diff. sequential, arithm. coding)"},
        {0xCE, "Differential progressive, arithmetic coding", "RGB (Diff. progressive, arithm. coding)"},
        {0xCF, "Differential lossless, arithmetic coding", "RGB (Diff. lossless, arithm. coding)"},
    };
    const QString dir = FreshDir(QStringLiteral("process"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.process);
        // A comment placed before the frame header makes the summary carry both the comment and
        // the frame's size.
        const QByteArray bytes = SOI + COM("note") + SOF(c.marker, 7, 9, 3) + SOS;
        TInfoRec info;
        ASSERT_TRUE(ParseJPEGInfo(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                  static_cast<std::size_t>(bytes.size()), JPEGReadAll, info));
        EXPECT_EQ(info.Process, QString::fromLatin1(c.process));
        EXPECT_LE(info.Process.size(), 45);
        EXPECT_EQ(info.SOFMarker, c.marker);
        EXPECT_EQ(info.Precision, 8);

        const QString path = dir + QStringLiteral("/f.jpg");
        ASSERT_TRUE(WriteFile(path, bytes));
        TUniInfoRec uni;
        ASSERT_TRUE(GetJPEGUniInfo(path, uni));
        EXPECT_TRUE(uni.Valid);
        EXPECT_EQ(uni.Width, 9);
        EXPECT_EQ(uni.Height, 7);
        EXPECT_EQ(uni.Comment, "note");
        EXPECT_EQ(TypeText(ifJPEG, uni), QString::fromLatin1(c.typeText));
    }
    // Markers that are not frame headers never reach the frame reader.
    for (int marker : {0xC4, 0xC8, 0xCC}) {
        const QByteArray bytes = SOI + Segment(marker, QByteArray(17, 0)) + SOS;
        TInfoRec info;
        EXPECT_TRUE(ParseJPEGInfo(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                  static_cast<std::size_t>(bytes.size()), JPEGReadAll, info));
        EXPECT_EQ(info.SOFMarker, 0);
        EXPECT_TRUE(info.Process.isEmpty());
    }
}

// One component gives cmGray and four give cm32BitColors, while two give cmUnknown. A file with no
// frame header is still valid, with subtype 0. Baseline gives subtype 1 and progressive gives 3,
// as in TypeText.
TEST(JPEGScan, SummaryColourModesAndFailures) {
    const QString dir = FreshDir(QStringLiteral("summary"));
    struct Case {
        const char* name;
        QByteArray bytes;
        bool valid;
        int subType;
        TColorMode colorMode;
    } cases[] = {
        {"gray", SOI + SOF(0xC0, 1, 1, 1) + SOS, true, 1, cmGray},
        {"four components", SOI + SOF(0xC0, 1, 1, 4) + SOS, true, 1, cm32BitColors},
        {"two components", SOI + SOF(0xC2, 1, 1, 2) + SOS, true, 3, cmUnknown},
        {"no frame header", SOI + APP0 + SOS, true, 0, cmUnknown},
        {"not a JPEG", QByteArray("GIF89a"), false, -1, cm32Colors},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + QStringLiteral("/s.jpg");
        ASSERT_TRUE(WriteFile(path, c.bytes));
        TUniInfoRec uni;
        uni.ColorMode = cm32Colors; // a failed summary leaves every field but Valid and SubType
        EXPECT_EQ(GetJPEGUniInfo(path, uni), c.valid);
        EXPECT_EQ(uni.Valid, c.valid);
        EXPECT_EQ(uni.SubType, c.subType);
        EXPECT_EQ(uni.ColorMode, c.colorMode);
    }
    // A file that cannot be opened also leaves SubType at -1.
    TUniInfoRec missing;
    EXPECT_FALSE(GetJPEGUniInfo(dir + QStringLiteral("/none.jpg"), missing));
    EXPECT_EQ(missing.SubType, -1);

    // A missing file and a folder: false with no error text.
    TInfoRec info;
    // A stale error text is set first to show that a missing file clears ErrorMsg instead of
    // leaving the old text.
    info.ErrorMsg = QStringLiteral("stale");
    EXPECT_FALSE(ReadJPEGInfo(dir + QStringLiteral("/none.jpg"), 3, info));
    EXPECT_TRUE(info.ErrorMsg.isEmpty());
    // A folder is refused, and OK is reset to false.
    EXPECT_FALSE(ReadJPEGInfo(dir, 3, info));
    EXPECT_FALSE(info.OK);
}

// The fixtures were made by other programs. For each one, the scanner's frame fields are compared
// with libjpeg's jpeg_read_header, and its first comment is compared with rdjpgcom's output.
TEST(JPEGScan, FilesWrittenByOtherProgramsMatchLibjpeg) {
    struct Case {
        const char* file;
        const char* process;
        const char* comment;
    } cases[] = {
        {"baseline.jpg", "Baseline", ""},
        {"baseline-444.jpg", "Baseline", ""},
        {"progressive.jpg", "Progressive", ""},
        {"gray.jpg", "Baseline", ""},
        {"restart.jpg", "Baseline", ""},
        {"arithmetic.jpg", "Extended sequential, arithmetic coding", ""},
        {"odd-size.jpg", "Baseline", ""},
        {"cmyk.jpg", "Baseline", ""},
        {"exif.jpg", "Baseline", ""},
        {"comment.jpg", "Baseline", "Hello, JPEG"},
        {"two-comments.jpg", "Baseline", "first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = DataFile(QStringLiteral("jpeg/") + QLatin1String(c.file));
        TInfoRec info;
        ASSERT_TRUE(ReadJPEGInfo(path, JPEGReadAll, info)) << info.ErrorMsg.toStdString();
        EXPECT_EQ(info.Process, QString::fromLatin1(c.process));
        EXPECT_EQ(info.Comment, QString::fromLatin1(c.comment));

        // libjpeg's own header reader is the peer for the frame header.
        FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb");
        ASSERT_NE(f, nullptr);
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr jerr{};
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_decompress(&cinfo);
        jpeg_stdio_src(&cinfo, f);
        jpeg_read_header(&cinfo, TRUE);
        EXPECT_EQ(info.Width, cinfo.image_width);
        EXPECT_EQ(info.Height, cinfo.image_height);
        EXPECT_EQ(info.Components, cinfo.num_components);
        EXPECT_EQ(info.Precision, cinfo.data_precision);
        // Only the progressive marker C2 is compared, because libjpeg reports the process only
        // through progressive_mode. The arithmetic-coded fixture (C9) must therefore count as not
        // progressive.
        EXPECT_EQ(info.SOFMarker == 0xC2, cinfo.progressive_mode != 0);
        jpeg_destroy_decompress(&cinfo);
        std::fclose(f);

        // rdjpgcom prints the comments; the first one is ours.
        const TToolResult tool = RunTool(QStringLiteral("rdjpgcom"), {path}, ToolTimeoutMs);
        ASSERT_EQ(tool.ExitCode, 0);
        // A file without comments makes rdjpgcom print nothing, and splitting an empty string
        // gives one empty line, which matches the empty expected comment.
        EXPECT_EQ(QString::fromLatin1(tool.Output).split(QLatin1Char('\n')).first(),
                  QString::fromLatin1(c.comment));

        if (*c.comment) {
            // The position is that of the length word behind FF FE.
            const QByteArray bytes = ReadFile(path);
            // The first FF FE in the file is taken as the comment marker, and the stored position
            // is 2 past it, at its length word.
            EXPECT_EQ(info.CommentPos, bytes.indexOf("\xFF\xFE") + 2);
        } else {
            EXPECT_EQ(info.CommentPos, -1);
        }
    }
}

// Inserting a comment adds the text plus 4 bytes for FF FE and the length word: "abc" into
// baseline.jpg gives 7. Replacing changes the size only by the difference in text, for example
// "abc" over the 11-byte "Hello, JPEG" gives 3 - 11 = -8. The three Latin-1 bytes in the last case
// are stored as given, giving 3 + 4 = 7.
TEST(JPEGComment, RewritesKeepThePictureAndShowInRdjpgcom) {
    const QString dir = FreshDir(QStringLiteral("comment"));
    struct Case {
        const char* fixture;
        QByteArray text;
        qsizetype growth; // expected change of the file size
        const char* firstComment;
    } cases[] = {
        {"baseline.jpg", "abc", 7, "abc"},
        {"comment.jpg", "abc", 3 - 11, "abc"},
        {"comment.jpg", "A much longer replacement text", 30 - 11, "A much longer replacement text"},
        {"two-comments.jpg", "new", 3 - 5, "new"},
        {"progressive.jpg", "progressive note", 20, "progressive note"},
        {"cmyk.jpg", "cmyk", 8, "cmyk"},
        {"exif.jpg", "exif", 8, "exif"},
        {"restart.jpg", QByteArray("\xE9t\xE9", 3), 7, "\xE9t\xE9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " <- " + c.text.toStdString());
        const QString path = Copy(QLatin1String(c.fixture), dir);
        const QByteArray before = ReadFile(path);
        // djpeg decodes the pixels before and after the rewrite, and the two outputs must match
        // byte for byte, so only the comment segment may change.
        const TToolResult pixelsBefore =
            RunTool(QStringLiteral("djpeg"), {QStringLiteral("-pnm"), path}, ToolTimeoutMs);
        ASSERT_EQ(pixelsBefore.ExitCode, 0);

        ASSERT_TRUE(WriteJPEGComment(path, c.text));
        const QByteArray after = ReadFile(path);
        EXPECT_EQ(after.size() - before.size(), c.growth);

        const TToolResult pixelsAfter =
            RunTool(QStringLiteral("djpeg"), {QStringLiteral("-pnm"), path}, ToolTimeoutMs);
        ASSERT_EQ(pixelsAfter.ExitCode, 0);
        EXPECT_EQ(pixelsAfter.Output, pixelsBefore.Output);

        const TToolResult comments =
            RunTool(QStringLiteral("rdjpgcom"), {QStringLiteral("-raw"), path}, ToolTimeoutMs);
        // With -raw, rdjpgcom prints each comment unfiltered, one per line, so the first line must
        // be the new text.
        EXPECT_TRUE(comments.Output.startsWith(QByteArray(c.firstComment) + '\n'))
            << comments.Output.toStdString();

        TInfoRec info;
        ASSERT_TRUE(ReadJPEGInfo(path, JPEGReadAll, info));
        EXPECT_EQ(info.Comment.toLatin1(), c.text);
        QFile::remove(path);
    }
    // The second comment of the two survives behind the replaced first one.
    const QString two = Copy(QStringLiteral("two-comments.jpg"), dir);
    // Only the first comment is replaced; the second stays behind it, and rdjpgcom prints both in
    // order.
    ASSERT_TRUE(WriteJPEGComment(two, QStringLiteral("new")));
    EXPECT_EQ(RunTool(QStringLiteral("rdjpgcom"), {two}, ToolTimeoutMs).Output, "new\nsecond\n");
}

// A new comment goes in behind the first segment after SOI, whether that is APP0 or a frame
// header. It goes straight behind SOI when SOS or EOI follows SOI. An existing first comment is
// replaced in place. Empty text leaves an empty segment with length 00 02, but adds nothing when
// there was no comment. Text equal to the stored text changes nothing. MaxJPEGCommentLength bytes
// still fit in one segment.
TEST(JPEGComment, ExactBytesOfInsertAndReplace) {
    const QString dir = FreshDir(QStringLiteral("comment-bytes"));
    const QString path = dir + QStringLiteral("/a.jpg");
    const QByteArray body = SOF(0xC0, 1, 1, 3) + SOS;
    struct Case {
        const char* name;
        QByteArray before;
        QByteArray text;
        QByteArray after;
    } cases[] = {
        {"insert behind the first segment", SOI + APP0 + body, "abc",
         SOI + APP0 + Bytes({0xFF, 0xFE, 0x00, 0x05, 'a', 'b', 'c'}) + body},
        {"insert behind a first frame header", SOI + body, "abc",
         SOI + SOF(0xC0, 1, 1, 3) + COM("abc") + SOS},
        {"SOS right after SOI: insert behind SOI", SOI + SOS, "hi", SOI + COM("hi") + SOS},
        {"EOI right after SOI: insert behind SOI", SOI + Bytes({0xFF, 0xD9, 0}), "hi",
         SOI + COM("hi") + Bytes({0xFF, 0xD9, 0})},
        {"replace 10 bytes by 3", SOI + APP0 + COM("0123456789") + body, "xyz",
         SOI + APP0 + COM("xyz") + body},
        {"empty text leaves an empty segment", SOI + APP0 + COM("old") + body, "",
         SOI + APP0 + Bytes({0xFF, 0xFE, 0x00, 0x02}) + body},
        {"empty text into a file without comment changes nothing", SOI + APP0 + body, "", SOI + APP0 + body},
        {"the same text changes nothing", SOI + COM("same") + body, "same", SOI + COM("same") + body},
        {"first of two comments", SOI + COM("one") + COM("two") + body, "1",
         SOI + COM("1") + COM("two") + body},
        {"longest text", SOI + APP0 + body, QByteArray(MaxJPEGCommentLength, 'x'),
         SOI + APP0 + COM(QByteArray(MaxJPEGCommentLength, 'x')) + body},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(path, c.before));
        EXPECT_TRUE(WriteJPEGComment(path, c.text));
        EXPECT_EQ(ReadFile(path).toHex(), c.after.toHex());
        // After each rewrite the folder must hold only the photo, with no temporary file left.
        EXPECT_EQ(DirEntries(dir), QStringList{QStringLiteral("a.jpg")});
    }
}

// A comment that is valid UTF-8 as a whole is decoded as UTF-8. Otherwise every byte is taken as
// Latin-1, so C3 BC E9 gives the three characters "Ã¼é" rather than "ü" followed by é. Overlong
// forms (C0 AF) and cut sequences (E2 82) count as not UTF-8.
TEST(JPEGComment, TextIsUTF8WhenValidElseLatin1) {
    struct Case {
        const char* name;
        QByteArray stored;
        QString shown;
    } cases[] = {
        {"ASCII", "plain", QStringLiteral("plain")},
        {"UTF-8 from another program",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         QString::fromUtf8("Grüße")},
        {"UTF-8 euro sign", "5 \xE2\x82\xAC", QString::fromUtf8("5 €")},
        {"UTF-8 beyond the basic plane", "\xF0\x9F\x98\x80", QString::fromUtf8("😀")},
        {"Latin-1 of an older program",
         "Gr\xFC\xDF"
         "e",
         QString::fromUtf8("Grüße")},
        {"UTF-8 followed by a stray Latin-1 byte", "\xC3\xBC\xE9", QString::fromUtf8("Ã¼é")},
        {"overlong UTF-8 is no UTF-8", "\xC0\xAF", QString::fromUtf8("À¯")},
        {"a cut UTF-8 sequence", "ab\xE2\x82", QString::fromUtf8("abâ\u0082")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray file = SOI + COM(c.stored) + SOF(0xC0, 1, 1, 3) + SOS;
        TInfoRec info;
        ASSERT_TRUE(ParseJPEGInfo(reinterpret_cast<const unsigned char*>(file.constData()),
                                  std::size_t(file.size()), JPEGReadAll, info));
        EXPECT_EQ(info.Comment, c.shown);
    }
}

// Text is always stored as UTF-8. The euro sign is 3 bytes, so MaxJPEGCommentLength / 3 euros fill
// the byte limit exactly, and reading the file back gives the same QString.
TEST(JPEGComment, WrittenAsUTF8ForOtherPrograms) {
    const QString dir = FreshDir(QStringLiteral("comment-utf8"));
    struct Case {
        const char* name;
        QString text;
        QByteArray stored;
    } cases[] = {
        {"umlauts", QString::fromUtf8("Grüße"),
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"euro sign", QString::fromUtf8("5 €"), "5 \xE2\x82\xAC"},
        {"beyond the basic plane", QString::fromUtf8("😀"), "\xF0\x9F\x98\x80"},
        {"the byte limit exactly", QString(MaxJPEGCommentLength / 3, QChar(0x20AC)),
         QByteArray("\xE2\x82\xAC").repeated(MaxJPEGCommentLength / 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Copy(QStringLiteral("baseline.jpg"), dir);
        ASSERT_TRUE(WriteJPEGComment(path, c.text));
        // rdjpgcom prints the stored bytes as they are.
        const TToolResult comments =
            RunTool(QStringLiteral("rdjpgcom"), {QStringLiteral("-raw"), path}, ToolTimeoutMs);
        EXPECT_EQ(comments.Output, c.stored + '\n');
        TInfoRec info;
        ASSERT_TRUE(ReadJPEGInfo(path, JPEGReadComment, info));
        EXPECT_EQ(info.Comment, c.text);
        QFile::remove(path);
    }
}

// A refused write returns false and leaves the file byte-identical, with no extra entry in the
// folder. Refusals cover input that is not a JPEG, cut headers, a comment length of 1, and more
// than MaxJPEGCommentLength characters. They also cover a lone surrogate, which has no UTF-8 form,
// and one euro too many, which adds 3 bytes over the limit.
TEST(JPEGComment, RefusalsLeaveTheFileAlone) {
    const QString dir = FreshDir(QStringLiteral("comment-refused"));
    const QString path = dir + QStringLiteral("/a.jpg");
    const QByteArray good = SOI + APP0 + SOF(0xC0, 1, 1, 3) + SOS;
    struct Case {
        const char* name;
        QByteArray before;
        QString text;
    } cases[] = {
        {"not a JPEG", QByteArray("BM not a jpeg"), QStringLiteral("x")},
        {"truncated headers", (SOI + APP0).left(10), QStringLiteral("x")},
        {"comment with length 1", SOI + Bytes({0xFF, 0xFE, 0, 1}) + SOS, QStringLiteral("x")},
        {"text too long for one segment", good, QString(MaxJPEGCommentLength + 1, QLatin1Char('x'))},
        {"a lone surrogate has no UTF-8 form", good, QString(QChar(0xD800))},
        {"more bytes than one segment holds", good, QString(MaxJPEGCommentLength / 3 + 1, QChar(0x20AC))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(path, c.before));
        EXPECT_FALSE(WriteJPEGComment(path, c.text));
        EXPECT_EQ(ReadFile(path), c.before);
        EXPECT_EQ(DirEntries(dir), QStringList{QStringLiteral("a.jpg")});
    }
    // A missing path and a folder are both refused.
    EXPECT_FALSE(WriteJPEGComment(dir + QStringLiteral("/missing.jpg"), QStringLiteral("x")));
    EXPECT_FALSE(WriteJPEGComment(dir, QStringLiteral("x")));
    // A FIFO is never opened (it would block the writer).
    const QString fifo = dir + QStringLiteral("/pipe.jpg");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader appears, so the writer must refuse it
    // without opening it.
    EXPECT_FALSE(WriteJPEGComment(fifo, QStringLiteral("x")));
}

TEST(JPEGComment, KeepsModeAndWritesThroughLinks) {
    const QString dir = FreshDir(QStringLiteral("comment-mode"));
    const QString path = Copy(QStringLiteral("baseline.jpg"), dir);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    const QString link = dir + QStringLiteral("/link.jpg");
    ASSERT_TRUE(QFile::link(path, link));

    // Writing through a symbolic link changes the target file. The link stays a link rather than
    // being replaced by a regular file.
    ASSERT_TRUE(WriteJPEGComment(link, QStringLiteral("via link")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Masking with 07777 drops the file-type bits, leaving the permission and special bits to
    // compare with 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    TInfoRec info;
    ASSERT_TRUE(ReadJPEGInfo(path, JPEGReadComment, info));
    EXPECT_EQ(info.Comment, "via link");
}

// With a file-size limit of half the original's size, the copy of the file fails partway.
TEST(JPEGComment, FullDiskLeavesTheOriginalByteIdentical) {
    const QString dir = FreshDir(QStringLiteral("comment-full"));
    const QString path = Copy(QStringLiteral("comment.jpg"), dir);
    const QByteArray before = ReadFile(path);

    // A file-size limit below the file's size makes the copy fail midway,
    // as a full file system would.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored, so passing the limit makes the write fail with an error instead of
    // killing the test process. The old handler is restored afterwards.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = static_cast<rlim_t>(before.size() / 2);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = WriteJPEGComment(path, QStringLiteral("does not fit"));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The limit and the handler are both restored before any check, so a failing expectation
    // cannot leave them in place for later tests.
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    // The failed rewrite must leave the original unchanged and remove its partial copy.
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(DirEntries(dir), QStringList{QStringLiteral("comment.jpg")});
}

TEST(JPEGComment, ReadOnlyFolderOrFileLeavesTheOriginal) {
    const QString dir = FreshDir(QStringLiteral("comment-readonly"));
    const QString path = Copy(QStringLiteral("baseline.jpg"), dir);
    const QByteArray before = ReadFile(path);
    const QByteArray nativeDir = QFile::encodeName(dir);
    const QByteArray nativePath = QFile::encodeName(path);

    // Permissions do not bind the superuser, so an ordinary user tries.
    const auto child = lumi::tests::RunAsNobody({dir}, [&] {
        QByteArray seen;
        ::chmod(nativeDir.constData(), 0555);
        // With the folder at 0555, no new entry can be made beside the photo, and the rewrite is
        // refused.
        seen += WriteJPEGComment(path, QStringLiteral("x")) ? "folder: written" : "folder: refused";
        ::chmod(nativeDir.constData(), 0755);
        ::chmod(nativePath.constData(), 0444);
        // With the folder writable again but the file at 0444, the rewrite must still be refused,
        // so the file's own mode is checked as well.
        seen += WriteJPEGComment(path, QStringLiteral("x")) ? ", file: written" : ", file: refused";
        return seen;
    });
    ASSERT_TRUE(child.Ran);
    // The child reports both outcomes in one string, so a single comparison checks both refusals.
    EXPECT_EQ(child.Output, "folder: refused, file: refused");
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(DirEntries(dir), QStringList{QStringLiteral("baseline.jpg")});
}
