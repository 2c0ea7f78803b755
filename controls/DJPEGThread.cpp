// The thumbnail worker and the makers it runs for each image kind.
#include "controls/DJPEGThread.h"
#include "controls/ImageFile.h"
#include "controls/ImgGrid.h"

#include "formats/Avis.h"
#include "formats/BMPReader.h"
#include "formats/Icons.h"
#include "formats/Images.h"
#include "formats/QuickGIF.h"
#include "formats/TIFiles.h"
#include "formats/Thumbs.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

namespace lumi::controls {

using platform::TJPEGScale;

std::atomic<bool> ThumbThreadRunning{false};

namespace {

std::mutex ProviderLock;
TThumbSettingsProvider Provider;

// Bumped by every StopAndWait; a worker of an older generation is stopped.
// This avoids touching a worker object that may be freeing itself.
std::atomic<unsigned> StopGeneration{0};

} // namespace

void SetThumbSettingsProvider(TThumbSettingsProvider provider) {
    std::lock_guard lock(ProviderLock);
    Provider = std::move(provider);
}

TThumbSettings CurrentThumbSettings() {
    std::lock_guard lock(ProviderLock);
    return Provider ? Provider() : TThumbSettings{};
}

std::optional<float> FitThumbSize(int& width, int& height, QPoint box, std::uint8_t options) {
    // A zero or negative side has no shape to fit; the file counts as failed
    // rather than yielding an empty or undefined thumbnail.
    if (width <= 0 || height <= 0 || box.x() <= 0 || box.y() <= 0) return std::nullopt;
    if ((options & ThumbOptionNoEnlarge) && width <= box.x() && height <= box.y()) return 1.0f;
    const float rx = float(width) / float(box.x());
    const float ry = float(height) / float(box.y());
    if (rx > ry) {
        width = box.x();
        height = int(float(height) / rx);
        // A sliver still shows as one pixel instead of vanishing.
        height = std::max(height, 1);
        return rx;
    }
    height = box.y();
    width = std::max(int(float(width) / ry), 1);
    return ry;
}

std::optional<TJPEGScale> GetJPEGScale(QPoint imageSize, int box, std::uint8_t options, QPoint& fitted) {
    int w = imageSize.x();
    int h = imageSize.y();
    const std::optional<float> f = FitThumbSize(w, h, QPoint(box, box), options);
    if (!f) return std::nullopt;
    fitted = QPoint(w, h);
    if (options & ThumbOptionQuickJPEG) {
        if (*f <= 1) return platform::jsFullSize;
        if (*f <= 2) return platform::jsHalf;
        if (*f <= 4) return platform::jsQuarter;
        return platform::jsEighth;
    }
    if (*f < 2) return platform::jsFullSize;
    if (*f < 4) return platform::jsHalf;
    if (*f < 8) return platform::jsQuarter;
    return platform::jsEighth;
}

// ------------------------------------------------------------------ maker

TThumbMaker::TThumbMaker(int thumbSize, const TThumbSettings& settings, QColor buttonFace)
    : FThumbSize(thumbSize), FSettings(settings), FButtonFace(buttonFace),
      FBitmap(thumbSize, thumbSize, QImage::Format_RGB32) {
    FBitmap.fill(Qt::white);
}

bool TThumbMaker::Make(const QString& fileName, QPoint& imageSize, QPoint& fitted) {
    switch (formats::GetImageFormatOfFile(fileName)) {
    case formats::ifJPEG:
        return MakeJPEG(fileName, imageSize, fitted);
    case formats::ifBMP:
        return MakeBMP(fileName, imageSize, fitted);
    case formats::ifICO:
        return MakeICO(fileName, imageSize, fitted);
    case formats::ifAVI:
        return MakeAVI(fileName, imageSize, fitted);
    case formats::ifTIFF:
        return MakeTIFF(fileName, imageSize, fitted);
    case formats::ifGIF:
        return MakeGIF(fileName, imageSize, fitted);
    case formats::ifUnknown:
        return false;
    }
    return false;
}

bool TThumbMaker::Fit(QPoint& imageSize, QPoint& fitted, float* factor) const {
    int w = imageSize.x();
    int h = imageSize.y();
    const std::optional<float> f = FitThumbSize(w, h, QPoint(FThumbSize, FThumbSize), FSettings.Options);
    if (!f) return false;
    fitted = QPoint(w, h);
    if (factor) *factor = *f;
    return true;
}

// Draws source stretched into (0, 0, fitted).
void TThumbMaker::StretchDraw(const QImage& source, QPoint fitted) {
    QPainter p(&FBitmap);
    formats::DrawStretched(p, QRect(0, 0, fitted.x(), fitted.y()), source);
}

bool TThumbMaker::MakeJPEG(const QString& fileName, QPoint& imageSize, QPoint& fitted) {
    platform::TJPEGImage jpeg;
    jpeg.SetPerformance(platform::jpBestSpeed);
    jpeg.SetGrayscale(FSettings.Grayscale);
    jpeg.SetBudget(platform::jbThumbnail);
    jpeg.LoadFromFile(fileName);
    // The scale follows the size libjpeg will decode, whatever a marker walk
    // or the owner took the header to say.
    imageSize = QPoint(jpeg.Width(), jpeg.Height());
    const std::optional<TJPEGScale> scale = GetJPEGScale(imageSize, FThumbSize, FSettings.Options, fitted);
    if (!scale) return false;
    jpeg.SetScale(*scale);
    jpeg.DIBNeeded();
    const QImage& decoded = jpeg.Bitmap();
    if (decoded.isNull()) return false;
    StretchDraw(decoded, fitted);
    return true;
}

bool TThumbMaker::MakeGIF(const QString& fileName, QPoint& imageSize, QPoint& fitted) {
    // Only the header and the first frame are read, decoded for the
    // thumbnail's size; errors of the reader reach the caller, which fails
    // the file.
    formats::TQuickGIF gif(fileName, FitTarget());
    if (!formats::ImageSizeAcceptable(gif.ImageSize())) return false;
    imageSize = QPoint(gif.ImageSize().width(), gif.ImageSize().height());
    if (!Fit(imageSize, fitted)) return false;
    // Transparent pixels show the cell's face, as the cell around does.
    const QImage frame = formats::GIFFrameOver(gif, QColor(ThumbCellFace));
    if (frame.isNull()) return false;
    StretchDraw(frame, fitted);
    return true;
}

bool TThumbMaker::MakeBMP(const QString& fileName, QPoint& imageSize, QPoint& fitted) {
    QSize size;
    const QImage image = formats::ReadBMPFileScaled(fileName, FitTarget(), size);
    if (image.isNull()) return false;
    imageSize = QPoint(size.width(), size.height());
    float factor = 0;
    if (!Fit(imageSize, fitted, &factor)) return false;
    if (factor == 1.0f) {
        QPainter(&FBitmap).drawImage(0, 0, image);
        return true;
    }
    StretchDraw(image, fitted);
    return true;
}

bool TThumbMaker::MakeICO(const QString& fileName, QPoint& imageSize, QPoint& fitted) {
    const QImage icon = formats::ReadIcon(fileName);
    if (icon.isNull() || !formats::ImageSizeAcceptable(icon.size())) return false;
    imageSize = QPoint(icon.width(), icon.height());
    if (!Fit(imageSize, fitted)) return false;
    FBitmap.fill(FButtonFace);
    if (formats::IsStandardIcon(icon))
        QPainter(&FBitmap).drawImage(0, 0, icon);
    else
        StretchDraw(icon, fitted);
    return true;
}

bool TThumbMaker::MakeAVI(const QString& fileName, QPoint& imageSize, QPoint& fitted) {
    QImage frame;
    if (!formats::LoadAVIFrame(fileName, frame) || frame.isNull()) return false;
    imageSize = QPoint(frame.width(), frame.height());
    if (!Fit(imageSize, fitted)) return false;
    StretchDraw(frame, fitted);
    return true;
}

bool TThumbMaker::MakeTIFF(const QString& fileName, QPoint& imageSize, QPoint& fitted) {
    QImage image;
    QSize pictureSize;
    {
        const std::unique_ptr<QBuffer> stream = formats::LoadTIFFThumb(fileName, FitTarget(), pictureSize);
        if (!stream) return false;
        image = QImage::fromData(stream->data(), "BMP");
    }
    if (image.isNull()) return false;
    // The embedded thumbnail is smaller than the picture; the size the file
    // declares is the image's real size.
    if (imageSize.x() <= 0 || imageSize.y() <= 0) {
        formats::TTifInfo info;
        imageSize = formats::ReadTIFFInfo(fileName, info) && info.Width > 0 && info.Height > 0
                        ? QPoint(info.Width, info.Height)
                        : QPoint(pictureSize.width(), pictureSize.height());
    }
    if (!Fit(imageSize, fitted)) return false;
    StretchDraw(image, fitted);
    return true;
}

formats::TFitTarget TThumbMaker::FitTarget() const {
    return [this](QSize size) {
        QPoint imageSize(size.width(), size.height()), fitted;
        if (!Fit(imageSize, fitted)) return QSize();
        return QSize(fitted.x(), fitted.y());
    };
}

// ---------------------------------------------------------------- decoders

namespace {

bool SameFile(const TThumbFile& a, const TThumbFile& b) {
    return a.Size == b.Size && a.FileName == b.FileName;
}

// A file made by a decoder, waiting for the worker to deliver it.
struct TMade {
    bool Failed = false;
    QPoint ImageSize;
    QPoint Fitted;
    QImage Bitmap;            // a copy of the decoder's bitmap; null when failed
    std::exception_ptr Error; // anything but a decoder's error, for the worker to raise
};

// Decoder threads that make the files the walk names as coming next. Each
// decoder holds at most one made file until the worker takes it or the walk
// no longer wants it, so memory stays bounded however far the walk goes.
class TThumbDecoders {
public:
    TThumbDecoders(int count, int thumbSize, const TThumbSettings& settings, QColor buttonFace)
        : FSlots(std::size_t(count)), FThumbSize(thumbSize), FSettings(settings), FButtonFace(buttonFace) {
        for (std::size_t i = 0; i < FSlots.size(); ++i) {
            FThreads.push_back(std::make_unique<TDecoder>(*this, i));
            FThreads.back()->Start();
        }
    }
    // Waits for the files being made; their results are dropped.
    ~TThumbDecoders() {
        {
            std::lock_guard lock(FLock);
            FClosing = true;
        }
        FWork.notify_all();
        FThreads.clear();
    }
    TThumbDecoders(const TThumbDecoders&) = delete;
    TThumbDecoders& operator=(const TThumbDecoders&) = delete;

