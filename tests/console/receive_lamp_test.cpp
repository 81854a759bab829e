/*
 * Tests the receive lamp, a 12 px circle that starts white. Each RPTimerTimer tick turns aqua into
 * white and any other colour into aqua, so ticks alone alternate aqua and white.
 */
#include "console/receive_lamp.h"

#include <gtest/gtest.h>

#include <QImage>

namespace mirant::console {
namespace {

const QColor kAqua(0, 255, 255);
const QColor kWhite(255, 255, 255);

TEST(ReceiveLampTest, StartsWhiteAndTicksAlternateAquaAndWhite) {
    ReceiveLamp lamp;
    EXPECT_EQ(lamp.Colour(), kWhite);
    lamp.RPTimerTimer();
    EXPECT_EQ(lamp.Colour(), kAqua);
    lamp.RPTimerTimer();
    EXPECT_EQ(lamp.Colour(), kWhite);
    lamp.RPTimerTimer();
    EXPECT_EQ(lamp.Colour(), kAqua);
}

TEST(ReceiveLampTest, ATickTurnsAnyColourButAquaIntoAqua) {
    ReceiveLamp lamp;
    lamp.SetColour(QColor(0, 0, 255));
    lamp.RPTimerTimer();
    EXPECT_EQ(lamp.Colour(), kAqua);

    lamp.SetColour(kAqua);
    lamp.RPTimerTimer();
    EXPECT_EQ(lamp.Colour(), kWhite);
}

TEST(ReceiveLampTest, PaintsATwelvePixelCircleInItsColour) {
    ReceiveLamp lamp;
    lamp.SetColour(kAqua);
    ASSERT_EQ(lamp.size(), QSize(12, 12));
    QImage picture(lamp.size(), QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    // Only DrawChildren is passed, not DrawWindowBackground, so pixels outside the circle stay
    // transparent.
    lamp.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);  // no window background
    EXPECT_EQ(picture.pixelColor(6, 6), kAqua);
    EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0) << "outside the circle";
}

}  // namespace
}  // namespace mirant::console
