// The GIF block structure: what a stream reads as, every error and warning,
// and the bytes the writer produces.
#include "GIFTestSupport.h"
#include "TestSupport.h"
#include "formats/QuickGIF.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace lumi::formats;
using namespace lumi::tests;

namespace {

QByteArray Comment(const QByteArray& text) {
    return Bytes({'!', 0xFE, int(text.size())}) + text + Bytes({0});
}

// A one-frame image built in memory: w x h pixels of noise over `colors`
// local colours.
std::unique_ptr<TGIFImage> OneFrame(int w, int h, int colors) {
    auto image = std::make_unique<TGIFImage>();
    image->Header().SetScreenWidth(static_cast<std::uint16_t>(w));
    image->Header().SetScreenHeight(static_cast<std::uint16_t>(h));
    auto frame = std::make_unique<TGIFSubImage>(image.get());
    frame->SetWidth(static_cast<std::uint16_t>(w));
    frame->SetHeight(static_cast<std::uint16_t>(h));
    for (int i = 0; i < colors; ++i)
        frame->ColorMap().Add(RGBToColor(std::uint8_t(i * 3), 0, std::uint8_t(i)));
    frame->NewImage();
    const auto pixels = NoisePixels(std::size_t(w) * std::size_t(h), std::max(colors, 1), 3);
    std::copy(pixels.begin(), pixels.end(), frame->Data());
    image->Frames().Add(std::move(frame));
    return image;
}

} // namespace

