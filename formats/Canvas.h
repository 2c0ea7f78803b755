// The drawing target of the animation painters, GIF and AVI alike. A painter
// thread never draws itself: its drawing steps run on the interface thread
// and go to a canvas, which a widget implements over its own backing image
// (formats knows no widgets) and bitmaps, tests and off-screen users get as
// TImageCanvas.
//
// A canvas has a handle that stands for its device context: it is made when
// first asked for and lost when the canvas releases it (its window went
// away or was made anew) or is destroyed. A painter that was told to check
// its canvas remembers the handle and stops once it is no longer valid.
// Painters hold a canvas through a TCanvasLink, so a canvas destroyed under a
// running painter is simply no longer drawn on.
#pragma once

#include <QImage>
#include <QRect>
#include <functional>
#include <memory>

class QPainter;

namespace lumi::formats {

class TCanvas;

using TCanvasHandle = std::weak_ptr<const void>;
using TCanvasLink = std::weak_ptr<TCanvas* const>;

// Whether a remembered handle is still a device context.
inline bool IsDeviceContext(const TCanvasHandle& handle) {
    return !handle.expired();
}

// Interface thread only, like everything of a canvas.
class TCanvas {
public:
    TCanvas();
    virtual ~TCanvas();
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    // The current handle, made anew after a release.
    TCanvasHandle Handle();
    // Every handle given out so far stops being a device context.
    void ReleaseHandle();

    // A reference that expires with the canvas.
    TCanvasLink Link() const { return FSelf; }
    // The canvas behind a link, or null when it is gone.
    static TCanvas* FromLink(const TCanvasLink& link);

    // A copy of rect of the target's picture, Format_RGB32; a null image
    // when no bitmap of that size can be made.
    virtual QImage CopyRect(const QRect& rect) = 0;
    // Runs paint with a painter on the target, then shows the changed rect.
    virtual void Paint(const QRect& changed, const std::function<void(QPainter&)>& paint) = 0;
    // The part of the target that holds pixels: what lies outside is never
    // shown. A null rect when the target has no such bounds.
    virtual QRect Bounds() const { return QRect(); }

    // Draws image scaled into rect, pixel for pixel without smoothing, as
    // a device context stretches in its colour-on-colour mode.
    void StretchDraw(const QRect& rect, const QImage& image);

private:
    std::shared_ptr<TCanvas* const> FSelf;
    std::shared_ptr<const int> FHandle;
};

// A canvas over a bitmap: one of its own, or one the caller keeps alive. An
// indexed or mono bitmap is turned into Format_RGB32 at the first paint,
// since QPainter cannot draw on it. OnPaint tells its owner (a widget that
// shows the bitmap, a test) which area changed.
class TImageCanvas final : public TCanvas {
public:
    explicit TImageCanvas(QSize size, QRgb fill = qRgb(255, 255, 255));
    explicit TImageCanvas(QImage* bitmap);
    const QImage& Image() const { return *FImage; }
    QImage& Image() { return *FImage; }

    QImage CopyRect(const QRect& rect) override;
    void Paint(const QRect& changed, const std::function<void(QPainter&)>& paint) override;
    QRect Bounds() const override { return FImage->rect(); }

    std::function<void(const QRect& changed)> OnPaint;

private:
    QImage FOwnImage;
    QImage* FImage;
};

} // namespace lumi::formats
