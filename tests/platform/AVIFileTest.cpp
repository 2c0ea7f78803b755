// The AVIFile-shaped module: finding it and its entry points by name, the
// seams that make it missing, the information records, and frames decoded
// by libavcodec compared pixel for pixel with what was written.
#include "AVIBuilder.h"
#include "TestSupport.h"

#include "platform/AVIFile.h"
#include "platform/JPEGImage.h"

#include <QFile>
#include <QImage>
#include <cstring>
#include <gtest/gtest.h>

using namespace lumi::platform;
using namespace lumi::tests;

namespace {

// Every entry point, found by name as the program's binding does.
struct TApi {
    // Members are initialised in declaration order, so Module must stay first: every lookup below
    // reads it. A null pointer in any of them is left for the tests to catch; only Module itself
    // is asserted in SetUp.
    HMODULE Module = LoadModule(AVIFileModuleName);
    TAVIFileInitProc* Init = FindEntryPointAs<TAVIFileInitProc>(Module, "AVIFileInit");
    TAVIFileExitProc* Exit = FindEntryPointAs<TAVIFileExitProc>(Module, "AVIFileExit");
    TAVIFileOpenProc* FileOpen = FindEntryPointAs<TAVIFileOpenProc>(Module, "AVIFileOpen");
    TAVIFileInfoProc* FileInfo = FindEntryPointAs<TAVIFileInfoProc>(Module, "AVIFileInfo");
    TAVIFileGetStreamProc* GetStream = FindEntryPointAs<TAVIFileGetStreamProc>(Module, "AVIFileGetStream");
    TAVIFileReleaseProc* FileRelease = FindEntryPointAs<TAVIFileReleaseProc>(Module, "AVIFileRelease");
    TAVIStreamOpenFromFileProc* StreamOpen =
        FindEntryPointAs<TAVIStreamOpenFromFileProc>(Module, "AVIStreamOpenFromFile");
    TAVIStreamInfoProc* StreamInfo = FindEntryPointAs<TAVIStreamInfoProc>(Module, "AVIStreamInfo");
    TAVIStreamReleaseProc* StreamRelease =
        FindEntryPointAs<TAVIStreamReleaseProc>(Module, "AVIStreamRelease");
    TAVIStreamGetFrameOpenProc* FrameOpen =
        FindEntryPointAs<TAVIStreamGetFrameOpenProc>(Module, "AVIStreamGetFrameOpen");
    TAVIStreamGetFrameProc* GetFrame = FindEntryPointAs<TAVIStreamGetFrameProc>(Module, "AVIStreamGetFrame");
    TAVIStreamGetFrameCloseProc* FrameClose =
        FindEntryPointAs<TAVIStreamGetFrameCloseProc>(Module, "AVIStreamGetFrameClose");
};

// Each case opens the module afresh and closes it in TearDown, so one case's Init, Exit or leaked
// objects cannot carry into the next.
class AVIFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Api.Module);
        // The count of live AVI objects is taken before Init, and TearDown compares it after Exit
        // and FreeModule. Any file, stream or frame getter a case forgets to release fails that
        // case.
        Live = AVIFileLiveObjects();
        Api.Init();
        // FreshDir gives each case an empty folder, so the fixed names reused by the cases never
        // meet a file left by an earlier one.
        Dir = FreshDir(QStringLiteral("avifile"));
    }
    void TearDown() override {
        Api.Exit();
        FreeModule(Api.Module);
        EXPECT_EQ(AVIFileLiveObjects(), Live) << "an AVI object was not released";
    }
    // Writes the bytes under the case's folder and returns the path in the local 8-bit encoding,
    // the form the C entry points take.
    QByteArray Write(const QString& name, const QByteArray& bytes) {
        const QString path = Dir + QLatin1Char('/') + name;
        EXPECT_TRUE(WriteFile(path, bytes));
        return QFile::encodeName(path);
    }
    // Opens the first video stream of the file. On failure this only records the error and returns
    // null, so callers follow it with ASSERT_TRUE before using the stream.
    PAVISTREAM OpenVideo(const QByteArray& path) {
        PAVISTREAM s = nullptr;
        EXPECT_EQ(Api.StreamOpen(&s, path.constData(), streamtypeVIDEO, 0, OF_READ, nullptr), AVIERR_OK);
        return s;
    }

    TApi Api;
    int Live = 0;
    QString Dir;
};

// Copies the header out instead of casting, so a frame buffer is read without depending on its
// alignment.
BITMAPINFOHEADER HeaderOf(const void* dib) {
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib, sizeof h);
    return h;
}

