#include "app/service_status.h"

#include <atomic>

namespace mirant::app {
namespace {

// Per second, rounded to the nearest whole number.
std::string Rate(std::int64_t before, std::int64_t now, std::int64_t milliseconds) {
    const std::int64_t count = now >= before ? now - before : now;
    if (milliseconds <= 0) return "0/s";
    return std::to_string((count * 1000 + milliseconds / 2) / milliseconds) + "/s";
}

}  // namespace

RelayFigures ReadRelayFigures(relay::Relay& relay) {
    constexpr auto kRelaxed = std::memory_order_relaxed;
    const relay::RelayState& s = relay.State();
    RelayFigures figures;
    figures.running = relay.IsRunning();
    figures.received = s.mCnt.load(kRelaxed);
    figures.forwarded = s.mOthCnt.load(kRelaxed);
    figures.rawReceived = s.RelayCnt.load(kRelaxed);
    figures.messages =
        std::int64_t{s.mMsgCnt.load(kRelaxed)} + std::int64_t{s.mMsgRcvCnt.load(kRelaxed)};
    const std::string& peer = s.peers.OtherUdpSvrIp;
    figures.peerForwardOn = !peer.empty() && peer != "0.0.0.0";
    figures.peerForwardFailing = relay.PeerForwardFailing();
    return figures;
}

std::string ServiceStatusLine(const RelayFigures& before, const RelayFigures& now,
                              std::int64_t milliseconds) {
    std::string line = now.running ? "" : "stopped; ";
    line += "7500: " + Rate(before.received, now.received, milliseconds) + ", " +
            std::to_string(now.received) + " received";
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
