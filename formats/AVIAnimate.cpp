// The AVI image and its painters; see AVIAnimate.h.
//
// A pass shows the frames from the first to the last; the wait before a
// frame is the image's delay counted from just before the previous frame was
// drawn, so fetching the next frame and drawing take nothing off the rate.
// A threaded painter waits on its wake event, which a stop signals; an
// unthreaded one sleeps in short steps and lets the window messages through
// in between, as it runs inside the caller's event handling.
#include "formats/AVIAnimate.h"

#include "formats/Avis.h"
#include "formats/GIFPainter.h"
#include "platform/NativeNames.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QScopedValueRollback>
#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

namespace lumi::formats {

using namespace lumi::platform;

namespace {

// Time comes from the painters' one clock, so tests can follow the frame
// schedule without waiting for it.
std::int64_t TickCount() {
    return PainterClock().TickCount();
}

// Notices a request to quit the application while an unthreaded painter
// lets messages through. The request itself goes on to the application, so
// its event loop still ends once control returns there.
class TQuitWatch final : public QObject {
public:
    TQuitWatch() {
        if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
    }
    bool Seen() const { return FSeen; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Quit) FSeen = true;
        return QObject::eventFilter(watched, event);
    }

private:
    bool FSeen = false;
};

} // namespace

std::int32_t AVIFrameDelay(std::uint32_t rate, std::uint32_t scale) {
    if (scale == 0) return 100;
    const std::uint32_t framesPerSecond = rate / scale;
    if (framesPerSecond == 0) return 100;
    const auto delay = static_cast<std::int32_t>(1000 / framesPerSecond);
    return delay > 0 ? delay : 100;
}

// ---- Painter list ----------------------------------------------------------

void TAVIPainterList::Add(TAVIPainter* painter) {
    std::lock_guard<std::mutex> lock(FMutex);
    FItems.push_back(painter);
}

void TAVIPainterList::Remove(TAVIPainter* painter) {
    std::lock_guard<std::mutex> lock(FMutex);
    FItems.erase(std::remove(FItems.begin(), FItems.end(), painter), FItems.end());
}

int TAVIPainterList::Count() {
    std::lock_guard<std::mutex> lock(FMutex);
    return static_cast<int>(FItems.size());
}

// ---- Image -----------------------------------------------------------------

TAVIImage::TAVIImage(const QString& fileName) {
    const TAVIFileLib& l = AVIFileLib;
    if (!AVIAvailable() ||
        l.AVIFileOpen(&FFile, platform::NativeName(fileName).constData(), OF_READ, nullptr) != AVIERR_OK) {
        FFile = nullptr;
        throw EAVIException(AVIOpenFileError);
    }
    try {
        if (l.AVIFileGetStream(FFile, &FStream, streamtypeVIDEO, 0) != AVIERR_OK) {
            FStream = nullptr;
            throw EAVIException(AVIOpenStreamError);
        }
        // Without a decoder (a codec nobody knows) every frame stays empty.
        FDecoder = l.AVIStreamGetFrameOpen(FStream, nullptr);
        if (l.AVIStreamInfo(FStream, &FStreamInfo, sizeof FStreamInfo) != AVIERR_OK) FStreamInfo = {};
        const RECT& r = FStreamInfo.rcFrame;
        FWidth = r.right - r.left;
        FHeight = r.bottom - r.top;
        // A length beyond the signed range still ends at the first frame that is not there.
        FFrameCount = static_cast<std::int32_t>(
            std::min<std::uint32_t>(FStreamInfo.dwLength, std::numeric_limits<std::int32_t>::max()));
        FDelay = AVIFrameDelay(FStreamInfo.dwRate, FStreamInfo.dwScale);
        FCurrentFrame = -1;
        GetFrame(0);
    } catch (...) {
        Release();
        throw;
    }
}

TAVIImage::~TAVIImage() {
    StopPainters();
    {
        auto list = FPainters.LockList();
        for (TAVIPainter* painter : list.Items())
            painter->FImage = nullptr;
        list.Items().clear();
    }
    Release();
}

