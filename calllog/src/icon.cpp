#include "icon.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace dialwise {

namespace {

QPixmap draw(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1f, 0x6f, 0xb5));
    p.drawRoundedRect(QRectF(0.5, 0.5, s - 1, s - 1), s * 0.18, s * 0.18);
    // A handset: two ear and mouth pieces joined by a curved grip.
    QPainterPath grip;
    grip.moveTo(s * 0.25, s * 0.30);
    grip.cubicTo(s * 0.25, s * 0.62, s * 0.45, s * 0.78, s * 0.72, s * 0.78);
    QPen pen(Qt::white, s * 0.12, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(grip);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(s * 0.27, s * 0.26), s * 0.12, s * 0.12);
    p.drawEllipse(QPointF(s * 0.76, s * 0.76), s * 0.12, s * 0.12);
    return pm;
}

}  // namespace

QIcon app_icon() {
    QIcon icon;
    for (int size : {16, 32, 48}) icon.addPixmap(draw(size));
    return icon;
}

}  // namespace dialwise
