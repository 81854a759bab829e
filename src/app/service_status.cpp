/*
 * Builds the one-line status for the service manager from two samples of the relay's counters.
 * ReadRelayFigures copies the counters into a RelayFigures. ServiceStatusLine turns a pair of
 * these samples and the time between them into per-second rates, next to the running totals.
 */
#include "app/service_status.h"

#include <atomic>

namespace mirant::app {
namespace {

// Per second, rounded to the nearest whole number.
std::string Rate(std::int64_t before, std::int64_t now, std::int64_t milliseconds) {
    // A counter that went back since the earlier sample is counted from zero: before 500, now 20
    // gives 20.
    const std::int64_t count = now >= before ? now - before : now;
    // A zero or negative interval reports 0/s instead of dividing by it.
    if (milliseconds <= 0) return "0/s";
    // Adding half the interval rounds to the nearest whole number: 46 datagrams over 1500 ms gives
    // (46000 + 750) / 1500 = 31, where 30.67 was exact.
    return std::to_string((count * 1000 + milliseconds / 2) / milliseconds) + "/s";
}

}  // namespace

RelayFigures ReadRelayFigures(relay::Relay& relay) {
    const relay::RelayState& s = relay.State();
    const relay::TrafficSnapshot traffic = relay.Traffic();
    const auto count = [](std::uint64_t v) { return static_cast<std::int64_t>(v); };
    const auto in = [&traffic](relay::Input port) -> const relay::InputFigures& {
        return traffic.inputs[static_cast<std::size_t>(port)];
    };
    RelayFigures figures;
    figures.running = relay.IsRunning();
    const auto& skeleton = in(relay::Input::Skeleton);
    figures.received = count(skeleton.received);
    figures.rejected = count(skeleton.RejectedTotal());
    figures.forwarded =
        count(traffic.outputs[static_cast<std::size_t>(relay::Output::PeerForward)].sent);
    figures.rawReceived = count(in(relay::Input::Raw).received);
    figures.messages =
        count(in(relay::Input::StrMsg).received) + count(in(relay::Input::MsgRelay).received);
    const std::string& peer = s.peers.OtherUdpSvrIp;
    figures.peerForwardOn = !peer.empty() && peer != "0.0.0.0";
    figures.peerForwardFailing = relay.PeerForwardFailing();
    return figures;
}

std::string ServiceStatusLine(const RelayFigures& before, const RelayFigures& now,
                              std::int64_t milliseconds) {
    // Only a stopped relay gets a prefix; a running one starts directly with the 7500 figures.
    std::string line = now.running ? "" : "stopped; ";
    line += "7500: " + Rate(before.received, now.received, milliseconds) + ", " +
            std::to_string(now.received) + " received, " + std::to_string(now.rejected) +
            " rejected";
    line += "; 7499 out: " + Rate(before.forwarded, now.forwarded, milliseconds);
    line += "; 7502: " + Rate(before.rawReceived, now.rawReceived, milliseconds);
    line += "; messages: " + Rate(before.messages, now.messages, milliseconds);
    if (!now.peerForwardOn) {
        line += "; peer forward off";
    } else {
        line += now.peerForwardFailing ? "; peer forward failing" : "; peer forward ok";
    }
    return line;
}

}  // namespace mirant::app
