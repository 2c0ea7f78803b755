// Extension blocks: how each kind reads and writes, how a block's class is
// resolved through the registries, and the frame state they maintain.
#include "GIFTestSupport.h"

#include "formats/QuickGIF.h"

#include <gtest/gtest.h>

using namespace lumi::formats;
using namespace lumi::tests;

namespace {

QByteArray App(int size, const QByteArray& identifier, const QByteArray& data) {
    return Bytes({'!', 0xFF, size}) + identifier + data;
}

// A file of the given extension blocks in front of one 1 x 1 frame.
QByteArray WithBlocks(const QByteArray& blocks) {
    return GIFHead(1, 1, 2) + blocks + GIFFrame(0, 0, 1, 1, TinyImageData()) + ";";
}

// The bytes the extensions of frame 0 write.
QByteArray Written(TGIFImage& image) {
    TGIFMemoryStream out;
    image.Frames().Frames(0)->Extensions().SaveToStream(out);
    return out.Bytes();
}

} // namespace

TEST(GIFExtensions, ApplicationBlocks) {
    const QByteArray loop0 = App(11, "NETSCAPE2.0", Bytes({3, 1, 0, 0, 0}));
    const QByteArray unknown =
        App(11, "ACMEAPP1.0x",
            Bytes({5}) + QByteArray(5, 'a') + Bytes({255}) + QByteArray(255, 'b') + Bytes({1, 'c', 0}));
    struct Case {
        const char* name;
        QByteArray block;
        const char* className; // of the extension read, when it reads
        QString error;
        QByteArray writtenBack; // empty: as read
    } cases[] = {
        {"loop count 0", loop0, "TGIFAppExtNSLoop", {}, {}},
        {"loop count of ANIMEXTS",
         App(11, "ANIMEXTS1.0", Bytes({3, 1, 7, 1, 0})),
         "TGIFAppExtNSLoop",
         {},
         {}},
        {"loop block with sub-block id 2",
         App(11, "NETSCAPE2.0", Bytes({3, 2, 0, 0, 0})),
         nullptr,
         "Invalid GIF data",
         {}},
        {"loop block without terminator",
         App(11, "NETSCAPE2.0", Bytes({3, 1, 0, 0, 9})),
         nullptr,
         "Invalid GIF data",
         {}},
        {"loop block cut short",
         App(11, "NETSCAPE2.0", Bytes({3, 1, 0})),
         nullptr,
         "Premature end of data",
         {}},
        {"unregistered identifier", unknown, "TGIFUnknownAppExtension", {}, {}},
        {"size 10",
         App(10, "ABCDEFGHIJ", Bytes({2, 'x', 'y', 0})),
         "TGIFUnknownAppExtension",
         {},
         App(11, QByteArray("ABCDEFGHIJ") + '\0', Bytes({2, 'x', 'y', 0}))},
        // Identifier blocks of sizes without a layout, and blocks cut short,
        // are skipped as GIF89a lets a decoder skip what it does not know.
        {"size 9", App(9, "ABCDEFGHI", Bytes({0})), nullptr, {}, {}},
        {"size 12", App(12, "ABCDEFGHIJKL", Bytes({0})), nullptr, {}, {}},
        {"size 0", App(0, "", Bytes({0})), nullptr, {}, {}},
        {"identifier cut short", App(11, "NETSC", {}), nullptr, {}, {}},
        {"size 10 cut short", App(10, "NETSC", {}), nullptr, {}, {}},
        {"size byte missing", Bytes({'!', 0xFF}), nullptr, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray file = WithBlocks(c.block);
        if (!c.className) file = GIFHead(1, 1, 2) + c.block; // the error must come from the block
        TGIFLoad load = LoadGIF(file);
        EXPECT_EQ(load.Error, c.error);
        if (!c.className) continue;
        ASSERT_EQ(load.Image->Frames().Count(), 1);
        const TGIFExtensionList& list = load.Image->Frames().Frames(0)->Extensions();
        ASSERT_EQ(list.Count(), 1);
        EXPECT_STREQ(list.Extensions(0)->ClassType()->Name, c.className);
        EXPECT_EQ(Written(*load.Image), c.writtenBack.isEmpty() ? c.block : c.writtenBack);
    }

    TGIFLoad load = LoadGIF(WithBlocks(App(11, "ANIMEXTS1.0", Bytes({3, 1, 7, 1, 0}))));
    auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(load.Image->Frames().Frames(0)->Extensions().Extensions(0));
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->Loops, 0x0107);
    TGIFSubImage frame(nullptr);
    EXPECT_EQ(TGIFAppExtNSLoop(frame).Identifier, MakeApplicationIdentifier("NETSCAPE2.0"));
}

