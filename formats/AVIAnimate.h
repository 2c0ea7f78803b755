// Playing AVI files like animated GIFs. TAVIImage opens a file's first video
// stream and hands out its frames through one shared bitmap; TAVIPainter
// plays them on a canvas rectangle, on a thread of its own or at once in the
// caller's thread, steered by the GIF painters' option set (no disposal, no
// loop extension, no off-screen buffers).
//
// Threads: a threaded painter fetches every frame, draws and fires its events
// on the interface thread through Synchronize, so the bitmap, the canvas and
// the frame decoder are only touched there; on its own thread it only waits
// between frames. The image and its painters are created, started, moved,
// stopped and freed on the interface thread.
#pragma once

#include "formats/AVIFileLib.h"
#include "formats/Canvas.h"
#include "formats/GIFImage.h"
#include "platform/Thread.h"

#include <QImage>
#include <QRect>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace lumi::formats {

class TAVIPainter;

// The errors of opening an AVI for playing.
class EAVIException : public std::runtime_error {
public:
    explicit EAVIException(const char* message) : std::runtime_error(message) {}
};

constexpr const char* AVIOpenFileError = "Can not open AVI file.";
constexpr const char* AVIOpenStreamError = "Can not opn AVI stream.";

// Milliseconds per frame of a stream of rate / scale frames per second,
// in whole frames per second; 100 when that is not a usable number.
std::int32_t AVIFrameDelay(std::uint32_t rate, std::uint32_t scale);

// The painters of one image, shared by the painter threads and the
// interface thread: every access holds the list's lock, which the view
// returned by LockList holds until it goes out of scope.
class TAVIPainterList {
public:
    class TLocked {
    public:
        std::vector<TAVIPainter*>& Items() { return *FItems; }

    private:
        friend class TAVIPainterList;
        TLocked(std::mutex& mutex, std::vector<TAVIPainter*>& items) : FLock(mutex), FItems(&items) {}
        std::unique_lock<std::mutex> FLock;
        std::vector<TAVIPainter*>* FItems;
    };
    TLocked LockList() { return TLocked(FMutex, FItems); }
    void Add(TAVIPainter* painter);
    void Remove(TAVIPainter* painter);
    int Count();

private:
    std::mutex FMutex;
    std::vector<TAVIPainter*> FItems;
};

class TAVIImage {
public:
    // Opens the file's first video stream and fetches frame 0. Raises
    // EAVIException with AVIOpenFileError when the file cannot be opened
    // (also when AVI is unavailable) and AVIOpenStreamError when it has no
    // video stream; what was acquired by then is released.
    explicit TAVIImage(const QString& fileName);
    // Stops the painters; any still listed (unthreaded ones further up the
    // stack) lose their image before it goes.
    virtual ~TAVIImage();
    TAVIImage(const TAVIImage&) = delete;
    TAVIImage& operator=(const TAVIImage&) = delete;

    // The shared bitmap holding frame index, decoded when another frame was
    // held; a frame that cannot be decoded leaves it null.
    const QImage& GetFrame(std::int32_t index);

    // A started threaded painter, or null: for an empty rectangle, and for a
    // painter that ran at once (unthreaded, or a one-frame stream). A painter
    // frees itself when it ends; the pointer is good while the painter is
    // listed in Painters().
    TAVIPainter* StartPainter(TCanvas* canvas, const QRect& rect, TGIFPaintOptions options);
    // Stops every painter and returns when no threaded one is left, letting
    // only the synchronised calls through meanwhile. A painter whose event
    // handler called this (directly or by freeing the image) cannot end
    // before the handler returns; it is stopped and not waited for.
    void StopPainters();

    std::int32_t CurrentFrame() const { return FCurrentFrame; }
    const QImage& Bitmap() const { return FBitmap; }
    const platform::AVISTREAMINFO& StreamInfo() const { return FStreamInfo; }
    std::int32_t FrameCount() const { return FFrameCount; }
    std::int32_t Width() const { return FWidth; }
    std::int32_t Height() const { return FHeight; }
    std::int32_t Delay() const { return FDelay; }
    TAVIPainterList& Painters() { return FPainters; }

    // Copied into each new painter; fired with the painter as sender.
    TGIFNotifyEvent OnPaintEnd;
    TGIFNotifyEvent OnLoopStart;

protected:
    // The painter of StartPainter, created suspended; see StartPainter.
    TAVIPainter* CreatePainter(TCanvas* canvas, const QRect& rect, TGIFPaintOptions options);

private:
    void Release();

    std::int32_t FCurrentFrame = -1;
    QImage FBitmap;
    platform::AVISTREAMINFO FStreamInfo;
    platform::PAVIFILE FFile = nullptr;
    platform::PAVISTREAM FStream = nullptr;
    platform::PGETFRAME FDecoder = nullptr;
    std::int32_t FFrameCount = 0;
    TAVIPainterList FPainters;
    std::int32_t FWidth = 0;
    std::int32_t FHeight = 0;
    std::int32_t FDelay = 100;
};

class TAVIPainter final : public platform::TThread {
public:
    ~TAVIPainter() override;

    // Ends the painter: terminates it, ends its wait between frames and lets
    // a suspended thread go on so that it sees the stop.
    void Stop();
    // Resumes a threaded painter (the first time: starts its thread).
    void Start();
    // Holds a threaded painter before its next drawing step until Start.
    void Suspend();
    bool Suspended() const;

    // The target rectangle; each frame is stretched into it. Changed by its
    // owner on the interface thread, while the painter is suspended.
    QRect Rect() const { return FRect; }
    void SetRect(const QRect& rect) { FRect = rect; }

    TAVIImage* Image() const { return FImage; }
    TGIFPaintOptions Options() const { return FOptions; }
    // The frame being shown, -1 when none.
    std::int32_t ActiveImage() const { return FActiveImage.load(); }
    // A frame has been drawn in this run.
    bool Drawn() const { return FDrawn.load(); }

    TGIFNotifyEvent OnLoopStart;
    TGIFNotifyEvent OnPaintEnd;

protected:
    void Execute() override;

private:
    friend class TAVIImage;
    TAVIPainter(TAVIImage* image, TCanvas* canvas, const QRect& rect, TGIFPaintOptions options);

    bool Threaded() const { return FOptions.Contains(poThreaded); }
    void Run();
    // Runs step on the interface thread (threaded) or here; a threaded
    // painter waits at the suspension gate first.
    void DoSynchronize(const std::function<void()>& step);
    void DoEvent(const TGIFNotifyEvent& event);
    // Fetches frame ActiveImage; false when it is empty.
    bool PrefetchBitmap();
    void DoPaintFrame();
    void DoCleanup();
    // Unthreaded: lets window messages through for about ms milliseconds.
    void PumpFor(std::int64_t ms);
    void WaitWhileSuspended();

    TAVIImage* FImage;
    TCanvasLink FCanvas;
    QRect FRect;
    TGIFPaintOptions FOptions;
    std::atomic<std::int32_t> FActiveImage{-1};
    bool FCheckCanvas = false;
    TCanvasHandle FCanvasHandle;
    std::atomic<bool> FDrawn{false};
    std::unique_ptr<platform::TAutoResetEvent> FWakeEvent;
    // Copied from the image at creation, so the thread never reads the image.
    std::int32_t FFrameCount;
    std::int32_t FDelay;
    // Interface thread: one of this painter's steps is running there.
    bool FInStep = false;
    mutable std::mutex FGateMutex;
    std::condition_variable FGate;
    bool FSuspended = false;
};

} // namespace lumi::formats
