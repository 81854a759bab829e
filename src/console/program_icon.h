// The program's icon: the window's, the tray's and the desktop entry's.
#pragma once

#include <QIcon>
#include <QImage>

namespace mirant::console {

// A skeleton figure on a green rounded square, drawn at `size` pixels.
QImage ProgramIconImage(int size);

// The icon at the sizes a tray and a title bar ask for. Needs the
// QGuiApplication.
QIcon ProgramIcon();

}  // namespace mirant::console
