// Canvas handles and the image canvas; see Canvas.h.
#include "formats/Canvas.h"

#include <QPainter>

namespace lumi::formats {

// FSelf holds the only strong reference to this pointer. The weak links that Link() hands out
// expire when the canvas is destroyed.
TCanvas::TCanvas() : FSelf(std::make_shared<TCanvas* const>(this)) {}

TCanvas::~TCanvas() = default;

// The canvas alone owns the handle object. After ReleaseHandle a fresh object is made, so earlier
// weak copies stay expired.
TCanvasHandle TCanvas::Handle() {
    if (!FHandle) FHandle = std::make_shared<const int>(0);
    return FHandle;
}

void TCanvas::ReleaseHandle() {
    FHandle.reset();
}

TCanvas* TCanvas::FromLink(const TCanvasLink& link) {
    const auto self = link.lock();
    return self ? *self : nullptr;
}

void TCanvas::StretchDraw(const QRect& rect, const QImage& image) {
    if (image.isNull() || rect.isEmpty()) return;
    Paint(rect, [&](QPainter& painter) {
        // Without smoothing, scaling picks the nearest source pixel.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(rect, image);
    });
}

TImageCanvas::TImageCanvas(QSize size, QRgb fill)
    : FOwnImage(size, QImage::Format_RGB32), FImage(&FOwnImage) {
    FOwnImage.fill(fill);
}

// A null bitmap falls back to the empty own image: Paint then does nothing and CopyRect returns
// white.
TImageCanvas::TImageCanvas(QImage* bitmap) : FImage(bitmap ? bitmap : &FOwnImage) {}

QImage TImageCanvas::CopyRect(const QRect& rect) {
    QImage copy(rect.size(), QImage::Format_RGB32);
    if (copy.isNull()) return copy;
    // Any part of rect outside the image stays white.
    copy.fill(Qt::white);
    if (!FImage->isNull()) {
        QPainter p(&copy);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(QPoint(0, 0), *FImage, rect);
    }
    return copy;
}

void TImageCanvas::Paint(const QRect& changed, const std::function<void(QPainter&)>& paint) {
    if (FImage->isNull()) return;
    // After this conversion the bitmap stays RGB32, including the caller's bitmap.
    if (FImage->format() == QImage::Format_Indexed8 || FImage->format() == QImage::Format_Mono ||
        FImage->format() == QImage::Format_MonoLSB)
        *FImage = FImage->convertToFormat(QImage::Format_RGB32);
    {
        // The painter is scoped so it finishes before OnPaint looks at the image.
        QPainter p(FImage);
        paint(p);
    }
    if (OnPaint) OnPaint(changed);
}

} // namespace lumi::formats
