// The AVI operations of the browser over the binding: texts of flags and
// capabilities, the header summary, the first frame as a bitmap (checked
// against what was written, and for MJPEG against djpeg), the unavailable
// library, and packed DIBs of every depth.
#include "AVIBuilder.h"
#include "TestSupport.h"

#include "formats/Avis.h"

#include <QFile>
#include <QtEndian>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

using namespace lumi::formats;
using namespace lumi::tests;
namespace pf = lumi::platform;

namespace {

// The path is returned even when the write fails; the non-fatal EXPECT lets the test go on, and
// its later loads then fail on the missing file.
QString WriteAVI(const QString& name, const QByteArray& bytes) {
    const QString path = TestHome() + QStringLiteral("/avis/") + name;
    EXPECT_TRUE(WriteFile(path, bytes));
    return path;
}

// A distinctive bitmap to prove that a failed load left it alone.
QImage Sentinel() {
    // Its size, format and fill colour differ from any frame the tests decode, so QImage equality
    // shows that a failed call left the caller's image as it was.
    QImage image(2, 3, QImage::Format_RGB32);
    image.fill(qRgb(200, 10, 30));
    return image;
}

// What every AVI operation gives while the library is unavailable.
void ExpectUnavailable(const QString& path) {
    EXPECT_FALSE(AVIAvailable());
    // Each entry point must fail on its own: the image keeps the sentinel, and the summary is
    // marked invalid with SubType -1 instead of being left at its defaults.
    QImage image = Sentinel();
    EXPECT_FALSE(LoadAVIFrame(path, image));
    EXPECT_EQ(image, Sentinel());
    TUniInfoRec info;
    EXPECT_FALSE(GetAVIUniInfo(path, info));
    EXPECT_FALSE(info.Valid);
    EXPECT_EQ(info.SubType, -1);
    pf::AVIFILEINFO fi;
    pf::AVISTREAMINFO si;
    EXPECT_FALSE(GetAVIInfo(path, fi, si));
}

// Rebinds the library under a seam for one test and restores it afterwards.
class TRebind {
public:
    // The order matters: the library is unbound first, so the seam is in place when LoadAVIFileLib
    // binds again and looks up the module and its entry points.
    template <class F> explicit TRebind(F&& seam) {
        FreeAVIFileLib();
        seam();
        LoadAVIFileLib();
    }
    // Every seam is undone whichever one the constructor set, then the library is bound again, so
    // later tests find it available as at start.
    ~TRebind() {
        FreeAVIFileLib();
        pf::SetAVIFileMissing(false);
        pf::SetAVIFileEntryHidden(nullptr);
        qunsetenv("LUMISCOPE_NO_AVIFILE");
        LoadAVIFileLib();
    }
};

// The size is checked with ASSERT so a wrong size ends this helper before pixels are read out of
// range; only the first five wrong pixels are reported, so a broken frame does not flood the log.
void ExpectPattern(const QImage& image, int width, int height, int frame) {
    ASSERT_EQ(image.width(), width);
    ASSERT_EQ(image.height(), height);
    int wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The alpha byte is masked off, so an opaque RGB32 pixel compares equal to the 24-bit
            // colour that PatternRGB gives.
            const QRgb got = image.pixel(x, y) & 0xFFFFFF;
            if (got != PatternRGB(x, y, frame) && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got;
        }
}

// A null image is returned when the first line is not P6 or the data is shorter than width times
// height times three bytes; header comments are not handled.
QImage ReadPPM(const QString& path) {
    const QByteArray b = ReadFile(path);
    // "P6\n<w> <h>\n255\n" as djpeg writes it.
    const QList<QByteArray> head = b.left(32).split('\n');
    if (head.size() < 4 || head[0] != "P6") return QImage();
    const QList<QByteArray> size = head[1].split(' ');
    const int w = size.value(0).toInt(), h = size.value(1).toInt();
    // The pixels start after the three header lines and their three newlines: "P6\n24 16\n255\n"
    // gives 2 + 5 + 3 + 3 = 13.
    const int offset = head[0].size() + head[1].size() + head[2].size() + 3;
    if (b.size() < offset + w * h * 3) return QImage();
    QImage image(w, h, QImage::Format_RGB32);
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData() + offset);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, p += 3)
            image.setPixel(x, y, qRgb(p[0], p[1], p[2]));
    return image;
}

} // namespace

