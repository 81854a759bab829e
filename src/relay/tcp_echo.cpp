#include "relay/tcp_echo.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <unordered_map>

namespace mirant::relay {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes taken from a client per read: small enough that one read adds little
// on top of the reply bound.
constexpr std::size_t kReadChunk = kMaxBufferedReply / 2;

struct Connection {
    std::string pending;  // bytes of the incomplete line
    std::string reply;    // bytes not yet written
    bool reading = true;
    std::uint32_t address = 0;           // the client's IPv4 address
    Clock::time_point lastActive;        // last byte moved either way
    std::list<int>::iterator idleOrder;  // place in the least recently active order
};

// The connection cap for this process: at most half its descriptor limit,
// so the relay's own files and sockets always find descriptors.
std::size_t ConnectionCap(std::size_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
    return std::min<std::size_t>(wanted, static_cast<std::size_t>(limit.rlim_cur) / 2);
}

}  // namespace

bool EchoLines(std::string& pending, std::string& reply) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = pending.find('\n', start);
        if (lf == std::string::npos) break;
        if (lf - start > kMaxEchoLine) return false;
        std::size_t end = lf;
        if (end > start && pending[end - 1] == '\r') --end;
        for (std::size_t i = start; i < end; ++i) {
            const auto c = static_cast<unsigned char>(pending[i]);
            reply.push_back(c > 0x7F ? '?' : static_cast<char>(c));
        }
        reply += "\r\n";
        start = lf + 1;
    }
    pending.erase(0, start);
    return pending.size() <= kMaxEchoLine;
}

TcpEchoServer::~TcpEchoServer() { Deactivate(); }

void TcpEchoServer::Activate() {
    if (Active()) return;
    sys::UniqueFd fd = OpenBoundSocket(SOCK_STREAM | SOCK_NONBLOCK, port_);
    try {
        // Set on the listening socket, so that every accepted connection has
        // them from its handshake on (the receive window is announced there).
        for (const int option : {SO_SNDBUF, SO_RCVBUF}) {
            if (::setsockopt(fd.get(), SOL_SOCKET, option, &kEchoSocketBuffer,
                             sizeof kEchoSocketBuffer) != 0) {
                throw EndpointError("Cannot size the buffers of 0.0.0.0:" + std::to_string(port_) +
                                    ": " + std::strerror(errno));
            }
        }
        if (::listen(fd.get(), 15) != 0) {
            throw EndpointError("Cannot listen on 0.0.0.0:" + std::to_string(port_) + ": " +
                                std::strerror(errno));
        }
        stop_ = std::make_unique<StopEvent>();
        // Made here, not in the thread: a server that cannot wait for its
        // connections must not look active.
        epollFd_ = sys::UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
        if (epollFd_.get() < 0) {
            throw EndpointError("Cannot serve 0.0.0.0:" + std::to_string(port_) + ": " +
                                std::strerror(errno));
        }
        maxConnections_ = ConnectionCap(limits_.maxConnections);
        listenFd_ = std::move(fd);
        thread_ = std::thread([this] { Serve(); });
        up_.store(true, std::memory_order_relaxed);
    } catch (const std::exception& e) {
        // Closed before anything else: the descriptors may have run out.
        fd.Close();
        epollFd_ = sys::UniqueFd();
        listenFd_ = sys::UniqueFd();
        stop_.reset();
        throw EndpointError(e.what());
    }
}

void TcpEchoServer::Deactivate() {
    if (!Active()) return;
    up_.store(false, std::memory_order_relaxed);
    stop_->Raise();
    thread_.join();
    epollFd_.Close();
    listenFd_.Close();
    stop_.reset();
}

