/*
 * Paints the program icon with QPainter on a 64-unit grid that is scaled to the requested size, so
 * one drawing serves every pixel size. ProgramIcon then builds a QIcon from one pixmap for each
 * entry of ProgramIconSizes.
 */
#include "platform/ProgramIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace lumi::platform {

QImage ProgramIconImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Every coordinate below is in that 64 x 64 grid: at size 16 one unit is a quarter pixel, and
    // at 256 it is four pixels.
    p.scale(size / 64.0, size / 64.0);
    // The picture: a sky, a sun and two hills in a white frame.
    const QRectF frame(4, 8, 50, 40);
    p.setPen(QPen(QColor(60, 60, 60), 1.5));
    p.setBrush(Qt::white);
    p.drawRoundedRect(frame, 3, 3);
    // The picture sits 4 units inside the frame, from (8, 12) to (50, 44); the sun and the hills
    // are placed relative to these edges.
    const QRectF picture = frame.adjusted(4, 4, -4, -4);
    QLinearGradient sky(picture.topLeft(), picture.bottomLeft());
    sky.setColorAt(0, QColor(70, 130, 220));
    sky.setColorAt(1, QColor(170, 210, 250));
    p.setPen(Qt::NoPen);
    p.setBrush(sky);
    p.drawRect(picture);
    // The clip keeps the sun and the hills inside the picture, and restore drops it before the
    // glass is drawn, since the glass must reach past the frame.
    p.save();
    p.setClipRect(picture);
    p.setBrush(QColor(255, 210, 60));
    p.drawEllipse(QPointF(picture.right() - 9, picture.top() + 8), 5, 5);
    QPainterPath hills;
    hills.moveTo(picture.left(), picture.bottom());
    hills.quadTo(picture.left() + 12, picture.top() + 12, picture.left() + 24, picture.bottom() - 6);
    hills.quadTo(picture.left() + 34, picture.top() + 16, picture.right(), picture.bottom() - 4);
    hills.lineTo(picture.right(), picture.bottom());
    hills.closeSubpath();
    p.setBrush(QColor(60, 160, 70));
    p.drawPath(hills);
    p.restore();
    // The glass over its lower right corner.
    p.setPen(QPen(QColor(90, 60, 30), 7, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(50, 50), QPointF(60, 60));
    p.setPen(QPen(QColor(40, 40, 40), 3.5));
    p.setBrush(QColor(255, 255, 255, 90));
    p.drawEllipse(QPointF(42, 42), 11, 11);
    return image;
}

QIcon ProgramIcon() {
    QIcon icon;
    for (int size : ProgramIconSizes)
        icon.addPixmap(QPixmap::fromImage(ProgramIconImage(size)));
    return icon;
}

} // namespace lumi::platform
