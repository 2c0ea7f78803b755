// Fuzzes TJPEGImage decoding. The input's length picks the scale, DCT and
// output kind, so one corpus exercises every decoder path; pictures above a
// few megapixels are only measured, to keep each run short.
#include "platform/JPEGImage.h"

namespace {
constexpr long long MaxFuzzPixels = 1LL << 22;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace lumi::platform;
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    try {
        if (static_cast<long long>(jpeg.Width()) * jpeg.Height() > MaxFuzzPixels) return 0;
        jpeg.SetScale(static_cast<TJPEGScale>(size % 4));
        jpeg.SetPerformance((size / 4) % 2 ? jpBestSpeed : jpBestQuality);
        jpeg.SetGrayscale((size / 8) % 3 == 1);
        jpeg.SetPaletteDisplay((size / 8) % 3 == 2);
        const int width = jpeg.Width(), height = jpeg.Height();
        const QImage& image = jpeg.Bitmap();
        // The size told before decoding is the size decoded.
        if (image.width() != width || image.height() != height) __builtin_trap();
    } catch (const EJPEG&) {
        // A fatal library error is the expected answer to bad data.
    }
    return 0;
}
