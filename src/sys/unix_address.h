// The address of a Unix-domain socket bound to a path.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <optional>
#include <string_view>

namespace mirant::sys {

struct UnixAddress {
    sockaddr_un address{};
    socklen_t length = 0;  // what bind() and connect() are given

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// The address of the socket at `path`. Empty when the path does not fit
// (with its terminator, sun_path holds 107 bytes) or holds a zero byte.
std::optional<UnixAddress> MakeUnixAddress(std::string_view path);

}  // namespace mirant::sys
