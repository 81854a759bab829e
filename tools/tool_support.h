// What both operator tools need around their sockets and files: destinations,
// the monotonic clock, paced sleeps, Ctrl-C, the one-line error, the socket
// and the regular files they read and write.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "sys/unique_fd.h"

namespace mirant::tools {

// A failure the tool reports as one line and exit code 1 (a bad input, a
// socket refused, a send that failed).
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Destination {
    sockaddr_in address{};
    std::string text;  // "host:port", as the messages name it
};

// "HOST" or "HOST:PORT" (an IPv4 address or a host name, looked up once).
Destination ParseDestination(const std::string& text, std::uint16_t defaultPort);

// "a.b.c.d" as the IPv4 address to bind to.
in_addr ParseBindAddress(const std::string& text);

// CLOCK_MONOTONIC in nanoseconds.
std::uint64_t MonotonicNs();

// Sleeps until the monotonic time `ns`, or until a signal arrives.
void SleepUntilNs(std::uint64_t ns);

// SIGINT and SIGTERM only set a flag; installed without SA_RESTART, so a
// sleep or poll returns at once and the loop sees StopRequested.
void InstallStopSignals();
bool StopRequested();

// A new UDP socket, closed when its owner goes; ToolError when the system
// refuses one.
sys::UniqueFd OpenUdpSocket();

// A stream on a regular file, or why there is none.
struct RegularFileStream {
    std::FILE* file = nullptr;  // the caller closes it
    std::string reason;         // when `file` is null: the system's, or "not a regular file"
};

// Opens `path` as a regular file: for reading from the start, or for
// writing, created or emptied. Whatever else stands under the name (a FIFO,
// a device, a folder) is refused before anything is read or written, and
// the open itself never waits: a FIFO would hold it until its other end
// came.
RegularFileStream OpenRegularFile(const std::filesystem::path& path, bool forWriting);

}  // namespace mirant::tools
