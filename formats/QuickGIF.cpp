// Header and first frame of a GIF file, for thumbnails and previews.
#include "formats/QuickGIF.h"

#include "formats/Images.h"

namespace lumi::formats {

namespace {

// The next byte that is not a zero padding byte, or -1 at the end; a run of
// zeros longer than any padding is the end too.
int NextBlockByte(TGIFStream& stream) {
    int b;
    int zeros = 0;
    do {
        b = stream.ReadByte();
        if (b == 0 && ++zeros > MaxPaddingBytes) return -1;
    } while (b == 0);
    return b;
}

} // namespace

TQuickGIF::TQuickGIF(const QString& fileName, bool readFirstFrame) {
    TGIFFileStream stream(fileName, TGIFFileStream::fmOpenRead);
    Header().LoadFromStream(stream);
    FImageSize = QSize(Width(), Height());
    if (readFirstFrame) ReadFirstFrame(stream);
}

TQuickGIF::TQuickGIF(TGIFStream& stream, bool readFirstFrame) {
    Header().LoadFromStream(stream);
    FImageSize = QSize(Width(), Height());
    if (readFirstFrame) ReadFirstFrame(stream);
}

TQuickGIF::TQuickGIF(const QString& fileName, TFrameData) {
    TGIFStream& stream = KeepSource(std::make_unique<TGIFFileStream>(fileName, TGIFFileStream::fmOpenRead));
    Header().LoadFromStream(stream);
    FImageSize = QSize(Width(), Height());
    ReadFirstFrame(stream);
}

TQuickGIF::TQuickGIF(const QString& fileName, const TFitTarget& fit) {
    TGIFFileStream stream(fileName, TGIFFileStream::fmOpenRead);
    ReadSampled(stream, fit);
}

TQuickGIF::TQuickGIF(TGIFStream& stream, const TFitTarget& fit) {
    ReadSampled(stream, fit);
}

void TQuickGIF::ReadSampled(TGIFStream& stream, const TFitTarget& fit) {
    Header().LoadFromStream(stream);
    FImageSize = QSize(Width(), Height());
    if (!ImageSizeAcceptable(FImageSize)) return;
    const QSize target = fit(FImageSize);
    if (target.isEmpty()) return;
    FSampling.X = TSampleAxis::For(FImageSize.width(), target.width());
    FSampling.Y = TSampleAxis::For(FImageSize.height(), target.height());
    FSampled = true;
    // A frame without a size of its own takes the file's screen size, so the
    // screen is reduced only after the frame was read.
    ReadFirstFrame(stream);
    Header().SetScreenWidth(static_cast<std::uint16_t>(FSampling.X.Count));
    Header().SetScreenHeight(static_cast<std::uint16_t>(FSampling.Y.Count));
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
    // A frame that held nothing is read into again.
    std::unique_ptr<TGIFSubImage> frame;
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
        if (!frame) {
            frame = std::make_unique<TGIFSubImage>(this);
            // Only the pixels count here: of the extensions the control block.
            frame->SetKeepOnlyControl(true);
            if (FSampled) frame->SetSampling(&FSampling);
        }
        frame->LoadFromStream(stream);
        const std::uint64_t size = stream.Size();
        Progress(this, psRunning, size ? static_cast<int>(stream.Position() * 100 / size) : 0, false, QRect(),
                 QStringLiteral("Loading..."));
        // As the frame list does: a frame that holds nothing is no frame.
        if (!frame->HoldsNothing()) {
            GIFWorkCounts().FramesRead += 1;
            Frames().Add(std::move(frame));
        }
        b = NextBlockByte(stream);
        if (b < 0) return;
        if (b == ';') {
            stream.StepBack();
            return;
        }
    }
}

} // namespace lumi::formats
