// Header and first frame of a GIF file, for thumbnails and previews.
#include "formats/QuickGIF.h"

namespace lumi::formats {

namespace {

// The next byte that is not a zero padding byte, or -1 at the end.
int NextBlockByte(TGIFStream& stream) {
    int b;
    do
        b = stream.ReadByte();
    while (b == 0);
    return b;
}

} // namespace

TQuickGIF::TQuickGIF(const QString& fileName, bool readFirstFrame) {
    TGIFFileStream stream(fileName, TGIFFileStream::fmOpenRead);
    Header().LoadFromStream(stream);
    if (readFirstFrame) ReadFirstFrame(stream);
}

TQuickGIF::TQuickGIF(TGIFStream& stream, bool readFirstFrame) {
    Header().LoadFromStream(stream);
    if (readFirstFrame) ReadFirstFrame(stream);
}

// Like the frame list's reader, but it stops at the block after the first
// frame; neither the rest of the file nor the trailer is read.
void TQuickGIF::ReadFirstFrame(TGIFStream& stream) {
    int b = NextBlockByte(stream);
    if (b < 0) return;
    if (b == ';') {
        stream.StepBack();
        return;
    }
    for (;;) {
        stream.StepBack();
        if (Frames().Count() > 0) {
            FHasMoreImages = true;
            return;
        }
        if (b != '!' && b != ',') {
            Frames().Warn(1, QStringLiteral("Unknown GIF block type"));
            return;
        }
        auto frame = std::make_unique<TGIFSubImage>(this);
        frame->LoadFromStream(stream);
        const std::uint64_t size = stream.Size();
        Progress(this, psRunning, size ? static_cast<int>(stream.Position() * 100 / size) : 0, false, QRect(),
                 QStringLiteral("Loading..."));
        Frames().Add(std::move(frame));
        b = NextBlockByte(stream);
        if (b < 0) return;
        if (b == ';') {
            stream.StepBack();
            return;
        }
    }
}

} // namespace lumi::formats