    // The walk's current file and the files after it: work no longer wanted
    // is dropped, the files ahead are queued in order. True when a decoder
    // made current (waiting for it while it is being made); false when the
    // worker is to make it itself.
    bool Take(const TThumbFile& current, const std::vector<TThumbFile>& ahead, TMade& made) {
        std::unique_lock lock(FLock);
        const auto wanted = [&](const TThumbFile& f) {
            return SameFile(f, current) || std::any_of(ahead.begin(), ahead.end(),
                                                       [&](const TThumbFile& a) { return SameFile(f, a); });
        };
        for (TSlot& slot : FSlots) {
            if (slot.State == TState::Holding && !wanted(slot.File)) {
                slot.State = TState::Idle;
                slot.Made = TMade{};
            } else if (slot.State == TState::Running) {
                slot.Wanted = wanted(slot.File);
            }
        }
        FQueue.clear();
        for (const TThumbFile& f : ahead)
            if (!SameFile(f, current) && !InSlot(f)) FQueue.push_back(f);
        FWork.notify_all();
        for (;;) {
            TSlot* slot = nullptr;
            for (TSlot& s : FSlots)
                if (s.State != TState::Idle && SameFile(s.File, current)) slot = &s;
            if (!slot) return false;
            if (slot->State == TState::Holding) {
                made = std::move(slot->Made);
                slot->Made = TMade{};
                slot->State = TState::Idle;
                FWork.notify_all();
                return true;
            }
            FReady.wait(lock);
        }
    }

private:
    enum class TState : std::uint8_t { Idle, Running, Holding };
    struct TSlot {
        TState State = TState::Idle;
        TThumbFile File;
        bool Wanted = false; // a running file is still wanted by the walk
        TMade Made;
    };

