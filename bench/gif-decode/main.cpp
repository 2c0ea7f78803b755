// Decodes every frame of a few generated GIFs (a large still picture, noise,
// a long animation) with our reader and with giflib's DGifSlurp, alternating
// the two, and prints the median throughput of each and the time ratio.
// Then the thumbnail path: the header and first frame of each file read from
// disk by TQuickGIF against giflib reading up to its first image.
#include "bench/Timing.h"
#include "formats/GIFImage.h"
#include "formats/QuickGIF.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <gif_lib.h>
#include <vector>

using lumi::bench::Clock;
using lumi::bench::Median;
using lumi::bench::Seconds;

namespace {

// This is one frame to encode: its place on the logical screen and one palette index per pixel,
// row-major, Width * Height bytes.
struct TFrameSpec {
    int Left, Top, Width, Height;
    std::vector<std::uint8_t> Pixels;
};

// This giflib write callback appends to the QByteArray given as user data to EGifOpen and reports
// every byte as written.
int WriteMemory(GifFileType* gif, const GifByteType* src, int count) {
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(src), count);
    return count;
}

// This is a read cursor over an in-memory GIF for giflib. Pos is the offset of the next unread
// byte.
struct TReader {
    const QByteArray* Bytes;
    qsizetype Pos;
};

// This giflib read callback copies up to count bytes and advances. Near the end it returns fewer:
// with size 100, Pos 95 and count 10 it returns 5, and it returns 0 once Pos reaches size.
int ReadMemory(GifFileType* gif, GifByteType* dest, int count) {
    auto* r = static_cast<TReader*>(gif->UserData);
    const int n = static_cast<int>(std::min<qsizetype>(count, r->Bytes->size() - r->Pos));
    std::memcpy(dest, r->Bytes->constData() + r->Pos, static_cast<std::size_t>(n));
    r->Pos += n;
    return n;
}

// The inputs are written by giflib, so neither decoder reads its own encoder's output.
QByteArray Encode(int width, int height, const std::vector<TFrameSpec>& frames) {
    QByteArray out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteMemory, &error);
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    // Each entry has its own red value i, so all 256 indexes are distinct colours.
    for (int i = 0; i < 256; ++i)
        map->Colors[i] = {GifByteType(i), GifByteType((i * 7) & 0xFF), GifByteType(255 - i)};
    // The screen descriptor carries the only colour map. Frames pass none of their own, so every
    // frame indexes this one.
    EGifPutScreenDesc(gif, width, height, 8, 0, map);
    for (const TFrameSpec& f : frames) {
        GifByteType gce[4] = {0x08, 4, 0, 0};
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce);
        // Frames are written without interlace, so their rows go top to bottom, Width indexes
        // each.
        EGifPutImageDesc(gif, f.Left, f.Top, f.Width, f.Height, false, nullptr);
        for (int y = 0; y < f.Height; ++y)
            EGifPutLine(gif,
                        const_cast<GifByteType*>(f.Pixels.data() + std::size_t(y) * std::size_t(f.Width)),
                        f.Width);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

std::uint32_t Random(std::uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// Smooth shapes with a little noise, like a photo reduced to 256 colours.
TFrameSpec Picture(int w, int h, int phase, std::uint32_t seed) {
    TFrameSpec f{0, 0, w, h, std::vector<std::uint8_t>(std::size_t(w) * std::size_t(h))};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The value stays around 128: the product term adds up to ±60 and the diagonal term up
            // to ±40, so it lies between 28 and 228. With noise of -2..2 from `Random % 5 - 2`,
            // the clamp keeps the result in byte range. phase shifts the pattern along x, so
            // animation frames differ.
            const double v =
                128 + 60 * std::sin((x + phase) / 37.0) * std::cos(y / 23.0) + 40 * std::sin((x + y) / 91.0);
            const int noise = static_cast<int>(Random(seed) % 5) - 2;
            f.Pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
                static_cast<std::uint8_t>(std::clamp(static_cast<int>(v) + noise, 0, 255));
        }
    return f;
}

// RasterMB is millions of decoded pixels, the numerator of the printed throughput, not the encoded
// size.
struct TInput {
    const char* Name;
    QByteArray Bytes;
    double RasterMB;
};

// Only the decode from memory is timed. The frame check runs after t1, and a result with no frames
// aborts.
double OursOnce(const QByteArray& bytes) {
    const auto t0 = Clock::now();
    lumi::formats::TGIFImage image;
    lumi::formats::TGIFMemoryStream stream =
        lumi::formats::TGIFMemoryStream::FromRawData(bytes.constData(), std::size_t(bytes.size()));
    image.LoadFromStream(stream);
    const auto t1 = Clock::now();
    if (image.Frames().Count() == 0) std::abort();
    return Seconds(t1 - t0);
}

// The timed span ends after DGifCloseFile, which frees what DGifSlurp built.
double GiflibOnce(const QByteArray& bytes) {
    const auto t0 = Clock::now();
    TReader reader{&bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadMemory, &error);
    if (!gif || DGifSlurp(gif) != GIF_OK) std::abort();
    DGifCloseFile(gif, &error);
    const auto t1 = Clock::now();
    return Seconds(t1 - t0);
}

// This reads from the file path, as thumbnails do. Exactly one frame must result, checked after
// the timing.
double QuickOnce(const QString& file) {
    const auto t0 = Clock::now();
    lumi::formats::TQuickGIF image(file, true);
    const auto t1 = Clock::now();
    if (image.Frames().Count() != 1) std::abort();
    return Seconds(t1 - t0);
}