void TcpEchoServer::Serve() {
    const int ep = epollFd_.get();
    std::unordered_map<int, Connection> connections;
    std::unordered_map<std::uint32_t, std::size_t> perAddress;
    std::list<int> idle;  // connections, least recently active first
    std::size_t buffered = 0;
    auto publish = [&] {
        buffered_.store(buffered, std::memory_order_relaxed);
        open_.store(connections.size(), std::memory_order_relaxed);
    };
    auto count = [](std::atomic<std::uint64_t>& counter) {
        counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    };
    // A spare descriptor: when the process runs out, it is given up for a
    // moment so the waiting connection can be accepted and closed instead of
    // waking us again and again.
    sys::UniqueFd spare(::open("/dev/null", O_RDONLY | O_CLOEXEC));

    auto watch = [ep](int fd, std::uint32_t events, int op) {
        epoll_event ev{};
        ev.events = events;
        ev.data.fd = fd;
        ::epoll_ctl(ep, op, fd, &ev);
    };
    auto touch = [&](Connection& c) {
        c.lastActive = Clock::now();
        idle.splice(idle.end(), idle, c.idleOrder);
    };
    auto drop = [&](int fd) {
        auto it = connections.find(fd);
        ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        if (it == connections.end()) return;
        Connection& c = it->second;
        buffered -= c.pending.size() + c.reply.size();
        if (--perAddress[c.address] == 0) perAddress.erase(c.address);
        idle.erase(c.idleOrder);
        connections.erase(it);
    };
    auto update = [&](int fd, Connection& c) {
        std::uint32_t events = 0;
        c.reading = c.reply.size() < kMaxBufferedReply;
        if (c.reading) events |= EPOLLIN | EPOLLRDHUP;
        if (!c.reply.empty()) events |= EPOLLOUT;
        watch(fd, events, EPOLL_CTL_MOD);
    };
    // Writes what it can; false when the connection is broken.
    auto flush = [&](int fd, Connection& c) {
        while (!c.reply.empty()) {
            const ssize_t n = ::send(fd, c.reply.data(), c.reply.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno == EAGAIN || errno == EWOULDBLOCK;
            }
            c.reply.erase(0, static_cast<std::size_t>(n));
            touch(c);
        }
        return true;
    };
    // Until the oldest activity is the idle time old; -1 with no connection.
    auto waitMs = [&]() -> int {
        if (idle.empty()) return -1;
        const auto due = connections.at(idle.front()).lastActive + limits_.idleTimeout;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
        return static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 0, 60'000));
    };

    watch(listenFd_.get(), EPOLLIN, EPOLL_CTL_ADD);
    watch(stop_->fd(), EPOLLIN, EPOLL_CTL_ADD);
    epoll_event events[64];
    char buffer[kReadChunk];
    bool running = true;
    while (running) {
        const int n = ::epoll_wait(ep, events, 64, waitMs());
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == stop_->fd()) {
                running = false;
                break;
            }
            if (fd == listenFd_.get()) {
                for (;;) {
                    sockaddr_in from{};
                    socklen_t fromLength = sizeof from;
                    const int client =
                        ::accept4(listenFd_.get(), reinterpret_cast<sockaddr*>(&from), &fromLength,
                                  SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (client < 0) {
                        if ((errno == EMFILE || errno == ENFILE) && spare.get() >= 0) {
                            spare.Close();
                            const int refused = ::accept(listenFd_.get(), nullptr, nullptr);
                            if (refused >= 0) {
                                ::close(refused);
                                count(refused_);
                            }
                            spare = sys::UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
                            continue;
                        }
                        break;  // EAGAIN, or nothing we can do now
                    }
                    const std::uint32_t address = from.sin_addr.s_addr;
                    if (maxConnections_ == 0 || limits_.maxPerAddress == 0) {
                        ::close(client);
                        count(refused_);
                        continue;
                    }
                    // Room is made, never refused: the address's own least
                    // recently active connection when its share is used up,
                    // else the least recently active of all when every
                    // place is taken.
                    const auto share = perAddress.find(address);
                    if (share != perAddress.end() && share->second >= limits_.maxPerAddress) {
                        const auto own = std::find_if(idle.begin(), idle.end(), [&](int open) {
                            return connections.at(open).address == address;
                        });
                        if (own != idle.end()) {
                            drop(*own);
                            count(evicted_);
                        }
                    }
                    if (connections.size() >= maxConnections_) {
                        drop(idle.front());
                        count(evicted_);
                    }
                    ++perAddress[address];
                    Connection& c = connections[client];
                    c.address = address;
                    c.lastActive = Clock::now();
                    c.idleOrder = idle.insert(idle.end(), client);
                    watch(client, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_ADD);
                }
                continue;
            }
            auto it = connections.find(fd);
            if (it == connections.end()) continue;
            Connection& c = it->second;
            buffered -= c.pending.size() + c.reply.size();
            bool alive = true;
            if ((events[i].events & EPOLLOUT) != 0) alive = flush(fd, c);
            if (alive && c.reading &&
                (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
                for (;;) {
                    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                    if (got > 0) {
                        touch(c);
                        c.pending.append(buffer, static_cast<std::size_t>(got));
                        if (!EchoLines(c.pending, c.reply)) {
                            flush(fd, c);  // lines before the long one still get their reply
                            alive = false;
                            break;
                        }
                        if (c.reply.size() >= kMaxBufferedReply) break;
                        continue;
                    }
                    if (got < 0 && errno == EINTR) continue;
                    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                    // Closed by the client, or broken: an incomplete line is
                    // not echoed, but finished replies still go out.
                    if (got == 0) flush(fd, c);
                    alive = false;
                    break;
                }
                if (alive) alive = flush(fd, c);
            } else if ((events[i].events & (EPOLLHUP | EPOLLERR)) != 0) {
                alive = false;
            }
            buffered += c.pending.size() + c.reply.size();
            if (alive) {
                update(fd, c);
            } else {
                drop(fd);
            }
        }
        // Connections that moved no byte for the idle time.
        const auto now = Clock::now();
        while (!idle.empty() &&
               now - connections.at(idle.front()).lastActive >= limits_.idleTimeout) {
            drop(idle.front());
        }
        publish();
    }
    for (auto& [fd, c] : connections) ::close(fd);
    buffered_.store(0, std::memory_order_relaxed);
    open_.store(0, std::memory_order_relaxed);
}

}  // namespace mirant::relay
