// The RIFF header reader: what it takes from a well-formed file, where it
// stops, and how every lie about a size or a missing piece ends the read.
#include "AVIBuilder.h"
#include "TestSupport.h"

#include "platform/AVIHeaders.h"

#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace lumi::platform;
using namespace lumi::tests;

namespace {

// Offset of the first occurrence of a four-character code.
int Find(const QByteArray& b, const char* id, int from = 0) {
    // Returns -1 when the code is absent; callers that subtract 8 from it to reach a LIST header
    // assume the code is present in the built file.
    return b.indexOf(QByteArray(id, 4), from);
}
void SetU32(QByteArray& b, int at, std::uint32_t v) {
    // Writes four bytes in little-endian order, the RIFF byte order, over bytes that must already
    // exist at b[at..at+4); it never grows the array.
    qToLittleEndian(v, b.data() + at);
}
std::uint32_t GetU32(const QByteArray& b, int at) {
    return qFromLittleEndian<std::uint32_t>(b.constData() + at);
}

bool Parse(const QByteArray& b, TAVIHeaders& h) {
    // Runs the in-memory overload of the reader over the whole array, so a test can hand it any
    // truncated or patched copy.
    return ParseAVIHeaders(reinterpret_cast<const unsigned char*>(b.constData()), std::size_t(b.size()), h);
}

// One video stream of 4×3 pixels and two frames with a name and a frame rectangle, plus an audio
// stream; Frame[2] and Frame[3] come back as Frame.Right and Frame.Bottom.
TTestAVI TwoStreams() {
    TTestAVI a = RawVideo(4, 3, 2);
    a.Flags = 0x110;
    a.Streams[0].Name = "picture";
    a.Streams[0].Frame[2] = 4;
    a.Streams[0].Frame[3] = 3;
    a.Streams.push_back(AudioStream(2));
    return a;
}

// Counts how far into the file a parse reads.
class TWatchedSource : public TAVIByteSource {
public:
    explicit TWatchedSource(const QByteArray& b) : FBytes(b) {}
    std::uint64_t Size() const override { return std::uint64_t(FBytes.size()); }
    bool ReadAt(std::uint64_t position, void* dest, std::size_t count) override {
        // A read that would pass the end is refused whole and leaves Furthest alone, so Furthest
        // only counts bytes actually delivered.
        if (position + count > Size()) return false;
        std::memcpy(dest, FBytes.constData() + position, count);
        // Keeps the highest end offset of any successful read, e.g. a 12-byte read at 100 makes it
        // 112.
        Furthest = std::max(Furthest, position + count);
        return true;
    }
    std::uint64_t Furthest = 0;

private:
    QByteArray FBytes;
};

} // namespace

// Builds a file from TwoStreams and checks the main header, both stream headers, the video bitmap
// info, the audio format bytes and the offset of the frame list.
TEST(AVIHeaders, ReadsMainAndStreamHeaders) {
    const QByteArray file = BuildAVI(TwoStreams());
    TAVIHeaders h;
    ASSERT_TRUE(Parse(file, h)) << h.Error;
    // 66666 is 1000000/15 truncated, matching the Rate 15 over Scale 1 that the video stream
    // header carries.
    EXPECT_EQ(h.Main.MicroSecPerFrame, 66666u);
    EXPECT_EQ(h.Main.MaxBytesPerSec, 12345u);
    EXPECT_EQ(h.Main.Flags, 0x110u);
    EXPECT_EQ(h.Main.TotalFrames, 2u);
    EXPECT_EQ(h.Main.Streams, 2u);
    EXPECT_EQ(h.Main.Width, 4u);
    EXPECT_EQ(h.Main.Height, 3u);
    ASSERT_EQ(h.Streams.size(), 2u);

    const TAVIStreamHeader& v = h.Streams[0];
    EXPECT_EQ(v.Type, streamtypeVIDEO);
    EXPECT_EQ(v.Handler, MakeFourCC('D', 'I', 'B', ' '));
    EXPECT_EQ(v.Scale, 1u);
    EXPECT_EQ(v.Rate, 15u);
    EXPECT_EQ(v.Length, 2u);
    EXPECT_EQ(v.Frame.Right, 4);
    EXPECT_EQ(v.Frame.Bottom, 3);
    EXPECT_EQ(v.Name, "picture");
    ASSERT_TRUE(v.HasBitmapInfo);
    EXPECT_EQ(v.BitmapInfo.biSize, 40u);
    EXPECT_EQ(v.BitmapInfo.biWidth, 4);
    EXPECT_EQ(v.BitmapInfo.biHeight, 3);
    EXPECT_EQ(v.BitmapInfo.biBitCount, 24);
    EXPECT_EQ(v.BitmapInfo.biCompression, BI_RGB);

    const TAVIStreamHeader& s = h.Streams[1];
    EXPECT_EQ(s.Type, streamtypeAUDIO);
    EXPECT_FALSE(s.HasBitmapInfo);
    EXPECT_EQ(s.Format.size(), 18u); // WAVEFORMATEX
    // MoviOffset points at the start of the LIST header, 8 bytes before its "movi" type (4 for
    // "LIST", 4 for the size).
    EXPECT_EQ(h.MoviOffset, std::uint64_t(Find(file, "movi") - 8));
}

