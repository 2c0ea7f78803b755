// A small AVI writer for the tests: RIFF AVI files with uncompressed DIB,
// paletted or pre-encoded (e.g. JPEG) video frames and optional audio
// streams, laid out as the RIFF AVI format describes, with an idx1 index.
// Each knob exists so a test can build exactly the file it is about.
#pragma once

#include <QByteArray>
#include <QtEndian>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lumi::tests {

// RIFF stores numbers little-endian, so every field goes through qToLittleEndian whatever the
// host's byte order.
inline void PutU32(QByteArray& b, std::uint32_t v) {
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}
inline void PutU16(QByteArray& b, std::uint16_t v) {
    char c[2];
    qToLittleEndian(v, c);
    b.append(c, 2);
}
inline void PutFourCC(QByteArray& b, const char* id) {
    b.append(id, 4);
}
// The size field counts only the data, and an odd size gets one pad byte after it. For example, 3
// data bytes make 4 + 4 + 3 + 1 = 12 bytes with a size field of 3.
inline QByteArray Chunk(const char* id, const QByteArray& data) {
    QByteArray b;
    PutFourCC(b, id);
    PutU32(b, static_cast<std::uint32_t>(data.size()));
    b += data;
    if (data.size() & 1) b.append('\0');
    return b;
}
// The four-byte list type sits inside the chunk data, so the LIST size counts it.
inline QByteArray List(const char* type, const QByteArray& data) {
    return Chunk("LIST", QByteArray(type, 4) + data);
}

// One strl entry plus its frame chunks in movi. LengthOverride of -1 means dwLength is
// Frames.size(); any value of 0 or more replaces it.
struct TTestStream {
    const char* Type = "vids";
    const char* Handler = "DIB ";
    std::uint32_t Compression = 0; // biCompression
    std::int32_t Width = 4;
    std::int32_t Height = 3; // negative: top-down
    std::uint16_t BitCount = 24;
    // The number of entries is written as biClrUsed, and the entries follow the 40-byte header.
    std::vector<std::uint32_t> Palette; // 0x00RRGGBB entries for <= 8 bits
    std::uint32_t Scale = 1, Rate = 15;
    std::uint32_t Start = 0;
    std::int16_t Frame[4] = {0, 0, 0, 0}; // rcFrame left, top, right, bottom
    // Drops the four 16-bit rcFrame values, so strh shrinks from 56 bytes to 48.
    bool ShortHeader = false;             // 48-byte strh without rcFrame
    std::string Name;
    std::vector<QByteArray> Frames; // the stored chunk data, one per frame
    std::int64_t LengthOverride = -1;
};

struct TTestAVI {
    std::uint32_t Flags = 0x10; // AVIF_HASINDEX
    std::uint32_t MicroSecPerFrame = 66666;
    std::uint32_t Width = 4, Height = 3;
    std::uint32_t MaxBytesPerSec = 12345;
    // As with LengthOverride, -1 keeps the counted value (the first video stream's frame count),
    // and any value of 0 or more replaces it.
    std::int64_t TotalFramesOverride = -1;
    std::vector<TTestStream> Streams;
    QByteArray Junk; // a JUNK chunk before the movi list when not empty
    bool WriteIndex = true;
};

inline QByteArray StreamFormat(const TTestStream& s) {
    QByteArray f;
    if (std::string(s.Type) == "vids") {
        // Each row rounds up to a multiple of 4 bytes. With width 4 at 24 bits, (96 + 31) / 32 * 4
        // = 12; with width 5, (120 + 31) / 32 * 4 = 16.
        const std::uint32_t stride = ((std::uint32_t(s.Width) * s.BitCount + 31) / 32) * 4;
        const std::uint32_t height = static_cast<std::uint32_t>(s.Height < 0 ? -s.Height : s.Height);
        // 40 is the size of BITMAPINFOHEADER. biHeight keeps its sign for top-down frames, while
        // biSizeImage uses the absolute height.
        PutU32(f, 40);
        PutU32(f, static_cast<std::uint32_t>(s.Width));
        PutU32(f, static_cast<std::uint32_t>(s.Height));
        PutU16(f, 1);
        PutU16(f, s.BitCount);
        PutU32(f, s.Compression);
        PutU32(f, stride * height);
        PutU32(f, 0);
        PutU32(f, 0);
        PutU32(f, static_cast<std::uint32_t>(s.Palette.size()));
        PutU32(f, 0);
        for (std::uint32_t c : s.Palette)
            PutU32(f, c);
    } else {
        // WAVEFORMATEX: PCM, mono, 8000 Hz, 8 bits.
        PutU16(f, 1);
        PutU16(f, 1);
        PutU32(f, 8000);
        PutU32(f, 8000);
        PutU16(f, 1);
        PutU16(f, 8);
        PutU16(f, 0);
    }
    return f;
}

