#include "relay/address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

namespace mirant::relay {

bool ResolveIPv4(std::string_view host, std::uint16_t port, sockaddr_in& out, std::string& error) {
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    if (host.empty()) {
        error = "Cannot send: no host address";
        return false;
    }
    char name[256];
    if (host.size() >= sizeof name || host.find('\0') != std::string_view::npos) {
        error = "Cannot resolve host " + std::string(host.substr(0, 64));
        return false;
    }
    std::memcpy(name, host.data(), host.size());
    name[host.size()] = '\0';
    if (::inet_pton(AF_INET, name, &out.sin_addr) == 1) return true;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(name, nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        error = "Cannot resolve host " + std::string(host) + ": " +
                (rc != 0 ? ::gai_strerror(rc) : "no IPv4 address");
        return false;
    }
    out.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return true;
}

}  // namespace mirant::relay
