// The application object of the window program. It is the last net for a
// failure that escapes a UI-thread handler: whatever an event's handler
// throws becomes one service-log line, and the window goes on.
#pragma once

#include <QApplication>
#include <exception>
#include <functional>

namespace mirant::console {

class WindowApplication final : public QApplication {
public:
    using ExceptionHandler = std::function<void(std::exception_ptr)>;

    WindowApplication(int& argc, char** argv);

    // Receives what an event's handler threw; unset, the failure is dropped.
    void SetExceptionHandler(ExceptionHandler handler) { handler_ = std::move(handler); }

    bool notify(QObject* receiver, QEvent* event) override;

private:
    ExceptionHandler handler_;
};

}  // namespace mirant::console