TEST(GIFExtensions, GraphicControlBlocks) {
    // Two blocks before one image: both stay in order; the first governs.
    const QByteArray first = Bytes({'!', 0xF9, 4, 0x09, 0x2C, 0x01, 1, 0});  // disposal 2, transparent 1, 300
    const QByteArray second = Bytes({'!', 0xF9, 4, 0x0C, 0x05, 0x00, 0, 0}); // disposal 3, not transparent
    TGIFLoad load = LoadGIF(WithBlocks(first + second));
    ASSERT_TRUE(load.Error.isEmpty());
    TGIFSubImage& frame = *load.Image->Frames().Frames(0);
    ASSERT_EQ(frame.Extensions().Count(), 2);
    auto* gce = frame.GraphicControlExtension();
    ASSERT_EQ(gce, frame.Extensions().Extensions(0));
    EXPECT_TRUE(frame.Transparent());
    EXPECT_TRUE(gce->Transparent());
    EXPECT_EQ(gce->Disposal(), 2);
    EXPECT_EQ(gce->Delay(), 300);
    EXPECT_EQ(gce->TransparentColorIndex(), 1);
    EXPECT_EQ(Written(*load.Image), first + second);
    EXPECT_EQ(load.Image->Frames().Frames(0)->RequiredVersion(), 2);

    // The transparent index must lie inside the frame's active table.
    QStringList warnings;
    load.Image->OnWarn = [&](const void*, std::uint8_t, const QString& t) { warnings.append(t); };
    gce->SetTransparentColorIndex(0);
    EXPECT_EQ(gce->TransparentColorIndex(), 0);
    EXPECT_TRUE(warnings.isEmpty());
    gce->SetTransparentColorIndex(1);
    gce->SetTransparentColorIndex(2);
    EXPECT_EQ(gce->TransparentColorIndex(), 0);
    EXPECT_EQ(warnings, QStringList{"Invalid color index"});

    // Freeing the transparent block clears the frame's transparency; the
    // second block does not take over.
    frame.Extensions().Delete(0);
    EXPECT_FALSE(frame.Transparent());
    EXPECT_EQ(frame.GraphicControlExtension(), nullptr);
    EXPECT_EQ(frame.Extensions().Count(), 1);

    // Without colours any index is taken.
    TGIFSubImage bare(nullptr);
    TGIFGraphicControlExtension own(bare);
    EXPECT_EQ(bare.GraphicControlExtension(), &own);
    own.SetTransparentColorIndex(200);
    EXPECT_EQ(own.TransparentColorIndex(), 200);
    EXPECT_EQ(own.Block(), (std::array<std::uint8_t, 6>{4, 0, 0, 0, 200, 0}));
}

TEST(GIFExtensions, TextAndCommentBlocks) {
    const QByteArray comment = Bytes({'!', 0xFE, 2, 'a', 'b', 2, 'c', 'd', 0});
    const QByteArray text = Bytes({'!', 0x01, 12, 1, 0, 2, 0, 30, 0, 8, 0, 6, 8, 1, 0, 3, 'H', 'i', '!', 0});
    TGIFLoad load = LoadGIF(WithBlocks(comment + text));
    ASSERT_TRUE(load.Error.isEmpty()) << load.Error.toStdString();
    const TGIFExtensionList& list = load.Image->Frames().Frames(0)->Extensions();
    ASSERT_EQ(list.Count(), 2);
    auto* c = dynamic_cast<TGIFCommentExtension*>(list.Extensions(0));
    auto* t = dynamic_cast<TGIFTextExtension*>(list.Extensions(1));
    ASSERT_TRUE(c && t);
    EXPECT_EQ(c->Text, QStringList({"ab", "cd"}));
    EXPECT_EQ(t->Text, QStringList({"Hi!"}));
    EXPECT_EQ(t->Header[5], 30);
    EXPECT_EQ(Written(*load.Image), comment + text);
}