void TAVIImage::Release() {
    // The binding outlives every image; should it be gone, leaking the
    // handles is all that is left to do.
    const TAVIFileLib& l = AVIFileLib;
    if (FDecoder && l.AVIStreamGetFrameClose) l.AVIStreamGetFrameClose(FDecoder);
    if (FStream && l.AVIStreamRelease) l.AVIStreamRelease(FStream);
    if (FFile && l.AVIFileRelease) l.AVIFileRelease(FFile);
    FDecoder = nullptr;
    FStream = nullptr;
    FFile = nullptr;
    FBitmap = QImage();
}

const QImage& TAVIImage::GetFrame(std::int32_t index) {
    if (index != FCurrentFrame) {
        FBitmap = QImage();
        const TAVIFileLib& l = AVIFileLib;
        if (FDecoder && l.AVIStreamGetFrame)
            if (const void* dib = l.AVIStreamGetFrame(FDecoder, index)) FBitmap = DIBToBitmap(dib);
        FCurrentFrame = index;
    }
    return FBitmap;
}

TAVIPainter* TAVIImage::CreatePainter(TCanvas* canvas, const QRect& rect, TGIFPaintOptions options) {
    if (rect.isEmpty()) return nullptr;
    if (FFrameCount == 1) options.Exclude(poThreaded);
    std::unique_ptr<TAVIPainter> painter(new TAVIPainter(this, canvas, rect, options));
    FPainters.Add(painter.get());
    painter->OnLoopStart = OnLoopStart;
    painter->OnPaintEnd = OnPaintEnd;
    if (options.Contains(poThreaded)) {
        painter->SetPriority(tpHigher);
        // From here on its thread owns it and frees it when the run ends.
        return painter.release();
    }
    // The run lets window messages through, which may free this image:
    // nothing of it is touched afterwards.
    painter->Execute();
    return nullptr;
}

TAVIPainter* TAVIImage::StartPainter(TCanvas* canvas, const QRect& rect, TGIFPaintOptions options) {
    TAVIPainter* painter = CreatePainter(canvas, rect, options);
    if (painter) painter->Start();
    return painter;
}

void TAVIImage::StopPainters() {
    // A painter in the middle of a step on this thread is further up our
    // own stack and cannot end before we return.
    const auto waitable = [](const TAVIPainter* p) { return p->Threaded() && !p->FInStep; };
    for (;;) {
        int threaded = 0;
        {
            auto list = FPainters.LockList();
            auto& items = list.Items();
            if (items.empty()) return;
            for (auto it = items.rbegin(); it != items.rend(); ++it) {
                (*it)->Stop();
                if (waitable(*it)) ++threaded;
            }
        }
        if (threaded == 0) return;
        WaitSynchronizedUntil([&] {
            auto list = FPainters.LockList();
            return std::none_of(list.Items().begin(), list.Items().end(), waitable);
        });
    }
}

// ---- Painter ---------------------------------------------------------------

TAVIPainter::TAVIPainter(TAVIImage* image, TCanvas* canvas, const QRect& rect, TGIFPaintOptions options)
    : TThread(tcSuspended), FImage(image), FCanvas(canvas ? canvas->Link() : TCanvasLink()), FRect(rect),
      FOptions(options), FCheckCanvas(options.Contains(poCheckCanvas)), FFrameCount(image->FrameCount()),
      FDelay(image->Delay()) {
    SetFreeOnTerminate(Threaded());
    if (Threaded() && options.Contains(poAnimate) && FFrameCount > 1)
        FWakeEvent = std::make_unique<TAutoResetEvent>();
}

TAVIPainter::~TAVIPainter() {
    // A suspended painter that ends still leaves the list, so no gate here.
    if (Threaded())
        TThread::Synchronize([this] { DoCleanup(); });
    else
        DoCleanup();
    FWakeEvent.reset();
}

void TAVIPainter::Stop() {
    Terminate();
    if (!Threaded()) return;
    if (FWakeEvent) FWakeEvent->Set();
    Start();
}

void TAVIPainter::Start() {
    if (!Threaded()) return;
    {
        std::lock_guard<std::mutex> lock(FGateMutex);
        FSuspended = false;
    }
    FGate.notify_all();
    if (!Started()) TThread::Start();
}

void TAVIPainter::Suspend() {
    if (!Threaded()) return;
    std::lock_guard<std::mutex> lock(FGateMutex);
    FSuspended = true;
}

