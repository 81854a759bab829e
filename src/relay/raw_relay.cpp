// UDPRlySvrUDPRead: any datagram on 7502 goes unchanged to the contents
// application's port 8091, with a forwards-per-window meter.
#include "relay/rate_window.h"
#include "relay/relay.h"

namespace mirant::relay {

// The RelayCnt shown on SkeRecvLabel counts every datagram, even one that is then dropped because
// no contents address is set.
void Relay::UDPRlySvrUDPRead(std::span<const std::uint8_t> data, DatagramSender& out) {
    constexpr auto kRelaxed = std::memory_order_relaxed;
    RelayState& s = state_;
    console_.Show(Display::SkeRecvLabel, s.RelayCnt.fetch_add(1, kRelaxed) + 1);

    if (s.peers.ContentsSvrIp.empty()) return;
    InputCounters& counters = s.traffic.In(Input::Raw);
    counters.Count(counters.relayed);
    out.SendBuffer(s.peers.ContentsSvrIp, options_.ports.contentsPeer, data);

    const std::int32_t now = options_.tick();
    CountRateWindow(
        s.RelayPpsTick, s.RelayPpsLastCnt, s.mpCnt, now,
        [this](std::int32_t c) { console_.Show(Display::mppsLabel, c); },
        [this] { return options_.tick(); });
    // Counted after the meter has read mpCnt, so the datagram that closes a window is counted in
    // the next one.
    s.mpCnt.fetch_add(1, kRelaxed);
}

}  // namespace mirant::relay