TEST(Avis, FlagsAndCapabilitiesTexts) {
    struct Case {
        std::uint32_t bits;
        const char* flags;
        const char* caps;
    } cases[] = {
        {0, "", ""},
        {0x110, "has index, interleaved", "all key frames"},
        {0x10010, "has index, captured file", "all key frames"},
        {0x20000, "copyrighted", ""},
        {0x23, "must use index", "read, write, not compressed"},
        {0x11, "has index", "read, all key frames"},
        {0x30130, "has index, must use index, interleaved, captured file, copyrighted",
         "all key frames, not compressed"},
        {0xFFFFFFFF, "has index, must use index, interleaved, captured file, copyrighted",
         "read, write, all key frames, not compressed"},
        {0xFFFCFECC, "", ""}, // every bit but the named ones
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(AVIFileFlagsText(c.bits), QLatin1String(c.flags));
        EXPECT_EQ(AVIFileCapsText(c.bits), QLatin1String(c.caps));
    }
}

TEST(Avis, IsBoundAtStart) {
    EXPECT_TRUE(AVIAvailable());
    EXPECT_TRUE(AVIFileLib.Handle);
    // An init count of at least one shows that AVIFileInit ran when the library was bound at
    // start.
    EXPECT_GE(pf::AVIFileInitCount(), 1);
}

TEST(Avis, SummaryAndInformation) {
    TTestAVI a = RawVideo(7, 5, 2);
    a.Flags = 0x110;
    // The audio stream comes after the video one; the summary and stream information must still
    // describe the video.
    a.Streams.push_back(AudioStream(2));
    const QString path = WriteAVI(QStringLiteral("clip.avi"), BuildAVI(a));

    TUniInfoRec info;
    // The summary must leave fields it does not fill, such as the comment, as the caller set them.
    info.Comment = QStringLiteral("kept");
    ASSERT_TRUE(GetAVIUniInfo(path, info));
    EXPECT_TRUE(info.Valid);
    EXPECT_EQ(info.Width, 7);
    EXPECT_EQ(info.Height, 5);
    EXPECT_EQ(info.SubType, 0);
    EXPECT_EQ(info.ColorMode, 0);
    EXPECT_EQ(info.Comment, QStringLiteral("kept"));
    EXPECT_EQ(TypeText(ifAVI, info), QStringLiteral(" "));

    pf::AVIFILEINFO fi;
    pf::AVISTREAMINFO si;
    ASSERT_TRUE(GetAVIInfo(path, fi, si));
    EXPECT_EQ(AVIFileFlagsText(fi.dwFlags), QStringLiteral("has index, interleaved"));
    // Capabilities come from what the file reports, not from the 0x110 written into the main
    // header's flags.
    EXPECT_EQ(AVIFileCapsText(fi.dwCaps), QStringLiteral("read, all key frames, not compressed"));
    EXPECT_EQ(si.fccType, pf::streamtypeVIDEO);
    // dwRate / dwScale = 15 / 1, so the video stream plays at 15 frames per second; dwLength
    // counts the two frames written.
    EXPECT_EQ(si.dwRate, 15u);
    EXPECT_EQ(si.dwScale, 1u);
    EXPECT_EQ(si.dwLength, 2u);
    EXPECT_STREQ(fi.szFileType, pf::AVIFileTypeText);

    // A main header without a size: the video stream's frame gives it.
    TTestAVI unsized = RawVideo(9, 4, 1);
    // With a zero width and height in the main header, the summary must take 9 x 4 from the video
    // stream's frame format.
    unsized.Width = unsized.Height = 0;
    TUniInfoRec u;
    ASSERT_TRUE(GetAVIUniInfo(WriteAVI(QStringLiteral("unsized.avi"), BuildAVI(unsized)), u));
    EXPECT_EQ(u.Width, 9);
    EXPECT_EQ(u.Height, 4);
}

