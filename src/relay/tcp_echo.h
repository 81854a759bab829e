// HapticServer: the TCP line echo. One thread serves every connection with
// epoll, so a thousand idle clients cost memory, not threads, and a slow
// client never holds up the others.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "relay/server_socket.h"

namespace mirant::relay {

// Longest line (CR included, LF not) a client may send; a longer one closes
// that connection without a reply.
inline constexpr std::size_t kMaxEchoLine = 16384;

// Turns received bytes into the reply: every complete line comes back with
// bytes above 0x7F as '?', without the CR before its LF, ended by CR LF.
// Complete lines are taken out of `pending`; returns false when what is left
// is already longer than a line may be.
bool EchoLines(std::string& pending, std::string& reply);

class TcpEchoServer {
public:
    explicit TcpEchoServer(std::uint16_t port) : port_(port) {}
    ~TcpEchoServer();
    TcpEchoServer(const TcpEchoServer&) = delete;
    TcpEchoServer& operator=(const TcpEchoServer&) = delete;

    void Activate();    // binds and listens; throws EndpointError
    void Deactivate();  // stops listening, closes every connection, waits
    bool Active() const { return listenFd_ >= 0; }
    std::uint16_t Port() const { return port_; }  // the bound port once active

private:
    void Serve();

    std::uint16_t port_;
    int listenFd_ = -1;
    std::unique_ptr<StopEvent> stop_;
    std::thread thread_;
};

}  // namespace mirant::relay
