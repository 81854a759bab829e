// The one place that decides whether the program shows its window or runs
// headless.
#pragma once

#include <string>

namespace mirant::app {

enum class Face { Window, Headless };

struct FaceChoice {
    Face face = Face::Headless;
    // Why the program runs headless although the window was not turned off;
    // empty otherwise.
    std::string fallbackReason;
};

// The window when it is wanted and a display can be opened: DISPLAY or
// WAYLAND_DISPLAY is set (or QT_QPA_PLATFORM names a platform that needs
// none) and the platform plugin loads. The plugin is tried in a child
// process, because Qt ends the process that fails to load it.
FaceChoice ChooseFace(bool headlessRequested);

}  // namespace mirant::app
