// Starting a sibling program, detached from this one.
//
// The program starts in its own folder (siblings find their files beside
// themselves), in a session of its own, with standard input, output and error
// on /dev/null, every other descriptor closed and the signal state reset to
// the defaults. It therefore holds none of the relay's sockets, its instance
// lock or its pipes, gets no hang-up from our terminal, and never writes into
// our log stream.
//
// It is started through an intermediate process that exits at once (a double
// fork): the program is adopted by the system's reaper (init, or the nearest
// subreaper such as a user's service manager), which collects it when it
// ends. A sibling therefore never lingers as a zombie of ours, we keep no list
// of children and install no SIGCHLD handler (which could steal the exit
// status of children started elsewhere in the program), and the sibling lives
// on after this program ends. Exec failures come back through a close-on-exec
// pipe, so a file that cannot be executed is a failed launch.
#pragma once

#include <filesystem>
#include <string_view>

namespace mirant::host {

// True when `fileName` was executed. False when no such regular file exists,
// or it could not be started for any reason. `params`, when not empty, is
// split at blanks into arguments (no quoting).
bool RunProgram(const std::filesystem::path& fileName, std::string_view params) noexcept;
// The same; on failure `error` holds the errno value that says why (ENOENT
// for a missing file, EACCES for one without permission to execute, ...).
bool RunProgram(const std::filesystem::path& fileName, std::string_view params,
                int& error) noexcept;

}  // namespace mirant::host