// giflib's way to the first image: records up to the first descriptor, its rows.
double GiflibFirstImageOnce(const QString& file) {
    const auto t0 = Clock::now();
    int error = 0;
    GifFileType* gif = DGifOpenFileName(QFile::encodeName(file).constData(), &error);
    if (!gif) std::abort();
    std::vector<GifPixelType> raster;
    for (bool done = false; !done;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) != GIF_OK) std::abort();
        switch (type) {
        case IMAGE_DESC_RECORD_TYPE: {
            if (DGifGetImageDesc(gif) != GIF_OK) std::abort();
            const int w = gif->Image.Width, h = gif->Image.Height;
            // The raster is sized from this frame's own descriptor, not from the screen.
            raster.resize(std::size_t(w) * std::size_t(h));
            for (int y = 0; y < h; ++y)
                if (DGifGetLine(gif, raster.data() + std::size_t(y) * std::size_t(w), w) != GIF_OK)
                    std::abort();
            done = true;
            break;
        }
        case EXTENSION_RECORD_TYPE: {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK) std::abort();
            while (block)
                if (DGifGetExtensionNext(gif, &block) != GIF_OK) std::abort();
            break;
        }
        default:
            done = true;
            break;
        }
    }
    DGifCloseFile(gif, &error);
    const auto t1 = Clock::now();
    if (raster.empty()) std::abort();
    return Seconds(t1 - t0);
}

} // namespace

// There are three inputs: a 2048x2048 picture, a 1024x1024 frame of random bytes and a 300-frame
// animation.
int main() {
    QTemporaryDir temp;
    std::vector<TInput> inputs;
    {
        TFrameSpec still = Picture(2048, 2048, 0, 1);
        inputs.push_back({"large still 2048x2048", Encode(2048, 2048, {still}), 2048.0 * 2048 / 1e6});
    }
    {
        // Random bytes use all 256 indexes with no repeating runs.
        TFrameSpec noise{0, 0, 1024, 1024, std::vector<std::uint8_t>(1024 * 1024)};
        std::uint32_t seed = 7;
        for (auto& p : noise.Pixels)
            p = static_cast<std::uint8_t>(Random(seed));
        inputs.push_back({"noise 1024x1024", Encode(1024, 1024, {noise}), 1024.0 * 1024 / 1e6});
    }
    {
        std::vector<TFrameSpec> frames;
        double mb = 0;
        for (int i = 0; i < 300; ++i) {
            // Frame 0 fills the 320x240 screen. Later frames are 160x120 patches whose offsets
            // keep them inside: i = 30 gives Left 50 and Top 90, ending at 210 in both directions.
            TFrameSpec f = i == 0 ? Picture(320, 240, 0, 3) : Picture(160, 120, i * 4, std::uint32_t(3 + i));
            if (i) {
                f.Left = (i * 7) % 160;
                f.Top = (i * 3) % 120;
            }
            // The sum is 0.0768 for frame 0 plus 299 × 0.0192, about 5.82 million pixels.
            mb += double(f.Width) * f.Height / 1e6;
            frames.push_back(std::move(f));
        }
        inputs.push_back({"animation 300 frames", Encode(320, 240, frames), mb});
    }
    // The files as they would be on disk; full decoding runs from memory so
    // that both decoders see the same bytes without file system noise, the
    // first-frame readers read the files as thumbnails do.
    std::vector<QString> files;
    for (const TInput& in : inputs) {
        // Spaces become dashes in file names, so "noise 1024x1024" is written as
        // noise-1024x1024.gif.
        files.push_back(QDir(temp.path()).filePath(QString::fromLatin1(in.Name).replace(' ', '-') + ".gif"));
        QFile f(files.back());
        if (f.open(QIODevice::WriteOnly)) f.write(in.Bytes);
    }

    const int runs = 9;
    double oursTotal = 0, peerTotal = 0;
    for (const TInput& in : inputs) {
        std::vector<double> ours, peer;
        // Each decoder gets one untimed run per input before the 9 timed pairs.
        OursOnce(in.Bytes);
        GiflibOnce(in.Bytes);
        for (int r = 0; r < runs; ++r) {
            ours.push_back(OursOnce(in.Bytes));
            peer.push_back(GiflibOnce(in.Bytes));
        }
        // The line's MB/s figures are RasterMB over the median seconds, and its ratio is ours over
        // giflib's.
        const double o = Median(ours), p = Median(peer);
        oursTotal += o;
        peerTotal += p;
        std::printf("%-24s %6.1f KB  ours %8.1f MB/s  giflib %8.1f MB/s  (%.2f)\n", in.Name,
                    in.Bytes.size() / 1024.0, in.RasterMB / o, in.RasterMB / p, o / p);
    }
    // This divides sums of per-input medians, so the input that takes longest weighs most.
    std::printf("ratio giflib %.3f\n", oursTotal / peerTotal);

    std::printf("first frame only (TQuickGIF against giflib up to its first image):\n");
    double quickTotal = 0, firstTotal = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::vector<double> ours, peer;
        // Each first-frame reader gets one untimed warm-up before the timed pairs.
        QuickOnce(files[i]);
        GiflibFirstImageOnce(files[i]);
        for (int r = 0; r < runs; ++r) {
            ours.push_back(QuickOnce(files[i]));
            peer.push_back(GiflibFirstImageOnce(files[i]));
        }
        const double o = Median(ours), p = Median(peer);
        quickTotal += o;
        firstTotal += p;
        // Medians are printed in milliseconds; the parenthesised figure is our time over giflib's.
        std::printf("%-24s ours %8.3f ms  giflib %8.3f ms  (%.2f)\n", inputs[i].Name, o * 1e3, p * 1e3,
                    o / p);
    }
    // As above, this ratio is of summed medians, so the slowest file dominates.
    std::printf("ratio giflib-first-image %.3f\n", quickTotal / firstTotal);
    return 0;
}
