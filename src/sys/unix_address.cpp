/*
 * Builds the address of a path-bound Unix socket and refuses paths that are empty, hold a zero
 * byte or leave no room for the terminator.
 */
#include "sys/unix_address.h"

#include <cstddef>
#include <cstring>

namespace mirant::sys {

std::optional<UnixAddress> MakeUnixAddress(std::string_view path) {
    UnixAddress result;
    result.address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(result.address.sun_path) ||
        path.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::memcpy(result.address.sun_path, path.data(), path.size());
    // Counts the trailing zero, which the zeroed address already holds.
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return result;
}

}  // namespace mirant::sys
