/*
 * Helpers for the operator tools, on POSIX calls. They cover parsing "HOST[:PORT]" into an IPv4
 * UDP destination, parsing a bind address, reading and sleeping on the monotonic clock, turning
 * SIGINT/SIGTERM into a flag, and opening UDP sockets and regular files. The only shared state is
 * g_stop: OnStopSignal writes it once InstallStopSignals has run, and StopRequested reads it.
 * Failures throw ToolError, except OpenRegularFile, which returns its reason instead.
 */
#include "tool_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>

namespace mirant::tools {
namespace {

// Atomic because it is written from the signal handler and read from the tool's loop.
std::atomic<bool> g_stop{false};

void OnStopSignal(int) { g_stop.store(true); }

}  // namespace

Destination ParseDestination(const std::string& text, std::uint16_t defaultPort) {
    std::string host = text;
    std::uint16_t port = defaultPort;
    // The last colon splits host from port, so "relay:9000" gives port 9000 while "relay" keeps
    // defaultPort; "relay:" and "relay:0" throw.
    if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        const std::string digits = text.substr(colon + 1);
        unsigned value = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // The end check rejects trailing text such as "90x", which from_chars would otherwise stop
        // before.
        if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
            value == 0 || value > 65535) {
            throw ToolError("not a port: \"" + digits + "\" in " + text);
        }
        port = static_cast<std::uint16_t>(value);
    }
    if (host.empty()) throw ToolError("no host in \"" + text + "\"");
    addrinfo hints{};
    // With AF_INET only, ai_addr is a sockaddr_in, so the memcpy below copies exactly its size
    // from the first result.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (const int error = getaddrinfo(host.c_str(), nullptr, &hints, &found); error != 0) {
        throw ToolError("cannot resolve " + host + ": " + gai_strerror(error));
    }
    Destination destination;
    std::memcpy(&destination.address, found->ai_addr, sizeof destination.address);
    freeaddrinfo(found);
    // No service was given to getaddrinfo, so the port is set here, in network byte order.
    destination.address.sin_port = htons(port);
    destination.text = host + ":" + std::to_string(port);
    return destination;
}

in_addr ParseBindAddress(const std::string& text) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
        throw ToolError("not an IPv4 address: \"" + text + "\"");
    }
    return address;
}

std::uint64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // For example, 2 s and 500 ns give 2000000500.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

void SleepUntilNs(std::uint64_t ns) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000u);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000u);
    // An absolute deadline, so time spent between calls is not added to the sleep.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

void InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() { return g_stop.load(); }

sys::UniqueFd OpenUdpSocket() {
    sys::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        throw ToolError(std::string("cannot open a UDP socket: ") + std::strerror(errno));
    }
    return fd;
}

RegularFileStream OpenRegularFile(const std::filesystem::path& path, bool forWriting) {
    RegularFileStream result;
    // No O_TRUNC: a file is emptied only once it is known to be a regular one.
    const int access = forWriting ? O_WRONLY | O_CREAT : O_RDONLY;
    // O_NONBLOCK keeps the open on a FIFO from waiting for its other end.
    sys::UniqueFd fd(::open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        // Writing to a FIFO that nobody reads fails so, without waiting.
        result.reason = errno == ENXIO ? "not a regular file" : std::strerror(errno);
        return result;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        result.reason = std::strerror(errno);
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.reason = "not a regular file";
        return result;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // Emptying happens only now, after S_ISREG passed; clearing O_NONBLOCK makes later reads and
    // writes wait normally.
    if ((forWriting && ::ftruncate(fd.get(), 0) != 0) || flags < 0 ||
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        result.reason = std::strerror(errno);
        return result;
    }
    result.file = ::fdopen(fd.get(), forWriting ? "wb" : "rb");
    if (result.file == nullptr) {
        result.reason = std::strerror(errno);
        return result;
    }
    // The FILE now owns the descriptor; on every earlier return UniqueFd closes it instead.
    fd.Release();
    return result;
}

}  // namespace mirant::tools
