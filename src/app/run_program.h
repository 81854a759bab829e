// Runs the program with whichever console it is given, the window or the
// text console, until the final close or the tray's CLOSE.
#pragma once

#include <functional>

#include "app/command_line.h"
#include "app/main_form.h"
#include "console/form_console.h"

namespace mirant::app {

// Builds the form on `console`, routes SIGTERM/SIGINT and the control
// channel (`controlFd`) to it, lets `attach` connect the face's own controls,
// runs the creation sequence and then the event loop. Needs the application
// object; returns the exit code.
int RunProgram(console::FormConsole& console, const CommandLine& options, int controlFd,
               const std::function<void(MainForm&)>& attach = {});

}  // namespace mirant::app
