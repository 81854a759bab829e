// The relay's sockets: the shared sender, the five UDP servers, the TCP echo
// and the announcement socket, and the resolver that keeps the peer names
// resolved for them. Internal to the relay.
#pragma once

#include "relay/host_resolver.h"
#include "relay/relay.h"
#include "relay/tcp_echo.h"
#include "relay/udp_client.h"
#include "relay/udp_endpoint.h"

namespace mirant::relay {

class Endpoints {
public:
    Endpoints(UdpEndpoint::Handler skeleton, UdpEndpoint::ExceptionHandler skeletonError,
              UdpEndpoint::Handler raw, UdpEndpoint::Handler peer,
              UdpEndpoint::ExceptionHandler peerError, UdpEndpoint::Handler str,
              UdpEndpoint::ExceptionHandler strError, UdpEndpoint::Handler msg,
              UdpEndpoint::ExceptionHandler msgError, const Ports& ports,
              HostResolver::LookUp lookUp, HostResolver::Log resolverLog,
              std::chrono::milliseconds resolveEvery, TrafficCounters& traffic);

    // First in, last out: the endpoints send through both.
    HostResolver resolver;
    UdpSendSocket UdpClient;
    UdpEndpoint UDPServer;
    UdpEndpoint UDPRlySvr;
    UdpEndpoint OtherUDPServer;
    UdpEndpoint StrUDPSvr;
    UdpEndpoint MsgUDPSvr;
    TcpEchoServer HapticServer;
};

}  // namespace mirant::relay
