#include "host/control_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "host/window_messages.h"

namespace mirant::host {

std::optional<int> ParseRequest(std::string_view datagram) {
    if (!datagram.empty() && datagram.back() == '\n') datagram.remove_suffix(1);
    for (const int number : {kRecvDataRequest, kRecvCloseRequest, kOptrekRequest}) {
        if (datagram == std::to_string(number)) return number;
    }
    return std::nullopt;
}

bool EnableSenderCredentials(int fd) {
    const int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

std::optional<Request> ReceiveRequest(int fd) {
    Request request;
    char data[64];
    iovec iov{data, sizeof data};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_name = &request.from;
    msg.msg_namelen = sizeof request.from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) return std::nullopt;

    const ucred* sender = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
            sender = reinterpret_cast<const ucred*>(CMSG_DATA(c));
        }
    }
    if (sender == nullptr) return std::nullopt;
    ucred who;
    std::memcpy(&who, sender, sizeof who);
    if (who.uid != ::getuid() && who.uid != 0) return std::nullopt;
    const auto number = ParseRequest(std::string_view(data, static_cast<std::size_t>(n)));
    if (!number) return std::nullopt;
    request.number = *number;
    request.fromLength = msg.msg_namelen;
    return request;
}

void AcknowledgeRequest(int fd, const Request& request) {
    if (request.fromLength <= sizeof(sa_family_t)) return;  // unnamed sender
    static constexpr char kOk[] = "OK\n";
    ::sendto(fd, kOk, sizeof kOk - 1, MSG_DONTWAIT | MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&request.from), request.fromLength);
}

bool SendRequest(int number, std::string& error, std::string_view name, int timeoutMs) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() + 1 > sizeof(address.sun_path)) {
        error = "Instance name too long";
        return false;
    }
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("Cannot open a socket: ") + std::strerror(errno);
        return false;
    }
    // An address of our own (the kernel picks a unique abstract one), so the
    // answer can find us.
    sa_family_t family = AF_UNIX;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&family), sizeof family) == 0;
    const std::string text = std::to_string(number) + "\n";
    const ssize_t sent = ::sendto(fd, text.data(), text.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&address), length);
    const int sendError = errno;
    if (sent != static_cast<ssize_t>(text.size())) {
        ::close(fd);
        if (sendError == ECONNREFUSED || sendError == ENOENT) {
            error = "Mirant is not running";
        } else {
            error = std::string("Cannot deliver the request: ") + std::strerror(sendError);
        }
        return false;
    }
    if (!bound) {
        ::close(fd);
        error = std::string("Cannot wait for the answer: ") + std::strerror(errno);
        return false;
    }

    pollfd ready{fd, POLLIN, 0};
    char answer[8];
    ssize_t got = -1;
    int polled;
    while ((polled = ::poll(&ready, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    if (polled > 0) got = ::recv(fd, answer, sizeof answer, MSG_DONTWAIT);
    ::close(fd);
    if (got == 3 && std::memcmp(answer, "OK\n", 3) == 0) return true;
    error = "The request was not confirmed (refused, or Mirant is not answering)";
    return false;
}

}  // namespace mirant::host
