// The application-wide exception hook: a failure that escapes a UI-thread
// handler (a timer tick, a button, a close request) becomes one service-log
// line holding its message, and the program goes on. Qt cannot carry an
// exception through its event loop, so every UI-thread handler runs inside
// RunUiHandler instead of relying on a global hook.
#pragma once

#include <exception>
#include <utility>

#include "relay/console.h"

namespace mirant::console {

// Adds the message of `failure` to the service log: no prefix, no class name.
void AppException(relay::RelayConsole& console, std::exception_ptr failure) noexcept;

// Runs `handler`; a failure that escapes it goes to AppException.
template <class Handler>
void RunUiHandler(relay::RelayConsole& console, Handler&& handler) noexcept {
    try {
        std::forward<Handler>(handler)();
    } catch (...) {
        AppException(console, std::current_exception());
    }
}

}  // namespace mirant::console
