/*
 * Checks the status mark images that StatImageList returns. One test requires every mark to be a
 * 16 by 16 image with an alpha channel, transparent corners and an opaque centre. The other
 * samples a point on each mark's background and one on its sign. It sorts each sample into a rough
 * colour band with ColourName.
 */
#include "console/status_images.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QPoint>
#include <string>

namespace mirant::console {
namespace {

// Rough colour names, enough to tell the marks apart.
std::string ColourName(QColor c) {
    // The bands are tried in order and the first match wins. For example, (220, 220, 220) is
    // white, (30, 200, 40) is green, and a fully transparent pixel is "transparent" whatever its
    // RGB.
    if (c.alpha() == 0) return "transparent";
    const int r = c.red(), g = c.green(), b = c.blue();
    if (r > 200 && g > 200 && b > 200) return "white";
    if (r < 60 && g < 60 && b < 60) return "black";
    if (r > 150 && g < 80 && b < 80) return "red";
    if (g > 120 && r < 80 && b < 80) return "green";
    // Blue must lead red by more than 60 and green by more than 40. For example, (40, 100, 200)
    // passes because 200 > 100 + 40.
    if (b > 150 && b > r + 60 && b > g + 40) return "blue";
    // No case expects "other", so a sample outside every band fails its check.
    return "other";
}

TEST(StatusImagesTest, SixteenPixelMarksWithTransparentCorners) {
    const auto& images = StatImageList();
    for (int i = 0; i < static_cast<int>(images.size()); ++i) {
        SCOPED_TRACE(i);
        const QImage& image = images[i];
        ASSERT_EQ(image.size(), QSize(16, 16));
        EXPECT_TRUE(image.hasAlphaChannel());
        for (const QPoint corner : {QPoint(0, 0), QPoint(15, 0), QPoint(0, 15), QPoint(15, 15)})
            EXPECT_EQ(image.pixelColor(corner).alpha(), 0) << corner.x() << "," << corner.y();
        // The test checks (8, 8) because it is the middle of a 16 by 16 mark.
        EXPECT_EQ(image.pixelColor(8, 8).alpha(), 255) << "the centre is opaque";
    }
}

TEST(StatusImagesTest, EachMarkShowsItsColours) {
    struct Case {
        int image;
        QPoint at;
        const char* colour;
    };
    // Points on the background of each mark and on its sign.
    const Case cases[] = {
        {kStatOk, {8, 2}, "green"},       {kStatOk, {5, 8}, "white"},
        {kStatMonitor, {8, 5}, "blue"},   {kStatMonitor, {11, 12}, "green"},
        {kStatStop, {8, 2}, "red"},       {kStatStop, {8, 8}, "white"},
        {kStatInfo, {4, 8}, "blue"},      {kStatInfo, {8, 11}, "white"},
        {kStatAlert, {4, 8}, "red"},      {kStatAlert, {8, 5}, "white"},
        {kStatFootball, {4, 8}, "white"}, {kStatFootball, {8, 8}, "black"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ColourName(StatImageList()[c.image].pixelColor(c.at)), c.colour)
            << "image " << c.image << " at " << c.at.x() << "," << c.at.y();
    }
}

}  // namespace
}  // namespace mirant::console