// Each case is a whole stream loaded through LoadGIF and checked three ways: the fatal error text
// (empty when the load succeeds), the warnings in the order raised, and the frames that survive.
// The cases show that a fatal error leaves no frames, even when a frame's descriptor was already
// read. A truncation that only cuts pixel data ("large frame from a short file") is a warning, and
// that frame is kept.
TEST(GIFImage, ReadingHandcraftedStreams) {
    // A 2 x 2 screen with a global table of 4. Each case is built from this prefix, sliced (left,
    // mid) to cut it short at a chosen point.
    const QByteArray head = GIFHead(2, 2, 4);
    // A 1 x 1 frame at the origin. It is reused several times in one stream to show that the
    // reader finds the next frame after some odd block.
    const QByteArray frame = GIFFrame(0, 0, 1, 1, TinyImageData());
    struct Case {
        const char* name;
        QByteArray bytes;
        int frames;
        QString error;
        QStringList warnings;
    } cases[] = {
        {"plain", head + frame + ";", 1, {}, {}},
        {"lower-case signature, odd version",
         "gif" + head.mid(3, 3).replace("89a", "x1z") + head.mid(6) + frame + ";",
         1,
         {},
         {}},
        {"ends after the global table", head, 0, {}, {}},
        {"no trailer", head + frame, 1, {}, {}},
        {"zero bytes between blocks",
         head + QByteArray(3, 0) + frame + QByteArray(2, 0) + frame + ";",
         2,
         {},
         {}},
        {"unknown block type",
         head + frame + "B" + frame + ";",
         1,
         {},
         {"Unknown GIF block type", "Invalid Image trailer"}},
        {"zero-sized descriptor",
         head + GIFFrame(0, 0, 0, 1, TinyImageData()) + ";",
         1,
         {},
         {"Image exceeds Logical Screen size"}},
        {"byte after an extension is no introducer",
         head + Comment("x") + "B" + frame.mid(1) + ";",
         1,
         {},
         {"Invalid extension introducer"}},
        {"truncated signature", "GIF8", 0, "Premature end of data", {}},
        {"truncated screen descriptor", head.left(10), 0, "Premature end of data", {}},
        {"truncated global table", head.left(20), 0, "Premature end of data", {}},
        {"truncated image descriptor", head + frame.left(6), 0, "Premature end of data", {}},
        {"truncated local table",
         head + GIFFrame(0, 0, 1, 1, TinyImageData(), 4).left(14),
         0,
         "Premature end of data",
         {}},
        {"truncated graphic control", head + Bytes({'!', 0xF9, 4, 0, 0}), 0, "Premature end of data", {}},
        {"truncated comment", head + Bytes({'!', 0xFE, 9, 'a'}), 0, "Premature end of data", {}},
        {"bad signature", "GIX" + head.mid(3) + frame, 0, "Invalid GIF signature", {}},
        // Blocks of unknown labels are skipped by their sub-blocks.
        {"unregistered label", head + Bytes({'!', 0x02, 0}) + frame, 1, {}, {}},
        // A cut block ends the data; what came before stays. A block of
        // extensions with no image behind it is no frame.
        {"label missing", head + "!", 0, {}, {}},
        {"unknown block cut short after the first frame", head + frame + Bytes({'!', 0x02}), 1, {}, {}},
        {"circular table entry",
         head + GIFFrame(0, 0, 4, 4, Bytes({2, 3, 0xC4, 0x7F, 0x00, 0})),
         0,
         "Circular decoder table entry",
         {}},
        {"minimum code size 12",
         head + GIFFrame(0, 0, 1, 1, Bytes({12, 1, 0, 0})),
         0,
         "Invalid LZW minimum code size",
         {}},
        // Data for 300 x 300 pixels in a 1 x 1 frame: the surplus is skipped
        // and the next frame is found.
        {"surplus image data",
         head + GIFFrame(0, 0, 1, 1, EncodeImageData(300, 300, NoisePixels(90000, 4, 1), 4)) + frame + ";",
         2,
         {},
         {}},
        // clear, 1, 1, 1 (3 bits each), end (4 bits) fill the sub-block to
        // its last bit; the frame ends early and the next one still loads.
        {"end code at the end of a sub-block",
         head + GIFFrame(0, 0, 5, 1, Bytes({2, 2, 0x4C, 0x52, 0})) + frame + ";",
         2,
         {},
         {}},
        // A few bytes may describe a huge frame; it loads with what the data holds.
        {"large frame from a short file",
         head + GIFFrame(0, 0, 1279, 64256, Bytes({2, 9, 0x44})),
         1,
         {},
         {"Premature end of data"}},
        {"frame beyond the size cap",
         head + GIFFrame(0, 0, 65535, 65535, TinyImageData()),
         0,
         "Image is too large",
         {}},
    };
    // SCOPED_TRACE puts the case name on every failure, so one failing case does not hide which
    // row of the table it came from.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TGIFLoad load = LoadGIF(c.bytes);
        EXPECT_EQ(load.Error, c.error);
        EXPECT_EQ(load.Warnings, c.warnings);
        EXPECT_EQ(load.Image->Frames().Count(), c.frames);
    }
}

// A descriptor of width 0 on a 3 x 2 screen gets the whole screen size. Its height of 5 is dropped
// as well, so the buffer holds 3 x 2 = 6 bytes, not 0 x 5.
TEST(GIFImage, ZeroSizedDescriptorTakesTheScreenSize) {
    TGIFLoad load = LoadGIF(GIFHead(3, 2, 2) + GIFFrame(0, 0, 0, 5, TinyImageData()) + ";");
    ASSERT_EQ(load.Image->Frames().Count(), 1);
    const TGIFSubImage* f = load.Image->Frames().Frames(0);
    EXPECT_EQ(f->Width(), 3);
    EXPECT_EQ(f->Height(), 2);
    EXPECT_EQ(f->DataSize(), 6u);
}

