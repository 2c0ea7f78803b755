#include "platform/ProgramIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace lumi::platform {

QImage ProgramIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);

    // The frame, then the picture inside it.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3A, 0x3F, 0x4A));
    p.drawRoundedRect(QRectF(2, 6, 60, 52), 7, 7);
    const QRectF picture(7, 11, 50, 42);
    QPainterPath clip;
    clip.addRoundedRect(picture, 3, 3);
    p.setClipPath(clip);
    QLinearGradient sky(picture.topLeft(), picture.bottomLeft());
    sky.setColorAt(0, QColor(0x4F, 0x9D, 0xE8));
    sky.setColorAt(1, QColor(0xBF, 0xE3, 0xFF));
    p.fillRect(picture, sky);
    p.setBrush(QColor(0xFF, 0xC8, 0x2E));
    p.drawEllipse(QPointF(42, 23), 6, 6);
    QPainterPath hill;
    hill.moveTo(7, 53);
    hill.lineTo(7, 40);
    hill.cubicTo(18, 30, 28, 30, 38, 40);
    hill.cubicTo(45, 36, 52, 36, 57, 39);
    hill.lineTo(57, 53);
    hill.closeSubpath();
    p.setBrush(QColor(0x3C, 0xA5, 0x4A));
    p.drawPath(hill);
    p.end();
    return image;
}

} // namespace lumi::platform