TEST(AVIHeaders, StopsAtTheFrameList) {
    TTestAVI a = RawVideo(64, 64, 20);
    const QByteArray file = BuildAVI(a);
    TWatchedSource source(file);
    TAVIHeaders h;
    ASSERT_TRUE(ParseAVIHeaders(source, h)) << h.Error;
    // The list header and its type, nothing of the frames or the index behind them.
    EXPECT_EQ(source.Furthest, h.MoviOffset + 12);
    // Twenty 64×64 frames at 24 bits are 245760 bytes of pixels, so the headers stay far below a
    // tenth of the file.
    EXPECT_LT(source.Furthest, std::uint64_t(file.size()) / 10);
}

// Each case departs from a tidy file in a way the reader must accept, and each must still yield
// exactly one video stream with bitmap info.
TEST(AVIHeaders, ToleratesWhatRealWritersDo) {
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    std::vector<Case> cases;
    {
        // A file cut inside its frames keeps its headers.
        QByteArray b = BuildAVI(RawVideo(8, 8, 4));
        // Keeps the first frame's id, size and 12 bytes of its data, so the frame list claims more
        // than the file holds.
        cases.push_back({"cut inside movi", b.left(Find(b, "00db") + 20)});
    }
    {
        QByteArray b = BuildAVI(RawVideo(4, 3, 1));
        SetU32(b, 4, 0xFFFFFFF0u);
        cases.push_back({"RIFF size beyond the file", b});
    }
    {
        TTestAVI a = RawVideo(4, 3, 1);
        a.Streams[0].ShortHeader = true;
        // The builder writes the stream header without its trailing frame rectangle.
        cases.push_back({"48-byte stream header", BuildAVI(a)});
    }
    {
        TTestAVI a = RawVideo(4, 3, 1);
        a.Junk = QByteArray(3, 'j'); // odd size: a pad byte follows
        cases.push_back({"odd JUNK before movi", BuildAVI(a)});
    }
    {
        // A JUNK chunk ahead of the header list.
        QByteArray b = BuildAVI(RawVideo(4, 3, 1));
        // Offset 12 is just after "RIFF", its size and the "AVI " form type; the chunk adds 8
        // header bytes and 10 data bytes.
        b.insert(12, Chunk("JUNK", QByteArray(10, 'x')));
        // The RIFF size grows by the 18 inserted bytes so the outer chunk stays consistent.
        SetU32(b, 4, GetU32(b, 4) + 18);
        cases.push_back({"JUNK before hdrl", b});
    }
    {
        // A stream list without a stream header is no stream.
        QByteArray b = BuildAVI(RawVideo(4, 3, 1));
        const QByteArray empty = List("strl", Chunk("strd", "ab"));
        const int hdrl = Find(b, "hdrl") - 8;
        // 12 skips LIST, size and "hdrl"; 8 skips the avih id and size; 56 is the avih body.
        b.insert(hdrl + 12 + 8 + 56, empty); // right after avih
        // The header list and the RIFF chunk both grow by the inserted list, so only the missing
        // strh can matter.
        SetU32(b, hdrl + 4, GetU32(b, hdrl + 4) + std::uint32_t(empty.size()));
        SetU32(b, 4, GetU32(b, 4) + std::uint32_t(empty.size()));
        cases.push_back({"strl without strh", b});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TAVIHeaders h;
        // EXPECT rather than ASSERT, so a failed parse still reports the stream count and h.Error
        // for the same case.
        EXPECT_TRUE(Parse(c.bytes, h)) << h.Error;
        ASSERT_EQ(h.Streams.size(), 1u);
        EXPECT_EQ(h.Streams[0].Type, streamtypeVIDEO);
        EXPECT_TRUE(h.Streams[0].HasBitmapInfo);
    }
}

