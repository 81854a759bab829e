// The small pictures of the status bar's drawn panels: state marks the window
// paints at 16x16 on a transparent background.
#pragma once

#include <QImage>
#include <array>

namespace mirant::console {

// Indices into StatImageList.
enum StatImage : int {
    kStatOk = 0,        // green disc with a white tick
    kStatMonitor = 1,   // monitor with a small green plus
    kStatStop = 2,      // red octagon with a white cross
    kStatInfo = 3,      // blue disc with a white "i"
    kStatAlert = 4,     // red disc with a white "!"
    kStatFootball = 5,  // a football
};

// The six pictures, drawn once on first use (needs the QGuiApplication).
// UI thread.
const std::array<QImage, 6>& StatImageList();

}  // namespace mirant::console
