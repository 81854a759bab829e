// Turning a peer address into a socket address.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace mirant::relay {

// A dotted IPv4 address, parsed without any lookup (cheap enough for every
// datagram). False for anything else, host names included.
bool ParseIPv4(std::string_view host, in_addr& out);

// Asks the system resolver for an IPv4 address of `name`. It may take as
// long as the resolver does, so never call it on a listener thread
// (host_resolver.h keeps names resolved for them). False with the reason in
// `error`.
bool LookUpIPv4(const std::string& name, in_addr& out, std::string& error);

// Fills `out` with host:port: a dotted address parsed, anything else looked
// up. Returns false with a message in `error` when the host does not resolve
// to an IPv4 address (an empty host never does). For the UI thread.
bool ResolveIPv4(std::string_view host, std::uint16_t port, sockaddr_in& out, std::string& error);

}  // namespace mirant::relay
