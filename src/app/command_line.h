// The command line. The switches set the operator switches' starting state;
// without them the switches start as the window's defaults (Skip on, the rest
// off).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "codec/capture_floor.h"
#include "relay/relay_state.h"

namespace mirant::app {

struct CommandLine {
    bool headless = false;
    bool save = false;
    bool noSkip = false;
    bool disp = false;
    bool view = false;
    bool viewAll = false;
    // --send N: deliver request N to the running instance and end.
    std::optional<int> send;
    // --status: print the running instance's state and end.
    bool status = false;
    // --min-free: the free space Save leaves on the capture files' disks.
    codec::SpaceFloor minFree;
    // --check-config: read the configuration as a start would, say what
    // it gives and end; nothing runs.
    bool checkConfig = false;
    // --folder DIR: the folder of the program's files (executable_folder.h).
    std::optional<std::filesystem::path> folder;
    // --config FILE: VortanSvr.ini elsewhere than in that folder.
    std::optional<std::filesystem::path> iniFile;
    // --json (with --status): the state as one JSON object.
    bool json = false;
    // --metrics ADDRESS:PORT: serve the Prometheus metrics there (off
    // without it).
    std::optional<std::string> metrics;
};

// Either a command line to run with, or the end of the program: --help,
// --version or a usage error, with what to print and the exit code.
struct ParsedCommandLine {
    std::optional<CommandLine> run;
    int exitCode = 0;
    std::string out;  // for standard output
    std::string err;  // for standard error
};

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv);

// The switches as the command line starts them.
void ApplySwitches(const CommandLine& options, relay::Switches& switches);

}  // namespace mirant::app
