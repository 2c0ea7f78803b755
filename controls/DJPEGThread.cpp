// The thumbnail worker and the makers it runs for each image kind.
#include "controls/DJPEGThread.h"
#include "controls/ImageFile.h"
#include "controls/ImgGrid.h"

#include "formats/Icons.h"
#include "formats/ImageKinds.h"
#include "formats/Thumbs.h"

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

// The worker running now and the one left to end on its own: a worker that
// ends tells by its generation which of the two it was.
std::mutex WorkerLock;
unsigned LiveGeneration = 0;
bool AbandonedOut = false;
unsigned AbandonedGeneration = 0;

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
    const formats::TImageKind& kind = formats::ImageKindOfFile(fileName);
    if (!kind.Fitted) return false;
    formats::TFitRequest request;
    request.Target = FitTarget();
    // Transparent pixels show the cell's face, as the cell around does.
    request.Background = QColor(ThumbCellFace);
    request.KnownSize = QSize(imageSize.x(), imageSize.y());
    request.JPEGScale = [this](QSize size) {
        QPoint unused;
        return GetJPEGScale(QPoint(size.width(), size.height()), FThumbSize, FSettings.Options, unused);
    };
    request.FastJPEG = true;
    request.GrayJPEG = FSettings.Grayscale;
    // Errors of the reader reach the caller, which fails the file.
    const formats::TFittedPicture made = kind.Fitted(fileName, request);
    if (!made.ImageSize.isValid()) return false;
    imageSize = QPoint(made.ImageSize.width(), made.ImageSize.height());
    float factor = 0;
    if (!Fit(imageSize, fitted, &factor) || made.Picture.isNull()) return false;
    Draw(kind.Format, made.Picture, fitted, factor);
    return true;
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

// As the grid has always drawn them: an icon on the button face, its
// standard picture at its own size; a bitmap that needs no scaling as it
// stands; every other picture stretched into the fitted size.
void TThumbMaker::Draw(formats::TImageFormat kind, const QImage& picture, QPoint fitted, float factor) {
    if (kind == formats::ifICO) {
        FBitmap.fill(FButtonFace);
        if (formats::IsStandardIcon(picture)) {
            QPainter(&FBitmap).drawImage(0, 0, picture);
            return;
        }
    } else if (kind == formats::ifBMP && factor == 1.0f) {
        QPainter(&FBitmap).drawImage(0, 0, picture);
        return;
    }
    StretchDraw(picture, fitted);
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

// Decoder threads that make the files the walk names as coming next. A
// made file waits in a slot until the worker takes it or the walk no longer
// wants it; there are a few slots a decoder, so that a decoder done early
// goes on with the next file while the worker still waits for a slower one
// it must deliver first. The slots bound the memory however far the walk
// goes: a thumbnail each, beside the one picture each decoder decodes.
class TThumbDecoders {
public:
    // The slots a decoder: how far ahead of the slowest file it may get.
    static constexpr int SlotsPerDecoder = 3;

    TThumbDecoders(int count, int thumbSize, const TThumbSettings& settings, QColor buttonFace)
        : FSlots(std::size_t(count) * SlotsPerDecoder), FThumbSize(thumbSize), FSettings(settings),
          FButtonFace(buttonFace) {
        for (int i = 0; i < count; ++i) {
            FThreads.push_back(std::make_unique<TDecoder>(*this));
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
        explicit TDecoder(TThumbDecoders& owner) : FOwner(owner) {}
        ~TDecoder() override { TerminateAndWait(); }

    protected:
        void Execute() override { FOwner.Run(*this); }
        void TerminatedSet() override { FOwner.Wake(); }

    private:
        TThumbDecoders& FOwner;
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

    TSlot* IdleSlot() {
        for (TSlot& s : FSlots)
            if (s.State == TState::Idle) return &s;
        return nullptr;
    }

    void Run(const TDecoder& self) {
        TThumbMaker maker(FThumbSize, FSettings, FButtonFace);
        std::unique_lock lock(FLock);
        for (;;) {
            // A decoder ends only between files, so the worker never waits
            // for a file that nobody makes.
            FWork.wait(lock,
                       [&] { return FClosing || self.Terminated() || (!FQueue.empty() && IdleSlot()); });
            if (FClosing || self.Terminated()) return;
            TSlot& slot = *IdleSlot();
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
    std::vector<TSlot> FSlots;      // SlotsPerDecoder a decoder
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
    {
        std::lock_guard lock(WorkerLock);
        LiveGeneration = worker->FGeneration;
        ThumbThreadRunning = true;
    }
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
    {
        std::lock_guard lock(WorkerLock);
        if (AbandonedOut && FGeneration == AbandonedGeneration)
            AbandonedOut = false;
        else
            ThumbThreadRunning = false;
    }
    if (onEnded && QCoreApplication::instance())
        platform::PostToInterface(QCoreApplication::instance(), std::move(onEnded));
}

bool TDJPEGThread::StopAndWait(int timeoutMs) {
    ++StopGeneration;
    const auto ended = [] { return !ThumbThreadRunning.load(); };
    if (timeoutMs >= 0) return platform::PumpUntil(ended, timeoutMs);
    platform::PumpUntil(ended);
    return true;
}

void TDJPEGThread::StopWithoutWait() {
    std::lock_guard lock(WorkerLock);
    ++StopGeneration;
    if (!ThumbThreadRunning.load() || AbandonedOut) return;
    AbandonedOut = true;
    AbandonedGeneration = LiveGeneration;
    ThumbThreadRunning = false;
}

int TDJPEGThread::AbandonedCount() {
    std::lock_guard lock(WorkerLock);
    return AbandonedOut ? 1 : 0;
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
    if (Stopped()) return;
    // As many as the decoders have slots for.
    const int count = ThumbDecoderCount() * TThumbDecoders::SlotsPerDecoder;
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
