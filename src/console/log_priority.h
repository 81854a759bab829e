// How serious a log line is, in the syslog levels the systemd journal files
// lines under, and whether standard error goes to the journal at all.
//
// A service's standard error reaches the journal as a stream; a line that
// begins with "<N>" is filed at level N (and the prefix dropped), any other
// at the unit's default, info. So on the journal, and only there, each line
// carries its level: `journalctl -p warning -u mirant` then shows just the
// trouble. The window and a terminal show the lines as they are.
#pragma once

#include <cstdint>
#include <string_view>

namespace mirant::console {

// The syslog levels the lines use.
enum class LogPriority : std::uint8_t { Error = 3, Warning = 4, Info = 6 };

// The level of a service-log line, from the table of known lines in
// log_priority.cpp (the README's list of service-log lines says the same);
// Info for any other. A count of repeats has the level of the line it names.
LogPriority LinePriority(std::string_view line);

// "<3>", "<4>" or "<6>".
std::string_view PriorityPrefix(LogPriority priority);

// Whether `fd` is the stream that JOURNAL_STREAM ("<device>:<inode>", as
// systemd sets it for a service whose output goes to the journal) names.
// Null or malformed: no.
bool IsJournalStream(int fd, const char* journalStream);

}  // namespace mirant::console