inline QByteArray StreamHeader(const TTestStream& s) {
    QByteArray h;
    PutFourCC(h, s.Type);
    PutFourCC(h, s.Handler);
    PutU32(h, 0); // dwFlags
    PutU16(h, 0); // wPriority
    PutU16(h, 0); // wLanguage
    PutU32(h, 0); // dwInitialFrames
    PutU32(h, s.Scale);
    PutU32(h, s.Rate);
    PutU32(h, s.Start);
    // dwLength is the number of stored chunks unless LengthOverride is set.
    PutU32(h, static_cast<std::uint32_t>(s.LengthOverride >= 0 ? s.LengthOverride
                                                               : std::int64_t(s.Frames.size())));
    PutU32(h, 0);           // dwSuggestedBufferSize
    PutU32(h, 0xFFFFFFFFu); // dwQuality: default
    // dwSampleSize is 0 for video, meaning chunks vary in size, and 1 for the 8-bit mono audio,
    // meaning one byte per sample.
    PutU32(h, std::string(s.Type) == "vids" ? 0 : 1);
    if (!s.ShortHeader)
        for (std::int16_t v : s.Frame)
            PutU16(h, static_cast<std::uint16_t>(v));
    return h;
}

inline QByteArray BuildAVI(const TTestAVI& a) {
    QByteArray hdrl;
    {
        QByteArray avih;
        // Only the first video stream counts; with no video stream, dwTotalFrames is 0 unless
        // overridden.
        std::uint32_t frames = 0;
        for (const auto& s : a.Streams)
            if (std::string(s.Type) == "vids") {
                frames = static_cast<std::uint32_t>(s.Frames.size());
                break;
            }
        PutU32(avih, a.MicroSecPerFrame);
        PutU32(avih, a.MaxBytesPerSec);
        PutU32(avih, 0);
        PutU32(avih, a.Flags);
        PutU32(avih, static_cast<std::uint32_t>(a.TotalFramesOverride >= 0 ? a.TotalFramesOverride : frames));
        PutU32(avih, 0);
        PutU32(avih, static_cast<std::uint32_t>(a.Streams.size()));
        PutU32(avih, 0);
        PutU32(avih, a.Width);
        PutU32(avih, a.Height);
        for (int i = 0; i < 4; ++i)
            PutU32(avih, 0);
        hdrl += Chunk("avih", avih);
    }
    for (const auto& s : a.Streams) {
        QByteArray strl = Chunk("strh", StreamHeader(s)) + Chunk("strf", StreamFormat(s));
        if (!s.Name.empty()) strl += Chunk("strn", QByteArray(s.Name.c_str(), int(s.Name.size()) + 1));
        hdrl += List("strl", strl);
    }

    // Frames interleaved by index; offsets in idx1 count from the 'movi' type.
    QByteArray movi, idx1;
    // Streams may hold different frame counts. Each round takes frame f from every stream that
    // still has one, so shorter streams simply drop out.
    std::size_t most = 0;
    for (const auto& s : a.Streams)
        most = std::max(most, s.Frames.size());
    for (std::size_t f = 0; f < most; ++f) {
        for (std::size_t n = 0; n < a.Streams.size(); ++n) {
            const auto& s = a.Streams[n];
            if (f >= s.Frames.size()) continue;
            char id[5];
            const bool video = std::string(s.Type) == "vids";
            // The id is the two-digit stream number plus "db" for uncompressed video, "dc" for
            // compressed video, or "wb" for audio, e.g. "00db" or "01wb". The fifth byte is the
            // terminator, and only four bytes are written.
            std::snprintf(id, sizeof id, "%02d%s", int(n), video ? (s.Compression == 0 ? "db" : "dc") : "wb");
            PutFourCC(idx1, id);
            PutU32(idx1, video ? 0x10 : 0); // AVIIF_KEYFRAME
            // The 4 skips the 'movi' type, so the first chunk's offset is 4 and each later one
            // follows the padded size of the chunks before it.
            PutU32(idx1, static_cast<std::uint32_t>(4 + movi.size()));
            // The unpadded data size, matching the chunk's own size field.
            PutU32(idx1, static_cast<std::uint32_t>(s.Frames[f].size()));
            movi += Chunk(id, s.Frames[f]);
        }
    }
    // The order is hdrl, then the optional JUNK, then movi, then the optional idx1.
    QByteArray body = QByteArray("AVI ", 4) + List("hdrl", hdrl);
    if (!a.Junk.isEmpty()) body += Chunk("JUNK", a.Junk);
    body += List("movi", movi);
    if (a.WriteIndex) body += Chunk("idx1", idx1);
    return Chunk("RIFF", body);
}

