/*
 * Linux helpers for the load tools: a monotonic clock, a loopback-only IPv4 address builder, an
 * owning UDP socket with buffer sizing and drop counting, and a stop flag set from SIGINT and
 * SIGTERM. Setup failures surface as ToolError carrying the errno text, while stop signals only
 * set the flag that the send and receive loops poll.
 */
#include "udp_io.h"

#include <arpa/inet.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace mirant::bench {
namespace {

// Reads errno, so it must run right after the failing call, before anything else can overwrite it.
std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::atomic<bool> stopFlag{false};

void OnStopSignal(int) { stopFlag.store(true, std::memory_order_relaxed); }

}  // namespace

std::uint64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

sockaddr_in LoopbackAddress(const std::string& host, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        throw ToolError("not a dotted IPv4 address: " + host);
    }
    if ((ntohl(address.sin_addr.s_addr) >> 24) != 127) {
        throw ToolError("refusing " + host + ": only loopback (127.0.0.0/8) is allowed");
    }
    return address;
}

UdpSocket::UdpSocket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw ToolError(Errno("socket"));
}

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) close(fd_);
}

std::uint16_t UdpSocket::BindLoopback(std::uint16_t port) {
    const int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = LoopbackAddress("127.0.0.1", port);
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw ToolError(Errno(("bind 127.0.0.1:" + std::to_string(port)).c_str()));
    }
    socklen_t length = sizeof address;
    // Reads the bound address back so that a request for port 0 returns the port the kernel
    // picked.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

int UdpSocket::SetBuffer(int option, int bytes) {
    // The FORCE options need CAP_NET_ADMIN; when they are refused, the plain option is tried and
    // the kernel caps it at its configured maximum.
    const int force = option == SO_RCVBUF ? SO_RCVBUFFORCE : SO_SNDBUFFORCE;
    if (setsockopt(fd_, SOL_SOCKET, force, &bytes, sizeof bytes) != 0) {
        setsockopt(fd_, SOL_SOCKET, option, &bytes, sizeof bytes);
    }
    int granted = 0;
    socklen_t length = sizeof granted;
    // On Linux the value read back is double what was set, since the kernel counts its own
    // bookkeeping in the buffer.
    getsockopt(fd_, SOL_SOCKET, option, &granted, &length);
    return granted;
}

void UdpSocket::EnableDropCount() {
    const int one = 1;
    if (setsockopt(fd_, SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof one) != 0) {
        throw ToolError(Errno("SO_RXQ_OVFL"));
    }
}

void TightTimerSlack() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

void InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked receive must return
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() { return stopFlag.load(std::memory_order_relaxed); }

}  // namespace mirant::bench
