// The thumbnail worker: one background thread at a time asks its owner for a
// file, makes the file's thumbnail by image kind into one square bitmap and
// hands it back on the interface thread, receiving the next file in the same
// call, until no file is left or it is stopped. The making itself lives in
// TThumbMaker so that tools can make thumbnails exactly as the worker does.
// Behind the worker a few decoder threads make the files its owner names as
// coming next, so that the one worker delivers in the walk's order while
// every core decodes.
#pragma once

#include "formats/Images.h"
#include "formats/Sampling.h"
#include "platform/JPEGImage.h"
#include "platform/Thread.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace lumi::controls {

// Bits of the browser's "Thumb.Options" that the worker obeys.
constexpr std::uint8_t ThumbOptionQuickJPEG = 1; // decode one scale step smaller
constexpr std::uint8_t ThumbOptionNoEnlarge = 2; // small images keep their size

// The browser settings the thumbnail code reads. The browser installs a
// provider at start; workers and schedulers copy the values when created.
struct TThumbSettings {
    std::uint8_t Options = 0;    // "Thumb.Options"
    bool Grayscale = false;      // grayscale thumbnails
    std::int32_t MaxThumbs = 75; // "Thumb.Count"
};
using TThumbSettingsProvider = std::function<TThumbSettings()>;
void SetThumbSettingsProvider(TThumbSettingsProvider provider);
TThumbSettings CurrentThumbSettings();

// Fits width x height into box. With ThumbOptionNoEnlarge and a size inside
// the box the size stays and the factor is 1. Otherwise the longer side (by
// ratio; the height on a tie) becomes the box's and the other is truncated;
// the factor is image / fitted. Nothing when a side is zero or negative.
std::optional<float> FitThumbSize(int& width, int& height, QPoint box, std::uint8_t options);

// The libjpeg scale for an image of imageSize in a square box of edge box;
// fitted receives the fitted size. Nothing when the size cannot be fitted.
std::optional<platform::TJPEGScale> GetJPEGScale(QPoint imageSize, int box, std::uint8_t options,
                                                 QPoint& fitted);

// Makes thumbnails into one reused square bitmap of edge thumbSize.
class TThumbMaker {
public:
    TThumbMaker(int thumbSize, const TThumbSettings& settings, QColor buttonFace);

    // Makes the thumbnail of fileName. imageSize holds the known size ((0, 0)
    // when not learnt yet) and receives the real one; fitted receives the
    // part of Bitmap() from (0, 0) that holds the thumbnail. False when the
    // file cannot be made; errors of the decoders reach the caller.
    bool Make(const QString& fileName, QPoint& imageSize, QPoint& fitted);
    const QImage& Bitmap() const { return FBitmap; }
    int ThumbSize() const { return FThumbSize; }

private:
    // Draws a kind's picture into (0, 0, fitted); factor as Fit answered it.
    void Draw(formats::TImageFormat kind, const QImage& picture, QPoint fitted, float factor);
    bool Fit(QPoint& imageSize, QPoint& fitted, float* factor = nullptr) const;
    // Fit as the readers ask for it: the fitted size of an image's size, or
    // an empty size for an image that cannot be fitted.
    formats::TFitTarget FitTarget() const;
    void StretchDraw(const QImage& source, QPoint fitted);

    int FThumbSize;
    TThumbSettings FSettings;
    QColor FButtonFace;
    QImage FBitmap;
};

// Neither callback passes a sender: the owner reads Bitmap(), Failed(),
// ImageSize() and FittedSize() of the worker during the call and answers
// with the next file's full name and known size, or leaves the name empty.
using TThumbFileEvent = std::function<void(QString& fileName, QPoint& size)>;
using TThumbDoneEvent = std::function<void()>;

// A file as the owner hands it out: full name and known size.
struct TThumbFile {
    QString FileName;
    QPoint Size;
};
// Asks the owner, inside the call that named the current file, for up to
// count files its walk will hand out after that one, in that order, without
// advancing the walk. The worker's decoders make them meanwhile.
using TThumbAheadEvent = std::function<std::vector<TThumbFile>(int count)>;

// Decoder threads a worker runs beside itself: the cores but one, at most 8.
int ThumbDecoderCount();

// A worker exists. Set on the interface thread before a worker runs and
// cleared by the worker's destructor.
extern std::atomic<bool> ThumbThreadRunning;

class TDJPEGThread final : public platform::TThread {
public:
    // Starts a self-freeing worker at normal priority, with the settings of
    // CurrentThumbSettings() copied. onEnded, when given, is queued to the
    // interface thread after the worker has ended and ThumbThreadRunning is
    // clear, so the owner can start a worker for a walk that began too late
    // for this one. Returns nothing while another worker exists. The pointer
    // is for the callbacks; it is not to be used after the worker ended.
    // Without onAhead every file is made by the worker itself.
    static TDJPEGThread* Create(int thumbSize, TThumbFileEvent onNeedFile, TThumbFileEvent onThumbReady,
                                TThumbDoneEvent onDone, TThumbDoneEvent onEnded = {},
                                TThumbAheadEvent onAhead = {});
    // Interface thread: stops the running worker, if any, and lets messages
    // through until ThumbThreadRunning is clear. A delivery pending meanwhile
    // does nothing and no done call follows. With timeoutMs (not negative) it
    // gives up after that long; true when the worker has ended.
    static bool StopAndWait(int timeoutMs = -1);
    // Interface thread: stops the running worker, if any, without waiting
    // for it (it may be stuck in a file of a share that stopped answering).
    // It is left to end on its own, its results dropped, and a new worker
    // may start at once; while one such worker is still out, the running
    // one is only stopped, and the next starts once it has ended.
    static void StopWithoutWait();
    // Workers stopped without waiting that have not ended yet (one at most).
    static int AbandonedCount();
    ~TDJPEGThread() override;

    // Read by the owner inside its callbacks only.
    const QString& FileName() const { return FFileName; }
    QPoint ImageSize() const { return FImageSize; }
    bool Failed() const { return FFailed; }
    QPoint FittedSize() const { return FFittedSize; }
    const QImage& Bitmap() const;
    int ThumbSize() const { return FThumbSize; }

protected:
    void Execute() override;

private:
    TDJPEGThread(int thumbSize, TThumbFileEvent onNeedFile, TThumbFileEvent onThumbReady,
                 TThumbDoneEvent onDone, TThumbDoneEvent onEnded, TThumbAheadEvent onAhead);
    bool Stopped() const;
    void AskAhead();
    void NeedFile();
    void Deliver();
    void Done();

    QString FFileName;
    QPoint FImageSize;
    bool FFailed = false;
    QPoint FFittedSize;
    const QImage* FBitmap = nullptr; // the current file's bitmap while files are being made
    TThumbFileEvent FOnNeedFile;
    TThumbFileEvent FOnThumbReady;
    TThumbDoneEvent FOnDone;
    TThumbDoneEvent FOnEnded;
    TThumbAheadEvent FOnAhead;
    std::vector<TThumbFile> FAhead; // what the owner named as coming next
    int FThumbSize;
    TThumbSettings FSettings;
    QColor FButtonFace;
    unsigned FGeneration; // StopAndWait of another generation stops this worker
};

} // namespace lumi::controls
