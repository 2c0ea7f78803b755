// Fuzzes playing a GIF: whatever the reader accepts (read at once, or on
// demand with frames drawn from their data) is played once through an
// unthreaded painter with every disposal method's buffers, into a rectangle
// inside the target or reaching past it, on a clock
// that never waits, so frames at odd places, odd screen sizes and odd
// control blocks all reach the composition code. The painter ends its run
// silently on an error; the error hook shows it here, so anything but the
// reader's own exception type (damaged data) is a finding.
#include "formats/GIFImage.h"
#include "formats/GIFPainter.h"

#include <QImage>

namespace {

using namespace lumi::formats;

class TNoWaitClock final : public TPainterClock {
public:
    std::int64_t TickCount() override { return FNow; }
    bool Wait(lumi::platform::TAutoResetEvent& event, int ms) override {
        FNow += ms;
        return event.Wait(0);
    }
    void Sleep(int ms) override { FNow += ms; }

private:
    std::int64_t FNow = 0;
};

TNoWaitClock Clock;

void OnPainterError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const GIFException&) {
        // Damaged data found while painting: the expected answer.
    } catch (...) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    SetPainterClock(&Clock);
    SetPainterErrorHook(OnPainterError);
    // The last byte picks the options: transparency, looping (bounded
    // below), reading on demand, a rectangle past the target.
    const std::uint8_t pick = size ? data[size - 1] : 0;
    TGIFImage image;
    image.OnWarn = [](const void*, std::uint8_t, const QString&) {};
    try {
        if (pick & 4) {
            image.LoadOnDemand(std::make_unique<TGIFMemoryStream>(TGIFMemoryStream::FromRawData(data, size)));
        } else {
            TGIFMemoryStream in = TGIFMemoryStream::FromRawData(data, size);
            image.LoadFromStream(in);
        }
    } catch (const GIFException&) {
        // Frames read before the error stay and are played.
    }
    if (image.Empty()) return 0;
    // Rendering costs time in proportion to the rasters.
    std::uint64_t pixels = 0;
    for (int i = 0; i < image.Frames().Count(); ++i)
        pixels += std::uint64_t(image.Frames().Frames(i)->Width()) * image.Frames().Frames(i)->Height();
    if (pixels > (1u << 16) || std::uint64_t(image.Width()) * std::uint64_t(image.Height()) > (1u << 20))
        return 0;

    TGIFPaintOptions options{poAnimate};
    if (pick & 1) options.Include(poTransparent);
    if (pick & 2) options.Include(poLoop);
    QImage target(37, 23, QImage::Format_RGB32);
    target.fill(0xFF336699);
    TImageCanvas canvas(&target);
    int frames = 0;
    // Loop counts up to 65535 would play for long; a few passes show all.
    image.OnFramePaint = [&frames](const void* sender) {
        if (++frames > 32) const_cast<TGIFPainter*>(static_cast<const TGIFPainter*>(sender))->Stop();
    };
    image.StartPainter(canvas, (pick & 8) ? QRect(-5, 4, 61, 40) : QRect(3, 2, 31, 19), options);
    return 0;
}
