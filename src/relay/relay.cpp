// Placeholder while the endpoints are being written: compiles, does nothing.
#include "relay/relay.h"

#include <time.h>

namespace mirant::relay {

class Endpoints {};

std::int32_t GetTickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                    static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000u;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(ms));
}

Relay::Relay(RelayConsole& console, RelayOptions options)
    : console_(console), options_(std::move(options)) {}
Relay::~Relay() = default;
void Relay::ServerStart() { console_.ServiceLog("▶ UDP (7500) Bind Ok"); }
void Relay::ServerStop() { console_.ServiceLog("Stop"); }
void Relay::StartBtnClick() { ServerStart(); }
void Relay::StopBtnClick() { ServerStop(); }
void Relay::IpNotiBtnClick() {}
bool Relay::IsRunning() const { return false; }
void Relay::UDPServerUDPRead(std::span<const std::uint8_t>, DatagramSender&) {}
void Relay::OtherUDPServerUDPRead(std::span<const std::uint8_t>, DatagramSender&) {}
void Relay::UDPRlySvrUDPRead(std::span<const std::uint8_t>, DatagramSender&) {}
void Relay::StrUDPSvrUDPRead(std::span<const std::uint8_t>, DatagramSender&) {}
void Relay::MsgUDPSvrUDPRead(std::span<const std::uint8_t>, DatagramSender&) {}
std::string LocalIpAddress() { return "127.0.0.1"; }
std::string LocalBroadcastAddress() { return "127.0.0.255"; }

}  // namespace mirant::relay