    class TDecoder final : public platform::TThread {
    public:
        TDecoder(TThumbDecoders& owner, std::size_t slot) : FOwner(owner), FSlot(slot) {}
        ~TDecoder() override { TerminateAndWait(); }

    protected:
        void Execute() override { FOwner.Run(*this, FSlot); }
        void TerminatedSet() override { FOwner.Wake(); }

    private:
        TThumbDecoders& FOwner;
        std::size_t FSlot;
    };

    bool InSlot(const TThumbFile& f) const {
        return std::any_of(FSlots.begin(), FSlots.end(), [&](const TSlot& s) {
            return (s.State == TState::Holding || (s.State == TState::Running && s.Wanted)) &&
                   SameFile(s.File, f);
        });
    }

    void Wake() {
        { std::lock_guard lock(FLock); }
        FWork.notify_all();
    }

    void Run(const TDecoder& self, std::size_t index) {
        TThumbMaker maker(FThumbSize, FSettings, FButtonFace);
        std::unique_lock lock(FLock);
        for (;;) {
            // A decoder ends only between files, so the worker never waits
            // for a file that nobody makes.
            FWork.wait(lock, [&] {
                return FClosing || self.Terminated() ||
                       (FSlots[index].State == TState::Idle && !FQueue.empty());
            });
            if (FClosing || self.Terminated()) return;
            TSlot& slot = FSlots[index];
            slot.File = FQueue.front();
            FQueue.pop_front();
            slot.State = TState::Running;
            slot.Wanted = true;
            const TThumbFile file = slot.File;
            lock.unlock();
            TMade made;
            made.ImageSize = file.Size;
            try {
                made.Failed = !maker.Make(file.FileName, made.ImageSize, made.Fitted);
            } catch (const std::exception&) {
                // A decoder's error fails this file only, as in the worker.
                made.Failed = true;
            } catch (...) {
                made.Error = std::current_exception();
            }
            if (!made.Failed && !made.Error) made.Bitmap = maker.Bitmap().copy();
            lock.lock();
            if (slot.Wanted) {
                slot.Made = std::move(made);
                slot.State = TState::Holding;
            } else {
                slot.State = TState::Idle;
            }
            FReady.notify_all();
        }
    }

