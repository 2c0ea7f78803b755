// Plays a GIF's frames on a canvas: one frame after the other with its delay,
// repeated as the loop extension and the options ask, with the disposal
// methods composed in off-screen bitmaps. A painter normally runs on a thread
// of its own and draws only through synchronised calls on the interface
// thread; a single-frame image, or a caller that asks for it, gets a painter
// that runs at once on the caller's thread and lets messages through while it
// waits. The image keeps its painters in a locked list (see TGIFImage).
#pragma once

#include "formats/Canvas.h"
#include "formats/GIFImage.h"
#include "platform/Thread.h"

#include <QImage>
#include <QRect>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

class QPainter;

namespace lumi::formats {

// Delays count in units of 12 ms. A frame without a delay waits the default;
// shorter delays are raised to the minimum, and a painter on the caller's
// thread cuts longer ones to the maximum.
constexpr int FrameDelayUnitMs = 12;
constexpr int DefaultFrameDelay = 10;
constexpr int MinFrameDelay = 4;
constexpr int MaxFrameDelay = 1000;

// The delay in units that follows the frame.
int FrameDelay(const TGIFSubImage& frame, bool threaded);

// Time as the painters see it. Tests put in a clock of their own so that
// delays can be followed without waiting for them.
class TPainterClock {
public:
    virtual ~TPainterClock();
    virtual std::int64_t TickCount() = 0;
    // Waits up to ms for the event; true when it was set.
    virtual bool Wait(platform::TAutoResetEvent& event, int ms) = 0;
    virtual void Sleep(int ms) = 0;
};
TPainterClock& PainterClock();
// nullptr puts back the system's clock. Set it only while no painter runs.
void SetPainterClock(TPainterClock* clock);

// Called with the exception that ended a painter's run, on the painter's
// thread, before the painter goes away: a run ends silently otherwise, and
// an unthreaded painter frees itself. For tests and fuzzing; nullptr: none.
// Set it only while no painter runs.
using TPainterErrorHook = void (*)(std::exception_ptr error);
void SetPainterErrorHook(TPainterErrorHook hook);

class TGIFPainter : public platform::TThread {
public:
    // Created suspended; a threaded painter frees itself when its run ends,
    // an unthreaded one at the end of the run on the caller's thread. The
    // buffers that the disposal methods need are made here, from the target's
    // picture, so this runs on the interface thread.
    TGIFPainter(TGIFImage* image, TCanvas* canvas, const QRect& rect, TGIFPaintOptions options);
    // The same, and *painterRef := the painter, which clears it again when it
    // ends (when it still holds this painter).
    TGIFPainter(TGIFImage* image, TCanvas* canvas, const QRect& rect, TGIFPaintOptions options,
                TGIFPainter** painterRef);
    ~TGIFPainter() override;

    // Starts or resumes a threaded painter; nothing for an unthreaded one.
    void Start();
    // Ends the run at the painter's next test; a waiting painter at once.
    void Stop();
    // Holds a threaded painter at its next step until Start.
    void Suspend();
    bool Suspended() const;

    TGIFImage* Image() const { return FImage.load(); }
    void SetImage(TGIFImage* image) { FImage.store(image); }
    // The target, or null once it is gone.
    TCanvas* Canvas() const { return TCanvas::FromLink(FCanvas); }
    // Read on the interface thread; written only while the painter is suspended.
    QRect Rect() const { return FRect; }
    void SetRect(const QRect& rect) { FRect = rect; }
    TGIFPaintOptions DrawOptions() const { return FDrawOptions; }
    // The frame being shown; -1 before and after the run.
    int ActiveImage() const { return FActiveImage.load(); }
    bool Painted() const { return FPainted.load(); }
    std::uint8_t Disposal() const { return FDisposal; }
    std::uint8_t PreviousDisposal() const { return FPreviousDisposal; }
    TColor BackgroundColor() const { return FBackgroundColor; }
    // The composition buffers cover the part of Rect that the target shows
    // (BufferArea, in target coordinates), pixel for pixel. PreviousBuffer
    // holds only the area a restore-to-previous frame covers while it is
    // shown.
    const QImage* Buffer() const { return FBuffer.get(); }
    const QImage* PreviousBuffer() const { return FPreviousBuffer.get(); }
    const QImage* Background() const { return FBackground.get(); }
    QRect BufferArea() const { return FBufferArea; }
    bool HasWakeEvent() const { return FWakeEvent != nullptr; }
    // The exception that ended the run, or null.
    std::exception_ptr Error() const { return FError; }

    // Copied from the image at creation; fired on the interface thread (for
    // an unthreaded painter on the caller's), the painter as sender.
    TGIFNotifyEvent OnPaintStart;
    TGIFNotifyEvent OnFramePaint;
    TGIFNotifyEvent OnLoopStart;
    TGIFNotifyEvent OnPaintEnd;

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    friend class TGIFImage;
    // The run of an unthreaded painter, on the caller's thread; the painter
    // is freed at its end.
    void RunHere();
    void Play();
    void MakeBuffers(TGIFImage& image, TCanvas* canvas, const QRect& rect, TGIFPaintOptions options);
    bool Threaded() const { return FDrawOptions.Contains(poThreaded); }
    void DoSynchronize(const std::function<void()>& step);
    void DoEvent(const TGIFNotifyEvent& event);
    void DoCleanup();
    void PrefetchBitmap();
    void DoPaintFrame();
    void DoPaint();
    bool CanvasGone();
    // The part of rect that canvas shows.
    static QRect Visible(TCanvas& canvas, const QRect& rect);
    // Makes the buffers anew for a moved rectangle or a target of other bounds.
    void Reframe(TCanvas& canvas);
    // Shows area of Buffer (buffer coordinates) on the target.
    void CopyToTarget(const QImage& buffer, const QRect& area);
    void DrawOnTarget(TCanvas& canvas, TGIFSubImage& frame);
    // Lets the window messages through for about ms.
    void PumpMessages(int ms);
    void WaitWhileSuspended();
    TGIFSubImage* CurrentFrame() const;

    std::atomic<TGIFImage*> FImage;
    TCanvasLink FCanvas;
    QRect FRect;
    TGIFPaintOptions FDrawOptions;
    std::atomic<int> FActiveImage{-1};
    std::uint8_t FDisposal = 1;
    std::uint8_t FPreviousDisposal = 1;
    std::unique_ptr<QImage> FBuffer;
    std::unique_ptr<QImage> FPreviousBuffer;
    std::unique_ptr<QImage> FBackground;
    // Where the buffers lie on the target, the Rect they were made for, and
    // the part of Buffer the target does not show as it stands.
    QRect FBufferArea;
    QRect FBufferMadeFor;
    QRect FDirty;
    TCanvasHandle FCanvasHandle;
    std::atomic<bool> FPainted{false};
    TGIFPainter** FPainterRef = nullptr;
    std::unique_ptr<platform::TAutoResetEvent> FWakeEvent;
    TColor FBackgroundColor = 0;
    std::exception_ptr FError;

    mutable std::mutex FGateMutex;
    std::condition_variable FGate;
    bool FSuspended = false;
};

} // namespace lumi::formats
