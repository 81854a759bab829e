#include "host/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "sys/unique_fd.h"

namespace mirant::host {

ServiceNotifier ServiceNotifier::FromEnvironment() {
    const char* value = std::getenv("NOTIFY_SOCKET");
    std::string address = value != nullptr ? value : "";
    ::unsetenv("NOTIFY_SOCKET");
    return ServiceNotifier(std::move(address));
}

bool ServiceNotifier::Notify(std::string_view state, std::string& error) const {
    if (address_.empty()) return true;
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    if ((address_[0] != '/' && address_[0] != '@') || address_.size() < 2) {
        error = "NOTIFY_SOCKET is neither a path nor an abstract name: " + address_;
        return false;
    }
    if (address_.size() > sizeof to.sun_path) {
        error = "NOTIFY_SOCKET is too long: " + address_;
        return false;
    }
    std::memcpy(to.sun_path, address_.data(), address_.size());
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size());
    if (address_[0] == '@') {
        to.sun_path[0] = '\0';  // abstract: no terminator, the length says where it ends
    } else if (address_.size() < sizeof to.sun_path) {
        ++length;  // a path: with its terminator
    }

    const sys::UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        error = std::string("Cannot open a socket: ") + std::strerror(errno);
        return false;
    }
    const ssize_t sent =
        ::sendto(socket.get(), state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&to), length);
    if (sent != static_cast<ssize_t>(state.size())) {
        error = address_ + ": " + (sent < 0 ? std::strerror(errno) : "sent in part");
        return false;
    }
    return true;
}

}  // namespace mirant::host
