// HapticServer: the TCP line echo. One thread serves every connection with
// epoll, so a thousand idle clients cost memory, not threads, and a slow
// client never holds up the others.
//
// What a client can take is bounded: a few tens of kilobytes of buffered
// bytes per connection (a client that does not read its replies is not read
// from until it does), and as little in the kernel (small socket buffers), a
// share of the connections per source address, and a connection idle for
// the idle time is closed. The connections stay well below the process's
// descriptor limit, so the relay's own files can always be opened.
//
// A new client is never turned away for want of a place: when every place
// is taken, the least recently active connection is closed to make room,
// and when its own address has used up its share, that address's least
// recently active connection goes instead. Idle connections held open by
// whoever came first thus cannot lock others out, and a client that keeps
// its connection busy keeps it.
#pragma once

#include <atomic>
#include <chrono>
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

// Once this many reply bytes wait for a client, it is not read from until it
// has taken some. One read adds at most twice its size on top.
inline constexpr std::size_t kMaxBufferedReply = 16 * 1024;

// The kernel's send and receive buffers asked for on every echo connection
// (Linux doubles the figure for its bookkeeping). A line and its reply fit;
// a client that never reads pins no more than this in the kernel, instead of
// the megabytes the automatic tuning would grow to.
inline constexpr int kEchoSocketBuffer = 16 * 1024;

struct EchoLimits {
    // Connections at most; at activation also at most half the process's
    // descriptor limit. A connection beyond it closes the least recently
    // active one.
    std::size_t maxConnections = 1024;
    // Connections at most from one source address. One more from that
    // address closes that address's least recently active connection.
    std::size_t maxPerAddress = 128;
    // A connection that moves no byte either way this long is closed.
    std::chrono::milliseconds idleTimeout = std::chrono::minutes(10);
};

class TcpEchoServer {
public:
    explicit TcpEchoServer(std::uint16_t port, EchoLimits limits = {})
        : port_(port), limits_(limits) {}
    ~TcpEchoServer();
    TcpEchoServer(const TcpEchoServer&) = delete;
    TcpEchoServer& operator=(const TcpEchoServer&) = delete;

    void Activate();    // binds, listens and readies the thread; throws EndpointError
    void Deactivate();  // stops listening, closes every connection, waits
    bool Active() const { return listenFd_.get() >= 0; }
    std::uint16_t Port() const { return port_; }  // the bound port once active
    // Bytes held for all connections (incomplete lines and unsent replies).
    std::size_t BufferedBytes() const { return buffered_.load(std::memory_order_relaxed); }

    // For readers on any thread: whether it serves, the connections open now,
    // and since the program started those closed to make room for a new
    // client and the new clients closed at once (no room could be made: no
    // descriptor left, or no connection allowed).
    bool Up() const { return up_.load(std::memory_order_relaxed); }
    std::size_t OpenConnections() const { return open_.load(std::memory_order_relaxed); }
    std::uint64_t Evicted() const { return evicted_.load(std::memory_order_relaxed); }
    std::uint64_t Refused() const { return refused_.load(std::memory_order_relaxed); }

private:
    void Serve();

    std::uint16_t port_;
    EchoLimits limits_;
    std::size_t maxConnections_ = 0;  // the cap in force while active
    std::atomic<std::size_t> buffered_{0};
    std::atomic<bool> up_{false};
    std::atomic<std::size_t> open_{0};
    std::atomic<std::uint64_t> evicted_{0};
    std::atomic<std::uint64_t> refused_{0};
    sys::UniqueFd listenFd_;
    sys::UniqueFd epollFd_;
    std::unique_ptr<StopEvent> stop_;
    std::thread thread_;
};

}  // namespace mirant::relay
