// Fuzzes TJPEGImage decoding. The input's length picks the scale, DCT and
// output kind, so one corpus exercises every decoder path. Large pictures
// (up to the picture bound and beyond it) are decoded at the smallest
// reduction that keeps the output to a few megapixels, as thumbnails are,
// so the large-picture path and its bound are tried without slow runs.
// The same bytes as a file go through the walk that reads a file up to its
// end: it keeps a prefix of the file, and reads no more than the file has;
// so does the check of the same bytes as a frame for another decoder.
#include "FuzzTempFile.h"
#include "platform/JPEGImage.h"

#include <cstring>

namespace {
constexpr long long MaxFuzzPixels = 1LL << 22;

long long Scaled(int side, int scale) {
    return (static_cast<long long>(side) + (1 << scale) - 1) >> scale;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace lumi::platform;
    static const lumi::fuzz::TTempFile file("jpegdecode", QStringLiteral(".jpg"));
    if (file.Write(data, size)) {
        TJPEGImage walked;
        walked.SetBudget(jbThumbnail);
        try {
            walked.LoadFromFile(file.Path());
            const QByteArray& kept = walked.Data();
            if (kept.size() > qsizetype(size) ||
                std::memcmp(kept.constData(), data, std::size_t(kept.size())) != 0)
                __builtin_trap();
            if (walked.ReadCounts().BytesRead > static_cast<long long>(size)) __builtin_trap();
        } catch (const EJPEG&) {
            // Only a file that cannot be read raises here.
        }
    }
    // The check of data another decoder takes keeps a prefix of it.
    const TJPEGDataCheck check =
        CheckJPEGData(reinterpret_cast<const char*>(data), qsizetype(size), jbThumbnail);
    if (check.Keep < 0 || check.Keep > qsizetype(size) || check.Scans < 0 || check.Work < 0) __builtin_trap();
    TJPEGImage jpeg;
    // The thumbnail budget keeps every input to a few hundred MB.
    jpeg.SetBudget(jbThumbnail);
    jpeg.LoadFromBytes(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    try {
        const int fullWidth = jpeg.Width(), fullHeight = jpeg.Height();
        int scale = static_cast<int>(size % 4);
        while (scale < jsEighth && Scaled(fullWidth, scale) * Scaled(fullHeight, scale) > MaxFuzzPixels)
            ++scale;
        jpeg.SetScale(static_cast<TJPEGScale>(scale));
        jpeg.SetPerformance((size / 4) % 2 ? jpBestSpeed : jpBestQuality);
        jpeg.SetGrayscale((size / 8) % 3 == 1);
        jpeg.SetPaletteDisplay((size / 8) % 3 == 2);
        const int width = jpeg.Width(), height = jpeg.Height();
        const QImage& image = jpeg.Bitmap();
        // The size told before decoding is the size decoded, and nothing
        // beyond the picture bound decodes.
        if (image.width() != width || image.height() != height) __builtin_trap();
        if (fullWidth > MaxImageSide || fullHeight > MaxImageSide) __builtin_trap();
    } catch (const EJPEG&) {
        // A fatal library error is the expected answer to bad data.
    }
    return 0;
}