// The listener records who raised each warning, and every warning here comes at severity 1.
TEST(GIFImage, WarningsNameTheirSender) {
    auto image = std::make_unique<TGIFImage>();
    std::vector<const void*> senders;
    image->OnWarn = [&](const void* sender, std::uint8_t severity, const QString&) {
        EXPECT_EQ(severity, 1);
        senders.push_back(sender);
    };
    // Three warnings come from this stream, in this order. The 0 x 0 descriptor raises the size
    // warning from the frame itself. The trailing "B" is an unknown block type, reported by the
    // frame list. The stream then ends with no trailer.
    TGIFMemoryStream stream(GIFHead(2, 2, 2) + GIFFrame(0, 0, 0, 0, TinyImageData()) + "B");
    image->LoadFromStream(stream);
    ASSERT_EQ(senders.size(), 3u);
    EXPECT_EQ(senders[0], image->Frames().Frames(0)); // the zero size
    EXPECT_EQ(senders[1], &image->Frames());          // the unknown block
    EXPECT_NE(senders[2], nullptr);                   // the trailer, gone by now
}

// Loading and saving each report three stages: 0 at the start, 1 when a frame is done, and 2 at
// the end with the redraw flag set. Every report is sent by the image with a null rectangle.
TEST(GIFImage, ProgressOfLoadAndSave) {
    auto image = std::make_unique<TGIFImage>();
    QStringList log;
    image->OnProgress = [&](const void* sender, TProgressStage stage, int percent, bool redraw,
                            const QRect& r, const QString& text) {
        EXPECT_EQ(sender, image.get());
        EXPECT_TRUE(r.isNull());
        log.append(QStringLiteral("%1 %2 %3 %4").arg(stage).arg(percent).arg(redraw).arg(text));
    };
    const QByteArray bytes = GIFHead(2, 2, 2) + GIFFrame(0, 0, 1, 1, TinyImageData()) + ";";
    TGIFMemoryStream in(bytes);
    image->LoadFromStream(in);
    // Stage 1 reports the stream position as a percentage when the only frame ends. Only the
    // one-byte trailer is left then, so the position is size - 1. For a 40-byte stream that is 39
    // * 100 / 40 = 97 after integer division.
    const int atFrameEnd = int((bytes.size() - 1) * 100 / bytes.size());
    EXPECT_EQ(log, QStringList({"0 0 0 Loading...", QStringLiteral("1 %1 0 Loading...").arg(atFrameEnd),
                                "2 100 1 Loading..."}));
    log.clear();
    TGIFMemoryStream out;
    image->SaveToStream(out);
    // Saving reports 100 at the end of the frame, since there is a single frame.
    EXPECT_EQ(log, QStringList({"0 0 0 Saving...", "1 100 0 Saving...", "2 100 1 Saving..."}));
    log.clear();
    // Five bytes cut the signature short. LoadFromStream throws instead of filling in an error
    // text. The progress still closes with stage 2 at 0 percent, and no stage 1 is sent.
    TGIFMemoryStream bad(QByteArray("GIF89"));
    EXPECT_THROW(image->LoadFromStream(bad), GIFException);
    EXPECT_EQ(log, QStringList({"0 0 0 Loading...", "2 0 1 Loading..."}));
}

