// Terminating one copy of a sibling program.
//
// A copy is ended with SIGKILL: it cannot be caught, ignored or delayed by a
// hung program, so a successful call means that copy is going away. The
// callers pause after each success before they look again.
#pragma once

#include <string_view>

namespace mirant::host {

// Terminates the first live process (in /proc order, never this process)
// whose executable file name matches `exeName`. At most one process per call.
// Only processes of this user match (process_list.h), so another user's
// program of the same name is never terminated, not even by root. False
// when none matches, or when the first match cannot be terminated (it
// vanished meanwhile, or the system refused); the walk does not go on to a
// later match in that case.
bool TerminateFirstProcess(std::string_view exeName) noexcept;

bool KillOptrekProcess() noexcept;  // "OPTREK.EXE"
bool KillTelvoProcess() noexcept;   // "TELVO.EXE"

}  // namespace mirant::host
