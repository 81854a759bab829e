/*
 * Paints the program icon with QPainter into a transparent image at any size, and gathers several
 * sizes into one QIcon.
 */
#include "console/program_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace mirant::console {

QImage ProgramIconImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The figure is drawn in a 32-unit box scaled to the target size, so a 16-pixel image halves
    // every coordinate.
    painter.scale(size / 32.0, size / 32.0);

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(46, 125, 50));
    painter.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);

    // A tracked body: head, spine, arms and legs.
    QPen limb(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(limb);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(16, 7.5), 3.2, 3.2);
    painter.drawLine(QPointF(16, 11), QPointF(16, 19.5));
    painter.drawLine(QPointF(8, 12), QPointF(16, 14));
    painter.drawLine(QPointF(24, 12), QPointF(16, 14));
    painter.drawLine(QPointF(16, 19.5), QPointF(10.5, 27));
    painter.drawLine(QPointF(16, 19.5), QPointF(21.5, 27));
    // The joints the capture program reports, in the preview's red.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 64, 64));
    // Red dots go on both hands, both feet and the base of the spine.
    for (const QPointF joint : {QPointF(8, 12), QPointF(24, 12), QPointF(10.5, 27),
                                QPointF(21.5, 27), QPointF(16, 19.5)}) {
        painter.drawEllipse(joint, 1.8, 1.8);
    }
    return image;
}

QIcon ProgramIcon() {
    QIcon icon;
    // Each size is a separate rendering, so QIcon can pick the closest one instead of scaling a
    // single bitmap.
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        icon.addPixmap(QPixmap::fromImage(ProgramIconImage(size)));
    }
    return icon;
}

}  // namespace mirant::console
