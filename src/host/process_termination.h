// Terminating one copy of a sibling program.
//
// A copy is ended with SIGKILL: like the hard termination the siblings are
// used to, it cannot be caught, ignored or delayed by a hung program, so a
// successful call means that copy is going away. The callers pause after each
// success before they look again.
#pragma once

#include <string_view>

namespace mirant::host {

// Terminates the first live process (in /proc order, never this process)
// whose executable file name matches `exeName`. At most one process per call.
// False when none matches, or when the first match cannot be terminated (it
// belongs to another user, or it vanished meanwhile); the walk does not go
// on to a later match in that case.
bool TerminateFirstProcess(std::string_view exeName) noexcept;

bool KillOptrekProcess() noexcept;  // "OPTREK.EXE"
bool KillTelvoProcess() noexcept;   // "TELVO.EXE"

}  // namespace mirant::host
