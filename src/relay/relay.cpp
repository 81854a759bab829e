#include "relay/relay.h"

#include <time.h>

#include "codec/frame_text.h"
#include "relay/endpoints.h"

namespace mirant::relay {

std::int32_t GetTickCount() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                    static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000u;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(ms));
}

Endpoints::Endpoints(UdpEndpoint::Handler skeleton, UdpEndpoint::ExceptionHandler skeletonError,
                     UdpEndpoint::Handler raw, UdpEndpoint::Handler peer,
                     UdpEndpoint::ExceptionHandler peerError, UdpEndpoint::Handler str,
                     UdpEndpoint::ExceptionHandler strError, UdpEndpoint::Handler msg,
                     UdpEndpoint::ExceptionHandler msgError, const Ports& ports,
                     HostResolver::LookUp lookUp, HostResolver::Log resolverLog,
                     std::chrono::milliseconds resolveEvery)
    : resolver(std::move(lookUp), std::move(resolverLog), resolveEvery),
      UDPServer(ports.skeleton, UdpClient, resolver, std::move(skeleton), std::move(skeletonError)),
      UDPRlySvr(ports.rawRelay, UdpClient, resolver, std::move(raw), {}),
      OtherUDPServer(ports.peer, UdpClient, resolver, std::move(peer), std::move(peerError)),
      StrUDPSvr(ports.strMsg, UdpClient, resolver, std::move(str), std::move(strError)),
      MsgUDPSvr(ports.msgRelay, UdpClient, resolver, std::move(msg), std::move(msgError)),
      HapticServer(ports.haptic) {}

Relay::Relay(RelayConsole& console, RelayOptions options)
    : console_(console),
      options_(std::move(options)),
      peerForward_("the peer relay",
                   [this](const std::string& line) { console_.ServiceLog(line); }) {
    if (options_.tick == nullptr) options_.tick = GetTickCount;
    // Pause and resume lines come from the listener threads; ServiceLog
    // never waits.
    auto notice = [this](const std::string& line) { console_.ServiceLog(line); };
    state_.FrameLog.Floor().Configure(options_.captureFloor, options_.freeSpace,
                                      options_.captureClockMs, notice);
    state_.logDatFloor.Configure(options_.captureFloor, options_.freeSpace, options_.captureClockMs,
                                 notice);
    frame_.reserve(codec::kMaxFrameText);
    peerFrame_.reserve(codec::kMaxFrameText);

    using Span = std::span<const std::uint8_t>;
    auto log = [this](const char* prefix) {
        return [this, prefix](const std::string& message) {
            console_.ServiceLog(std::string(prefix) + message);
        };
    };
    endpoints_ = std::make_unique<Endpoints>(
        [this](Span d, DatagramSender& out) { UDPServerUDPRead(d, out); }, log(""),
        [this](Span d, DatagramSender& out) { UDPRlySvrUDPRead(d, out); },
        [this](Span d, DatagramSender& out) { OtherUDPServerUDPRead(d, out); }, log("Other : "),
        [this](Span d, DatagramSender& out) { StrUDPSvrUDPRead(d, out); }, log("Msg : "),
        [this](Span d, DatagramSender& out) { MsgUDPSvrUDPRead(d, out); }, log("Msg-Relay : "),
        options_.ports, options_.lookUpHost, log(""), options_.resolveEvery);
}

Relay::~Relay() { DeactivateAll(); }

}  // namespace mirant::relay