// The colour of pixel (x, y), y from the top, of an 8- or 24-bit bottom-up DIB.
std::uint32_t DibPixel(const void* dib, int x, int y) {
    const BITMAPINFOHEADER h = HeaderOf(dib);
    const auto* base = static_cast<const unsigned char*>(dib);
    const unsigned char* table = base + h.biSize;
    const unsigned char* pixels = table + 4 * h.biClrUsed;
    const int stride = ((h.biWidth * h.biBitCount + 31) / 32) * 4;
    const unsigned char* row = pixels + stride * (h.biHeight - 1 - y);
    const unsigned char* p = h.biBitCount == 8 ? table + 4 * row[x] : row + 3 * x;
    return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// Checks a decoded frame against the pattern it was written with.
void ExpectFrame(const void* dib, int width, int height, int frame, bool indexed) {
    // ASSERT ends only this helper, not the calling test, which goes on to its next frame.
    ASSERT_NE(dib, nullptr) << "frame " << frame;
    const BITMAPINFOHEADER h = HeaderOf(dib);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, width);
    EXPECT_EQ(h.biHeight, height); // bottom-up
    EXPECT_EQ(h.biCompression, BI_RGB);
    EXPECT_EQ(h.biBitCount, indexed ? 8 : 24);
    const auto palette = PatternPalette();
    int wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t want = indexed ? palette[PatternIndex(x, y, frame)] : PatternRGB(x, y, frame);
            // Every wrong pixel is counted, but only the first five are reported, so a wholly
            // wrong frame does not flood the output.
            if (DibPixel(dib, x, y) != want && wrong++ < 5)
                ADD_FAILURE() << "frame " << frame << " pixel " << x << "," << y << ": " << std::hex
                              << DibPixel(dib, x, y) << " != " << want;
        }
}

// A 4:2:0 progressive JPEG with no coefficient data: a DC scan of all
// three components, then AC scans of one component each. Every scan costs a
// decoder a pass over its blocks.
QByteArray ProgressiveBomb(int width, int height, int scans) {
    // Turns a list of ints into raw bytes, each cut to a char.
    const auto bytes = [](std::initializer_list<int> list) {
        QByteArray b;
        for (int v : list)
            b += char(v);
        return b;
    };
    // A marker segment: 0xFF, the code, then a big-endian length that counts its own two bytes
    // plus the body.
    const auto segment = [&](int code, const QByteArray& body) {
        return bytes({0xFF, code, int((body.size() + 2) >> 8), int((body.size() + 2) & 0xFF)}) + body;
    };
    // Built from the markers alone: start of image, one quantisation table, a progressive frame
    // header with the given size and three components, two Huffman tables and the scans. No
    // entropy-coded bytes follow any scan.
    QByteArray out = bytes({0xFF, 0xD8});
    out += segment(0xDB, bytes({0}) + QByteArray(64, 1));
    out += segment(0xC2, bytes({8, height >> 8, height & 0xFF, width >> 8, width & 0xFF, 3, 1, 0x22, 0, 2,
                                0x11, 0, 3, 0x11, 0}));
    const QByteArray counts = bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    out += segment(0xC4, bytes({0x00}) + counts + bytes({0}) + bytes({0x10}) + counts + bytes({0}));
    out += segment(0xDA, bytes({3, 1, 0, 2, 0, 3, 0, 0, 0, 0x01}));
    // Scans after the first take one component each, cycling 2, 3, 1 through i % 3, each over
    // coefficients 1 to 63. So the count of scans is limited only by the loop.
    for (int i = 1; i < scans; ++i)
        out += segment(0xDA, bytes({1, 1 + i % 3, 0, 1, 63, 0}));
    return out + bytes({0xFF, 0xD9});
}

// A real JPEG of a plain colour, as an encoder writes it.
QByteArray PlainJPEG(int width, int height, QRgb colour, bool progressive) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    TJPEGImage jpeg;
    jpeg.Assign(image);
    jpeg.SetProgressiveEncoding(progressive);
    jpeg.Compress();
    return jpeg.Data();
}

// One video stream whose handler and compression code both come from fourcc. The string needs at
// least four characters, as four are read.
TTestAVI MotionJPEG(int width, int height, std::vector<QByteArray> frames, const char* fourcc = "MJPG") {
    TTestAVI a;
    a.Width = std::uint32_t(width);
    a.Height = std::uint32_t(height);
    TTestStream s;
    s.Handler = fourcc;
    s.Compression = MakeFourCC(fourcc[0], fourcc[1], fourcc[2], fourcc[3]);
    s.Width = width;
    s.Height = height;
    s.Frames = std::move(frames);
    a.Streams.push_back(s);
    return a;
}

} // namespace

