// Runs the program with whichever console it is given, the window or the
// text console, until the final close or the tray's CLOSE.
#pragma once

#include <functional>

#include "app/command_line.h"
#include "app/control_service.h"
#include "app/main_form.h"
#include "console/form_console.h"
#include "host/service_notify.h"

namespace mirant::app {

// What the program runs with beside its command line.
struct ProgramSetup {
    int controlFd = -1;  // the control channel's listening socket
    // Where close requests wait for their answer, which the program sends
    // once it has closed and released the instance lock.
    CloseRequests* closeRequests = nullptr;
    // The service manager to tell about readiness and the close.
    host::ServiceNotifier serviceManager;
    // Headless: an automatic START that cannot bind ends the program
    // (MainFormSettings::endIfStartFails).
    bool endIfStartFails = false;
    // Connects the face's own controls to the form (the window's buttons).
    std::function<void(MainForm&)> attach;
};

// Builds the form on `console`, routes SIGTERM/SIGINT/SIGHUP and the control
// channel to it, lets `setup.attach` connect the face's own controls, runs
// the creation sequence and then the event loop. Needs the application
// object; returns the exit code. A start that ended the program is thrown as
// a failure naming its reason, after the close. Either way the answer for
// the close requests is set before it returns.
int RunProgram(console::FormConsole& console, const CommandLine& options,
               const ProgramSetup& setup);

}  // namespace mirant::app