TEST(GIFExtensions, OwnReadChecksIntroducerAndLabel) {
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* error;
    } cases[] = {
        {"no introducer", Bytes({'X', 0xFE, 0}), "Invalid extension introducer"},
        {"another block's label", Bytes({'!', 0xF9, 0}),
         "Internal error: Extension Instance does not match Extension Label"},
        {"nothing", {}, "Premature end of data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TGIFSubImage frame(nullptr);
        TGIFCommentExtension comment(frame);
        TGIFMemoryStream stream(c.bytes);
        try {
            comment.LoadFromStream(stream);
            ADD_FAILURE();
        } catch (const GIFException& e) {
            EXPECT_EQ(e.Message(), c.error);
        }
    }
}

TEST(GIFExtensions, Registries) {
    struct Case {
        int label;
        TGIFExtensionClass expected;
    } labels[] = {{0x01, &TGIFTextExtension::ClassInfo},
                  {0xF9, &TGIFGraphicControlExtension::ClassInfo},
                  {0xFE, &TGIFCommentExtension::ClassInfo},
                  {0xFF, &TGIFApplicationExtension::ClassInfo},
                  {0x02, nullptr},
                  {0x00, nullptr}};
    for (const auto& c : labels)
        EXPECT_EQ(ExtensionRegistry().FindExtension(std::uint8_t(c.label)), c.expected) << c.label;
    EXPECT_EQ(AppExtensionRegistry().FindExtension(MakeApplicationIdentifier("ANIMEXTS1.0")),
              &TGIFAppExtNSLoop::ClassInfo);
    EXPECT_EQ(AppExtensionRegistry().FindExtension(MakeApplicationIdentifier("NETSCAPE2.1")), nullptr);
    EXPECT_EQ(AppExtensionRegistry().FindExtension(MakeApplicationIdentifier("netscape2.0")), nullptr);

    // A later entry for the same key wins.
    TExtensionList own;
    own.Add(&TGIFCommentExtension::ClassInfo, 7);
    own.Add(&TGIFTextExtension::ClassInfo, 7);
    EXPECT_EQ(own.FindExtension(7), &TGIFTextExtension::ClassInfo);
    TAppExtensionList apps;
    apps.Add(&TGIFAppExtNSLoop::ClassInfo, MakeApplicationIdentifier("ABCDEFGH1.0"));
    apps.Add(&TGIFUnknownAppExtension::ClassInfo, MakeApplicationIdentifier("ABCDEFGH1.0"));
    EXPECT_EQ(apps.FindExtension(MakeApplicationIdentifier("ABCDEFGH1.0")),
              &TGIFUnknownAppExtension::ClassInfo);

    // Resolution leaves the stream where it was: just after the "!".
    struct Resolve {
        const char* name;
        QByteArray afterIntroducer;
        TGIFExtensionClass expected;
    } resolves[] = {
        {"loop", Bytes({0xFF, 11}) + "NETSCAPE2.0" + Bytes({3, 1, 0, 0, 0}), &TGIFAppExtNSLoop::ClassInfo},
        {"unknown app", Bytes({0xFF, 11}) + "SOMETHING10" + Bytes({0}), &TGIFUnknownAppExtension::ClassInfo},
        // An identifier block of another size has no class: it is skipped.
        {"odd size", Bytes({0xFF, 13}) + QByteArray(13, 'x'), nullptr},
        {"comment", Bytes({0xFE, 0}), &TGIFCommentExtension::ClassInfo},
        {"nothing", {}, nullptr},
    };
    for (const auto& r : resolves) {
        SCOPED_TRACE(r.name);
        TGIFMemoryStream stream(QByteArray("!") + r.afterIntroducer);
        stream.Seek(1);
        EXPECT_EQ(TGIFExtension::ResolveExtensionClass(stream), r.expected);
        EXPECT_EQ(stream.Position(), 1u);
    }
}