// Both spellings of the module name load. Entry names are matched case-sensitively, a writing
// entry is absent, and a null module finds nothing.
TEST(AVIFileModule, IsFoundByNameWithEveryEntryPoint) {
    for (const char* name : {"AVIFIL32.DLL", "avifil32.dll"}) {
        HMODULE m = LoadModule(name);
        ASSERT_TRUE(m) << name;
        for (const char* entry :
             {"AVIFileInit", "AVIFileExit", "AVIFileOpen", "AVIFileGetStream", "AVIFileInfo",
              "AVIFileRelease", "AVIStreamInfo", "AVIStreamRelease", "AVIStreamOpenFromFile",
              "AVIStreamGetFrameOpen", "AVIStreamGetFrame", "AVIStreamGetFrameClose"})
            EXPECT_TRUE(FindEntryPoint(m, entry)) << entry;
        EXPECT_FALSE(FindEntryPoint(m, "AVIFileCreateStream"));
        EXPECT_FALSE(FindEntryPoint(m, "avifileopen"));
        EXPECT_FALSE(FindEntryPoint(nullptr, "AVIFileOpen"));
        FreeModule(m);
    }
    // Neither the name without its extension nor another module's name is taken, and a null name
    // is refused.
    EXPECT_FALSE(LoadModule("AVIFIL32"));
    EXPECT_FALSE(LoadModule("MSVFW32.DLL"));
    EXPECT_FALSE(LoadModule(nullptr));
}

// Three seams each make the module unusable. The call flag and the environment variable must both
// be put back here, or every later case in this process would find no module.
TEST(AVIFileModule, CanBeMadeMissing) {
    SetAVIFileMissing(true);
    EXPECT_FALSE(LoadModule(AVIFileModuleName));
    SetAVIFileMissing(false);

    // Only the value 1 hides the module; 0 leaves it loadable.
    qputenv("LUMISCOPE_NO_AVIFILE", "1");
    EXPECT_FALSE(LoadModule(AVIFileModuleName));
    qputenv("LUMISCOPE_NO_AVIFILE", "0");
    HMODULE m = LoadModule(AVIFileModuleName);
    EXPECT_TRUE(m);
    qunsetenv("LUMISCOPE_NO_AVIFILE");

    // Hiding is by exact name: the longer name that starts with the hidden one is still found.
    // Passing null clears it.
    SetAVIFileEntryHidden("AVIStreamGetFrame");
    EXPECT_FALSE(FindEntryPoint(m, "AVIStreamGetFrame"));
    EXPECT_TRUE(FindEntryPoint(m, "AVIStreamGetFrameOpen"));
    SetAVIFileEntryHidden(nullptr);
    EXPECT_TRUE(FindEntryPoint(m, "AVIStreamGetFrame"));
    FreeModule(m);
}

namespace {

// The four libraries a decoded frame must map into the process, each looked up by its file name.
const char* const FFmpegLibraries[] = {"libavcodec", "libavformat", "libavutil", "libswscale"};

// Searches the text of /proc/self/maps for "/<name>.so.", so any version suffix of the shared
// object matches.
bool Mapped(const char* library) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(QByteArray("/") + library + ".so.");
}

// Used by the fresh-process cases, which have no fixture and so no folder of their own.
QByteArray WriteFresh(const QString& name, const QByteArray& bytes) {
    const QString path = FreshDir(QStringLiteral("avifresh")) + QLatin1Char('/') + name;
    EXPECT_TRUE(WriteFile(path, bytes));
    return QFile::encodeName(path);
}

// Carries the name to break from the parent case to the child process through the environment.
constexpr const char* BrokenNameVariable = "LUMI_TEST_AVI_BROKEN_NAME";

} // namespace

// Run by AVIFileModule.LoadsFFmpegForTheFirstFrameOnly in a process of its own.
TEST(AVIFileFreshProcess, LoadsFFmpegForTheFirstFrameOnly) {
    // Skipped when run with the other tests, as the start check holds only in a process where no
    // frame has been decoded yet.
    if (!InFreshProcess()) GTEST_SKIP() << "runs in a fresh process only";
    for (const char* library : FFmpegLibraries)
        EXPECT_FALSE(Mapped(library)) << library << " at start";
    TApi api;
    ASSERT_TRUE(api.Module);
    api.Init();
    // The header records and the stream information must come without any of the four libraries,
    // checked after the stream record.
    const QByteArray path = WriteFresh(QStringLiteral("summary.avi"), BuildAVI(RawVideo(5, 4, 2)));
    PAVIFILE f = nullptr;
    ASSERT_EQ(api.FileOpen(&f, path.constData(), OF_READ, nullptr), AVIERR_OK);
    AVIFILEINFO fi;
    EXPECT_EQ(api.FileInfo(f, &fi, sizeof fi), AVIERR_OK);
    EXPECT_EQ(fi.dwWidth, 5u);
    PAVISTREAM s = nullptr;
    ASSERT_EQ(api.GetStream(f, &s, streamtypeVIDEO, 0), AVIERR_OK);
    AVISTREAMINFO si;
    EXPECT_EQ(api.StreamInfo(s, &si, sizeof si), AVIERR_OK);
    EXPECT_EQ(si.dwLength, 2u);
    for (const char* library : FFmpegLibraries)
        EXPECT_FALSE(Mapped(library)) << library << " after the header information";

    // The first frame is the point where all four must appear, and loading them must not have set
    // the failure flag.
    PGETFRAME d = api.FrameOpen(s, nullptr);
    ASSERT_TRUE(d);
    ExpectFrame(api.GetFrame(d, 1), 5, 4, 1, false);
    for (const char* library : FFmpegLibraries)
        EXPECT_TRUE(Mapped(library)) << library << " after a frame";
    EXPECT_FALSE(AVIFileLibrariesFailed());
    // Everything is released in reverse order and Exit balances Init, since this case has no
    // TearDown to do it.
    EXPECT_EQ(api.FrameClose(d), AVIERR_OK);
    api.StreamRelease(s);
    api.FileRelease(f);
    api.Exit();
}

