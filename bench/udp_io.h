// Socket plumbing shared by the load tools: loopback addresses only, large
// kernel buffers, batch send and receive, the monotonic clock.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace mirant::bench {

// A failure of the tool's setup (bad option, socket refused); main() prints
// it and exits non-zero.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// CLOCK_MONOTONIC in nanoseconds: one clock for every process on the host, so
// a stamp written by the sender can be read against the sink's clock.
std::uint64_t MonotonicNs();

// The address host:port, where host must be a dotted address in 127.0.0.0/8:
// the tools flood, and a flood never leaves the machine.
sockaddr_in LoopbackAddress(const std::string& host, std::uint16_t port);

// An owned UDP socket.
class UdpSocket {
public:
    UdpSocket();
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    int fd() const { return fd_; }

    // Binds to 127.0.0.1:port (0 picks a free port) and returns the port.
    std::uint16_t BindLoopback(std::uint16_t port);

    // Asks for a kernel buffer of `bytes` (SO_RCVBUF or SO_SNDBUF). As root
    // the FORCE variant passes over net.core.rmem_max/wmem_max; otherwise the
    // kernel caps it. Returns the size the kernel granted (as it reports it).
    int SetBuffer(int option, int bytes);

    // Reports the socket's overflow drops with each received datagram
    // (SO_RXQ_OVFL), so a sink can tell its own losses from the relay's.
    void EnableDropCount();

private:
    int fd_ = -1;
};

// Sets the calling thread's timer slack to 1 ns, so paced sleeps wake on time
// instead of up to 50 µs late.
void TightTimerSlack();

// Ends the process's loops on SIGINT and SIGTERM: the handler only sets the
// flag, and is installed without SA_RESTART so blocking calls return EINTR.
void InstallStopSignals();
bool StopRequested();

}  // namespace mirant::bench