// The test pattern of an uncompressed frame: distinct in every pixel and frame.
inline std::uint32_t PatternRGB(int x, int y, int frame) {
    // Each channel mixes x, y and the frame number and wraps at 256, so neighbouring pixels and
    // frames get different values.
    const std::uint32_t r = (x * 37 + frame * 50) & 0xFF;
    const std::uint32_t g = (y * 53 + frame * 7) & 0xFF;
    const std::uint32_t b = ((x ^ y) * 17 + frame * 91) & 0xFF;
    return r << 16 | g << 8 | b;
}

// Rows of a 24- or 32-bit BI_RGB frame, bottom-up unless the height is negative.
inline QByteArray TrueColorFrame(int width, int height, int bits, int frame) {
    const bool topDown = height < 0;
    const int h = topDown ? -height : height;
    const int stride = ((width * bits + 31) / 32) * 4;
    QByteArray rows(stride * h, '\0');
    for (int y = 0; y < h; ++y) {
        // Bottom-up files store the last row first: with h = 3, picture row 0 lands in stored row
        // 2.
        char* row = rows.data() + stride * (topDown ? y : h - 1 - y);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = PatternRGB(x, y, frame);
            // Pixels take 3 or 4 bytes each, stored blue, green, red; the fourth byte of 32-bit
            // pixels is zero.
            char* p = row + x * (bits / 8);
            p[0] = char(c & 0xFF);
            p[1] = char((c >> 8) & 0xFF);
            p[2] = char((c >> 16) & 0xFF);
            if (bits == 32) p[3] = '\0';
        }
    }
    return rows;
}

inline std::uint8_t PatternIndex(int x, int y, int frame) {
    // The cast wraps the index to 0–255, so every value picks a palette entry.
    return static_cast<std::uint8_t>(x * 3 + y * 29 + frame * 11);
}
inline std::vector<std::uint32_t> PatternPalette() {
    std::vector<std::uint32_t> p(256);
    for (std::uint32_t i = 0; i < 256; ++i)
        p[i] = ((i * 7) & 0xFF) << 16 | ((255 - i) << 8) | ((i * 13) & 0xFF);
    return p;
}
inline QByteArray IndexedFrame(int width, int height, int frame) {
    // Each 8-bit row is padded to a multiple of 4, so width 5 gives a stride of 8. Rows are always
    // stored bottom-up.
    const int stride = (width + 3) & ~3;
    QByteArray rows(stride * height, '\0');
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rows[stride * (height - 1 - y) + x] = char(PatternIndex(x, y, frame));
    return rows;
}

// A plain uncompressed 24-bit video of the given frame count.
inline TTestAVI RawVideo(int width, int height, int frames, int bits = 24) {
    TTestAVI a;
    a.Width = static_cast<std::uint32_t>(width);
    // The main header takes the absolute height, while the stream keeps the sign that marks a
    // top-down frame.
    a.Height = static_cast<std::uint32_t>(height < 0 ? -height : height);
    TTestStream v;
    v.Width = width;
    v.Height = height;
    v.BitCount = static_cast<std::uint16_t>(bits);
    for (int f = 0; f < frames; ++f)
        v.Frames.push_back(TrueColorFrame(width, height, bits, f));
    a.Streams.push_back(v);
    return a;
}

inline TTestStream AudioStream(int chunks) {
    TTestStream s;
    s.Type = "auds";
    s.Handler = "\0\0\0\0";
    s.Scale = 1;
    s.Rate = 8000;
    for (int i = 0; i < chunks; ++i)
        s.Frames.push_back(QByteArray(800, char(0x80)));
    return s;
}

} // namespace lumi::tests
