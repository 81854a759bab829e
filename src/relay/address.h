// Resolving a peer address for a send.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace mirant::relay {

// Fills `out` with host:port. A dotted IPv4 address is parsed directly (the
// common case, cheap enough for every datagram); anything else goes to the
// system resolver. Returns false with a message in `error` when the host
// does not resolve to an IPv4 address (an empty host never does).
bool ResolveIPv4(std::string_view host, std::uint16_t port, sockaddr_in& out, std::string& error);

}  // namespace mirant::relay
