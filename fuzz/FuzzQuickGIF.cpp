// Fuzzes the thumbnail path of GIF files: the header and first-frame reader,
// then the first-frame bitmap with its rendering, mask and (on a palette
// screen) dithering, and drawing the frame with transparency.
#include "formats/GIFImage.h"
#include "formats/ImageKinds.h"
#include "formats/QuickGIF.h"

#include <QPainter>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace lumi::formats;
    if (size == 0) return 0;
    // The last byte picks the screen kind, so both renderers get inputs.
    SetPaletteDisplay(data[size - 1] & 1);
    TGIFMemoryStream in = TGIFMemoryStream::FromRawData(data, size - 1);
    std::unique_ptr<TQuickGIF> image;
    try {
        image = std::make_unique<TQuickGIF>(in, true);
    } catch (const GIFException&) {
        return 0;
    }
    // The thumbnail's own reading, onto a reduced screen: always cheap
    // enough to compose, whatever sizes the file claims.
    try {
        TGIFMemoryStream again = TGIFMemoryStream::FromRawData(data, size - 1);
        TQuickGIF small(again, TFitTarget([](QSize) { return QSize(32, 24); }));
        if (small.Width() > 0 && small.Height() > 0 && (small.Width() > 8 * 32 || small.Height() > 8 * 24) &&
            (small.Width() != small.ImageSize().width() || small.Height() != small.ImageSize().height()))
            __builtin_trap();
        GIFFrameOver(small, Qt::transparent);
    } catch (const GIFException&) {
    }
    if (image->Empty()) return 0;
    // Rendering costs time in proportion to the screen and the frame, which
    // a few header bytes can make huge; the small ones are rendered.
    const QSize screen = image->PaintScreenSize();
    const TGIFSubImage& frame = *image->Frames().Frames(0);
    if (std::uint64_t(screen.width()) * std::uint64_t(screen.height()) > (1u << 20) ||
        std::uint64_t(frame.Width()) * frame.Height() > (1u << 20))
        return 0;
    try {
        QImage* bitmap = image->GetFrameBitmap();
        if (bitmap && !screen.isEmpty()) {
            QImage target(std::min(screen.width(), 64), std::min(screen.height(), 64), QImage::Format_RGB32);
            target.fill(0);
            QPainter painter(&target);
            image->Frames().Frames(0)->Draw(painter, target.rect(), true);
        }
    } catch (const GIFException&) {
        // An image without any colour table cannot be shown.
    }
    return 0;
}
