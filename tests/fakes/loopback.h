// Loopback UDP and TCP sockets for tests that exercise real endpoints.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sys/unique_fd.h"

namespace mirant::testing {

inline sockaddr_in Loopback(std::uint16_t port, const char* ip = "127.0.0.1") {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

class Socket {
public:
    // SOCK_CLOEXEC keeps the descriptor out of any program started with exec. Failure throws, and
    // UniqueFd owns the descriptor from then on.
    explicit Socket(int type) : fd_(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
        if (fd_.get() < 0) throw std::runtime_error("socket");
    }
    // The copy operations are deleted so that only one object owns, and closes, the descriptor.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_.get(); }
    void Bind(std::uint16_t port, const char* ip = "127.0.0.1") {
        const auto a = Loopback(port, ip);
        // The error message names the port, for example "bind 7500".
        if (::bind(fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            throw std::runtime_error("bind " + std::to_string(port));
        }
    }
    // Reports the port the socket is bound to. After Bind(0) this is the port the kernel picked.
    std::uint16_t Port() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd(), reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }

private:
    sys::UniqueFd fd_;
};

class UdpSocket : public Socket {
public:
    UdpSocket() : Socket(SOCK_DGRAM) {}
    void SendTo(std::uint16_t port, const std::vector<std::uint8_t>& bytes) {
        const auto a = Loopback(port);
        ::sendto(fd(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a),
                 sizeof a);
    }
    // The next datagram, or nothing within the timeout.
    std::optional<std::vector<std::uint8_t>> Receive(int timeoutMs = 2000) {
        pollfd p{fd(), POLLIN, 0};
        // poll returns 1 only when the socket is readable. A timeout gives 0 and an error gives
        // -1, and both yield nullopt.
        if (::poll(&p, 1, timeoutMs) != 1) return std::nullopt;
        // 65536 bytes is room enough for any UDP datagram.
        std::vector<std::uint8_t> buffer(65536);
        const ssize_t n = ::recv(fd(), buffer.data(), buffer.size(), 0);
        if (n < 0) return std::nullopt;
        // Trims the buffer to the bytes actually received, so an empty datagram gives an empty
        // vector.
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
    }
};

}  // namespace mirant::testing
