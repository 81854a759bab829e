// The one place that decides whether the program shows its window or runs
// headless.
#pragma once

#include <functional>
#include <string>

namespace mirant::app {

enum class Face { Window, Headless };

struct FaceChoice {
    Face face = Face::Headless;
    // Why the program runs headless although the window was not turned off;
    // empty otherwise.
    std::string fallbackReason;
};

// Whether the window's platform can be opened here (window_face.h); empty in
// a program built without the window (mirant-nox).
using DisplayProbe = std::function<bool()>;

// The window when the program has one, it is wanted and a display can be
// opened: DISPLAY or WAYLAND_DISPLAY is set (or QT_QPA_PLATFORM names a
// platform that needs none) and `displayOpens` says the platform loads.
FaceChoice ChooseFace(bool headlessRequested, const DisplayProbe& displayOpens);

}  // namespace mirant::app
