/*
 * Draws a fixed 12-pixel round lamp in its current colour; RPTimerTimer flips that colour between
 * aqua and white.
 */
#include "console/receive_lamp.h"

#include <QPainter>

namespace mirant::console {
namespace {

constexpr int kDiameter = 12;
const QColor kAqua(0, 255, 255);

}  // namespace

ReceiveLamp::ReceiveLamp(QWidget* parent) : QWidget(parent), colour_(Qt::white) {
    setFixedSize(kDiameter, kDiameter);
}

void ReceiveLamp::SetColour(QColor colour) {
    // An unchanged colour schedules no repaint.
    if (colour == colour_) return;
    colour_ = colour;
    update();
}

// From the initial white, the first tick gives aqua and the next gives white again.
void ReceiveLamp::RPTimerTimer() { SetColour(colour_ == kAqua ? QColor(Qt::white) : kAqua); }

QSize ReceiveLamp::sizeHint() const { return {kDiameter, kDiameter}; }

void ReceiveLamp::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(64, 64, 64), 1));
    painter.setBrush(colour_);
    // Half a pixel in so that the one-pixel outline lands on whole pixels.
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace mirant::console
