// Where each header reader takes each field from: inline headers whose
// fields all hold different values with the high bit set, so a field read
// from the wrong offset, in the wrong byte order or with the wrong sign shows.
#include "TestSupport.h"

#include "formats/GIFImage.h"
#include "formats/GIFStream.h"
#include "formats/JPEGInfo.h"
#include "formats/RdGIFH.h"
#include "formats/ReadBmpH.h"

#include <gtest/gtest.h>

using namespace lumi::formats;

TEST(HeaderBytes, BMPFieldsComeFromTheirOffsets) {
    const unsigned char b[54] = {
        'B',  'M',              // bfType
        0xF1, 0xF2, 0xF3, 0xF4, // bfSize
        0xE1, 0xE2, 0xE3, 0xE4, // bfReserved1, bfReserved2
        0xD1, 0xD2, 0xD3, 0xD4, // bfOffBits
        0x28, 0x00, 0x00, 0x00, // biSize 40
        0x80, 0x81, 0x82, 0x83, // biWidth (negative as stored)
        0x84, 0x85, 0x86, 0x87, // biHeight
        0x88, 0x89,             // biPlanes
        0x8A, 0x8B,             // biBitCount
        0x8C, 0x8D, 0x8E, 0x8F, // biCompression
        0x90, 0x91, 0x92, 0x93, // biSizeImage
        0x94, 0x95, 0x96, 0x97, // biXPelsPerMeter
        0x98, 0x99, 0x9A, 0x9B, // biYPelsPerMeter
        0x9C, 0x9D, 0x9E, 0x9F, // biClrUsed
        0xA0, 0xA1, 0xA2, 0xA3, // biClrImportant
    };
    BITMAPINFOHEADER h;
    ASSERT_TRUE(ParseBMPHeader(b, sizeof b, h));
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, static_cast<std::int32_t>(0x83828180u));
    EXPECT_EQ(h.biHeight, static_cast<std::int32_t>(0x87868584u));
    EXPECT_EQ(h.biPlanes, 0x8988u);
    EXPECT_EQ(h.biBitCount, 0x8B8Au);
    EXPECT_EQ(h.biCompression, 0x8F8E8D8Cu);
    EXPECT_EQ(h.biSizeImage, 0x93929190u);
    EXPECT_EQ(h.biXPelsPerMeter, static_cast<std::int32_t>(0x97969594u));
    EXPECT_EQ(h.biYPelsPerMeter, static_cast<std::int32_t>(0x9B9A9998u));
    EXPECT_EQ(h.biClrUsed, 0x9F9E9D9Cu);
    EXPECT_EQ(h.biClrImportant, 0xA3A2A1A0u);

    struct Case {
        const char* name;
        std::size_t size;
        unsigned char first, second;
        bool ok;
    } cases[] = {
        {"all 54 bytes", 54, 'B', 'M', true}, {"one byte short", 53, 'B', 'M', false},
        {"nothing", 0, 'B', 'M', false},      {"signature swapped", 54, 'M', 'B', false},
        {"lower case", 54, 'b', 'm', false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char copy[54];
        std::copy(b, b + 54, copy);
        copy[0] = c.first;
        copy[1] = c.second;
        BITMAPINFOHEADER got;
        EXPECT_EQ(ParseBMPHeader(copy, c.size, got), c.ok);
    }
}

TEST(HeaderBytes, GIFScreenDescriptorFieldsComeFromTheirOffsets) {
    const unsigned char b[] = {
        'G',  'I',  'F', '8', '9', 'a', // signature and version
        0x81, 0x92,                     // logical screen width
        0xA3, 0xB4,                     // logical screen height
        0x75,                           // packed: no global table, resolution 8, sorted, 6 bits
        0xC6,                           // background colour index
        0xD7,                           // pixel aspect ratio
    };
    auto stream = TGIFMemoryStream::FromRawData(b, sizeof b);
    TGIFHeader header(nullptr);
    header.LoadFromStream(stream);
    EXPECT_EQ(header.ScreenWidth(), 0x9281u);
    EXPECT_EQ(header.ScreenHeight(), 0xB4A3u);
    EXPECT_EQ(header.PackedFields(), 0x75u);
    EXPECT_EQ(header.BackgroundColorIndex(), 0xC6u);
    EXPECT_EQ(header.AspectRatio(), 0xD7u);
    EXPECT_EQ(stream.Position(), sizeof b);

    // One byte short of the descriptor is an error, not a half-read header.
    auto cut = TGIFMemoryStream::FromRawData(b, sizeof b - 1);
    TGIFHeader other(nullptr);
    EXPECT_THROW(other.LoadFromStream(cut), GIFException);
}

TEST(HeaderBytes, GIFSummaryFieldsComeFromTheirOffsets) {
    const unsigned char b[13] = {
        'G',  'I',  'F', '8', '7', 'a', // signature and version
        0x81, 0x92,                     // logical screen width
        0xA3, 0xB4,                     // logical screen height
        0xF5,                           // packed: global table of 6 bits
        0xC6,                           // background colour index
        0xD7,                           // pixel aspect ratio
    };
    TGIFHeaderInfo h;
    ASSERT_TRUE(ParseGIFHeader(b, sizeof b, h));
    EXPECT_EQ(h.Version, QStringLiteral("87a"));
    EXPECT_EQ(h.Width, 0x9281);
    EXPECT_EQ(h.Height, 0xB4A3);
    EXPECT_EQ(h.BitsPerPixel, 6);
    EXPECT_EQ(h.AspectRatio, 0xD7);
    TGIFHeaderInfo cut;
    EXPECT_FALSE(ParseGIFHeader(b, sizeof b - 1, cut));
}

TEST(HeaderBytes, JPEGScanEndsAlikeInMemoryAndInAFileAtEveryCut) {
    // The memory cursor and the file reader carry the marker walk's length
    // words; cut the headers of a file with a comment at every byte and both
    // must stop at the same place with the same result.
    using namespace lumi::tests;
    const QByteArray whole = ReadFile(DataFile(QStringLiteral("jpeg/comment.jpg")));
    ASSERT_GT(whole.size(), 64);
    const qsizetype scan = whole.indexOf("\xFF\xDA");
    ASSERT_GT(scan, 0);
    const QString path = FreshDir(QStringLiteral("jpegcuts")) + QStringLiteral("/cut.jpg");
    for (qsizetype cut = 0; cut <= scan + 8; ++cut) {
        SCOPED_TRACE(cut);
        const QByteArray bytes = whole.left(cut);
        TInfoRec memory;
        const bool memoryOk = ParseJPEGInfo(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                            static_cast<std::size_t>(bytes.size()), 3, memory);
        ASSERT_TRUE(WriteFile(path, bytes));
        TInfoRec file;
        EXPECT_EQ(ReadJPEGInfo(path, 3, file), memoryOk);
        EXPECT_EQ(file.ErrorMsg, memory.ErrorMsg);
        EXPECT_EQ(file.Width, memory.Width);
        EXPECT_EQ(file.Height, memory.Height);
        EXPECT_EQ(file.Precision, memory.Precision);
        EXPECT_EQ(file.Comment, memory.Comment);
        EXPECT_EQ(file.CommentPos, memory.CommentPos);
        // The walk ends at the scan's marker, which must not be the last byte.
        EXPECT_EQ(memoryOk, cut > scan + 2) << memory.ErrorMsg.toStdString();
    }
}
