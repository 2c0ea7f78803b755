// The control's players over TGIFImage and TAVIImage painters.
//
// A painter frees itself when its run ends, also when it ends silently (a
// failed step, a vanished canvas), so the control never holds one directly:
// it holds a handle that the player keeps as long as the image, and the
// handle reaches the painter only while the image still lists it.
#include "controls/ImageFilePlayers.h"

#include "formats/AVIAnimate.h"
#include "formats/GIFPainter.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace lumi::controls {

namespace {

template <class TImage, class TPainter> class TPainterHandle final : public TImageFilePainter {
public:
    TPainterHandle(TImage& image, TPainter* painter) : FImage(image), FPainter(painter) {}
    void SetRect(const QRect& rect) override {
        auto locked = FImage.Painters().LockList();
        const auto& items = locked.Items();
        if (std::find(items.begin(), items.end(), FPainter) != items.end()) FPainter->SetRect(rect);
    }

private:
    TImage& FImage;
    TPainter* FPainter;
};

// Every listed painter is held at its next step, or let go again.
template <class TImage> void SuspendAll(TImage& image) {
    auto locked = image.Painters().LockList();
    for (auto* painter : locked.Items())
        painter->Suspend();
}

template <class TImage> void ResumeAll(TImage& image) {
    auto locked = image.Painters().LockList();
    for (auto* painter : locked.Items())
        painter->Start();
}

using TGIFPainterHandle = TPainterHandle<formats::TGIFImage, formats::TGIFPainter>;
using TAVIPainterHandle = TPainterHandle<formats::TAVIImage, formats::TAVIPainter>;

class TGIFFilePlayer final : public TImageFilePlayer {
public:
    explicit TGIFFilePlayer(formats::TGIFImage& image) : FImage(image) {}
    ~TGIFFilePlayer() override { FImage.StopPainters(); }

    TImageFilePainter* StartPainter(formats::TCanvas& canvas, const QRect& rect,
                                    formats::TGIFPaintOptions options) override {
        formats::TGIFPainter* painter = FImage.StartPainter(canvas, rect, options);
        if (!painter) return nullptr;
        FHandles.push_back(std::make_unique<TGIFPainterHandle>(FImage, painter));
        return FHandles.back().get();
    }
    void SuspendPainters() override { FImage.SuspendPainters(); }
    void ResumePainters() override { FImage.ResumePainters(); }

private:
    formats::TGIFImage& FImage;
    std::vector<std::unique_ptr<TGIFPainterHandle>> FHandles;
};

class TAVIFileVideo final : public TImageFileVideo {
public:
    explicit TAVIFileVideo(const QString& fileName)
        : FImage(std::make_unique<formats::TAVIImage>(fileName)) {}
    // The image stops its painters and waits for them before it goes.
    ~TAVIFileVideo() override { FImage.reset(); }

    int Width() const override { return FImage->Width(); }
    int Height() const override { return FImage->Height(); }
    QImage GetFrame(int index) override { return FImage->GetFrame(index); }

    TImageFilePainter* StartPainter(formats::TCanvas& canvas, const QRect& rect,
                                    formats::TGIFPaintOptions options) override {
        FImage->OnPaintEnd = OnPaintEnd;
        // A painter that runs at once lets window messages through, which may
        // free this player: nothing of it is touched after a null answer.
        formats::TAVIPainter* painter = FImage->StartPainter(&canvas, rect, options);
        if (!painter) return nullptr;
        FHandles.push_back(std::make_unique<TAVIPainterHandle>(*FImage, painter));
        return FHandles.back().get();
    }
    void SuspendPainters() override { SuspendAll(*FImage); }
    void ResumePainters() override { ResumeAll(*FImage); }

private:
    std::unique_ptr<formats::TAVIImage> FImage;
    std::vector<std::unique_ptr<TAVIPainterHandle>> FHandles;
};

} // namespace

std::unique_ptr<TImageFilePlayer> NewGIFPlayer(formats::TGIFImage& image) {
    return std::make_unique<TGIFFilePlayer>(image);
}

std::unique_ptr<TImageFileVideo> NewAVIVideo(const QString& fileName) {
    return std::make_unique<TAVIFileVideo>(fileName);
}

void InstallImageFilePlayers() {
    SetGIFPlayerFactory(NewGIFPlayer);
    SetAVIImageFactory(NewAVIVideo);
}

} // namespace lumi::controls