// The child's output is printed only when the fresh process fails.
TEST(AVIFileModule, LoadsFFmpegForTheFirstFrameOnly) {
    QByteArray output;
    EXPECT_TRUE(
        RunInFreshProcess(QStringLiteral("AVIFileFreshProcess.LoadsFFmpegForTheFirstFrameOnly"), &output))
        << output.constData();
}

// Run by AVIFileModule.IsMissingOnceFFmpegFailsToLoad in a process of its own.
TEST(AVIFileFreshProcess, IsMissingOnceFFmpegFailsToLoad) {
    if (!InFreshProcess()) GTEST_SKIP() << "runs in a fresh process only";
    // The broken name is set before the module is loaded, so the first library load meets it.
    SetAVIFileLibraryNameBroken(qgetenv(BrokenNameVariable).constData());
    TApi api;
    ASSERT_TRUE(api.Module);
    api.Init();
    const QByteArray path = WriteFresh(QStringLiteral("broken.avi"), BuildAVI(RawVideo(5, 4, 2)));
    PAVISTREAM s = nullptr;
    // Opening a stream needs only the file's headers, so it succeeds and the flag stays clear. The
    // first frame getter is what tries the libraries.
    ASSERT_EQ(api.StreamOpen(&s, path.constData(), streamtypeVIDEO, 0, OF_READ, nullptr), AVIERR_OK);
    EXPECT_FALSE(AVIFileLibrariesFailed());
    EXPECT_EQ(api.FrameOpen(s, nullptr), nullptr);
    EXPECT_TRUE(AVIFileLibrariesFailed());
    // From now on the module cannot be loaded, as with LUMISCOPE_NO_AVIFILE=1.
    EXPECT_FALSE(LoadModule(AVIFileModuleName));
    // After the failure, asking again gives no getter as well, and the stream opened before it is
    // the only live object left.
    EXPECT_EQ(api.FrameOpen(s, nullptr), nullptr);
    EXPECT_EQ(AVIFileLiveObjects(), 1) << "only the stream is left";
    api.StreamRelease(s);
    api.Exit();
}

// Each name breaks the load in its own child, so the failure flag set there never reaches this
// process. The checks after the loop show the module still loads here.
TEST(AVIFileModule, IsMissingOnceFFmpegFailsToLoad) {
    // A library the loader cannot find, one that depends on others, and
    // functions of two of them.
    for (const char* name : {"libavcodec.so.", "libavformat.so.", "avcodec_open2", "sws_scale"}) {
        SCOPED_TRACE(name);
        qputenv(BrokenNameVariable, name);
        QByteArray output;
        EXPECT_TRUE(
            RunInFreshProcess(QStringLiteral("AVIFileFreshProcess.IsMissingOnceFFmpegFailsToLoad"), &output))
            << output.constData();
        qunsetenv(BrokenNameVariable);
    }
    EXPECT_FALSE(AVIFileLibrariesFailed());
    HMODULE m = LoadModule(AVIFileModuleName);
    EXPECT_TRUE(m);
    FreeModule(m);
}

TEST_F(AVIFile, RefusesUseBeforeInitAndWriting) {
    const QByteArray path = Write(QStringLiteral("a.avi"), BuildAVI(RawVideo(4, 3, 1)));
    // A non-null placeholder proves that the failing open writes null back.
    PAVIFILE f = reinterpret_cast<PAVIFILE>(1);
    // This undoes the one Init of SetUp, so the open that follows runs uninitialised. The Init
    // after it restores the balance TearDown's Exit expects.
    Api.Exit();
    EXPECT_EQ(Api.FileOpen(&f, path.constData(), OF_READ, nullptr), CO_E_NOTINITIALIZED);
    EXPECT_EQ(f, nullptr);
    Api.Init();
    // Every mode that could write is refused as read-only, while a sharing flag beside OF_READ is
    // accepted.
    for (UINT mode : {OF_WRITE, OF_READWRITE, OF_CREATE})
        EXPECT_EQ(Api.FileOpen(&f, path.constData(), mode, nullptr), AVIERR_READONLY);
    EXPECT_EQ(Api.FileOpen(&f, path.constData(), OF_READ | OF_SHARE_DENY_WRITE, nullptr), AVIERR_OK);
    EXPECT_EQ(Api.FileRelease(f), 0u);
}

