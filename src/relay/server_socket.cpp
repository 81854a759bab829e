#include "relay/server_socket.h"

#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace mirant::relay {

sys::UniqueFd OpenBoundSocket(int type, std::uint16_t& port) {
    sys::UniqueFd socket(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    const int fd = socket.get();
    if (fd < 0) throw EndpointError(std::string("Cannot open a socket: ") + std::strerror(errno));
    // For UDP this is the address reuse the endpoints ask for; for TCP it
    // lets a restart bind while connections of the last run linger in
    // TIME_WAIT, while a port another program listens on still refuses.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const int error = errno;
        throw EndpointError("Could not bind socket 0.0.0.0:" + std::to_string(port) + ": " +
                            std::strerror(error));
    }
    socklen_t length = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
        port = ntohs(addr.sin_port);
    }
    return socket;
}

StopEvent::StopEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_.get() < 0)
        throw EndpointError(std::string("Cannot create an event: ") + std::strerror(errno));
}

void StopEvent::Raise() {
    const std::uint64_t one = 1;
    while (::write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

}  // namespace mirant::relay
