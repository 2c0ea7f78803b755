// The image view control: loads one image file of any kind the browser knows
// into a bitmap and shows it at its natural size or fitted into the client
// area with its aspect ratio kept, at the top left or centred. The viewer
// window fills its client area with one; the main window makes one without a
// parent only to decode a file and copy its bitmap. A load that fails shows
// the words "not available" on the background colour and is never reported
// otherwise.
//
// Animated GIF and AVI files are played by painters that plug in through
// TImageFilePlayer; without a player the control shows their first frame.
// The control draws everything on its own surface (a QImage of the client
// area) and shows that surface in paintEvent, so what a painter drew stays
// on screen between frames and across exposures, as on a window canvas.
#pragma once

#include "formats/Canvas.h"
#include "formats/GIFImage.h"
#include "formats/ImageKinds.h"
#include "formats/Images.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QPainter;

namespace lumi::controls {

// A running painter as the control steers it. The painter frees itself when
// it ends; the control only points at it and never frees it.
class TImageFilePainter {
public:
    // Only while the player's painters are suspended.
    virtual void SetRect(const QRect& rect) = 0;

protected:
    ~TImageFilePainter() = default;
};

// Plays the frames of one loaded image on the control's canvas. The control
// owns it as long as the image; destroying it stops every painter it started
// and waits for them. A painter that ends by itself reports it through the
// image's OnPaintEnd, on the interface thread.
class TImageFilePlayer {
public:
    virtual ~TImageFilePlayer() = default;
    // A painter playing into rect of canvas (the control's surface, in
    // client coordinates), or null when none runs on (an empty rectangle, or
    // a painter that ran at once in the caller).
    virtual TImageFilePainter* StartPainter(formats::TCanvas& canvas, const QRect& rect,
                                            formats::TGIFPaintOptions options) = 0;
    virtual void SuspendPainters() = 0;
    virtual void ResumePainters() = 0;
};

// An AVI file opened for showing: its frame size, its frames and its player.
class TImageFileVideo : public TImageFilePlayer {
public:
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // The frame at index; a null image when it cannot be decoded.
    virtual QImage GetFrame(int index) = 0;
    // Set by the control before any painter starts; painters take a copy.
    formats::TGIFNotifyEvent OnPaintEnd;
};

// The player of a loaded GIF of several frames; null when it has none.
using TGIFPlayerFactory = std::function<std::unique_ptr<TImageFilePlayer>(formats::TGIFImage& image)>;
// Opens an AVI file; raises when the file or its video stream cannot be opened.
using TAVIImageFactory = std::function<std::unique_ptr<TImageFileVideo>(const QString& fileName)>;

// The program block installs them once at start; tests replace them. Without
// a GIF player an animated GIF shows its first frame; without an AVI factory
// AVI files are unavailable and load nothing.
void SetGIFPlayerFactory(TGIFPlayerFactory factory);
void SetAVIImageFactory(TAVIImageFactory factory);

// The options the control plays with: threaded, animated and looping as the
// file says; GIF frames also keep what the frame before left under their
// transparent pixels, which optimised animations rely on.
constexpr formats::TGIFPaintOptions GIFViewOptions{formats::poThreaded, formats::poTransparent,
                                                   formats::poAnimate, formats::poLoop};
constexpr formats::TGIFPaintOptions AVIViewOptions{formats::poThreaded, formats::poAnimate, formats::poLoop};

// w x h fitted into the box x x y keeping the aspect ratio; small images are
// enlarged and the result is truncated, not rounded. An empty box or image
// fits to 0 x 0.
void FitImageSize(int& w, int& h, int x, int y);

class TCustomImageFile : public QWidget, private formats::TCanvas {
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(TCustomImageFile* sender)>;

    // 64 x 64 at (0, 0).
    explicit TCustomImageFile(QWidget* parent = nullptr);
    ~TCustomImageFile() override;

    // The decoded image, for GIF and AVI the first frame; owned by the
    // control and replaced by every load. Never null after a load that ran to
    // its end (it may be a null image); null after a failed load.
    const QImage* Bitmap() const { return FBitmap.get(); }
    // Natural size of the loaded image (GIF: the logical screen, AVI: the
    // frame size); a failed load keeps the previous values.
    int ImageWidth() const { return FImageWidth; }
    int ImageHeight() const { return FImageHeight; }