TEST_F(AVIFile, OpenFailsOnWhatIsNoAVI) {
    struct Case {
        const char* name;
        QByteArray bytes;
        HRESULT result;
    } cases[] = {
        {"empty.avi", QByteArray(), AVIERR_BADFORMAT},
        {"jpeg.avi", QByteArray("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11) + QByteArray(200, 'x'), AVIERR_BADFORMAT},
        {"wave.avi", QByteArray("RIFF\x04\0\0\0WAVE", 12), AVIERR_BADFORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PAVIFILE f = nullptr;
        EXPECT_EQ(Api.FileOpen(&f, Write(QLatin1String(c.name), c.bytes).constData(), OF_READ, nullptr),
                  c.result);
        EXPECT_EQ(f, nullptr);
    }
    PAVIFILE f = nullptr;
    // A folder and a missing path fail at opening, not at the format check.
    EXPECT_EQ(Api.FileOpen(&f, QFile::encodeName(Dir).constData(), OF_READ, nullptr), AVIERR_FILEOPEN);
    EXPECT_EQ(Api.FileOpen(&f, "/nonexistent/x.avi", OF_READ, nullptr), AVIERR_FILEOPEN);
}

TEST_F(AVIFile, FileAndStreamInformation) {
    TTestAVI a = RawVideo(6, 5, 3);
    // The main header's flags are kept exactly. 40000 microseconds per frame becomes the scale
    // over a rate of 1,000,000, that is 25 frames a second.
    a.Flags = 0x10110;
    a.MicroSecPerFrame = 40000;
    a.Streams[0].Rate = 25;
    // The name is cut to what the record holds: 63 characters and the terminator.
    a.Streams[0].Name = std::string(100, 'n'); // longer than the record holds
    a.Streams.push_back(AudioStream(3));
    TTestStream second = RawVideo(2, 2, 1).Streams[0];
    // A stored rectangle of 1, 2, 9, 7 is passed on as written, while the first stream's empty one
    // is filled from its format.
    second.Frame[0] = 1, second.Frame[1] = 2, second.Frame[2] = 9, second.Frame[3] = 7;
    second.Handler = "mjpg";
    second.Compression = MakeFourCC('M', 'J', 'P', 'G');
    a.Streams.push_back(second);
    const QByteArray path = Write(QStringLiteral("info.avi"), BuildAVI(a));

    PAVIFILE f = nullptr;
    ASSERT_EQ(Api.FileOpen(&f, path.constData(), OF_READ, nullptr), AVIERR_OK);
    AVIFILEINFO fi;
    ASSERT_EQ(Api.FileInfo(f, &fi, sizeof fi), AVIERR_OK);
    EXPECT_EQ(fi.dwFlags, 0x10110u);
    // Reading only; every frame of MJPEG is a key frame, but it is compressed.
    EXPECT_EQ(fi.dwCaps, AVIFILECAPS_CANREAD | AVIFILECAPS_ALLKEYFRAMES);
    EXPECT_EQ(fi.dwStreams, 3u);
    EXPECT_EQ(fi.dwWidth, 6u);
    EXPECT_EQ(fi.dwHeight, 5u);
    EXPECT_EQ(fi.dwMaxBytesPerSec, 12345u);
    EXPECT_EQ(fi.dwScale, 40000u);
    EXPECT_EQ(fi.dwRate, 1000000u);
    EXPECT_EQ(fi.dwLength, 3u);
    EXPECT_STREQ(fi.szFileType, AVIFileTypeText);

    struct Case {
        FOURCC type;
        LONG index;
        FOURCC handler;
        RECT frame;
    } found[] = {
        {streamtypeVIDEO,
         0,
         MakeFourCC('D', 'I', 'B', ' '),
         {0, 0, 6, 5}}, // empty rectangle: from the format
        {streamtypeVIDEO, 1, MakeFourCC('m', 'j', 'p', 'g'), {1, 2, 9, 7}}, // stored rectangle kept
        {streamtypeAUDIO, 0, 0, {0, 0, 0, 0}},
        {0, 2, MakeFourCC('m', 'j', 'p', 'g'), {1, 2, 9, 7}}, // any type: the third stream
    };
    for (const auto& c : found) {
        SCOPED_TRACE(c.index);
        PAVISTREAM s = nullptr;
        ASSERT_EQ(Api.GetStream(f, &s, c.type, c.index), AVIERR_OK);
        AVISTREAMINFO si;
        ASSERT_EQ(Api.StreamInfo(s, &si, sizeof si), AVIERR_OK);
        EXPECT_EQ(si.fccHandler, c.handler);
        EXPECT_EQ(si.rcFrame.left, c.frame.left);
        EXPECT_EQ(si.rcFrame.top, c.frame.top);
        EXPECT_EQ(si.rcFrame.right, c.frame.right);
        EXPECT_EQ(si.rcFrame.bottom, c.frame.bottom);
        EXPECT_EQ(Api.StreamRelease(s), 0u);
    }
    PAVISTREAM s = nullptr;
    // Past the last video or audio stream, and for a type no stream has, there is no data, and the
    // out pointer stays null.
    EXPECT_EQ(Api.GetStream(f, &s, streamtypeVIDEO, 2), AVIERR_NODATA);
    EXPECT_EQ(Api.GetStream(f, &s, streamtypeAUDIO, 1), AVIERR_NODATA);
    EXPECT_EQ(Api.GetStream(f, &s, MakeFourCC('t', 'x', 't', 's'), 0), AVIERR_NODATA);
    EXPECT_EQ(s, nullptr);

    ASSERT_EQ(Api.GetStream(f, &s, streamtypeVIDEO, 0), AVIERR_OK);
    // The stream stays usable after its file was released.
    EXPECT_EQ(Api.FileRelease(f), 0u);
    AVISTREAMINFO si;
    ASSERT_EQ(Api.StreamInfo(s, &si, sizeof si), AVIERR_OK);
    EXPECT_EQ(si.fccType, streamtypeVIDEO);
    EXPECT_EQ(si.dwScale, 1u);
    EXPECT_EQ(si.dwRate, 25u);
    EXPECT_EQ(si.dwLength, 3u);
    EXPECT_EQ(std::string(si.szName), std::string(63, 'n'));

    // A short record gets only its share.
    unsigned char part[12];
    std::memset(part, 0xEE, sizeof part);
    ASSERT_EQ(Api.StreamInfo(s, reinterpret_cast<AVISTREAMINFO*>(part), 8), AVIERR_OK);
    EXPECT_EQ(std::memcmp(part, &si, 8), 0);
    EXPECT_EQ(part[8], 0xEE);
    // A negative size is refused outright instead of copying nothing.
    EXPECT_EQ(Api.StreamInfo(s, &si, -1), AVIERR_BADPARAM);
    EXPECT_EQ(Api.StreamRelease(s), 0u);
}

TEST_F(AVIFile, UncompressedFramesMatchWhatWasWritten) {
    struct Case {
        const char* name;
        int width, height, bits;
        bool indexed;
    } cases[] = {
        {"24-bit", 7, 5, 24, false},
        {"32-bit", 5, 4, 32, false},
        {"24-bit top-down", 6, -3, 24, false},
        {"8-bit palette", 9, 4, 8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTestAVI a = RawVideo(c.width, c.height, 3, c.bits);
        const int height = c.height < 0 ? -c.height : c.height;
        // The palette case swaps the frames for indexed ones of the same pattern, using the
        // positive height.
        if (c.indexed) {
            a.Streams[0].Palette = PatternPalette();
            a.Streams[0].Frames.clear();
            for (int f = 0; f < 3; ++f)
                a.Streams[0].Frames.push_back(IndexedFrame(c.width, height, f));
        }
        PAVISTREAM s = OpenVideo(Write(QStringLiteral("raw.avi"), BuildAVI(a)));
        ASSERT_TRUE(s);
        PGETFRAME g = Api.FrameOpen(s, nullptr);
        ASSERT_TRUE(g);
        // In order, backwards and repeated.
        for (int frame : {0, 1, 2, 0, 2, 2, 1}) {
            SCOPED_TRACE(frame);
            ExpectFrame(Api.GetFrame(g, frame), c.width, height, frame, c.indexed);
        }
        // Indexes outside 0 to 2 give null, and the getter still works after a refused request.
        EXPECT_EQ(Api.GetFrame(g, 3), nullptr);
        EXPECT_EQ(Api.GetFrame(g, -1), nullptr);
        ExpectFrame(Api.GetFrame(g, 0), c.width, height, 0, c.indexed);
        EXPECT_EQ(Api.FrameClose(g), AVIERR_OK);
        Api.StreamRelease(s);
    }
}

TEST_F(AVIFile, FarJumpsSeek) {
    // 300 frames, so jumps of hundreds in both directions, as well as neighbouring frames, must
    // land on the right chunk.
    PAVISTREAM s = OpenVideo(Write(QStringLiteral("long.avi"), BuildAVI(RawVideo(3, 2, 300))));
    ASSERT_TRUE(s);
    PGETFRAME g = Api.FrameOpen(s, nullptr);
    ASSERT_TRUE(g);
    for (int frame : {0, 250, 299, 10, 11, 200, 0}) {
        SCOPED_TRACE(frame);
        ExpectFrame(Api.GetFrame(g, frame), 3, 2, frame, false);
    }
    EXPECT_EQ(Api.GetFrame(g, 300), nullptr);
    Api.FrameClose(g);
    Api.StreamRelease(s);
}

TEST_F(AVIFile, ADroppedFrameShowsTheOneBefore) {
    TTestAVI a = RawVideo(4, 3, 4);
    // An empty chunk is a dropped frame, and the frame after it decodes as itself again.
    a.Streams[0].Frames[2].clear(); // an empty chunk: frame 2 repeats frame 1
    PAVISTREAM s = OpenVideo(Write(QStringLiteral("drop.avi"), BuildAVI(a)));
    ASSERT_TRUE(s);
    PGETFRAME g = Api.FrameOpen(s, nullptr);
    ASSERT_TRUE(g);
    ExpectFrame(Api.GetFrame(g, 0), 4, 3, 0, false);
    ExpectFrame(Api.GetFrame(g, 1), 4, 3, 1, false);
    ExpectFrame(Api.GetFrame(g, 2), 4, 3, 1, false);
    ExpectFrame(Api.GetFrame(g, 3), 4, 3, 3, false);
    Api.FrameClose(g);
    Api.StreamRelease(s);
}

TEST_F(AVIFile, DamagedFramesGiveNoFrame) {
    const QByteArray good = BuildAVI(RawVideo(8, 8, 3));
    // Finds the second "00db" chunk, frame 1. The first search starts at 0, and the second begins
    // four bytes past the first match.
    const int second = good.indexOf("00db", good.indexOf("00db") + 4);
    struct Case {
        const char* name;
        QByteArray bytes;
        bool first; // frame 0 still decodes
    } cases[] = {
        {"cut inside frame 1", good.left(second + 8 + 50), true},
        {"cut right after the frame list header", good.left(good.indexOf("movi") + 4), false},
        {"frame chunks overwritten",
         [&] {
             // Every byte from after "movi" up to the index is overwritten with i * 7, so the
             // chunk headers themselves become noise.
             QByteArray b = good;
             const int movi = b.indexOf("movi") + 4;
             for (int i = movi; i < b.indexOf("idx1"); ++i)
                 b[i] = char(i * 7);
             return b;
         }(),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PAVISTREAM s = OpenVideo(Write(QStringLiteral("bad.avi"), c.bytes));
        ASSERT_TRUE(s);
        // A getter may be refused for damaged data, but only in the cases where frame 0 is not
        // expected to decode.
        if (PGETFRAME g = Api.FrameOpen(s, nullptr)) {
            if (c.first)
                ExpectFrame(Api.GetFrame(g, 0), 8, 8, 0, false);
            else
                EXPECT_EQ(Api.GetFrame(g, 0), nullptr);
            for (int frame : {1, 2, 1, 0})
                Api.GetFrame(g, frame); // whatever comes, it must not crash
            Api.FrameClose(g);
        } else {
            EXPECT_FALSE(c.first);
        }
        Api.StreamRelease(s);
    }
}

TEST_F(AVIFile, OnlyVideoStreamsGetADecoder) {
    TTestAVI a;
    a.Streams.push_back(AudioStream(2));
    const QByteArray path = Write(QStringLiteral("sound.avi"), BuildAVI(a));
    PAVISTREAM s = nullptr;
    // A file with audio only has no video stream to open. Its audio stream opens but gets no frame
    // getter.
    EXPECT_EQ(Api.StreamOpen(&s, path.constData(), streamtypeVIDEO, 0, OF_READ, nullptr), AVIERR_NODATA);
    ASSERT_EQ(Api.StreamOpen(&s, path.constData(), streamtypeAUDIO, 0, OF_READ, nullptr), AVIERR_OK);
    EXPECT_EQ(Api.FrameOpen(s, nullptr), nullptr);
    Api.StreamRelease(s);

    // An unknown compression has no decoder either.
    TTestAVI odd = RawVideo(4, 3, 1);
    odd.Streams[0].Compression = MakeFourCC('Z', 'Z', 'Z', '9');
    s = OpenVideo(Write(QStringLiteral("odd.avi"), BuildAVI(odd)));
    ASSERT_TRUE(s);
    EXPECT_EQ(Api.FrameOpen(s, nullptr), nullptr);
    // Asking for a format of our own is not offered.
    BITMAPINFOHEADER wanted;
    wanted.biBitCount = 24;
    EXPECT_EQ(Api.FrameOpen(s, &wanted), nullptr);
    Api.StreamRelease(s);
}

TEST_F(AVIFile, CompressedFramesInAnyOrder) {
    // Frame f of the fixture is a gradient with blue fixed at 40 + 60 f.
    PAVISTREAM s = OpenVideo(QFile::encodeName(DataFile(QStringLiteral("avi/mjpeg-24x16.avi"))));
    ASSERT_TRUE(s);
    PGETFRAME g = Api.FrameOpen(s, nullptr);
    ASSERT_TRUE(g);
    for (int frame : {2, 0, 1, 1, 2}) {
        SCOPED_TRACE(frame);
        const void* dib = Api.GetFrame(g, frame);
        ASSERT_TRUE(dib);
        EXPECT_EQ(HeaderOf(dib).biWidth, 24);
        EXPECT_EQ(HeaderOf(dib).biHeight, 16);
        // The pixel at the centre of the 24 x 16 frame. Frame 2 expects blue 160, within 4 for the
        // lossy coding.
        const int blue = int(DibPixel(dib, 12, 8) & 0xFF);
        EXPECT_NEAR(blue, 40 + 60 * frame, 4);
    }
    EXPECT_EQ(Api.GetFrame(g, 3), nullptr);
    Api.FrameClose(g);
    Api.StreamRelease(s);
}

TEST_F(AVIFile, NullHandlesAreRefused) {
    AVIFILEINFO fi;
    AVISTREAMINFO si;
    PAVISTREAM s = nullptr;
    // A null out pointer or a null name is a bad parameter. A null handle is a bad handle, or 0
    // from the release calls and null from the frame calls.
    EXPECT_EQ(Api.FileOpen(nullptr, "x.avi", OF_READ, nullptr), AVIERR_BADPARAM);
    EXPECT_EQ(Api.FileInfo(nullptr, &fi, sizeof fi), AVIERR_BADHANDLE);
    EXPECT_EQ(Api.GetStream(nullptr, &s, streamtypeVIDEO, 0), AVIERR_BADHANDLE);
    EXPECT_EQ(Api.StreamInfo(nullptr, &si, sizeof si), AVIERR_BADHANDLE);
    EXPECT_EQ(Api.StreamOpen(&s, nullptr, streamtypeVIDEO, 0, OF_READ, nullptr), AVIERR_BADPARAM);
    EXPECT_EQ(Api.FileRelease(nullptr), 0u);
    EXPECT_EQ(Api.StreamRelease(nullptr), 0u);
    EXPECT_EQ(Api.FrameOpen(nullptr, nullptr), nullptr);
    EXPECT_EQ(Api.GetFrame(nullptr, 0), nullptr);
    EXPECT_EQ(Api.FrameClose(nullptr), AVIERR_BADHANDLE);
}

TEST_F(AVIFile, MotionJPEGFramesGetTheBoundsOfAJPEGFile) {
    // Scans beyond what a JPEG file may have, or work beyond its budget,
    // never reach the decoder; a frame within them decodes.
    const QByteArray green = PlainJPEG(64, 48, qRgb(0, 200, 0), false);
    const QByteArray blue = PlainJPEG(64, 48, qRgb(0, 0, 200), true);
    struct Case {
        const char* name;
        TTestAVI avi;
        std::vector<QRgb> shown; // per frame: the colour shown, 0 for none
        long long refused;
    } cases[] = {
        {"10,000 scans at 4096 x 3072", MotionJPEG(4096, 3072, {ProgressiveBomb(4096, 3072, 10000)}), {0}, 1},
        {"1,500 scans in each of two frames",
         MotionJPEG(640, 480, {ProgressiveBomb(640, 480, 1500), ProgressiveBomb(640, 480, 1500)}),
         {0, 0},
         2},
        {"800 scans at 4096 x 3072, then a good frame",
         MotionJPEG(64, 48, {ProgressiveBomb(4096, 3072, 800), green}),
         {qRgb(0, 200, 0), qRgb(0, 200, 0)},
         1},
        {"under another code of the same coding",
         MotionJPEG(4096, 3072, {ProgressiveBomb(4096, 3072, 2000)}, "AVRn"),
         {0},
         1},
        {"good frames, baseline and progressive",
         MotionJPEG(64, 48, {green, blue}),
         {qRgb(0, 200, 0), qRgb(0, 0, 200)},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PAVISTREAM s = OpenVideo(Write(QStringLiteral("mjpeg.avi"), BuildAVI(c.avi)));
        ASSERT_TRUE(s);
        PGETFRAME g = Api.FrameOpen(s, nullptr);
        ASSERT_TRUE(g);
        // The counts are totals for the process, so only their growth over this case is compared.
        const TJPEGFrameCounts before = TotalJPEGFrameCounts();
        for (std::size_t i = 0; i < c.shown.size(); ++i) {
            SCOPED_TRACE(i);
            const void* dib = Api.GetFrame(g, LONG(i));
            // A colour of 0 marks a frame that must give no picture.
            if (c.shown[i] == 0) {
                EXPECT_EQ(dib, nullptr);
                continue;
            }
            ASSERT_NE(dib, nullptr);
            EXPECT_EQ(HeaderOf(dib).biWidth, 64);
            const std::uint32_t pixel = DibPixel(dib, 10, 10);
            // Blue, green and red are compared one byte at a time, each within 8 for the lossy
            // coding.
            for (int shift : {0, 8, 16})
                EXPECT_NEAR(int((pixel >> shift) & 0xFF), int((c.shown[i] >> shift) & 0xFF), 8)
                    << std::hex << pixel;
        }
        const TJPEGFrameCounts after = TotalJPEGFrameCounts();
        EXPECT_EQ(after.Refused - before.Refused, c.refused);
        // What passed stays within the scans a JPEG file may have.
        EXPECT_LE(after.Scans - before.Scans, 1000 * (after.Frames - before.Frames));
        Api.FrameClose(g);
        Api.StreamRelease(s);
    }
}