TEST(GIFExtensions, AnImageHoldsBoundedExtensionData) {
    // Counted as they are read: blocks, and the lines and data blocks they
    // keep. Up to the bounds a file loads; beyond them it is refused before
    // what it claims is held.
    const QByteArray comment = Bytes({'!', 0xFE, 1, 'x', 0});
    QByteArray oneLine;
    for (int i = 0; i < 100000; ++i)
        oneLine += Bytes({1, 'y'});
    QByteArray manyBlocks;
    for (int i = 0; i < 100000; ++i)
        manyBlocks += Bytes({1, 'z'});
    struct Case {
        const char* name;
        QByteArray blocks;
        QString error;
    } cases[] = {
        {"a thousand comments", comment.repeated(1000), {}},
        {"more comments than an image holds", comment.repeated(int(MaxExtensionBlocks) + 1),
         "Too much extension data"},
        {"a comment of a million lines", QByteArray("!\xFE", 2) + oneLine.repeated(10) + Bytes({0}),
         "Too much extension data"},
        {"application data of a million blocks", App(11, "XMP DataXMP", manyBlocks.repeated(10) + Bytes({0})),
         "Too much extension data"},
        {"application data of a thousand blocks",
         App(11, "XMP DataXMP", manyBlocks.left(2000) + Bytes({0})),
         {}},
        // Passed over, but walked all the same.
        {"a thousand blocks of an unknown label", Bytes({'!', 0x02, 0}).repeated(1000), {}},
        {"more blocks of an unknown label than an image holds",
         Bytes({'!', 0x02, 0}).repeated(int(MaxExtensionBlocks) + 1), "Too much extension data"},
        {"as many comments and unknown blocks together",
         (Bytes({'!', 0xFE, 1, 'x', 0}) + Bytes({'!', 0x77, 1, 'q', 0}))
             .repeated(int(MaxExtensionBlocks) / 2 + 1),
         "Too much extension data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGIFLoad load = LoadGIF(WithBlocks(c.blocks));
        EXPECT_EQ(load.Error, c.error);
        EXPECT_EQ(load.Image->Frames().Count(), c.error.isEmpty() ? 1 : 0);
    }
}

TEST(GIFExtensions, BlocksOfAnUnknownLabelCountForTheFirstFrameReaderToo) {
    // It keeps nothing of them, and a frame that held only them is no frame
    // to it: it walks on to the picture behind them, but no further than a
    // full read would go.
    struct Case {
        const char* name;
        int blocks;
        QString error;
    } cases[] = {
        {"a thousand", 1000, {}},
        {"more than an image holds", int(MaxExtensionBlocks) + 10, "Too much extension data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes =
            WithBlocks(Bytes({'!', 0x02, 0, 0}).repeated(c.blocks) + Bytes({'!', 0x31, 0}));
        EXPECT_EQ(LoadGIF(bytes).Error, c.error);
        TGIFMemoryStream stream(bytes);
        GIFWorkCounts().Reset();
        QString error;
        try {
            TQuickGIF quick(stream, true);
            ASSERT_EQ(quick.Frames().Count(), 1);
            EXPECT_FALSE(quick.Frames().Frames(0)->Empty());
            EXPECT_EQ(quick.Frames().Frames(0)->Extensions().Count(), 0);
        } catch (const GIFException& e) {
            error = QString::fromUtf8(e.what());
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(GIFWorkCounts().FramesRead.load(), c.error.isEmpty() ? 1u : 0u);
    }
}

TEST(GIFExtensions, TheFirstFrameReaderKeepsOnlyTheControlBlock) {
    // Comments, application data and a second control block by the
    // thousand cost the first-frame reader their bytes only: of them the
    // frame keeps its governing control block, and transparency set by a
    // later one, as a full read has it.
    const QByteArray gce = Bytes({'!', 0xF9, 4, 0, 7, 0, 0, 0});
    const QByteArray transparentGce = Bytes({'!', 0xF9, 4, 1, 0, 0, 1, 0});
    QByteArray oneLine;
    for (int i = 0; i < 1000000; ++i)
        oneLine += Bytes({1, 'y'});
    const QByteArray flood = Bytes({'!', 0xFE, 1, 'x', 0}).repeated(400000) + QByteArray("!\xFE", 2) +
                             oneLine + Bytes({0}) + App(11, "XMP DataXMP", Bytes({3, 'a', 'b', 'c', 0}));
    const QByteArray bytes = WithBlocks(flood + gce + transparentGce.repeated(300000) + flood);
    EXPECT_EQ(LoadGIF(bytes).Error, "Too much extension data");
    TGIFMemoryStream stream(bytes);
    TQuickGIF quick(stream, true);
    ASSERT_EQ(quick.Frames().Count(), 1);
    const TGIFSubImage& frame = *quick.Frames().Frames(0);
    ASSERT_EQ(frame.Extensions().Count(), 1);
    ASSERT_NE(frame.GraphicControlExtension(), nullptr);
    EXPECT_EQ(frame.GraphicControlExtension()->Delay(), 7);
    EXPECT_TRUE(frame.Transparent());
    EXPECT_FALSE(frame.Empty());
}
