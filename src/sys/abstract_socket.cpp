/*
 * Builds an abstract Unix-domain address: a zero byte, then the unterminated name, with the length
 * counting exactly those bytes.
 */
#include "sys/abstract_socket.h"

#include <cstddef>
#include <cstring>

namespace mirant::sys {

std::optional<AbstractAddress> MakeAbstractAddress(std::string_view name) {
    AbstractAddress result;
    result.address.sun_family = AF_UNIX;
    // sun_path[0] stays 0: an abstract name, not a file.
    if (name.size() + 1 > sizeof(result.address.sun_path)) return std::nullopt;
    std::memcpy(result.address.sun_path + 1, name.data(), name.size());
    // Example: a 5-byte name gives offsetof(sun_path) + 6, and names up to sizeof(sun_path) - 1
    // bytes fit.
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return result;
}

}  // namespace mirant::sys