// Offsets follow the GIF layout. Byte 10 is the screen descriptor's packed field, because the
// signature takes 6 bytes and the width and height take 4. Byte 13 is the first byte after the
// 13-byte header. Byte 22 is the image descriptor's packed field: ',' plus four 16-bit fields,
// counted from 13.
TEST(GIFImage, WriterVersionAndPackedBytes) {
    // One frame with a local table and no extensions: 87a, no global table.
    auto image = OneFrame(5, 3, 4);
    QByteArray bytes = SaveGIF(*image);
    EXPECT_EQ(bytes.left(6), "GIF87a");
    const auto screenPacked = static_cast<unsigned char>(bytes[10]);
    EXPECT_EQ(screenPacked & 0x80, 0);
    // The screen packed field keeps the colour resolution minus one in bits 4 to 6. A value of 1
    // there means 2 bits, matching the 4 local colours.
    EXPECT_EQ(screenPacked & 0x70, 0x10) << "colour resolution of 2 bits";
    // The descriptor follows the screen descriptor directly: local table of 4.
    EXPECT_EQ(bytes[13], ',');
    // 0x80 flags the local table, and the low bits 1 give 2^(1+1) = 4 entries.
    EXPECT_EQ(static_cast<unsigned char>(bytes[22]), 0x81);

    image->Frames().Frames(0)->SetInterlaced(true);
    bytes = SaveGIF(*image);
    // 0x40 is the interlace flag, added to the 0x81 above.
    EXPECT_EQ(static_cast<unsigned char>(bytes[22]), 0xC1);
    // The reserved bits survive, the other bits are recomputed.
    image->Frames().Frames(0)->SetPackedFields(0x18 | 0x07);
    bytes = SaveGIF(*image);
    // 0x99 = 0x80 | 0x18 | 0x01. The reserved bits 0x18 are kept, the size bits 0x07 are rebuilt
    // as 1 from the 4 colours, and the table flag is set again. The interlace bit is gone: the
    // packed value set here replaces the earlier SetInterlaced.
    EXPECT_EQ(static_cast<unsigned char>(bytes[22]), 0x99);

    // A sorted local table or any extension needs 89a.
    image->Frames().Frames(0)->ColorMap().SetSorted(true);
    bytes = SaveGIF(*image);
    EXPECT_EQ(bytes.left(6), "GIF89a");
    // The sorted flag 0x20 is added to the 0x99 above.
    EXPECT_EQ(static_cast<unsigned char>(bytes[22]), 0x18 | 0x80 | 0x20 | 0x01);
    image->Frames().Frames(0)->ColorMap().SetSorted(false);
    auto comment = std::make_unique<TGIFCommentExtension>(*image->Frames().Frames(0));
    comment->Text << "hi";
    image->Frames().Frames(0)->Extensions().Add(std::move(comment));
    // The comment extension alone raises the version. Sorting was turned off first, so the sorted
    // table is not what forces 89a here.
    EXPECT_EQ(SaveGIF(*image).left(6), "GIF89a");

    // Without frames nothing can be written.
    TGIFImage empty;
    TGIFMemoryStream out;
    try {
        empty.SaveToStream(out);
        ADD_FAILURE();
    } catch (const GIFException& e) {
        EXPECT_EQ(e.Message(), "Unsupported GIF version");
    }
}

TEST(GIFImage, GlobalTableIsPaddedToAPowerOfTwo) {
    // The frame has no local colours, so its pixels draw with the global table filled below.
    auto image = OneFrame(2, 2, 0);
    for (int i = 0; i < 5; ++i)
        image->GlobalColorMap().Add(RGBToColor(std::uint8_t(10 + i), 20, 30));
    const QByteArray bytes = SaveGIF(*image);
    // 0x80 flags a global table. 0x20 is a colour resolution of 3 bits. 0x02 gives 2^(2+1) = 8
    // entries, the power of two that holds the 5 colours.
    EXPECT_EQ(static_cast<unsigned char>(bytes[10]), 0x80 | 0x20 | 0x02);
    EXPECT_EQ(bytes.mid(13, 15), Bytes({10, 20, 30, 11, 20, 30, 12, 20, 30, 13, 20, 30, 14, 20, 30}));
    // The 3 padding entries are 9 zero bytes. The table then ends at 13 + 24 = 37, where the image
    // descriptor begins.
    EXPECT_EQ(bytes.mid(28, 9), QByteArray(9, 0));
    EXPECT_EQ(bytes[37], ',');
    // Read back, the table has all 8 entries.
    TGIFLoad load = LoadGIF(bytes);
    EXPECT_EQ(load.Image->GlobalColorMap().Count(), 8);
}