TEST(Avis, FirstFrameBecomesTheBitmap) {
    // Both 24- and 32-bit raw frames must come out as RGB32 holding frame 0 of the three written.
    for (int bits : {24, 32}) {
        SCOPED_TRACE(bits);
        QImage image = Sentinel();
        ASSERT_TRUE(
            LoadAVIFrame(WriteAVI(QStringLiteral("raw.avi"), BuildAVI(RawVideo(11, 6, 3, bits))), image));
        EXPECT_EQ(image.format(), QImage::Format_RGB32);
        ExpectPattern(image, 11, 6, 0);
    }
}

TEST(Avis, MJPEGFrameMatchesDjpeg) {
    QImage frame;
    ASSERT_TRUE(LoadAVIFrame(DataFile(QStringLiteral("avi/mjpeg-24x16.avi")), frame));
    const QImage reference = ReadPPM(DataFile(QStringLiteral("avi/mjpeg-24x16-frame0.ppm")));
    ASSERT_FALSE(reference.isNull());
    ASSERT_EQ(frame.size(), reference.size());
    // Two JPEG decoders differ in IDCT and upsampling rounding, never by much.
    int worst = 0;
    long total = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const QRgb a = frame.pixel(x, y), b = reference.pixel(x, y);
            for (int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)}) {
                worst = std::max(worst, std::abs(d));
                total += std::abs(d);
            }
        }
    EXPECT_LE(worst, 6);
    EXPECT_LE(double(total) / (frame.width() * frame.height() * 3), 1.5);
    TUniInfoRec info;
    ASSERT_TRUE(GetAVIUniInfo(DataFile(QStringLiteral("avi/mjpeg-24x16.avi")), info));
    EXPECT_EQ(info.Width, 24);
    EXPECT_EQ(info.Height, 16);
}

namespace {

// A grey baseline JPEG of any size whose every block is coded in two bits
// (DC category 0, end of block): a valid frame of a huge picture in a few
// hundred KB.
QByteArray FlatJPEG(int width, int height) {
    // Builds a byte string from ints, keeping only each value's low byte.
    const auto bytes = [](std::initializer_list<int> list) {
        QByteArray b;
        for (int v : list)
            b += char(v);
        return b;
    };
    // A JPEG marker segment: 0xFF, the code, then a big-endian length that counts its own two
    // bytes as well as the body.
    const auto segment = [](int code, const QByteArray& body) {
        return QByteArray(1, char(0xFF)) + char(code) + char((body.size() + 2) >> 8) +
               char((body.size() + 2) & 0xFF) + body;
    };
    // One code of length 1 and no longer codes; with a single symbol 0 it serves as both DC and AC
    // table, so every block is coded as the bits 0 and 0.
    const QByteArray counts = bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // The cast keeps the product from overflowing int for huge sizes; 12000 x 12000 gives 1500 x
    // 1500 = 2,250,000 blocks, and 2 bits each gives 562,500 bytes of zero scan data.
    const qsizetype blocks = qsizetype((width + 7) / 8) * ((height + 7) / 8);
    // In order: SOI; one quantisation table of 64 ones; SOF0 with 8-bit precision, one component
    // sampled 1x1; DC and AC Huffman tables; SOS over coefficients 0 to 63; the zero bits rounded
    // up to whole bytes; then EOI. Sizes must fit 16 bits.
    return bytes({0xFF, 0xD8}) + segment(0xDB, bytes({0}) + QByteArray(64, 1)) +
           segment(0xC0, bytes({8, height >> 8, height & 0xFF, width >> 8, width & 0xFF, 1, 1, 0x11, 0})) +
           segment(0xC4, bytes({0x00}) + counts + bytes({0}) + bytes({0x10}) + counts + bytes({0})) +
           segment(0xDA, bytes({1, 1, 0, 0, 63, 0})) + QByteArray((2 * blocks + 7) / 8, 0) +
           bytes({0xFF, 0xD9});
}

TTestAVI MJPEGVideo(int headerWidth, int headerHeight, const QByteArray& frame) {
    // RawVideo with zero frames supplies the headers at the given size; the one JPEG set below is
    // the only frame, whatever size it codes.
    TTestAVI a = RawVideo(headerWidth, headerHeight, 0);
    a.Streams[0].Handler = "MJPG";
    a.Streams[0].Compression = pf::MakeFourCC('M', 'J', 'P', 'G');
    a.Streams[0].Frames = {frame};
    return a;
}

} // namespace