    // State as it stands, for the viewer and for tests.
    formats::TImageFormat Format() const { return FFormat; }
    bool Empty() const { return FEmpty; }
    // A file was named but gave no picture: the control says "not available".
    bool NotAvailable() const { return FNotAvailable; }
    bool Animated() const { return FAnimated; }
    // 0 no animation yet, 1 loaded and not started, 2 playing, 3 played to its end.
    int AnimState() const { return FAnimState; }
    QRect DrawRect() const { return FDrawRect; }
    TImageFilePainter* Painter() const { return FPainter; }
    formats::TGIFImage* GIFImage() const { return FGIFImage.get(); }

    // The background colour (the palette's window colour).
    QColor Color() const;
    void SetColor(const QColor& value);

    // Recomputes DrawRect from the current state.
    void CalcDrawRect();

protected:
    QString FileName() const { return FFileName; }
    // Loads the file; the same name again does nothing.
    void SetFileName(const QString& value);
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool value);
    bool Center() const { return FCenter; }
    void SetCenter(bool value);
    bool Stretch() const { return FStretch; }
    void SetStretch(bool value);
    // Whether Stretch enlarges a picture smaller than the control (it does
    // by default); without, such a picture keeps its own size.
    bool Enlarge() const { return FEnlarge; }
    void SetEnlarge(bool value);
    // After every load that ran to its end, also for a file of an unknown kind.
    TNotifyEvent OnGetImageSize;

    // Draws the whole client area on the surface and shows it at once.
    void Paint();

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The canvas the painters draw on is the surface; what they change is
    // shown at once.
    QImage CopyRect(const QRect& rect) override;
    void Paint(const QRect& changed, const std::function<void(QPainter&)>& paint) override;
    QRect Bounds() const override { return rect(); }

    void FreeAnimation();
    void LoadImageFile();
    // A kind without frames to play, through its row's whole picture.
    void LoadPicture(const formats::TImageKind& kind);
    // The players' kinds.
    void LoadGIFFile();
    void LoadAVIFile();
    void AnimationEnded();
    void UpdatePainterRect();
    // The client area drawn on the surface, as the state says.
    void PaintCanvas();
    void DrawBitmap(QPainter& canvas);
    void StartAnimation(unsigned load);
    TImageFilePlayer* Player() const;
    // Shows the surface at once without drawing it again.
    void Present(const QRect& rect);
    void FitSurface();

    std::unique_ptr<QImage> FBitmap;
    bool FAutoSize = false;
    bool FCenter = false;
    bool FStretch = false;
    bool FEnlarge = true;
    QString FFileName;
    std::unique_ptr<formats::TGIFImage> FGIFImage;
    // Destroyed before the image it plays.
    std::unique_ptr<TImageFilePlayer> FGIFPlayer;
    std::unique_ptr<TImageFileVideo> FAVIImage;
    TImageFilePainter* FPainter = nullptr;
    QRect FDrawRect;
    formats::TImageFormat FFormat = formats::ifUnknown;
    int FImageWidth = 0;
    int FImageHeight = 0;
    bool FEmpty = true;
    bool FNotAvailable = false;
    bool FAnimated = false;
    std::uint8_t FAnimState = 0;
    // The picture a GIF ended on, as it stood in its draw rectangle: an
    // animation that played to its end stays on its last frame.
    QImage FEndFrame;
    // The part of the draw rectangle it shows, and that rectangle then.
    QRect FEndFrameRect;
    QRect FEndFrameDrawRect;

    QImage FSurface;
    // A paint event that only shows the surface (a painter's frame).
    bool FPresenting = false;
    // Counts loads, so that a start queued for an earlier file is dropped.
    unsigned FLoadCount = 0;
};

// The control as the viewer window uses it.
class TImageFile : public TCustomImageFile {
    Q_OBJECT
public:
    using TCustomImageFile::TCustomImageFile;

    using TCustomImageFile::AutoSize;
    using TCustomImageFile::Center;
    using TCustomImageFile::Enlarge;
    using TCustomImageFile::FileName;
    using TCustomImageFile::OnGetImageSize;
    using TCustomImageFile::SetAutoSize;
    using TCustomImageFile::SetCenter;
    using TCustomImageFile::SetEnlarge;
    using TCustomImageFile::SetFileName;
    using TCustomImageFile::SetStretch;
    using TCustomImageFile::Stretch;
};

} // namespace lumi::controls
