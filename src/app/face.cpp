#include "app/face.h"

#include <cstdlib>

namespace mirant::app {
namespace {

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

FaceChoice ChooseFace(bool headlessRequested, const DisplayProbe& displayOpens) {
    // A program without the window has nothing to fall back from.
    if (headlessRequested || !displayOpens) return {Face::Headless, {}};
    // A platform chosen by name (offscreen, for instance) needs no display.
    if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY") && !IsSet("QT_QPA_PLATFORM")) {
        return {Face::Headless,
                "No display (DISPLAY and WAYLAND_DISPLAY are unset): running headless"};
    }
    if (!displayOpens()) {
        return {Face::Headless, "The display cannot be opened: running headless"};
    }
    return {Face::Window, {}};
}

}  // namespace mirant::app
