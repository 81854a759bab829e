/*
 * Checks MainStatusBar, a Qt widget of eight fixed panels. The tests cover its starting labels
 * ("UDP:" and "UNITY"), where the panels sit, how text is aligned, and the marks it paints. Panels
 * 4 and 5 show a green disc and a red octagon. Panel 6 shows the alert mark steadily unless the
 * counter source gives a positive value; then each paint swaps between the info and alert images.
 * The tests paint through render() and read the result back from pixel colours, LastPanelImage and
 * BlinkStatus.
 */
#include "console/main_status_bar.h"

#include <gtest/gtest.h>

#include <QImage>
#include <optional>
#include <string>
#include <vector>

namespace mirant::console {
namespace {

// Panel 6 carries the counter mark. Images 3 and 4 are the indices LastPanelImage reports for the
// info and alert marks.
constexpr int kAlertPanel = 6;
constexpr int kInfoImage = 3;
constexpr int kAlertImage = 4;

// One paint of the whole bar, as the window's timer would cause it.
QImage Paint(MainStatusBar& bar) {
    QImage picture(bar.size(), QImage::Format_RGB32);
    // render() runs the widget's paint once. Each call is one step of the blink, so the number of
    // Paint calls decides which image a test sees.
    bar.render(&picture);
    return picture;
}

MainStatusBar& Sized(MainStatusBar& bar) {
    // Without this the bar keeps whatever size it starts with. The hint is the panel widths
    // summed, 397 by 19, so every panel lies inside the image.
    bar.resize(bar.sizeHint());
    return bar;
}

CounterSource Fixed(std::optional<std::int32_t> value) {
    // The lambda holds its own copy of value and returns that same optional on every call.
    return [value] { return value; };
}

TEST(MainStatusBarTest, StartsWithTheUdpAndUnityLabels) {
    MainStatusBar bar;
    const std::vector<std::string> expected{"", "UDP:", "UNITY", "", "", "", "", ""};
    for (int panel = 0; panel < MainStatusBar::kPanelCount; ++panel)
        EXPECT_EQ(bar.PanelText(panel).toStdString(), expected[panel]) << panel;
    EXPECT_EQ(bar.height(), 19);
    // 85+70+50+70+24+24+24+50 = 397: the width is exactly the panel widths side by side.
    EXPECT_EQ(bar.sizeHint(), QSize(85 + 70 + 50 + 70 + 24 + 24 + 24 + 50, 19));
}

TEST(MainStatusBarTest, PanelsSitSideBySideInTheirWidths) {
    // Each panel starts where the previous one ends. For example, panel 4 starts at x = 275, which
    // is panel 3's 205 plus its 70.
    const QRect expected[] = {{0, 0, 85, 19},   {85, 0, 70, 19},  {155, 0, 50, 19},
                              {205, 0, 70, 19}, {275, 0, 24, 19}, {299, 0, 24, 19},
                              {323, 0, 24, 19}, {347, 0, 50, 19}};
    for (int panel = 0; panel < MainStatusBar::kPanelCount; ++panel)
        EXPECT_EQ(MainStatusBar::PanelRect(panel), expected[panel]) << panel;
}

TEST(MainStatusBarTest, TextIsCentredInTheFirstPanelsAndLeftInTheFourth) {
    MainStatusBar bar;
    Sized(bar);
    bar.SetPanelText(0, "WWW");
    bar.SetPanelText(3, "WWW");
    EXPECT_EQ(bar.PanelText(3).toStdString(), "WWW");
    const QImage picture = Paint(bar);

    // Margins between the inside of the panel (border excluded) and the ink.
    auto margins = [&](int panel) {
        // One pixel is trimmed off each side so the panel's border is not counted as ink.
        const QRect inside = MainStatusBar::PanelRect(panel).adjusted(1, 1, -1, -1);
        int first = -1, last = -1;
        for (int x = inside.left(); x <= inside.right(); ++x) {
            for (int y = inside.top(); y <= inside.bottom(); ++y) {
                // A gray level below 100 counts as ink. first and last end up as the leftmost and
                // rightmost columns holding any ink.
                if (qGray(picture.pixel(x, y)) < 100) {
                    if (first < 0) first = x;
                    last = x;
                }
            }
        }
        return std::pair{first - inside.left(), inside.right() - last};
    };
    const auto [left0, right0] = margins(0);
    ASSERT_GT(left0, 0) << "no text drawn in panel 0";
    // Centred text leaves margins within 2 pixels of each other on its two sides.
    EXPECT_LE(std::abs(left0 - right0), 2) << left0 << " vs " << right0;
    const auto [left3, right3] = margins(3);
    ASSERT_GE(left3, 0) << "no text drawn in panel 3";
    // Left-aligned text starts within 4 pixels of the edge and leaves a right margin more than 10
    // pixels wider.
    EXPECT_LE(left3, 4);
    EXPECT_GT(right3, left3 + 10);
}

TEST(MainStatusBarTest, RunningAndStoppedMarksInPanelsFourAndFive) {
    MainStatusBar bar;
    Sized(bar);
    // Image indices come only from painting, so every panel reports -1 until the first paint.
    for (int panel : {4, 5, 6}) EXPECT_EQ(bar.LastPanelImage(panel), -1) << "before any paint";

    const QImage picture = Paint(bar);
    EXPECT_EQ(bar.LastPanelImage(4), 0);
    EXPECT_EQ(bar.LastPanelImage(5), 2);
    // A point on each mark's background, from the panel's inside corner.
    EXPECT_EQ(QColor(picture.pixel(276 + 8, 1 + 2)), QColor(0, 160, 0)) << "green disc";
    EXPECT_EQ(QColor(picture.pixel(300 + 8, 1 + 2)), QColor(210, 0, 0)) << "red octagon";
}

TEST(MainStatusBarTest, NoCounterShowsTheAlertMarkSteadily) {
    struct Case {
        const char* name;
        CounterSource source;
    };
    // A missing source, no value, zero and a negative number all count as "no counter". Over three
    // paints each shows the alert image and leaves BlinkStatus at 0.
    const Case cases[] = {
        {"unset", nullptr},
        {"not mapped", Fixed(std::nullopt)},
        {"zero", Fixed(0)},
        {"negative", Fixed(-3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainStatusBar bar;
        Sized(bar);
        bar.SetCounterSource(c.source);
        for (int paint = 0; paint < 3; ++paint) {
            const QImage picture = Paint(bar);
            EXPECT_EQ(bar.LastPanelImage(kAlertPanel), kAlertImage);
            EXPECT_EQ(bar.BlinkStatus(), 0);
            EXPECT_EQ(QColor(picture.pixel(324 + 4, 1 + 8)), QColor(210, 0, 0));
        }
    }
}

TEST(MainStatusBarTest, APositiveCounterBlinksInfoAndAlertOncePerPaint) {
    MainStatusBar bar;
    Sized(bar);
    bar.SetCounterSource(Fixed(5));
    struct Step {
        int image;
        int blink;
        QColor colour;  // left of the mark's sign
    };
    // With a positive counter the first paint shows info with blink 1. The next shows alert with
    // blink 0, and the pattern repeats.
    const Step steps[] = {
        {kInfoImage, 1, QColor(0, 90, 210)},
        {kAlertImage, 0, QColor(210, 0, 0)},
        {kInfoImage, 1, QColor(0, 90, 210)},
    };
    for (const Step& step : steps) {
        const QImage picture = Paint(bar);
        EXPECT_EQ(bar.LastPanelImage(kAlertPanel), step.image);
        EXPECT_EQ(bar.BlinkStatus(), step.blink);
        EXPECT_EQ(QColor(picture.pixel(324 + 4, 1 + 8)), step.colour);
    }
}

TEST(MainStatusBarTest, TheBlinkHoldsWhileTheCounterIsDownAndResumesAfter) {
    std::int32_t counter = 1;
    MainStatusBar bar;
    Sized(bar);
    // The source captures counter by reference, so each paint reads the value set just before it.
    bar.SetCounterSource([&counter] { return std::optional<std::int32_t>(counter); });

    Paint(bar);
    EXPECT_EQ(bar.LastPanelImage(kAlertPanel), kInfoImage);
    // With the counter at 0 the alert image shows, but BlinkStatus keeps the 1 it had. When the
    // counter turns positive again, the blink steps on from 1 to 0, giving the alert image rather
    // than restarting at info.
    counter = 0;
    Paint(bar);
    EXPECT_EQ(bar.LastPanelImage(kAlertPanel), kAlertImage);
    EXPECT_EQ(bar.BlinkStatus(), 1) << "held";
    counter = 2;
    Paint(bar);
    EXPECT_EQ(bar.LastPanelImage(kAlertPanel), kAlertImage)
        << "the blink goes on from where it was";
    EXPECT_EQ(bar.BlinkStatus(), 0);
}

}  // namespace
}  // namespace mirant::console
