/*
 * Tests the skeleton drawing. DrawSkeleton copies a 100x100 white background and draws every joint
 * of the first `count` packets as a 2x2 square in that packet's colour, placed at 50 +
 * round(x/20), 50 + round(y/20) with ties rounded to even. A joint is skipped when either rounded
 * offset is 0, when a coordinate is not finite or does not fit an int, or when it falls off the
 * picture. SkeletonPreview holds a 200x200 white picture until its first Draw, redraws from white
 * on each Draw, and stretches the picture to its own size when painted.
 */
#include "console/skeleton_preview.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QRect>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../codec/packet_fixtures.h"

namespace mirant::console {
namespace {

using codec::UdpPckRec;
using codec::testing::SetJoint;

// All joints are zeroed, and joints at 0,0 are not drawn.
UdpPckRec EmptyRec() {
    UdpPckRec rec;
    std::memset(&rec, 0, sizeof rec);
    return rec;
}

// Packet 1 with one joint; every other joint is at 0,0 and so not drawn.
UdpPckRec OneJoint(float x, float y, int joint = 0) {
    UdpPckRec rec = EmptyRec();
    SetJoint(rec.slots[0], joint, x, y, 7.0f, 2);
    return rec;
}

// The pixels that are not white.
std::vector<QPoint> Ink(const QImage& picture) {
    std::vector<QPoint> points;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixel(x, y) != qRgb(255, 255, 255)) points.emplace_back(x, y);
    return points;
}

// Lists the points in the same row-then-column order Ink uses, so the two vectors compare
// directly.
std::vector<QPoint> Points(const QRect& square) {
    std::vector<QPoint> points;
    for (int y = square.top(); y <= square.bottom(); ++y)
        for (int x = square.left(); x <= square.right(); ++x) points.emplace_back(x, y);
    return points;
}

TEST(SkeletonPreviewTest, BlankIsAWhiteHundredPixelSquare) {
    const QImage blank = BlankPreview();
    EXPECT_EQ(blank.size(), QSize(100, 100));
    EXPECT_TRUE(Ink(blank).empty());
}

TEST(SkeletonPreviewTest, AJointIsATwoPixelSquareAroundTheMiddle) {
    struct Case {
        float x, y;
        QRect square;  // empty: nothing drawn
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {100, -200, QRect(55, 40, 2, 2)},
        {30, 30, QRect(52, 52, 2, 2)},      // 1.5 rounds to 2
        {50, 70, QRect(52, 54, 2, 2)},      // 2.5 rounds to 2, 3.5 to 4
        {10, 500, QRect()},                 // 0.5 rounds to 0: taken as missing
        {500, -9, QRect()},                 // -0.45 rounds to 0
        {990, 990, QRect()},                // (100,100): just outside
        {980, -20, QRect(99, 49, 1, 2)},    // half of it inside
        {-1010, -1000, QRect(0, 0, 2, 2)},  // -50.5 rounds to -50
        {-1030, 20, QRect()},               // -51.5 rounds to -52: left of the picture
        {nan, 100, QRect()},
        {100, inf, QRect()},
        {-inf, 100, QRect()},
        {1e30f, 100, QRect()},         // beyond int
        {100, -1e30f, QRect()},        // beyond int
        {4.2e10f, -4.2e10f, QRect()},  // fits an int, far outside
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        const QImage picture = DrawSkeleton(BlankPreview(), 1, OneJoint(c.x, c.y));
        ASSERT_EQ(picture.size(), QSize(100, 100));
        EXPECT_EQ(Ink(picture), Points(c.square));
        // Packet 1's colour is red.
        for (const QPoint& p : Ink(picture)) EXPECT_EQ(picture.pixel(p), qRgb(255, 0, 0));
    }
}

TEST(SkeletonPreviewTest, EachPacketHasItsColourAndOnlyCountPacketsAreDrawn) {
    const QRgb expected[] = {
        qRgb(255, 0, 0), qRgb(0, 0, 255),     qRgb(0, 0, 0),     qRgb(255, 255, 0),
        qRgb(0, 255, 0), qRgb(192, 192, 192), qRgb(255, 0, 255), qRgb(128, 64, 0),
    };
    UdpPckRec rec = EmptyRec();
    // The last joint of each packet, on its own row; joints 0 and 1 stay
    // empty, so no packet has a body.
    for (int i = 0; i < 8; ++i) SetJoint(rec.slots[i], 22, 100, 20.0f * (10 * i - 35), 0, 0);
    ASSERT_FALSE(codec::HasBodyData(rec.slots[0].data));

    const QImage all = DrawSkeleton(BlankPreview(), 8, rec);
    for (int i = 0; i < 8; ++i) {
        const int row = 15 + 10 * i;
        EXPECT_EQ(QColor(all.pixel(55, row)), QColor(expected[i])) << "packet " << i + 1;
        EXPECT_EQ(all.pixel(56, row + 1), expected[i]) << "packet " << i + 1;
    }

    const QImage two = DrawSkeleton(BlankPreview(), 2, rec);
    // A count of 2 draws only packets 1 and 2, giving two squares of four pixels each.
    EXPECT_EQ(Ink(two).size(), 2u * 4u) << "packets 3..8 are past the count";
}

TEST(SkeletonPreviewTest, EveryJointOfAPacketIsDrawn) {
    UdpPckRec rec = EmptyRec();
    // Joint j four pixels right of joint j-1, from x = -45 on: none at 0.
    for (int j = 0; j < codec::kJointsPerPacket; ++j)
        SetJoint(rec.slots[0], j, 20.0f * (4 * j - 45), 20.0f * 10, 0, 0);
    const QImage picture = DrawSkeleton(BlankPreview(), 1, rec);
    EXPECT_EQ(Ink(picture).size(), 23u * 4u);
    EXPECT_EQ(picture.pixel(5, 60), qRgb(255, 0, 0)) << "joint 0";
    EXPECT_EQ(picture.pixel(94, 61), qRgb(255, 0, 0)) << "joint 22";
}

// DrawSkeleton returns a new image, and the background passed in stays white.
TEST(SkeletonPreviewTest, TheBackgroundIsCopiedNotChanged) {
    const QImage background = BlankPreview();
    const QImage picture = DrawSkeleton(background, 1, OneJoint(100, -200));
    EXPECT_EQ(Ink(picture).size(), 4u);
    EXPECT_TRUE(Ink(background).empty());
}

TEST(SkeletonPreviewTest, TheWidgetStartsWhiteAndRedrawsFromWhiteEachTime) {
    SkeletonPreview preview;
    // Before any Draw the picture is 200x200. The main-window test sees 100x100 after a draw.
    EXPECT_EQ(preview.Picture().size(), QSize(200, 200));
    EXPECT_TRUE(Ink(preview.Picture()).empty());

    preview.Draw(1, OneJoint(100, -200));
    EXPECT_EQ(Ink(preview.Picture()), Points(QRect(55, 40, 2, 2)));
    preview.Draw(1, OneJoint(30, 30));
    EXPECT_EQ(Ink(preview.Picture()), Points(QRect(52, 52, 2, 2))) << "the earlier square is gone";
}

TEST(SkeletonPreviewTest, ThePictureIsStretchedToTheWidget) {
    SkeletonPreview preview;
    preview.resize(134, 102);
    preview.Draw(1, OneJoint(100, -200));
    QImage shown(preview.size(), QImage::Format_RGB32);
    preview.render(&shown);
    // (55,40)-(56,41) of the 100x100 picture, scaled by 1.34 and 1.02.
    EXPECT_EQ(QColor(shown.pixel(75, 41)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(shown.pixel(70, 41)), QColor(255, 255, 255));
    EXPECT_EQ(QColor(shown.pixel(80, 41)), QColor(255, 255, 255));
}

}  // namespace
}  // namespace mirant::console
