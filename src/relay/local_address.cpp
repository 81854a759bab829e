// LocalIpAddress and LocalBroadcastAddress: the host's own IPv4 address and
// its subnet's broadcast address, for the announcement and the IP panel.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include "relay/relay.h"

namespace mirant::relay {
namespace {

// Addresses of the interfaces that are up, in the system's order; loopback
// ones only when there is nothing else (the host name itself maps to
// 127.0.1.1 on Debian, so asking the resolver would only ever find loopback).
std::vector<in_addr> HostAddresses() {
    std::vector<in_addr> all;
    std::vector<in_addr> outside;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return all;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        if ((it->ifa_flags & IFF_UP) == 0) continue;
        const in_addr a = reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr;
        all.push_back(a);
        if ((ntohl(a.s_addr) >> 24) != 127) outside.push_back(a);
    }
    ::freeifaddrs(list);
    return outside.empty() ? all : outside;
}

}  // namespace

std::string LocalIpAddress() {
    const auto addresses = HostAddresses();
    if (addresses.empty()) return {};
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &addresses.back(), text, sizeof text);
    return text;
}

std::string LocalBroadcastAddress() {
    const auto addresses = HostAddresses();
    if (addresses.empty()) return {};
    const std::uint32_t a = ntohl(addresses.front().s_addr);
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
           std::to_string((a >> 8) & 0xFF) + ".255";
}

}  // namespace mirant::relay
