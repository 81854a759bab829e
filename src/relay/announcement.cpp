// IpNotiBtnClick: tells listeners on the local subnet where this server is,
// with one "SVRIP:<address>" datagram broadcast to port 7513.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "relay/address.h"
#include "relay/relay.h"
#include "sys/unique_fd.h"

namespace mirant::relay {
namespace {

// Sends one datagram with broadcast allowed; Linux refuses a broadcast
// send on a socket that has not asked for it.
void SendAnnouncement(const std::string& host, std::uint16_t port, const std::string& text) {
    sockaddr_in to;
    std::string error;
    if (!ResolveIPv4(host, port, to, error)) throw SendError(error);
    const sys::UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int fd = socket.get();
    if (fd < 0) throw SendError(std::string("Cannot open a UDP socket: ") + std::strerror(errno));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    const ssize_t sent = ::sendto(fd, text.data(), text.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
    const int sendError = errno;
    if (sent < 0) {
        throw SendError("Cannot send to " + host + ":" + std::to_string(port) + ": " +
                        std::strerror(sendError));
    }
}

}  // namespace

void Relay::IpNotiBtnClick() {
    using Lookup = std::function<std::string()>;
    const Lookup localIp =
        options_.localIpAddress ? options_.localIpAddress : Lookup(LocalIpAddress);
    const Lookup broadcast = options_.localBroadcastAddress ? options_.localBroadcastAddress
                                                            : Lookup(LocalBroadcastAddress);
    try {
        SendAnnouncement(broadcast(), options_.ports.announce, "SVRIP:" + localIp());
        console_.HapticLog("[Notify] SVRIP:" + localIp());
    } catch (const std::exception& e) {
        console_.ServiceLog(e.what());
    }
}

}  // namespace mirant::relay