// The stream holds, in order: a looping application extension, a graphic control block before each
// frame, a second frame with the extra GIFFrame flag, and a comment after the last image.
TEST(GIFImage, RoundTripKeepsTheBytes) {
    // Files in the writer's own form come back byte for byte: a comment
    // behind the last image is no frame but stays there, extensions stay in
    // order.
    const QByteArray frame = EncodeImageData(3, 2, {0, 1, 2, 3, 2, 1}, 4);
    const QByteArray gce = Bytes({'!', 0xF9, 4, 0x05, 10, 0, 2, 0});
    const QByteArray loop = Bytes({'!', 0xFF, 11}) + "NETSCAPE2.0" + Bytes({3, 1, 5, 0, 0});
    const QByteArray bytes = GIFHead(3, 2, 4) + loop + gce + GIFFrame(0, 0, 3, 2, frame) + gce +
                             GIFFrame(0, 0, 3, 2, frame, 4, true) + Comment("end") + ";";
    TGIFLoad load = LoadGIF(bytes);
    ASSERT_TRUE(load.Error.isEmpty()) << load.Error.toStdString();
    EXPECT_TRUE(load.Warnings.isEmpty());
    EXPECT_EQ(load.Image->Frames().Count(), 2);
    ASSERT_NE(load.Image->TrailingBlocks(), nullptr);
    // The comment after the last image is held in a trailing block. It has no pixel data, so it
    // counts as no frame, and it is written back before the trailer.
    EXPECT_TRUE(load.Image->TrailingBlocks()->Empty());
    EXPECT_EQ(load.Image->TrailingBlocks()->Extensions().Count(), 1);
    EXPECT_EQ(SaveGIF(*load.Image), bytes);
    // A copy keeps them too.
    TGIFImage copy;
    // Assign copies the trailing block as well, or the saved copy would lose the final comment.
    copy.Assign(*load.Image);
    EXPECT_EQ(SaveGIF(copy), bytes);
}

