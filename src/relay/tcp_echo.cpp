#include "relay/tcp_echo.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>


namespace mirant::relay {
namespace {

// Connections beyond this are accepted and closed at once.
constexpr std::size_t kMaxConnections = 2048;
// A client that stops reading: once this much reply is waiting we stop
// reading from it until it has taken some.
constexpr std::size_t kMaxPendingReply = 256 * 1024;

struct Connection {
    std::string pending;  // bytes of the incomplete line
    std::string reply;    // bytes not yet written
    bool reading = true;
};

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
    const int fd = OpenBoundSocket(SOCK_STREAM | SOCK_NONBLOCK, port_);
    try {
        if (::listen(fd, 15) != 0) {
            throw EndpointError("Cannot listen on 0.0.0.0:" + std::to_string(port_) + ": " +
                                std::strerror(errno));
        }
        stop_ = std::make_unique<StopEvent>();
        listenFd_ = fd;
        thread_ = std::thread([this] { Serve(); });
    } catch (const std::exception& e) {
        ::close(fd);
        listenFd_ = -1;
        stop_.reset();
        throw EndpointError(e.what());
    }
}

void TcpEchoServer::Deactivate() {
    if (!Active()) return;
    stop_->Raise();
    thread_.join();
    ::close(listenFd_);
    listenFd_ = -1;
    stop_.reset();
}

void TcpEchoServer::Serve() {
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0) return;
    std::unordered_map<int, Connection> connections;
    // A spare descriptor: when the process runs out, it is given up for a
    // moment so the waiting connection can be accepted and closed instead of
    // waking us again and again.
    int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    auto watch = [ep](int fd, std::uint32_t events, int op) {
        epoll_event ev{};
        ev.events = events;
        ev.data.fd = fd;
        ::epoll_ctl(ep, op, fd, &ev);
    };
    auto drop = [&](int fd) {
        ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        connections.erase(fd);
    };
    auto update = [&](int fd, Connection& c) {
        std::uint32_t events = 0;
        c.reading = c.reply.size() < kMaxPendingReply;
        if (c.reading) events |= EPOLLIN | EPOLLRDHUP;
        if (!c.reply.empty()) events |= EPOLLOUT;
        watch(fd, events, EPOLL_CTL_MOD);
    };
    // Writes what it can; false when the connection is broken.
    auto flush = [](int fd, Connection& c) {
        while (!c.reply.empty()) {
            const ssize_t n = ::send(fd, c.reply.data(), c.reply.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno == EAGAIN || errno == EWOULDBLOCK;
            }
            c.reply.erase(0, static_cast<std::size_t>(n));
        }
        return true;
    };

    watch(listenFd_, EPOLLIN, EPOLL_CTL_ADD);
    watch(stop_->fd(), EPOLLIN, EPOLL_CTL_ADD);
    epoll_event events[64];
    char buffer[16384];
    bool running = true;
    while (running) {
        const int n = ::epoll_wait(ep, events, 64, -1);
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
            if (fd == listenFd_) {
                for (;;) {
                    const int client = ::accept4(listenFd_, nullptr, nullptr,
                                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (client < 0) {
                        if ((errno == EMFILE || errno == ENFILE) && spare >= 0) {
                            ::close(spare);
                            const int refused = ::accept(listenFd_, nullptr, nullptr);
                            if (refused >= 0) ::close(refused);
                            spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                            continue;
                        }
                        break;  // EAGAIN, or nothing we can do now
                    }
                    if (connections.size() >= kMaxConnections) {
                        ::close(client);
                        continue;
                    }
                    connections.emplace(client, Connection{});
                    watch(client, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_ADD);
                }
                continue;
            }
            auto it = connections.find(fd);
            if (it == connections.end()) continue;
            Connection& c = it->second;
            bool alive = true;
            if ((events[i].events & EPOLLOUT) != 0) alive = flush(fd, c);
            if (alive && c.reading && (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
                for (;;) {
                    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                    if (got > 0) {
                        c.pending.append(buffer, static_cast<std::size_t>(got));
                        if (!EchoLines(c.pending, c.reply)) {
                            flush(fd, c);  // lines before the long one still get their reply
                            alive = false;
                            break;
                        }
                        if (c.reply.size() >= kMaxPendingReply) break;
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
            if (alive) {
                update(fd, c);
            } else {
                drop(fd);
            }
        }
    }
    for (auto& [fd, c] : connections) ::close(fd);
    if (spare >= 0) ::close(spare);
    ::close(ep);
}

}  // namespace mirant::relay
