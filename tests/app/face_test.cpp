/*
 * Tests ChooseFace, which picks the window or headless running from the --headless flag and a
 * display probe and says why it fell back. DisplayEnvironment sets the display variables for a
 * single case and restores them when it goes out of scope, so each loop iteration sees only its
 * own values. The probe is PlatformPluginLoads, except in the last test, where a default
 * DisplayProbe stands for a program without the window.
 */
#include "app/face.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/window_face.h"

namespace mirant::app {
namespace {

// Sets the display variables for one case and puts them back afterwards.
class DisplayEnvironment {
public:
    // Saves and then unsets all three variables, so a variable passed as null stays unset instead
    // of being taken from the test's own environment.
    DisplayEnvironment(const char* display, const char* platform) {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            saved_[Index(name)] = value ? std::optional<std::string>(value) : std::nullopt;
            ::unsetenv(name);
        }
        if (display) ::setenv("DISPLAY", display, 1);
        if (platform) ::setenv("QT_QPA_PLATFORM", platform, 1);
    }
    // Puts each saved value back, and unsets any variable that had no value before the case.
    ~DisplayEnvironment() {
        for (const char* name : kNames) {
            if (const auto& value = saved_[Index(name)]) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }

private:
    static constexpr const char* kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    // Maps a name to its slot in saved_; only names from kNames are passed in.
    static int Index(const char* name) {
        for (int i = 0; i < 3; ++i) {
            if (std::string(kNames[i]) == name) return i;
        }
        return 0;
    }
    std::optional<std::string> saved_[3];
};

TEST(ChooseFaceTest, WindowOnlyWhenWantedAndADisplayOpens) {
    struct Case {
        const char* name;
        bool headless;
        const char* display;
        const char* platform;
        Face face;
        const char* reason;
    };
    // --headless wins even when a display is set; with no display variables the reason names both
    // of them; a display nobody serves fails to open; the offscreen platform gives a window
    // without any display.
    const Case cases[] = {
        {"--headless", true, ":0", "offscreen", Face::Headless, ""},
        {"no display at all", false, nullptr, nullptr, Face::Headless,
         "No display (DISPLAY and WAYLAND_DISPLAY are unset): running headless"},
        {"a display nobody serves", false, ":4711", "xcb", Face::Headless,
         "The display cannot be opened: running headless"},
        {"a platform that needs no display", false, nullptr, "offscreen", Face::Window, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayEnvironment environment(c.display, c.platform);
        const FaceChoice choice = ChooseFace(c.headless, PlatformPluginLoads);
        EXPECT_EQ(choice.face, c.face);
        EXPECT_EQ(choice.fallbackReason, c.reason);
    }
}

TEST(ChooseFaceTest, AProgramWithoutTheWindowRunsHeadlessWithoutComplaint) {
    DisplayEnvironment environment(nullptr, "offscreen");
    // Even with a platform that needs no display, this probe leads to Headless and an empty
    // reason.
    const FaceChoice choice = ChooseFace(false, DisplayProbe{});
    EXPECT_EQ(choice.face, Face::Headless);
    EXPECT_EQ(choice.fallbackReason, "");
}

}  // namespace
}  // namespace mirant::app
