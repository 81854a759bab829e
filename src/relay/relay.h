// The relay: its state, its six endpoints, starting and stopping them, and
// the traffic handlers. Plain C++ on POSIX sockets; it reports only through
// RelayConsole.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>

#include "relay/console.h"
#include "relay/datagram_sender.h"
#include "relay/forward_health.h"
#include "relay/relay_state.h"

namespace mirant::relay {

// The fixed ports. Tests move them so they can run beside a live relay.
struct Ports {
    std::uint16_t skeleton = 7500;  // UDPServer
    std::uint16_t rawRelay = 7502;  // UDPRlySvr
    std::uint16_t peer = 7499;      // OtherUDPServer, and the peer's port we forward to
    std::uint16_t strMsg = 7498;    // StrUDPSvr
    std::uint16_t msgRelay = 7497;  // MsgUDPSvr, and the message server's port
    std::uint16_t haptic = 7512;    // HapticServer (TCP)
    std::uint16_t contentsFrame = 8090;
    std::uint16_t contentsPeer = 8091;
    std::uint16_t contentsMsg = 8092;
    std::uint16_t announce = 7513;
};

// The millisecond tick: low 32 bits of the milliseconds since boot.
std::int32_t GetTickCount();

// Milliseconds from `from` to `now` on the wrapping 32-bit tick, or 0 when
// that difference is negative as a signed number.
inline std::int32_t TickElapsed(std::int32_t now, std::int32_t from) {
    const auto d = static_cast<std::int32_t>(static_cast<std::uint32_t>(now) -
                                             static_cast<std::uint32_t>(from));
    return d < 0 ? 0 : d;
}

struct RelayOptions {
    Ports ports;
    std::int32_t (*tick)() = GetTickCount;
    // Run on the 7500 listener thread for every datagram that passed the
    // checksum; must return at once (raise a flag, never scan or fork) and
    // must not wait for the UI thread.
    std::function<void()> ensureTelvoRunning;
    // Looks a peer host name up, on the resolver's thread (empty: the system
    // resolver), at START and every `resolveEvery` after (host_resolver.h).
    std::function<bool(const std::string& name, std::uint32_t& address, std::string& error)>
        lookUpHost;
    std::chrono::milliseconds resolveEvery{60'000};
    // Address look-ups of the announcement (tests replace them so that
    // nothing is broadcast beyond loopback).
    std::function<std::string()> localIpAddress;
    std::function<std::string()> localBroadcastAddress;
    // The free space Save leaves on the disks of log.txt and Log.dat, and
    // how it is measured (tests give a fake disk and clock; empty: statvfs
    // and the monotonic clock).
    codec::SpaceFloor captureFloor;
    codec::FreeSpaceSource freeSpace;
    std::function<std::int64_t()> captureClockMs;
};

class Endpoints;

// One of the six endpoints as the status request reports it.
struct EndpointState {
    const char* kind = "UDP";  // "UDP" or "TCP"
    std::uint16_t port = 0;
    bool up = false;  // bound and serving
};

// The host's IPv4 addresses, skipping loopback ones when another exists.
// LocalIpAddress gives the last, LocalBroadcastAddress the first with its
// last byte set to 255; both are empty when the host has none.
std::string LocalIpAddress();
std::string LocalBroadcastAddress();

class Relay {
public:
    explicit Relay(RelayConsole& console, RelayOptions options = {});
    ~Relay();  // deactivates whatever still runs
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    RelayState& State() { return state_; }
    const Ports& GetPorts() const { return options_.ports; }

    // UI thread.
    void ServerStart();
    void ServerStop();
    void StartBtnClick();
    void StopBtnClick();
    void IpNotiBtnClick();
    bool IsRunning() const;  // UDPServer (7500) is active
    // The six endpoints in the order START activates them. UI thread.
    std::array<EndpointState, 6> EndpointStates() const;
    // The message of the activation that failed in the last START, empty
    // when every endpoint came up (or START found them running). UI thread.
    const std::string& StartFailure() const { return startFailure_; }
    // Forwarding to the peer relay failed last time it was tried. Any thread.
    bool PeerForwardFailing() const { return peerForward_.Failing(); }
    // The traffic counters as they are now, with each endpoint's state.
    // Any thread.
    TrafficSnapshot Traffic() const;

    // Traffic handlers, one datagram each, on the endpoint's listener thread
    // (public so the tests can drive them directly).
    void UDPServerUDPRead(std::span<const std::uint8_t> data, DatagramSender& out);
    void OtherUDPServerUDPRead(std::span<const std::uint8_t> data, DatagramSender& out);
    void UDPRlySvrUDPRead(std::span<const std::uint8_t> data, DatagramSender& out);
    void StrUDPSvrUDPRead(std::span<const std::uint8_t> data, DatagramSender& out);
    void MsgUDPSvrUDPRead(std::span<const std::uint8_t> data, DatagramSender& out);

private:
    void ActivateAll();
    void DeactivateAll();
    void AnnounceLeftoverSessions(const std::filesystem::path& folder);

    RelayConsole& console_;
    RelayOptions options_;
    RelayState state_;
    std::unique_ptr<Endpoints> endpoints_;
    ForwardHealth peerForward_;  // 7500 -> peer relay, on the 7500 listener
    std::string frame_;          // 7500 frame buffer, reused
    std::string peerFrame_;      // 7499 frame buffer, reused
    std::string startFailure_;
    // Session files this run kept or already named (UI thread).
    std::set<std::filesystem::path> sessionFilesOfThisRun_;
};

}  // namespace mirant::relay
