#include "host/control_channel.h"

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

std::optional<int> ReceiveRequest(int fd) {
    char data[64];
    iovec iov{data, sizeof data};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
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
    return ParseRequest(std::string_view(data, static_cast<std::size_t>(n)));
}

bool SendRequest(int number, std::string& error, std::string_view name) {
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
    const std::string text = std::to_string(number) + "\n";
    const ssize_t sent = ::sendto(fd, text.data(), text.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&address), length);
    const int sendError = errno;
    ::close(fd);
    if (sent == static_cast<ssize_t>(text.size())) return true;
    if (sendError == ECONNREFUSED || sendError == ENOENT) {
        error = "Mirant is not running";
    } else {
        error = std::string("Cannot deliver the request: ") + std::strerror(sendError);
    }
    return false;
}

}  // namespace mirant::host
