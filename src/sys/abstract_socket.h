// The address of an abstract Unix-domain socket name: no file, gone with the
// last socket bound to it.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <optional>
#include <string_view>

namespace mirant::sys {

struct AbstractAddress {
    sockaddr_un address{};
    socklen_t length = 0;  // what bind(), connect() and sendto() are given

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// The address of `name` (given without the leading zero byte). Empty when the
// name does not fit.
std::optional<AbstractAddress> MakeAbstractAddress(std::string_view name);

}  // namespace mirant::sys
