// main() of both programs: one instance per machine, the command line, then
// the relay with its console until the final close. mirant has the window
// and falls back to the headless console; mirant-nox is built without the
// window and any Qt GUI library, and is always headless.
#pragma once

#include <functional>

#include "app/command_line.h"
#include "app/face.h"
#include "app/run_program.h"

namespace mirant::app {

// The window, for the program that has one.
struct WindowFace {
    DisplayProbe displayOpens;
    // Runs the program with the window until the final close.
    std::function<int(int argc, char** argv, const CommandLine& options, ProgramSetup setup)> run;
};

// The whole program; `window` is null for the one without the window.
int ProgramMain(int argc, char** argv, const WindowFace* window);

}  // namespace mirant::app