bool TAVIPainter::Suspended() const {
    std::lock_guard<std::mutex> lock(FGateMutex);
    return FSuspended || (Threaded() && !Started());
}

void TAVIPainter::WaitWhileSuspended() {
    std::unique_lock<std::mutex> lock(FGateMutex);
    // A bounded wait, so a stop that only sets the flag is seen as well.
    while (FSuspended && !Terminated())
        FGate.wait_for(lock, std::chrono::milliseconds(50));
}

void TAVIPainter::DoSynchronize(const std::function<void()>& step) {
    if (!Threaded()) {
        step();
        return;
    }
    WaitWhileSuspended();
    TThread::Synchronize([this, &step] {
        const QScopedValueRollback inStep(FInStep, true);
        step();
    });
}

void TAVIPainter::DoEvent(const TGIFNotifyEvent& event) {
    if (event) DoSynchronize([this, &event] { event(this); });
}

bool TAVIPainter::PrefetchBitmap() {
    bool empty = true;
    DoSynchronize([this, &empty] {
        if (FImage) empty = FImage->GetFrame(FActiveImage.load()).isNull();
    });
    return !empty;
}

void TAVIPainter::DoPaintFrame() {
    if (FCheckCanvas && !IsDeviceContext(FCanvasHandle)) {
        Terminate();
        return;
    }
    // A canvas destroyed under the painter is not drawn on, as a device
    // context that went away takes no more drawing.
    TCanvas* canvas = TCanvas::FromLink(FCanvas);
    if (canvas && FImage) canvas->StretchDraw(FRect, FImage->Bitmap());
    FDrawn = true;
}

void TAVIPainter::DoCleanup() {
    if (FImage) {
        FImage->Painters().Remove(this);
        FImage = nullptr;
    }
}

void TAVIPainter::PumpFor(std::int64_t ms) {
    TQuitWatch quit;
    std::int64_t last = TickCount();
    while (ms > 0 && !Terminated()) {
        PainterClock().Sleep(10);
        const std::int64_t now = TickCount();
        ms -= now - last;
        last = now;
        if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
        CheckSynchronize();
        if (quit.Seen()) Terminate();
    }
}

void TAVIPainter::Execute() {
    try {
        Run();
    } catch (...) {
        // Whatever failed (a step's exception comes back through the
        // synchronised call) ends the run like a stop, without a report.
        Terminate();
    }
}

void TAVIPainter::Run() {
    if (FCheckCanvas)
        DoSynchronize([this] {
            if (TCanvas* canvas = TCanvas::FromLink(FCanvas)) FCanvasHandle = canvas->Handle();
        });
    const bool animate = FOptions.Contains(poAnimate);
    const bool loop = animate && FOptions.Contains(poLoop);
    const bool endless = FOptions.Contains(poLoopForever);
    int passesLeft = 1;
    std::int64_t wait = Threaded() ? 0 : 1;
    FDrawn = false;
    std::int64_t mark = TickCount();

    while ((passesLeft != 0 || endless) && !Terminated()) {
        if (FDrawn) DoEvent(OnLoopStart);
        bool paintedThisPass = false;
        FActiveImage = 0;
        while (FActiveImage.load() < FFrameCount && !Terminated()) {
            if (!PrefetchBitmap()) break;
            if (wait > 0) {
                wait -= TickCount() - mark;
                if (Threaded()) {
                    // Signalled only by a stop.
                    if (wait > 0 && FWakeEvent && PainterClock().Wait(*FWakeEvent, static_cast<int>(wait)))
                        return;
                } else {
                    PumpFor(std::max<std::int64_t>(wait, 1));
                }
            } else {
                std::this_thread::yield();
            }
            if (Terminated()) return;
            mark = TickCount();
            DoSynchronize([this] { DoPaintFrame(); });
            paintedThisPass = true;
            if (!animate) break;
            if (Terminated()) return;
            wait = FDelay;
            ++FActiveImage;
        }
        if (passesLeft > 0) --passesLeft;
        if (!loop) break;
        // A pass whose first frame is already missing would come round
        // again at once, without any wait, for as long as it loops.
        if (!paintedThisPass) break;
    }
    FActiveImage = -1;
    DoEvent(OnPaintEnd);
}

} // namespace lumi::formats
