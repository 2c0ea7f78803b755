// Canvas handles and the image canvas; see Canvas.h.
#include "formats/Canvas.h"

#include <QPainter>

namespace lumi::formats {

TCanvas::TCanvas() : FSelf(std::make_shared<TCanvas* const>(this)) {}

TCanvas::~TCanvas() = default;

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

TImageCanvas::TImageCanvas(QSize size, QRgb fill) : FImage(size, QImage::Format_RGB32) {
    FImage.fill(fill);
}

void TImageCanvas::StretchDraw(const QRect& rect, const QImage& image) {
    if (image.isNull() || rect.isEmpty() || FImage.isNull()) return;
    {
        QPainter painter(&FImage);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(rect, image);
    }
    if (OnPaint) OnPaint(rect);
}

} // namespace lumi::formats