// Text is written as sub-blocks of at most 255 bytes, followed by a zero terminator. Each line
// starts new sub-blocks, so 300 characters give 255 + 45. A line without characters writes no
// sub-block and is missing when read back.
TEST(GIFImage, TextSubBlocks) {
    struct Case {
        const char* name;
        QStringList lines;
        std::vector<int> blocks; // sizes written
        QStringList readBack;
    } cases[] = {
        {"300 characters", {QString(300, 'x')}, {255, 45, 0}, {QString(255, 'x'), QString(45, 'x')}},
        {"two lines", {"ab", "cd"}, {2, 2, 0}, {"ab", "cd"}},
        {"empty line writes nothing", {"a", "", "b"}, {1, 1, 0}, {"a", "b"}},
        {"no text", {}, {0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TGIFMemoryStream out;
        WriteTextBlocks(out, c.lines);
        std::vector<int> sizes;
        // The written bytes are walked by their size bytes: each size n is recorded, and n data
        // bytes plus the size byte itself are skipped. The walk ends on the terminator, which is
        // recorded as 0.
        for (qsizetype pos = 0; pos < out.Bytes().size();) {
            const int n = static_cast<unsigned char>(out.Bytes()[pos]);
            sizes.push_back(n);
            pos += n + 1;
        }
        EXPECT_EQ(sizes, c.blocks);
        TGIFMemoryStream in(out.Bytes());
        // The stale entry shows that ReadTextBlocks replaces the list rather than appending to it.
        QStringList back{"stale"};
        ReadTextBlocks(in, back);
        EXPECT_EQ(back, c.readBack);
    }
    // A sub-block ends its line at a zero byte; the end of the stream ends the text.
    TGIFMemoryStream in(Bytes({3, 'a', 0, 'b', 1, 'c'}));
    QStringList back;
    ReadTextBlocks(in, back);
    EXPECT_EQ(back, QStringList({"a", "c"}));
    // Bytes above 127 survive the round trip.
    TGIFMemoryStream latin;
    // Latin-1 characters are written as single bytes, so 0xE4 and 0xFF appear unchanged.
    WriteTextBlocks(latin, {QString::fromLatin1("\xE4\xFF")});
    EXPECT_EQ(latin.Bytes(), Bytes({2, 0xE4, 0xFF, 0}));
}

// ColorsToBits gives the fewest bits whose power of two holds the count. It is at least 1 for one
// colour, 0 for none, and capped at 8, so 300 still gives 8.
TEST(GIFImage, ColorTables) {
    struct Bits {
        int count, bits;
    } bits[] = {{0, 0},  {1, 1},  {2, 1},   {3, 2},   {4, 2},  {5, 3},
                {16, 4}, {17, 5}, {129, 8}, {256, 8}, {300, 8}};
    for (const auto& b : bits)
        EXPECT_EQ(ColorsToBits(b.count), b.bits) << b.count;
    // The results match width times bits per pixel, rounded up to a multiple of the third
    // argument, then given in bytes. For example, 9 x 1 = 9 bits rounds to 32 bits, which is 4
    // bytes; 3 x 24 = 72 bits rounds to 96 bits, which is 12 bytes; 5 x 8 = 40 bits rounds to 48
    // bits, which is 6 bytes.
    EXPECT_EQ(BytesPerScanline(9, 1, 32), 4);
    EXPECT_EQ(BytesPerScanline(3, 24, 32), 12);
    EXPECT_EQ(BytesPerScanline(5, 8, 16), 6);

    TGIFImage image;
    TGIFColorMap& map = image.GlobalColorMap();
    struct Capacity {
        int allocate, capacity;
    } capacities[] = {{1, 16}, {16, 16}, {17, 32}, {33, 64}, {250, 256}, {10, 256}};
    for (const auto& c : capacities) {
        map.Allocate(c.allocate);
        EXPECT_EQ(map.Capacity(), c.capacity) << c.allocate;
    }

    // The same colour twice: an unsorted table finds the later, a sorted one the earlier.
    map.Clear();
    map.Add(RGBToColor(1, 2, 3));
    map.Add(RGBToColor(9, 9, 9));
    TGIFMemoryStream twice(Bytes({1, 2, 3, 9, 9, 9, 1, 2, 3, 0, 0, 0}));
    // Loading 4 entries replaces the two colours added above, which are the same as the first two
    // of the four. Index 2 holds (1,2,3) again, and index 3 is black.
    map.LoadFromStream(twice, 4);
    EXPECT_EQ(map.IndexOf(RGBToColor(1, 2, 3)), 2);
    map.SetSorted(true);
    EXPECT_EQ(map.IndexOf(RGBToColor(1, 2, 3)), 0);
    EXPECT_EQ(map.IndexOf(RGBToColor(7, 7, 7)), -1);
    EXPECT_EQ(map.Add(RGBToColor(9, 9, 9)), 1);
    EXPECT_TRUE(map.Sorted()) << "adding a present colour changes nothing";
    // Add returned 4, so the table had 4 entries after the load. A new colour clears the sorted
    // flag, since it goes to the end regardless of order.
    EXPECT_EQ(map.Add(RGBToColor(7, 7, 7)), 4);
    EXPECT_FALSE(map.Sorted());

    QStringList warnings;
    // Warnings from the table go through its image's OnWarn.
    image.OnWarn = [&](const void*, std::uint8_t, const QString& t) { warnings.append(t); };
    EXPECT_EQ(map.Colors(1), RGBToColor(9, 9, 9));
    // Indices out of range on either side give black and raise one warning each, rather than
    // failing.
    EXPECT_EQ(map.Colors(5), RGBToColor(0, 0, 0));
    EXPECT_EQ(map.Colors(-1), RGBToColor(0, 0, 0));
    EXPECT_EQ(warnings, QStringList({"Invalid color index", "Invalid color index"}));

    // 256 colours fit, the 257th overflows.
    map.Clear();
    for (int i = 0; i < 256; ++i)
        map.Add(RGBToColor(std::uint8_t(i), 0, 0));
    try {
        map.Add(RGBToColor(0, 1, 0));
        ADD_FAILURE();
    } catch (const GIFException& e) {
        EXPECT_EQ(e.Message(), "Color table overflow");
    }

    // Importing more than 256 entries takes the first 256.
    std::vector<QRgb> palette(300);
    for (int i = 0; i < 300; ++i)
        palette[std::size_t(i)] = qRgb(i % 256, 255 - i % 256, 7);
    // Entry i comes in as (i % 256, 255 - i % 256, 7). Entry 3 is (3, 252, 7) and entry 255 is
    // (255, 0, 7). Entries 256 to 299 are not taken.
    map.ImportPalette(palette.data(), 300);
    EXPECT_EQ(map.Count(), 256);
    EXPECT_EQ(map.Colors(255), RGBToColor(255, 0, 7));
    EXPECT_EQ(map.ExportPalette().size(), 256);
    EXPECT_EQ(map.ExportPalette()[3], qRgb(3, 252, 7));
}

// Usage is counted over both frames. Index 7 is drawn 7 times, 5 four times, 1 and 2 twice each,
// and 0 once. Sorting remaps the pixel data together with the table, so every pixel keeps its
// colour.
TEST(GIFImage, SortByUsageKeepsEveryPixelsColour) {
    // Two frames draw with the global table; sorting it must repaint neither.
    TGIFLoad load =
        LoadGIF(GIFHead(4, 2, 8) + GIFFrame(0, 0, 4, 2, EncodeImageData(4, 2, {5, 5, 5, 1, 1, 7, 0, 5}, 8)) +
                GIFFrame(0, 0, 4, 2, EncodeImageData(4, 2, {7, 7, 7, 7, 7, 7, 2, 2}, 8)) + ";");
    ASSERT_EQ(load.Image->Frames().Count(), 2);
    TGIFImage& image = *load.Image;
    auto colours = [&](int f) {
        std::vector<TColor> c;
        TGIFSubImage* frame = image.Frames().Frames(f);
        for (std::uint32_t i = 0; i < frame->DataSize(); ++i)
            c.push_back(image.GlobalColorMap().Colors(frame->Data()[i]));
        return c;
    };
    const auto before0 = colours(0), before1 = colours(1);
    EXPECT_TRUE(image.GlobalColorMap().SortByUsage());
    EXPECT_TRUE(image.GlobalColorMap().Sorted());
    EXPECT_EQ(colours(0), before0);
    EXPECT_EQ(colours(1), before1);
    EXPECT_EQ(image.Frames().Frames(1)->Data()[0], 0) << "index 7 is used most";
    EXPECT_EQ(image.GlobalColorMap().Count(), 8) << "no cut with more than one frame";

    // A local table is sorted and cut to the colours used.
    auto one = OneFrame(3, 1, 4);
    TGIFSubImage& frame = *one->Frames().Frames(0);
    frame.Data()[0] = 2;
    frame.Data()[1] = 2;
    frame.Data()[2] = 3;
    EXPECT_TRUE(frame.ColorMap().SortByUsage());
    // Only entries 2 and 3 are used. They become 0 and 1, in order of use, and the unused entries
    // are cut.
    EXPECT_EQ(frame.ColorMap().Count(), 2);
    EXPECT_EQ(std::vector<std::uint8_t>(frame.Data(), frame.Data() + 3),
              (std::vector<std::uint8_t>{0, 0, 1}));
    EXPECT_EQ(frame.ColorMap().Colors(0), RGBToColor(6, 0, 2));
    // One colour or none: nothing to sort.
    TGIFImage empty;
    // A table with no colours has nothing to sort, and SortByUsage returns false.
    EXPECT_FALSE(empty.GlobalColorMap().SortByUsage());
}

TEST(GIFImage, FilesAndTheirFailures) {
    // FreshDir gives a folder for this test alone, so the FIFO created below does not already
    // exist.
    const QString dir = FreshDir("gif-files");
    auto image = OneFrame(7, 5, 16);
    image->SaveToFile(dir + "/a.gif");
    TGIFImage back;
    back.LoadFromFile(dir + "/a.gif");
    ASSERT_EQ(back.Frames().Count(), 1);
    // All 7 x 5 = 35 pixels are compared.
    EXPECT_EQ(
        std::vector<std::uint8_t>(back.Frames().Frames(0)->Data(), back.Frames().Frames(0)->Data() + 35),
        std::vector<std::uint8_t>(image->Frames().Frames(0)->Data(), image->Frames().Frames(0)->Data() + 35));
    // The file holds exactly what saving to memory produces.
    EXPECT_EQ(ReadFile(dir + "/a.gif"), SaveGIF(*image));

    EXPECT_THROW(back.LoadFromFile(dir + "/missing.gif"), EStreamError);
    EXPECT_THROW(back.LoadFromFile(dir), EStreamError) << "a folder is no file";
    // A FIFO has no writer here, so opening it to read could wait for ever. Loading it must fail
    // with a stream error instead.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + "/fifo.gif").constData(), 0600), 0);
    EXPECT_THROW(back.LoadFromFile(dir + "/fifo.gif"), EStreamError) << "a FIFO must not block";
    EXPECT_THROW(image->SaveToFile(dir + "/no/such/folder/b.gif"), EStreamError);
}

// Each block is tried before the first frame and between two frames. It must be passed over with
// no error and no warning, and leave the frames that follow intact.
TEST(GIFImage, BlocksOtherViewersSkipAreSkipped) {
    const QByteArray head = GIFHead(1, 1, 2);
    const QByteArray frame = GIFFrame(0, 0, 1, 1, TinyImageData());
    struct Case {
        const char* name;
        QByteArray blocks;
        // The giflib check runs only for blocks that giflib accepts.
        bool giflibReads; // giflib refuses a block without data
    } cases[] = {
        {"unknown label with sub-blocks", Bytes({'!', 0x99, 3, 'a', 'b', 'c', 1, 'd', 0}), true},
        {"unknown label without data", Bytes({'!', 0x02, 0}), false},
        {"application identifier of 5 bytes", Bytes({'!', 0xFF, 5, 'A', 'B', 'C', 'D', 'E', 2, 1, 2, 0}),
         true},
        {"application identifier of 12 bytes",
         Bytes({'!', 0xFF, 12}) + QByteArray("ABCDEFGHIJKL") + Bytes({0}), true},
        {"application identifier of 0 bytes", Bytes({'!', 0xFF, 0}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In front of the first frame, and between two frames.
        const std::pair<QByteArray, int> files[] = {{head + c.blocks + frame + ";", 1},
                                                    {head + frame + c.blocks + frame + ";", 2}};
        for (const auto& [bytes, frames] : files) {
            TGIFLoad load = LoadGIF(bytes);
            EXPECT_EQ(load.Error, QString());
            EXPECT_TRUE(load.Warnings.isEmpty()) << load.Warnings.join(QLatin1Char('|')).toStdString();
            ASSERT_EQ(load.Image->Frames().Count(), frames);
            EXPECT_FALSE(load.Image->Frames().Frames(0)->Empty());
            // The first-frame reader and giflib agree.
            TGIFMemoryStream stream(bytes);
            // TQuickGIF reads the same bytes, with true as its second argument, and must also
            // reach a first frame that is not empty.
            TQuickGIF quick(stream, true);
            ASSERT_GE(quick.Frames().Count(), 1);
            EXPECT_FALSE(quick.Frames().Frames(0)->Empty());
            if (c.giflibReads) {
                EXPECT_TRUE(GiflibDecode(bytes).Ok);
            }
        }
    }
}