TEST(Avis, FrameSizeIsCheckedAgainstTheHeaderBeforeDecoding) {
    // The decoded frame's size is the one that costs memory: it must agree
    // with the headers and stay within the frame budget.
    struct Case {
        const char* name;
        int headerWidth, headerHeight, frameWidth, frameHeight;
        bool loads;
    } cases[] = {
        {"header and frame agree", 64, 48, 64, 48, true},
        {"a few lines more than the header", 64, 48, 64, 56, true},
        {"an empty header", 0, 0, 320, 240, true},
        {"16 x 16 in the header, 12000 x 12000 in the frame", 16, 16, 12000, 12000, false},
        {"agreeing but beyond the frame budget", 12000, 12000, 12000, 12000, false},
    };
    // A failed load must leave the sentinel; a successful one must give the JPEG's own size even
    // where the header says otherwise, as with 64 x 56 against 64 x 48.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = WriteAVI(
            QStringLiteral("sized.avi"),
            BuildAVI(MJPEGVideo(c.headerWidth, c.headerHeight, FlatJPEG(c.frameWidth, c.frameHeight))));
        QImage frame = Sentinel();
        EXPECT_EQ(LoadAVIFrame(path, frame), c.loads);
        if (c.loads)
            EXPECT_EQ(frame.size(), QSize(c.frameWidth, c.frameHeight));
        else
            EXPECT_EQ(frame, Sentinel());
    }
}

TEST(Avis, FailuresLeaveTheBitmapAndGiveNoSummary) {
    const QByteArray good = BuildAVI(RawVideo(8, 8, 2));
    QByteArray scrambled = good;
    // Overwrites the frame data between the movi tag and the index with i * 13 truncated to a
    // byte, keeping the headers and index intact, so only frame decoding fails.
    for (int i = scrambled.indexOf("movi") + 4; i < scrambled.indexOf("idx1"); ++i)
        scrambled[i] = char(i * 13);
    TTestAVI odd = RawVideo(4, 4, 1);
    odd.Streams[0].Compression = pf::MakeFourCC('Z', 'Z', 'Z', '9');
    // A 13-byte GIF header, so the file opens but does not hold RIFF AVI chunks.
    QByteArray gif("GIF89a\x01\0\x01\0\x80\0\0", 13);

    struct Case {
        const char* name;
        QString path;
        bool summary; // the headers alone are fine
    } cases[] = {
        {"only audio", DataFile(QStringLiteral("avi/audio-only.avi")), false},
        {"a GIF named .avi", WriteAVI(QStringLiteral("gif.avi"), gif), false},
        {"empty", WriteAVI(QStringLiteral("empty.avi"), QByteArray()), false},
        {"cut in the headers", WriteAVI(QStringLiteral("cut.avi"), good.left(120)), false},
        {"missing", TestHome() + QStringLiteral("/avis/none.avi"), false},
        {"a folder", TestHome(), false},
        {"frames scrambled", WriteAVI(QStringLiteral("scrambled.avi"), scrambled), true},
        {"no frames stored", WriteAVI(QStringLiteral("noframes.avi"), BuildAVI(RawVideo(8, 8, 0))), true},
        {"unknown compression", WriteAVI(QStringLiteral("odd.avi"), BuildAVI(odd)), true},
    };
    // The count of live AVI objects is taken before the loop; each case must return to it, whether
    // the load or summary failed early or late.
    const int live = pf::AVIFileLiveObjects();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image = Sentinel();
        EXPECT_FALSE(LoadAVIFrame(c.path, image));
        EXPECT_EQ(image, Sentinel());
        TUniInfoRec info;
        EXPECT_EQ(GetAVIUniInfo(c.path, info), c.summary);
        EXPECT_EQ(info.Valid, c.summary);
        // A summary that fails must reset SubType to -1, as in ExpectUnavailable.
        if (!c.summary) {
            EXPECT_EQ(info.SubType, -1);
        }
        EXPECT_EQ(pf::AVIFileLiveObjects(), live) << "the stream must be released in every case";
    }
}

