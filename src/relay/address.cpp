/*
 * Converts peer host text to IPv4 socket addresses: ParseIPv4 reads dotted text without a lookup,
 * LookUpIPv4 asks getaddrinfo, and ResolveIPv4 tries the first before the second.
 */
#include "relay/address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

namespace mirant::relay {

bool ParseIPv4(std::string_view host, in_addr& out) {
    char text[INET_ADDRSTRLEN];
    // inet_pton needs a NUL-terminated string, which a string_view may lack; any dotted address
    // fits in INET_ADDRSTRLEN, so longer text is refused early.
    if (host.empty() || host.size() >= sizeof text) return false;
    std::memcpy(text, host.data(), host.size());
    text[host.size()] = '\0';
    return ::inet_pton(AF_INET, text, &out) == 1;
}

bool LookUpIPv4(const std::string& name, in_addr& out, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        error = rc != 0 ? ::gai_strerror(rc) : "no IPv4 address";
        if (found != nullptr) ::freeaddrinfo(found);
        return false;
    }
    // Only the first answer is used; AF_INET in the hints makes ai_addr a sockaddr_in.
    out = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return true;
}

bool ResolveIPv4(std::string_view host, std::uint16_t port, sockaddr_in& out, std::string& error) {
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    if (host.empty()) {
        error = "Cannot send: no host address";
        return false;
    }
    // Over-long hosts and embedded NULs are refused before the C-string lookup; the message quotes
    // at most 64 characters.
    if (host.size() >= 256 || host.find('\0') != std::string_view::npos) {
        error = "Cannot resolve host " + std::string(host.substr(0, 64));
        return false;
    }
    if (ParseIPv4(host, out.sin_addr)) return true;
    std::string reason;
    if (!LookUpIPv4(std::string(host), out.sin_addr, reason)) {
        error = "Cannot resolve host " + std::string(host) + ": " + reason;
        return false;
    }
    return true;
}

}  // namespace mirant::relay
