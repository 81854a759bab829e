// Who else holds the relay's fixed UDP ports.
//
// The instance lock is per user, so a copy of another user does not see it.
// What keeps two users' relays apart is the fixed ports; but the endpoints
// bind with address reuse, which lets a second socket share a UDP port with
// the first, whoever owns it. So a copy looks at the kernel's socket table
// (/proc/net/udp, /proc/net/udp6: this network namespace) before it runs and
// refuses when another user holds one of the ports.
#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string_view>

namespace mirant::host {

struct PortHolder {
    unsigned port = 0;
    uid_t uid = 0;
};

// The first socket in `table` (the text of /proc/net/udp or udp6) bound to
// one of `ports` locally and owned by a user other than `self`.
std::optional<PortHolder> ForeignPortHolder(std::string_view table, std::span<const unsigned> ports,
                                            uid_t self);

// The same over this namespace's UDP sockets. Tables that cannot be read
// count as holding nothing (the endpoints' binds still report a clash).
std::optional<PortHolder> ForeignUdpPortHolder(std::span<const unsigned> ports);

}  // namespace mirant::host
