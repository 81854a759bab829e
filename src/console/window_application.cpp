#include "console/window_application.h"

namespace mirant::console {

WindowApplication::WindowApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // Hiding the window (into the tray) must not end the program.
    setQuitOnLastWindowClosed(false);
}

bool WindowApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (handler_) handler_(std::current_exception());
        return false;
    }
}

}  // namespace mirant::console
