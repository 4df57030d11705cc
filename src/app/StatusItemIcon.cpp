// Paints the tray icon in the window's purple-to-blue gradient with a white arrow.
#include "StatusItemIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace StatusItemIcon {
namespace {

QPixmap draw(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);

    const QRectF circle(size * 0.06, size * 0.06, size * 0.88, size * 0.88);
    QLinearGradient gradient(circle.topLeft(), circle.bottomRight());
    gradient.setColorAt(0, QColor::fromRgbF(0.4f, 0.2f, 0.8f));
    gradient.setColorAt(1, QColor::fromRgbF(0.2f, 0.6f, 0.9f));
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawEllipse(circle);

    // Arrow: a stem and a chevron head, stroked with round ends.
    const double c = size / 2.0;
    QPainterPath arrow;
    arrow.moveTo(c, size * 0.26);
    arrow.lineTo(c, size * 0.70);
    arrow.moveTo(size * 0.31, size * 0.52);
    arrow.lineTo(c, size * 0.71);
    arrow.lineTo(size * 0.69, size * 0.52);
    QPen pen(Qt::white, qMax(1.5, size * 0.11), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(arrow);
    return pixmap;
}

}  // namespace

QIcon icon()
{
    QIcon result;
    for (int size : {16, 22, 24, 32, 48, 64, 128})
        result.addPixmap(draw(size));
    return result;
}

}  // namespace StatusItemIcon