    std::mutex FLock;
    std::condition_variable FWork;  // a decoder may find work or must end
    std::condition_variable FReady; // a decoder finished a file
    std::deque<TThumbFile> FQueue;  // wanted files no decoder has taken yet
    std::vector<TSlot> FSlots;      // one per decoder
    bool FClosing = false;
    int FThumbSize;
    TThumbSettings FSettings;
    QColor FButtonFace;
    std::vector<std::unique_ptr<TDecoder>> FThreads; // last: they go first
};

} // namespace

int ThumbDecoderCount() {
    return std::clamp(QThread::idealThreadCount() - 1, 0, 8);
}

// ----------------------------------------------------------------- worker

TDJPEGThread* TDJPEGThread::Create(int thumbSize, TThumbFileEvent onNeedFile, TThumbFileEvent onThumbReady,
                                   TThumbDoneEvent onDone, TThumbDoneEvent onEnded,
                                   TThumbAheadEvent onAhead) {
    if (ThumbThreadRunning.load()) return nullptr;
    auto* worker = new TDJPEGThread(thumbSize, std::move(onNeedFile), std::move(onThumbReady),
                                    std::move(onDone), std::move(onEnded), std::move(onAhead));
    worker->SetFreeOnTerminate(true);
    worker->SetPriority(platform::tpNormal);
    ThumbThreadRunning = true;
    worker->Start();
    return worker;
}

TDJPEGThread::TDJPEGThread(int thumbSize, TThumbFileEvent onNeedFile, TThumbFileEvent onThumbReady,
                           TThumbDoneEvent onDone, TThumbDoneEvent onEnded, TThumbAheadEvent onAhead)
    : platform::TThread(platform::tcSuspended), FOnNeedFile(std::move(onNeedFile)),
      FOnThumbReady(std::move(onThumbReady)), FOnDone(std::move(onDone)), FOnEnded(std::move(onEnded)),
      FOnAhead(std::move(onAhead)), FThumbSize(thumbSize), FSettings(CurrentThumbSettings()),
      FGeneration(StopGeneration.load()) {
    // The palette belongs to the interface thread; the worker keeps a copy.
    FButtonFace = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                      ? QGuiApplication::palette().color(QPalette::Button)
                      : QColor(240, 240, 240);
}

TDJPEGThread::~TDJPEGThread() {
    TThumbDoneEvent onEnded = std::move(FOnEnded);
    ThumbThreadRunning = false;
    if (onEnded && QCoreApplication::instance())
        platform::PostToInterface(QCoreApplication::instance(), std::move(onEnded));
}

void TDJPEGThread::StopAndWait() {
    ++StopGeneration;
    platform::PumpUntil([] { return !ThumbThreadRunning.load(); });
}

const QImage& TDJPEGThread::Bitmap() const {
    static const QImage none;
    return FBitmap ? *FBitmap : none;
}

bool TDJPEGThread::Stopped() const {
    return Terminated() || StopGeneration.load() != FGeneration;
}

void TDJPEGThread::Execute() {
    Synchronize([this] { NeedFile(); });
    if (!FFileName.isEmpty()) {
        TThumbMaker maker(FThumbSize, FSettings, FButtonFace);
        QImage made; // a decoder's bitmap of the current file
        struct TRelease {
            const QImage*& Bitmap;
            ~TRelease() { Bitmap = nullptr; }
        } release{FBitmap};
        // Made at the first file with files ahead; it goes before the worker
        // delivers its done call.
        std::unique_ptr<TThumbDecoders> decoders;
        while (!Stopped() && !FFileName.isEmpty()) {
            FFailed = false;
            FBitmap = &maker.Bitmap();
            if (!decoders && !FAhead.empty())
                decoders =
                    std::make_unique<TThumbDecoders>(ThumbDecoderCount(), FThumbSize, FSettings, FButtonFace);
            TMade ahead;
            if (decoders && decoders->Take({FFileName, FImageSize}, FAhead, ahead)) {
                if (ahead.Error) std::rethrow_exception(ahead.Error);
                FFailed = ahead.Failed;
                FImageSize = ahead.ImageSize;
                FFittedSize = ahead.Fitted;
                if (!FFailed) {
                    made = std::move(ahead.Bitmap);
                    FBitmap = &made;
                }
            } else {
                try {
                    FFailed = !maker.Make(FFileName, FImageSize, FFittedSize);
                } catch (const std::exception&) {
                    // A decoder's error fails this file only; the walk goes on.
                    FFailed = true;
                }
            }
            Synchronize([this] { Deliver(); });
        }
        decoders.reset();
    }
    if (!Stopped()) Synchronize([this] { Done(); });
}

// Interface thread, right after the owner named the current file.
void TDJPEGThread::AskAhead() {
    FAhead.clear();
    const int count = ThumbDecoderCount();
    if (FOnAhead && count > 0 && !FFileName.isEmpty()) FAhead = FOnAhead(count);
}

void TDJPEGThread::NeedFile() {
    FImageSize = QPoint(0, 0);
    FFileName.clear();
    // A worker stopped before its first request takes no index of a walk
    // that its owner is about to replace.
    if (FOnNeedFile && !Stopped()) FOnNeedFile(FFileName, FImageSize);
    AskAhead();
}

void TDJPEGThread::Deliver() {
    if (Stopped()) return;
    FFileName.clear();
    if (FOnThumbReady) FOnThumbReady(FFileName, FImageSize);
    AskAhead();
}

void TDJPEGThread::Done() {
    if (FOnDone) FOnDone();
}

} // namespace lumi::controls