// Each case patches one field of a good file, or cuts or pads it, and must fail with exactly the
// given Error text.
TEST(AVIHeaders, RefusesBrokenStructure) {
    const QByteArray good = BuildAVI(TwoStreams());
    // LIST-based offsets subtract 8 to reach the "LIST" id; chunk offsets point at the chunk id,
    // so +4 is its size and +8 its data. Find returns the first match, so strl, strh and strf
    // belong to the video stream.
    const int hdrl = Find(good, "hdrl") - 8;
    const int avih = Find(good, "avih");
    const int strl = Find(good, "strl") - 8;
    const int strh = Find(good, "strh");
    const int strf = Find(good, "strf");
    const int movi = Find(good, "movi") - 8;

    struct Case {
        const char* name;
        QByteArray bytes;
        const char* why; // the reader's diagnosis
    };
    std::vector<Case> cases;
    // Each call copies the good file and overwrites one 32-bit little-endian value.
    auto patched = [&](const char* name, int at, std::uint32_t value, const char* why) {
        QByteArray b = good;
        SetU32(b, at, value);
        cases.push_back({name, b, why});
    };
    cases.push_back({"empty", QByteArray(), "too short for RIFF"});
    cases.push_back({"11 bytes", good.left(11), "too short for RIFF"});
    // Exactly the 12-byte RIFF header: the form type is readable but no list follows.
    cases.push_back({"12 bytes", good.left(12), "no header list"});
    patched("not RIFF", 0, 0x58464952u /* RIFX */, "not a RIFF AVI file");
    patched("not an AVI form", 8, 0x45564157u /* WAVE */, "not a RIFF AVI file");
    patched("header list beyond the file", hdrl + 4, 0x7FFFFFF0u, "header list overruns the file");
    // A size of 1 MiB lands past the header list's end but is judged against that list, not the
    // file.
    patched("main header beyond its list", avih + 4, 0x00100000u, "chunk overruns the header list");
    // 20 is below the 56-byte main header.
    patched("main header too short", avih + 4, 20, "main header too short");
    patched("stream list beyond the header list", strl + 4, 0x00100000u, "chunk overruns the header list");
    patched("stream header beyond its list", strh + 4, 0x00100000u, "chunk overruns its stream list");
    // 40 is below 48, the shortest stream header accepted elsewhere.
    patched("stream header too short", strh + 4, 40, "stream header too short");
    patched("format beyond its list", strf + 4, 0xFFFFFFFFu, "chunk overruns its stream list");
    patched("main header renamed", avih, 0x78787878u, "no main header");
    patched("frame list renamed", movi + 8, 0x78787878u, "no frame data list");
    // Width sits after the eight 32-bit fields of avih, 32 bytes into its data; Height follows at
    // 36.
    patched("main header width above the cap", avih + 8 + 32, MaxImageSide + 1, "frame too large");
    patched("main header height far above the cap", avih + 8 + 36, 0xFFFFFFFFu, "frame too large");
    // biWidth follows the 4-byte biSize in the bitmap header.
    patched("format width above the cap", strf + 8 + 4, MaxImageSide + 1, "frame too large");
    // Read as a signed 32-bit value this width is -1; negative heights pass, negative widths do
    // not.
    patched("format width negative", strf + 8 + 4, 0xFFFFFFFFu, "frame too large");
    // The one int32 height whose absolute value int32 cannot hold.
    patched("format height of -2^31", strf + 8 + 8, 0x80000000u, "frame too large");
    // A list size of 2 leaves no room for its 4-byte type.
    patched("list without a type", hdrl + 4, 2, "list without a type");
    // The cut falls inside strf, yet the error names the header list, so its size is checked
    // against the file before its chunks are walked.
    cases.push_back({"cut inside the headers", good.left(strf + 10), "header list overruns the file"});
    cases.push_back({"cut before the frame list", good.left(movi), "no frame data list"});
    {
        // The frame list ahead of the headers.
        QByteArray b = good;
        // An empty "movi" list is 12 bytes, which the RIFF size absorbs next.
        b.insert(12, List("movi", QByteArray()));
        SetU32(b, 4, GetU32(b, 4) + 12);
        cases.push_back({"movi before hdrl", b, "frame data before the headers"});
    }
    {
        TTestAVI a;
        for (int i = 0; i < 300; ++i)
            a.Streams.push_back(AudioStream(0));
        // A default TTestAVI with 300 audio streams and no video.
        cases.push_back({"300 streams", BuildAVI(a), "too many streams"});
    }
    {
        // Tiny chunks by the hundred thousand.
        QByteArray junk;
        // 100001 empty JUNK chunks of 8 bytes each, all inside the header list after a zeroed
        // 56-byte avih.
        for (int i = 0; i < 100001; ++i)
            junk += Chunk("JUNK", QByteArray());
        QByteArray hdrlData = Chunk("avih", QByteArray(56, '\0')) + junk;
        QByteArray b =
            Chunk("RIFF", QByteArray("AVI ") + List("hdrl", hdrlData) + List("movi", QByteArray()));
        cases.push_back({"chunk flood", b, "too many chunks"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TAVIHeaders h;
        EXPECT_FALSE(Parse(c.bytes, h));
        EXPECT_EQ(h.Error, c.why);
    }
}

// 20000 palette entries of 4 bytes make a format chunk of about 80 KB; only its first
// MaxAVIFormatBytes are kept.
TEST(AVIHeaders, KeepsOnlyTheStartOfALongFormat) {
    TTestAVI a = RawVideo(4, 3, 1);
    // A colour table far longer than any real one.
    a.Streams[0].Palette.assign(20000, 0x123456);
    a.Streams[0].BitCount = 8;
    TAVIHeaders h;
    ASSERT_TRUE(Parse(BuildAVI(a), h)) << h.Error;
    EXPECT_EQ(h.Streams[0].Format.size(), MaxAVIFormatBytes);
}

// A regular file passes; a directory, a missing path and a FIFO all fail.
TEST(AVIHeaders, ReadsRegularFilesOnly) {
    const QString dir = FreshDir(QStringLiteral("avi-headers"));
    const QString path = dir + QStringLiteral("/clip.avi");
    ASSERT_TRUE(WriteFile(path, BuildAVI(RawVideo(4, 3, 1))));
    TAVIHeaders h;
    EXPECT_TRUE(ReadAVIHeaders(path, h)) << h.Error;
    EXPECT_FALSE(ReadAVIHeaders(dir, h));
    EXPECT_FALSE(ReadAVIHeaders(dir + QStringLiteral("/missing.avi"), h));
    const QString fifo = dir + QStringLiteral("/fifo.avi");
    // mkfifo is POSIX; 0600 gives the owner read and write.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(ReadAVIHeaders(fifo, h));
}

// Builds the file by hand so that each header field holds a distinct value and a field read from
// the wrong offset shows.
TEST(AVIHeaders, EveryFieldComesFromItsOffset) {
    // One video stream whose header fields all differ and have the high bit
    // set (sizes kept under the frame cap), with the frame rectangle negative.
    auto u32 = [](QByteArray& b, std::uint32_t v) {
        const int at = int(b.size());
        b.resize(at + 4);
        SetU32(b, at, v);
    };
    // No pad byte is added, so every body passed here has an even size: avih 56, strh 56, strf 40.
    auto chunk = [&](const char* id, const QByteArray& data) {
        QByteArray c(id, 4);
        u32(c, std::uint32_t(data.size()));
        return c + data;
    };
    auto list = [&](const char* type, const QByteArray& data) {
        return chunk("LIST", QByteArray(type, 4) + data);
    };

    QByteArray avih;
    for (std::uint32_t i = 0; i < 8; ++i)
        u32(avih, 0x80818283u + 0x01010101u * i); // MicroSecPerFrame .. SuggestedBufferSize
    u32(avih, 300);                               // Width
    u32(avih, 200);                               // Height
    // 32 + 8 + 16 bytes make the 56-byte main header.
    avih.append(16, '\0');                        // reserved
    QByteArray strh("vids", 4);
    u32(strh, 0x90919293u);             // Handler
    u32(strh, 0x94959697u);             // Flags
    // Two 16-bit little-endian fields: Priority reads 0x9998, Language 0x9B9A.
    strh.append("\x98\x99\x9A\x9B", 4); // Priority, Language
    for (std::uint32_t i = 0; i < 8; ++i)
        u32(strh, 0xA0A1A2A3u + 0x01010101u * i);       // InitialFrames .. SampleSize
    // Four little-endian 16-bit values; the FF high bytes make them negative.
    strh.append("\xF1\xFF\xF2\xFF\xF3\xFF\xF4\xFF", 8); // rcFrame -15, -14, -13, -12
    QByteArray strf;
    u32(strf, 40);
    u32(strf, 300);
    // A negative height is accepted and comes back as -200.
    u32(strf, std::uint32_t(-200));
    // biPlanes and biBitCount are 16-bit fields; 0x18 is 24.
    strf.append("\x01\x00\x18\x00", 4); // planes 1, 24 bits
    for (std::uint32_t i = 0; i < 6; ++i)
        u32(strf, 0xB0B1B2B3u + 0x01010101u * i); // Compression .. ClrImportant
    const QByteArray body =
        QByteArray("AVI ", 4) +
        list("hdrl", chunk("avih", avih) + list("strl", chunk("strh", strh) + chunk("strf", strf))) +
        list("movi", {});
    const QByteArray file = chunk("RIFF", body);

    TAVIHeaders h;
    ASSERT_TRUE(Parse(file, h)) << h.Error;
    EXPECT_EQ(h.Main.MicroSecPerFrame, 0x80818283u);
    EXPECT_EQ(h.Main.MaxBytesPerSec, 0x81828384u);
    EXPECT_EQ(h.Main.PaddingGranularity, 0x82838485u);
    EXPECT_EQ(h.Main.Flags, 0x83848586u);
    EXPECT_EQ(h.Main.TotalFrames, 0x84858687u);
    EXPECT_EQ(h.Main.InitialFrames, 0x85868788u);
    EXPECT_EQ(h.Main.Streams, 0x86878889u);
    EXPECT_EQ(h.Main.SuggestedBufferSize, 0x8788898Au);
    EXPECT_EQ(h.Main.Width, 300u);
    EXPECT_EQ(h.Main.Height, 200u);
    ASSERT_EQ(h.Streams.size(), 1u);
    const TAVIStreamHeader& s = h.Streams[0];
    EXPECT_EQ(s.Type, streamtypeVIDEO);
    EXPECT_EQ(s.Handler, 0x90919293u);
    EXPECT_EQ(s.Flags, 0x94959697u);
    EXPECT_EQ(s.Priority, 0x9998u);
    EXPECT_EQ(s.Language, 0x9B9Au);
    EXPECT_EQ(s.InitialFrames, 0xA0A1A2A3u);
    EXPECT_EQ(s.Scale, 0xA1A2A3A4u);
    EXPECT_EQ(s.Rate, 0xA2A3A4A5u);
    EXPECT_EQ(s.Start, 0xA3A4A5A6u);
    EXPECT_EQ(s.Length, 0xA4A5A6A7u);
    EXPECT_EQ(s.SuggestedBufferSize, 0xA5A6A7A8u);
    EXPECT_EQ(s.Quality, 0xA6A7A8A9u);
    EXPECT_EQ(s.SampleSize, 0xA7A8A9AAu);
    EXPECT_EQ(s.Frame.Left, -15);
    EXPECT_EQ(s.Frame.Top, -14);
    EXPECT_EQ(s.Frame.Right, -13);
    EXPECT_EQ(s.Frame.Bottom, -12);
    ASSERT_TRUE(s.HasBitmapInfo);
    EXPECT_EQ(s.BitmapInfo.biSize, 40u);
    EXPECT_EQ(s.BitmapInfo.biWidth, 300);
    EXPECT_EQ(s.BitmapInfo.biHeight, -200);
    EXPECT_EQ(s.BitmapInfo.biPlanes, 1u);
    EXPECT_EQ(s.BitmapInfo.biBitCount, 24u);
    EXPECT_EQ(s.BitmapInfo.biCompression, 0xB0B1B2B3u);
    EXPECT_EQ(s.BitmapInfo.biSizeImage, 0xB1B2B3B4u);
    // The pixels-per-meter fields are signed, so the expected values are cast to int32.
    EXPECT_EQ(s.BitmapInfo.biXPelsPerMeter, std::int32_t(0xB2B3B4B5u));
    EXPECT_EQ(s.BitmapInfo.biYPelsPerMeter, std::int32_t(0xB3B4B5B6u));
    EXPECT_EQ(s.BitmapInfo.biClrUsed, 0xB4B5B6B7u);
    EXPECT_EQ(s.BitmapInfo.biClrImportant, 0xB5B6B7B8u);

    // The short, 48-byte stream header leaves the frame rectangle zero.
    QByteArray shortFile = file;
    // strh is 56 bytes here; shrinking it to 48 drops only the 8-byte frame rectangle.
    const int strhAt = Find(shortFile, "strh");
    SetU32(shortFile, strhAt + 4, 48);
    // The dropped rectangle becomes an empty JUNK chunk header, so the file length and every
    // enclosing list size stay correct.
    shortFile.replace(strhAt + 8 + 48, 8, QByteArray("JUNK\0\0\0\0", 8));
    // h is reused; the size check below shows the earlier stream is not kept alongside the new
    // one.
    ASSERT_TRUE(Parse(shortFile, h)) << h.Error;
    ASSERT_EQ(h.Streams.size(), 1u);
    // SampleSize ends at byte 48, so it is still read from the short header.
    EXPECT_EQ(h.Streams[0].SampleSize, 0xA7A8A9AAu);
    EXPECT_EQ(h.Streams[0].Frame.Left, 0);
    EXPECT_EQ(h.Streams[0].Frame.Bottom, 0);
}
