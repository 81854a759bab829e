/*
 * Draws six small status pictures with QPainter onto transparent 16x16 ARGB images and hands them
 * out as one array, built on the first call. Each picture function passes a drawing lambda to
 * Paint, which prepares the image and an antialiased painter. Disc gives the outlined round
 * background that the tick, "i" and "!" pictures share. RegularPolygon computes the pentagon
 * corners for the football's patches.
 */
#include "console/status_images.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>
#include <functional>
#include <numbers>

namespace mirant::console {
namespace {

constexpr int kSide = 16;
// Half-pixel insets keep one-pixel outlines on whole pixels and leave the
// corners transparent.
const QRectF kDisc(0.5, 0.5, 15.0, 15.0);
const QColor kWhite(255, 255, 255);

// Every picture starts fully transparent, so only what `draw` paints shows. Antialiasing is on for
// all of them.
QImage Paint(const std::function<void(QPainter&)>& draw) {
    QImage image(kSide, kSide, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    return image;
}

// The outline is a darker shade of the fill, one pixel wide, so every disc gets the same kind of
// border.
void Disc(QPainter& p, QColor fill) {
    p.setPen(QPen(fill.darker(140), 1.0));
    p.setBrush(fill);
    p.drawEllipse(kDisc);
}

// Corner k lies at angle firstAngle + 2πk/corners on a circle of `radius` around `centre`. With 5
// corners and firstAngle -π/2, the first corner is straight up, since y grows downward in the
// image, and the others follow every 72°.
QPolygonF RegularPolygon(QPointF centre, double radius, int corners, double firstAngle) {
    QPolygonF polygon;
    for (int k = 0; k < corners; ++k) {
        const double a = firstAngle + 2.0 * std::numbers::pi * k / corners;
        polygon << centre + QPointF(radius * std::cos(a), radius * std::sin(a));
    }
    return polygon;
}

QImage Ok() {
    return Paint([](QPainter& p) {
        Disc(p, QColor(0, 160, 0));
        p.setPen(QPen(kWhite, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF{QPointF(4.5, 8.0), QPointF(7.0, 10.5), QPointF(11.5, 5.5)});
    });
}

QImage Monitor() {
    return Paint([](QPainter& p) {
        p.setPen(QPen(QColor(64, 64, 64), 1.0));
        p.setBrush(QColor(90, 160, 230));
        p.drawRect(QRectF(1.5, 1.5, 13.0, 9.0));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(110, 110, 110));
        p.drawRect(QRect(6, 11, 4, 2));
        p.drawRect(QRect(3, 13, 10, 2));
        // The plus sits on a white rim so that it reads against the screen.
        p.setBrush(kWhite);
        // The white 8x4 and 4x8 bars reach one pixel past the green 6x2 and 2x6 bars on each side,
        // so the green plus centred at (12, 12) gets a one-pixel white rim.
        p.drawRect(QRect(8, 10, 8, 4));
        p.drawRect(QRect(10, 8, 4, 8));
        p.setBrush(QColor(0, 170, 0));
        p.drawRect(QRect(9, 11, 6, 2));
        p.drawRect(QRect(11, 9, 2, 6));
    });
}

QImage Stop() {
    return Paint([](QPainter& p) {
        constexpr double kCut = 4.5;
        const QPolygonF octagon{
            QPointF(kCut, 0.5),         QPointF(16.0 - kCut, 0.5),  QPointF(15.5, kCut),
            QPointF(15.5, 16.0 - kCut), QPointF(16.0 - kCut, 15.5), QPointF(kCut, 15.5),
            QPointF(0.5, 16.0 - kCut),  QPointF(0.5, kCut),
        };
        p.setPen(QPen(QColor(140, 0, 0), 1.0));
        p.setBrush(QColor(210, 0, 0));
        p.drawPolygon(octagon);
        p.setPen(QPen(kWhite, 2.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(5.0, 5.0), QPointF(11.0, 11.0));
        p.drawLine(QPointF(11.0, 5.0), QPointF(5.0, 11.0));
    });
}

QImage Info() {
    return Paint([](QPainter& p) {
        Disc(p, QColor(0, 90, 210));
        p.setPen(Qt::NoPen);
        p.setBrush(kWhite);
        p.drawEllipse(QPointF(8.0, 4.5), 1.4, 1.4);
        p.drawRect(QRectF(7.0, 7.0, 2.0, 6.0));
    });
}

QImage Alert() {
    return Paint([](QPainter& p) {
        Disc(p, QColor(210, 0, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(kWhite);
        p.drawRect(QRectF(7.0, 3.0, 2.0, 7.0));
        p.drawRect(QRectF(7.0, 11.0, 2.0, 2.0));
    });
}

QImage Football() {
    return Paint([](QPainter& p) {
        const QPointF centre(8.0, 8.0);
        const QColor black(20, 20, 20);
        p.setPen(Qt::NoPen);
        p.setBrush(kWhite);
        p.drawEllipse(kDisc);

        QPainterPath ball;
        ball.addEllipse(kDisc);
        // Seams and rim patches reach past the disc edge. The clip keeps them inside the ball
        // until clipping is switched off again before the outline.
        p.setClipPath(ball);
        const double up = -std::numbers::pi / 2.0;
        const QPolygonF middle = RegularPolygon(centre, 3.2, 5, up);
        // Seams run from each corner of the middle patch to the rim, where
        // the neighbouring patches show in part between them.
        p.setPen(QPen(black, 1.0));
        // A seam ends at 2.4 times the corner's distance, 3.2 × 2.4 = 7.68, which is past the
        // disc's 7.5 radius, so the clip cuts it off at the rim.
        for (const QPointF& corner : middle) p.drawLine(corner, centre + (corner - centre) * 2.4);
        p.setPen(Qt::NoPen);
        p.setBrush(black);
        p.drawPolygon(middle);
        for (int k = 0; k < 5; ++k) {
            // Each rim patch is turned π/5 (36°) from the middle patch's corners, so it sits
            // between two seams. Its centre is 8 from the middle, just outside the 7.5 radius, so
            // only its inner part shows. Its first corner points outward along angle a.
            const double a = up + std::numbers::pi / 5.0 + 2.0 * std::numbers::pi * k / 5.0;
            const QPointF rim = centre + QPointF(8.0 * std::cos(a), 8.0 * std::sin(a));
            p.drawPolygon(RegularPolygon(rim, 3.0, 5, a));
        }
        p.setClipping(false);
        p.setPen(QPen(black, 1.0));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(kDisc);
    });
}

}  // namespace

const std::array<QImage, 6>& StatImageList() {
    // This local static is built once, on the first call, and kept afterwards. Its order must
    // match the StatImage indices.
    static const std::array<QImage, 6> images{Ok(), Monitor(), Stop(), Info(), Alert(), Football()};
    return images;
}

}  // namespace mirant::console