TEST(Avis, UnavailableLibrary) {
    const QString path = WriteAVI(QStringLiteral("ok.avi"), BuildAVI(RawVideo(4, 3, 1)));
    // FreeAVIFileLib lowers this count by one and a full bind raises it again, so a bind under a
    // seam that does not call init leaves it at inits - 1.
    const int inits = pf::AVIFileInitCount();
    struct Case {
        const char* name;
        std::function<void()> seam;
    } cases[] = {
        {"module missing", [] { pf::SetAVIFileMissing(true); }},
        {"LUMISCOPE_NO_AVIFILE=1", [] { qputenv("LUMISCOPE_NO_AVIFILE", "1"); }},
        {"AVIStreamGetFrame missing", [] { pf::SetAVIFileEntryHidden("AVIStreamGetFrame"); }},
        {"AVIFileInit missing", [] { pf::SetAVIFileEntryHidden("AVIFileInit"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRebind rebind(c.seam);
        // Init is called only when everything was found.
        EXPECT_EQ(pf::AVIFileInitCount(), inits - 1);
        ExpectUnavailable(path);
    }
    // TRebind's destructor has bound the library again, so it is available and the init count is
    // back where it started.
    EXPECT_TRUE(AVIAvailable());
    EXPECT_EQ(pf::AVIFileInitCount(), inits);
    QImage image;
    EXPECT_TRUE(LoadAVIFrame(path, image));
}

// Run by Avis.FFmpegThatFailsToLoadLeavesNoAVI in a process of its own.
TEST(AvisFreshProcess, FFmpegThatFailsToLoadLeavesNoAVI) {
    // The seam below cannot be undone in this process, so the test runs only when launched in a
    // process of its own.
    if (!InFreshProcess()) GTEST_SKIP() << "runs in a fresh process only";
    // Set before the first frame load, so binding still succeeds and the failure appears only when
    // a frame needs FFmpeg.
    pf::SetAVIFileLibraryNameBroken("libavcodec.so.");
    const QString path = WriteAVI(QStringLiteral("fresh.avi"), BuildAVI(RawVideo(4, 3, 1)));
    // Bound at start, while FFmpeg waits for the first frame.
    ASSERT_TRUE(AVIAvailable());
    QImage image = Sentinel();
    EXPECT_FALSE(LoadAVIFrame(path, image));
    EXPECT_EQ(image, Sentinel());
    // From then on as with LUMISCOPE_NO_AVIFILE=1, also when bound again.
    ExpectUnavailable(path);
    // A new bind in the same process must not make the library available again: the handle stays
    // null.
    FreeAVIFileLib();
    LoadAVIFileLib();
    EXPECT_FALSE(AVIFileLib.Handle);
    ExpectUnavailable(path);
}

TEST(Avis, FFmpegThatFailsToLoadLeavesNoAVI) {
    QByteArray output;
    // The child's output is printed only when it fails; the parent stays bound because the seam
    // touched only the child.
    EXPECT_TRUE(
        RunInFreshProcess(QStringLiteral("AvisFreshProcess.FFmpegThatFailsToLoadLeavesNoAVI"), &output))
        << output.constData();
    EXPECT_TRUE(AVIAvailable());
}

TEST(Avis, UnbindingCallsExitOnlyWhenFound) {
    const int inits = pf::AVIFileInitCount();
    // Unbinding calls AVIFileExit once, clears the handle and entry points, and makes the library
    // unavailable.
    FreeAVIFileLib();
    EXPECT_EQ(pf::AVIFileInitCount(), inits - 1);
    EXPECT_FALSE(AVIAvailable());
    EXPECT_FALSE(AVIFileLib.Handle);
    EXPECT_FALSE(AVIFileLib.AVIFileOpen);
    FreeAVIFileLib(); // a second time does nothing
    EXPECT_EQ(pf::AVIFileInitCount(), inits - 1);

    LoadAVIFileLib();
    EXPECT_EQ(pf::AVIFileInitCount(), inits);
    // Binding is skipped when a handle is already held, so AVIFileInit is not called twice.
    LoadAVIFileLib(); // bound already: no second AVIFileInit
    EXPECT_EQ(pf::AVIFileInitCount(), inits);

    // AVIFileExit is looked up only when unbinding; missing, it is not called.
    pf::SetAVIFileEntryHidden("AVIFileExit");
    FreeAVIFileLib();
    EXPECT_EQ(pf::AVIFileInitCount(), inits);
    pf::SetAVIFileEntryHidden(nullptr);
    // Balance the init that had no exit, then bind again.
    pf::FindEntryPointAs<pf::TAVIFileExitProc>(pf::LoadModule(pf::AVIFileModuleName), "AVIFileExit")();
    LoadAVIFileLib();
    EXPECT_EQ(pf::AVIFileInitCount(), inits);
    EXPECT_TRUE(AVIAvailable());
}

TEST(Avis, WorkerThreadsReadAtTheSameTime) {
    const QString path = WriteAVI(QStringLiteral("shared.avi"), BuildAVI(RawVideo(16, 9, 2)));
    // Atomic because all four workers may count failures at once; it is read only after every
    // thread is joined.
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                QImage image;
                TUniInfoRec info;
                // RGB32 pixels read back opaque, so the expected value carries 0xFF in the alpha
                // byte.
                if (!LoadAVIFrame(path, image) || image.pixel(3, 2) != (0xFF000000u | PatternRGB(3, 2, 0)) ||
                    !GetAVIUniInfo(path, info) || info.Width != 16)
                    ++failures;
            }
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(failures.load(), 0);
}

namespace {

// A packed DIB: header, colour table, rows as given.
QByteArray Dib(int width, int height, int bits, std::uint32_t colorsUsed, const QByteArray& table,
               const QByteArray& rows, std::uint32_t compression = 0) {
    // A 40-byte BITMAPINFOHEADER: size, width, height, one plane, bit count, compression, image
    // size taken from rows, resolutions 0, colours used, important 0. Negative sizes keep their
    // two's complement bits, so -2 is a top-down height.
    QByteArray b;
    PutU32(b, 40);
    PutU32(b, static_cast<std::uint32_t>(width));
    PutU32(b, static_cast<std::uint32_t>(height));
    PutU16(b, 1);
    PutU16(b, static_cast<std::uint16_t>(bits));
    PutU32(b, compression);
    PutU32(b, static_cast<std::uint32_t>(rows.size()));
    PutU32(b, 0);
    PutU32(b, 0);
    PutU32(b, colorsUsed);
    PutU32(b, 0);
    return b + table + rows;
}

QByteArray Quads(std::initializer_list<QRgb> colors, int total) {
    QByteArray b;
    for (QRgb c : colors)
        PutU32(b, c & 0xFFFFFF); // B, G, R, 0 in memory
    // Pads the table with zero entries up to total, which must be at least the number of colours
    // given.
    b.append(QByteArray(4 * (total - int(colors.size())), '\0'));
    return b;
}

} // namespace

// Each row is padded to four bytes. For 1-bit, the bottom row is stored first: 0xA0 gives indices
// 1 0 1 (blue red blue), and 0x40 gives 0 1 0 for the top row. For 16-bit 5-5-5, 0x7C00 is red and
// 0x7FFF is white. For 32-bit, the fourth byte is ignored, so 0x7F and 0x00 both give opaque
// pixels.
TEST(Avis, PackedDIBsOfEveryDepth) {
    const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255),
               white = qRgb(255, 255, 255);
    struct Case {
        const char* name;
        QByteArray dib;
        std::vector<QRgb> top, bottom; // the image's two rows, top first
    } cases[] = {
        // Rows are stored bottom row first unless the height is negative.
        {"1-bit, full table implied",
         Dib(3, 2, 1, 0, Quads({red, blue}, 2), QByteArray("\xA0\0\0\0\x40\0\0\0", 8)),
         {red, blue, red},
         {blue, red, blue}},
        {"4-bit, 3 colours used",
         Dib(3, 2, 4, 3, Quads({red, green, blue}, 3), QByteArray("\x01\x20\0\0\x21\x00\0\0", 8)),
         {blue, green, red},
         {red, green, blue}},
        {"8-bit, full table implied",
         Dib(2, 2, 8, 0, Quads({red, green, blue, white}, 256), QByteArray("\x03\x02\0\0\x01\x00\0\0", 8)),
         {green, red},
         {white, blue}},
        {"8-bit index beyond the colours used is black",
         Dib(1, 2, 8, 1, Quads({white}, 1), QByteArray("\x05\0\0\0\0\0\0\0", 8)),
         {white},
         {qRgb(0, 0, 0)}},
        {"16-bit 5-5-5",
         Dib(2, 2, 16, 0, {}, QByteArray("\x00\x7C\xE0\x03\x1F\x00\xFF\x7F", 8)),
         {blue, white},
         {red, green}},
        {"24-bit", Dib(1, 2, 24, 0, {}, QByteArray("\x00\x00\xFF\0\xFF\x00\x00\0", 8)), {blue}, {red}},
        {"24-bit top-down",
         Dib(1, -2, 24, 0, {}, QByteArray("\x00\x00\xFF\0\xFF\x00\x00\0", 8)),
         {red},
         {blue}},
        {"32-bit", Dib(1, 2, 32, 0, {}, QByteArray("\x00\xFF\x00\x7F\xFF\xFF\xFF\x00", 8)), {white}, {green}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The packed size is the header, the colour table and the rows together, the same length
        // Dib built.
        ASSERT_EQ(PackedDIBSize(c.dib.constData()), std::size_t(c.dib.size()));
        const QImage image = DIBToBitmap(c.dib.constData());
        ASSERT_EQ(image.width(), int(c.top.size()));
        ASSERT_EQ(image.height(), 2);
        for (int x = 0; x < image.width(); ++x) {
            EXPECT_EQ(image.pixel(x, 0), c.top[x]) << x;
            EXPECT_EQ(image.pixel(x, 1), c.bottom[x]) << x;
        }
    }
    // Eight bits with no colours used implies 256 entries of 4 bytes, giving 1024; seven used
    // gives 28; 24-bit has no table.
    EXPECT_EQ(DIBPaletteSize(Dib(1, 1, 8, 0, {}, {}).constData()), 1024u);
    EXPECT_EQ(DIBPaletteSize(Dib(1, 1, 8, 7, {}, {}).constData()), 28u);
    EXPECT_EQ(DIBPaletteSize(Dib(1, 1, 24, 0, {}, {}).constData()), 0u);

    struct Bad {
        const char* name;
        QByteArray dib;
    } bad[] = {
        {"RLE8", Dib(2, 2, 8, 0, {}, {}, 1)},
        {"bit fields", Dib(2, 2, 16, 0, {}, {}, 3)},
        {"2 bits", Dib(2, 2, 2, 0, {}, {})},
        {"zero width", Dib(0, 2, 24, 0, {}, {})},
        {"zero height", Dib(2, 0, 24, 0, {}, {})},
        {"width above the cap", Dib(MaxImageSide + 1, 1, 24, 0, {}, {})},
        {"height of -2^31", Dib(1, std::numeric_limits<int>::min(), 24, 0, {}, {})},
        {"more colours than 8 bits hold", Dib(2, 2, 8, 257, {}, {})},
    };
    // Each rejected header must give size 0 and a null image. The INT_MIN height cannot be negated
    // in int, and 257 colours overflow an 8-bit table.
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PackedDIBSize(c.dib.constData()), 0u);
        EXPECT_TRUE(DIBToBitmap(c.dib.constData()).isNull());
    }
    EXPECT_TRUE(DIBToBitmap(nullptr).isNull());
}
