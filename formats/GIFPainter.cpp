// The animation painter's run, its drawing with the disposal methods, the
// canvases it draws on and the clock it waits with.
//
// Disposal (GIF89a, section 23): 0 and 1 leave a frame in place, 2 gives its
// area back to the background before the next frame, 3 gives back the
// picture as it was before the frame. Frames are composed in Buffer, which
// always holds the picture that the next frame is drawn over; a frame with
// disposal 3 is therefore drawn past Buffer (straight onto the target, or
// into PreviousBuffer when Buffer was just restored). What lay under the
// animation when the painter was made stands for the cleared screen: it
// shows through transparent pixels and comes back where a frame is restored
// to the background (with poTransparent), as browsers show the page through
// a GIF. The viewer clears its draw rectangle to its colour before that.
#include "formats/GIFPainter.h"

#include "formats/GIFExtensions.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <chrono>
#include <thread>

namespace lumi::formats {

namespace {

class TSystemClock final : public TPainterClock {
public:
    std::int64_t TickCount() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    bool Wait(platform::TAutoResetEvent& event, int ms) override { return event.Wait(ms); }
    void Sleep(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

TSystemClock SystemClock;
std::atomic<TPainterClock*> CurrentClock{&SystemClock};
std::atomic<TPainterErrorHook> ErrorHook{nullptr};

platform::TThreadPriority ToThreadPriority(QThread::Priority priority) {
    switch (priority) {
    case QThread::IdlePriority:
        return platform::tpIdle;
    case QThread::LowestPriority:
        return platform::tpLowest;
    case QThread::LowPriority:
        return platform::tpLower;
    case QThread::HighPriority:
        return platform::tpHigher;
    case QThread::HighestPriority:
        return platform::tpHighest;
    case QThread::TimeCriticalPriority:
        return platform::tpTimeCritical;
    default:
        return platform::tpNormal;
    }
}

// The system's window colour, for images that name no background.
TColor WindowColor() {
    QColor c = Qt::white;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        c = QGuiApplication::palette().color(QPalette::Base);
    return RGBToColor(static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
                      static_cast<std::uint8_t>(c.blue()));
}

QColor ToQColor(TColor color) {
    std::uint8_t r, g, b;
    ColorToRGB(color, r, g, b);
    return QColor(r, g, b);
}

// Watches for the application being asked to quit while an unthreaded
// painter lets messages through: the painter ends, and the request goes on
// to the event loop it was meant for.
class TQuitWatch final : public QObject {
public:
    explicit TQuitWatch(TGIFPainter& painter) : FPainter(painter) {
        QCoreApplication* app = QCoreApplication::instance();
        // Only the application's own thread may watch its events.
        if (app && platform::IsInterfaceThread()) {
            app->installEventFilter(this);
            FInstalled = true;
        }
    }
    ~TQuitWatch() override {
        if (FInstalled && QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) FPainter.Stop();
        return false;
    }

private:
    TGIFPainter& FPainter;
    bool FInstalled = false;
};

std::unique_ptr<QImage> CopyOfTarget(TCanvas& canvas, const QRect& rect) {
    auto copy = std::make_unique<QImage>(canvas.CopyRect(rect));
    if (copy->isNull()) GIFTooLargeError();
    return copy;
}

} // namespace

int FrameDelay(const TGIFSubImage& frame, bool threaded) {
    const TGIFGraphicControlExtension* gce = frame.GraphicControlExtension();
    if (!gce || gce->Delay() == 0) return DefaultFrameDelay;
    int delay = std::max<int>(gce->Delay(), MinFrameDelay);
    if (!threaded) delay = std::min(delay, MaxFrameDelay);
    return delay;
}

// ---- Clock ---------------------------------------------------------------------

TPainterClock::~TPainterClock() = default;

TPainterClock& PainterClock() {
    return *CurrentClock.load();
}

void SetPainterErrorHook(TPainterErrorHook hook) {
    ErrorHook.store(hook);
}

void SetPainterClock(TPainterClock* clock) {
    CurrentClock.store(clock ? clock : &SystemClock);
}

// ---- Painter -------------------------------------------------------------------

TGIFPainter::TGIFPainter(TGIFImage* image, TCanvas* canvas, const QRect& rect, TGIFPaintOptions options)
    : TGIFPainter(image, canvas, rect, options, nullptr) {}

TGIFPainter::TGIFPainter(TGIFImage* image, TCanvas* canvas, const QRect& rect, TGIFPaintOptions options,
                         TGIFPainter** painterRef)
    : platform::TThread(platform::tcSuspended), FImage(image),
      FCanvas(canvas ? canvas->Link() : TCanvasLink()), FRect(rect), FDrawOptions(options),
      FPainterRef(painterRef) {
    SetFreeOnTerminate(true);
    const int frameCount = image ? image->Frames().Count() : 0;
    if (Threaded() && options.Contains(poAnimate) && frameCount > 1)
        FWakeEvent = std::make_unique<platform::TAutoResetEvent>();
    if (image) MakeBuffers(*image, canvas, rect, options);
    // Set last: a painter whose buffers could not be made never existed.
    if (FPainterRef) *FPainterRef = this;
}

void TGIFPainter::MakeBuffers(TGIFImage& image, TCanvas* canvas, const QRect& rect,
                              TGIFPaintOptions options) {
    const int frameCount = image.Frames().Count();
    if (image.BackgroundColor() != clNone)
        FBackgroundColor = image.BackgroundColor();
    else if (image.GlobalColorMap().Count() > 0)
        FBackgroundColor = image.HeaderBackgroundColor();
    else
        FBackgroundColor = WindowColor();

    bool restoreBackground = false, restorePrevious = false;
    for (int i = 0; i < frameCount; ++i)
        if (const TGIFGraphicControlExtension* gce = image.Frames().Frames(i)->GraphicControlExtension()) {
            restoreBackground = restoreBackground || gce->Disposal() == 2;
            restorePrevious = restorePrevious || gce->Disposal() == 3;
        }
    if (!canvas || rect.isEmpty()) return;
    // Only what the target shows is composed: a picture larger than its
    // window costs the window's pixels.
    const QRect area = Visible(*canvas, rect);
    if (area.isEmpty()) return;
    if (restoreBackground && options.Contains(poTransparent)) FBackground = CopyOfTarget(*canvas, area);
    if (restoreBackground || restorePrevious) {
        FBuffer = CopyOfTarget(*canvas, area);
        FPreviousBuffer = std::make_unique<QImage>();
        FBufferArea = area;
        FBufferMadeFor = rect;
        FDirty = FBuffer->rect();
    }
}

QRect TGIFPainter::Visible(TCanvas& canvas, const QRect& rect) {
    const QRect bounds = canvas.Bounds();
    return bounds.isNull() ? rect : rect.intersected(bounds);
}

void TGIFPainter::Reframe(TCanvas& canvas) {
    const QRect area = Visible(canvas, FRect);
    if ((FRect == FBufferMadeFor && area == FBufferArea) || area.isEmpty()) return;
    // The old pictures, stretched from the old rectangle into the new one;
    // what they do not cover comes from the target.
    const auto remake = [&](const QImage& old) {
        auto made = CopyOfTarget(canvas, area);
        const auto map = [&](int v, int from, int fromSize, int to, int toSize) {
            return to + int(std::int64_t(v - from) * toSize / std::max(fromSize, 1));
        };
        const QRect oldArea = FBufferArea;
        const QRect mapped(QPoint(map(oldArea.left(), FBufferMadeFor.left(), FBufferMadeFor.width(),
                                      FRect.left(), FRect.width()),
                                  map(oldArea.top(), FBufferMadeFor.top(), FBufferMadeFor.height(),
                                      FRect.top(), FRect.height())),
                           QPoint(map(oldArea.left() + oldArea.width(), FBufferMadeFor.left(),
                                      FBufferMadeFor.width(), FRect.left(), FRect.width()) -
                                      1,
                                  map(oldArea.top() + oldArea.height(), FBufferMadeFor.top(),
                                      FBufferMadeFor.height(), FRect.top(), FRect.height()) -
                                      1));
        QPainter p(made.get());
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(mapped.translated(-area.topLeft()), old);
        return made;
    };
    if (FBuffer) FBuffer = remake(*FBuffer);
    if (FBackground) FBackground = remake(*FBackground);
    if (FPreviousBuffer) *FPreviousBuffer = QImage();
    FBufferArea = area;
    FBufferMadeFor = FRect;
    FDirty = FBuffer ? FBuffer->rect() : QRect();
}

TGIFPainter::~TGIFPainter() {
    // Not held by a suspension: a painter that has ended leaves the list
    // whatever happens to it meanwhile.
    if (Threaded() && !platform::IsInterfaceThread())
        Synchronize([this] { DoCleanup(); });
    else
        DoCleanup();
}

void TGIFPainter::Start() {
    if (!Threaded()) return;
    if (!Started()) {
        if (TGIFImage* image = Image()) SetPriority(ToThreadPriority(image->ThreadPriority()));
        platform::TThread::Start();
        return;
    }
    {
        std::lock_guard lock(FGateMutex);
        FSuspended = false;
    }
    FGate.notify_all();
}

void TGIFPainter::Stop() {
    Terminate();
}

void TGIFPainter::TerminatedSet() {
    if (!Threaded()) return;
    if (FWakeEvent) FWakeEvent->Set();
    {
        std::lock_guard lock(FGateMutex);
        FSuspended = false;
    }
    FGate.notify_all();
    // A painter that never ran must run to its end, or nothing frees it.
    if (!Started()) platform::TThread::Start();
}

void TGIFPainter::Suspend() {
    if (!Threaded() || Terminated()) return;
    std::lock_guard lock(FGateMutex);
    FSuspended = true;
}

bool TGIFPainter::Suspended() const {
    std::lock_guard lock(FGateMutex);
    return FSuspended;
}

void TGIFPainter::WaitWhileSuspended() {
    if (!Threaded()) return;
    std::unique_lock lock(FGateMutex);
    FGate.wait(lock, [&] { return !FSuspended; });
}

void TGIFPainter::DoSynchronize(const std::function<void()>& step) {
    if (Threaded() && !platform::IsInterfaceThread()) {
        WaitWhileSuspended();
        Synchronize(step);
    } else {
        step();
    }
}

void TGIFPainter::DoEvent(const TGIFNotifyEvent& event) {
    if (event) DoSynchronize([&] { event(this); });
}

void TGIFPainter::DoCleanup() {
    if (FPainterRef && *FPainterRef == this) *FPainterRef = nullptr;
    if (TGIFImage* image = FImage.exchange(nullptr)) image->Painters().Remove(this);
    FBuffer.reset();
    FPreviousBuffer.reset();
    FBackground.reset();
}

TGIFSubImage* TGIFPainter::CurrentFrame() const {
    TGIFImage* image = Image();
    const int index = FActiveImage.load();
    if (!image || index < 0 || index >= image->Frames().Count()) return nullptr;
    return image->Frames().Frames(index);
}

void TGIFPainter::PrefetchBitmap() {
    // A frame drawn from its pixels needs no rendering: it is read where
    // it lands when it is drawn.
    if (TGIFSubImage* frame = CurrentFrame(); frame && !frame->DrawsSampled()) frame->RenderFrame();
}

bool TGIFPainter::CanvasGone() {
    if (!FDrawOptions.Contains(poCheckCanvas) || IsDeviceContext(FCanvasHandle)) return false;
    Terminate();
    return true;
}

void TGIFPainter::DoPaintFrame() {
    if (CanvasGone()) return;
    TGIFSubImage* frame = CurrentFrame();
    if (TCanvas* canvas = Canvas(); frame && canvas) {
        DrawOnTarget(*canvas, *frame);
        GIFWorkCounts().FramesComposed += 1;
    }
    FPainted = true;
}

void TGIFPainter::DrawOnTarget(TCanvas& canvas, TGIFSubImage& frame) {
    // A frame reaching past the logical screen is cut off at its edge, as
    // it is in the buffers: nothing lands outside the target rectangle.
    // It is drawn over a clear picture of the area it covers, which then
    // goes onto the target with the frame's holes left out.
    const bool transparent = FDrawOptions.Contains(poTransparent);
    const QRect area =
        frame.NoPixels() ? QRect() : Visible(canvas, frame.ScaleRect(FRect).intersected(FRect));
    if (area.isEmpty()) return;
    QImage picture(area.size(), QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull()) GIFTooLargeError();
    picture.fill(Qt::transparent);
    frame.DrawSampled(picture, FRect.translated(-area.topLeft()), picture.rect(), transparent);
    GIFWorkCounts().PixelsComposed += std::uint64_t(area.width()) * std::uint64_t(area.height());
    canvas.Paint(area, [&](QPainter& p) {
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.drawImage(area.topLeft(), picture);
    });
}

void TGIFPainter::CopyToTarget(const QImage& buffer, const QRect& area) {
    TCanvas* canvas = Canvas();
    const QRect part = area.intersected(buffer.rect());
    if (!canvas || part.isEmpty()) return;
    const QRect onTarget = part.translated(FBufferArea.topLeft());
    GIFWorkCounts().PixelsComposed += std::uint64_t(part.width()) * std::uint64_t(part.height());
    canvas->Paint(onTarget, [&](QPainter& p) {
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(onTarget.topLeft(), buffer, part);
    });
}

void TGIFPainter::DoPaint() {
    if (CanvasGone()) return;
    TGIFSubImage* frame = CurrentFrame();
    TCanvas* canvas = Canvas();
    if (frame && canvas && FBuffer) {
        Reframe(*canvas);
        const bool transparent = FDrawOptions.Contains(poTransparent);
        // Buffer holds BufferArea of the target; the frame goes to its
        // place in Rect as seen from there, and only the area it covers
        // (and what an earlier frame left to show) is copied and restored.
        const QRect rect = FRect.translated(-FBufferArea.topLeft());
        const QRect whole = FBuffer->rect();
        const QRect area =
            frame->NoPixels() ? QRect() : frame->ScaleRect(rect).intersected(rect).intersected(whole);
        TGIFWorkCounts& counts = GIFWorkCounts();
        switch (FDisposal) {
        case 0:
        case 1:
        case 2: {
            frame->DrawSampled(*FBuffer, rect, whole, transparent);
            CopyToTarget(*FBuffer, FDirty.united(area));
            FDirty = QRect();
            counts.FramesComposed += 1;
            if (FDisposal == 2 && !area.isEmpty()) {
                QPainter p(FBuffer.get());
                p.setCompositionMode(QPainter::CompositionMode_Source);
                // The snapshot exists when some frame's first control block
                // asks for disposal 2; a later block in the same frame may ask
                // for it alone, and then the background colour stands in.
                if (transparent && FBackground)
                    p.drawImage(area, *FBackground, area);
                else
                    p.fillRect(area, ToQColor(FBackgroundColor));
                counts.PixelsComposed += std::uint64_t(area.width()) * std::uint64_t(area.height());
                // The target still shows the frame there.
                FDirty = area;
            }
            break;
        }
        case 3:
            // Shown over the picture as it stands, which Buffer then has
            // again: only the area the frame covers is saved and put back.
            if (FPreviousDisposal <= 3) {
                if (!area.isEmpty()) *FPreviousBuffer = FBuffer->copy(area);
                frame->DrawSampled(*FBuffer, rect, whole, transparent);
                CopyToTarget(*FBuffer, FDirty.united(area));
                if (!area.isEmpty()) {
                    QPainter p(FBuffer.get());
                    p.setCompositionMode(QPainter::CompositionMode_Source);
                    p.drawImage(area.topLeft(), *FPreviousBuffer);
                    counts.PixelsComposed += 2 * std::uint64_t(area.width()) * std::uint64_t(area.height());
                }
                FDirty = area;
                counts.FramesComposed += 1;
            }
            break;
        default:
            break; // reserved disposal values are not drawn
        }
    }
    FPainted = true;
}

void TGIFPainter::PumpMessages(int ms) {
    TPainterClock& clock = PainterClock();
    clock.Sleep(ms);
    if (Terminated() || !platform::IsInterfaceThread()) return;
    platform::CheckSynchronize();
    if (!Terminated() && QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TGIFPainter::Execute() {
    try {
        Play();
    } catch (...) {
        // The run ends without a message; what ended it stays readable.
        FError = std::current_exception();
        Terminate();
        if (const TPainterErrorHook hook = ErrorHook.load()) hook(FError);
    }
}

void TGIFPainter::RunHere() {
    {
        TQuitWatch watch(*this);
        Execute();
    }
    delete this;
}

void TGIFPainter::Play() {
    TPainterClock& clock = PainterClock();
    const bool threaded = Threaded();
    const bool animate = FDrawOptions.Contains(poAnimate);
    const bool loop = FDrawOptions.Contains(poLoop);
    const bool loopForever = FDrawOptions.Contains(poLoopForever);
    auto stopped = [&] { return Terminated() || !Image(); };

    if (FDrawOptions.Contains(poCheckCanvas))
        DoSynchronize([this] {
            TCanvas* canvas = Canvas();
            FCanvasHandle = canvas ? canvas->Handle() : TCanvasHandle();
        });
    DoEvent(OnPaintStart);

    int loopCount = 1;
    int loopStart = 0;
    bool loopSeen = false;
    int delay = threaded ? 0 : 1;
    FPreviousDisposal = 1;
    FPainted = false;
    std::int64_t startTick = clock.TickCount();

    while ((loopCount != 0 || loopForever) && !stopped()) {
        if (FPainted) DoEvent(OnLoopStart);
        FActiveImage = loopStart;
        bool paintedInPass = false;
        while (!stopped() && FActiveImage.load() < Image()->Frames().Count()) {
            TGIFSubImage* frame = CurrentFrame();
            if (frame->Empty()) break;
            if (delay > 0) {
                DoSynchronize([this] { PrefetchBitmap(); });
                std::int64_t remaining =
                    std::int64_t(delay) * FrameDelayUnitMs - (clock.TickCount() - startTick);
                if (threaded) {
                    if (remaining > 0 && clock.Wait(*FWakeEvent, static_cast<int>(remaining))) return;
                    WaitWhileSuspended();
                } else {
                    remaining = std::max<std::int64_t>(remaining, 1);
                    while (remaining > 0 && !stopped()) {
                        const std::int64_t before = clock.TickCount();
                        PumpMessages(100);
                        remaining -= clock.TickCount() - before;
                    }
                }
            } else {
                std::this_thread::yield();
            }
            if (stopped()) return;

            startTick = clock.TickCount();
            FDisposal = 1;
            const TGIFExtensionList& extensions = frame->Extensions();
            for (int i = 0; i < extensions.Count(); ++i) {
                const TGIFExtension* extension = extensions.Extensions(i);
                if (const auto* nsLoop = dynamic_cast<const TGIFAppExtNSLoop*>(extension)) {
                    if (!loopSeen) {
                        loopSeen = true;
                        loopCount = nsLoop->Loops;
                        if (threaded && (loopCount == 0 || loopForever)) loopCount = -1;
                        loopStart = FActiveImage.load();
                    }
                } else if (const auto* gce = dynamic_cast<const TGIFGraphicControlExtension*>(extension)) {
                    FDisposal = gce->Disposal();
                }
            }

            DoEvent(OnFramePaint);
            if (stopped()) return;
            if (FBuffer)
                DoSynchronize([this] { DoPaint(); });
            else
                DoSynchronize([this] { DoPaintFrame(); });
            paintedInPass = true;
            FPreviousDisposal = FDisposal;
            if (!animate) break;
            if (stopped()) return;
            delay = FrameDelay(*frame, threaded);
            ++FActiveImage;
        }
        if (loopCount > 0) --loopCount;
        if (!animate || !loop) break;
        // A pass that shows no frame (it starts at an empty one) would spin
        // without ever waiting.
        if (!paintedInPass) break;
    }
    FActiveImage = -1;
    DoEvent(OnPaintEnd);
}

} // namespace lumi::formats
