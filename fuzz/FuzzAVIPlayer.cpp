// Fuzzes the AVI player's image over arbitrary bytes as a file: opening,
// then fetching frames forwards, backwards and far ahead, as a painter and
// its users do, which drives the frame decoder's seeking and decoding well
// beyond the first frame.
#include "FuzzTempFile.h"
#include "formats/AVIAnimate.h"
#include "platform/ImageLimits.h"

#include <QImage>
#include <QString>
#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    static const lumi::fuzz::TTempFile file("aviplayer", QStringLiteral(".avi"));
    if (!file.Write(data, size)) return 0;
    try {
        lumi::formats::TAVIImage image(file.Path());
        const std::int32_t count = std::min<std::int32_t>(image.FrameCount(), 12);
        for (std::int32_t i = 0; i < count; ++i)
            image.GetFrame(i);
        for (std::int32_t i = count - 1; i >= 0; i -= 3)
            image.GetFrame(i);
        image.GetFrame(image.FrameCount() - 1);
        image.GetFrame(image.FrameCount());
        image.GetFrame(0);
        const QImage& frame = image.Bitmap();
        if (!frame.isNull() &&
            (frame.width() > lumi::platform::MaxImageSide || frame.height() > lumi::platform::MaxImageSide))
            __builtin_trap();
    } catch (const lumi::formats::EAVIException&) {
        // Not an AVI with a video stream: the expected answer to most inputs.
    }
    return 0;
}
