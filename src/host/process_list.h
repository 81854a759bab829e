// The process search: is a program with a given executable file name running?
//
// Processes are read from /proc. A process's executable file name is the base
// name of the file it was started from, and three records carry it:
//   - the command name in /proc/<pid>/stat, which the kernel sets at every exec
//     to the base name of the executed file. For a "#!" script that is the
//     script's own name (its exe link and argv[0] name the interpreter), so a
//     script called optrek.exe counts as Optrek. The kernel cuts it to 15 bytes.
//   - the base name of argv[0] (/proc/<pid>/cmdline), split at '/' and '\':
//     it carries names longer than 15 bytes, and programs run under Wine show
//     their Windows path there.
//   - the base name of the /proc/<pid>/exe link, the binary image itself.
// A process matches when any of the three equals the target and it belongs
// to this process's user: its real and effective user ids both are our
// effective one. Another user's program of the same name is none of our
// siblings: it neither keeps the relay from starting the real one nor is
// ended by it (not even by a relay run as root). Zombies and dead
// processes never match: a sibling that has ended is not running, whoever
// still has to collect its exit status. Kernel threads are skipped.
//
// Names are compared byte for byte after turning a-z into A-Z (no other
// character changes), and the target loses leading and trailing characters up
// to and including the space. The scan reads only what it needs (the stat line
// first, the command line and the link only when the command name differs,
// the status only for a process whose name matches) into fixed buffers: it
// allocates nothing.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace mirant::host {

// True when a live process of ours with that executable file name exists.
bool IsProcessRunning(std::string_view exeName) noexcept;

// The first matching live process in /proc order, leaving out `skip`.
std::optional<pid_t> FindProcess(std::string_view exeName, pid_t skip = -1) noexcept;

// True when process `pid` is alive and matches `exeName`.
bool ProcessMatches(pid_t pid, std::string_view exeName) noexcept;

}  // namespace mirant::host
