// UDPRlySvrUDPRead: any datagram on 7502 goes unchanged to the contents
// application's port 8091, with a forwards-per-window meter.
#include "relay/relay.h"

namespace mirant::relay {

void Relay::UDPRlySvrUDPRead(std::span<const std::uint8_t> data, DatagramSender& out) {
    constexpr auto kRelaxed = std::memory_order_relaxed;
    RelayState& s = state_;
    console_.Show(Display::SkeRecvLabel, s.RelayCnt.fetch_add(1, kRelaxed) + 1);

    if (s.peers.contentsSvrIp.empty()) return;
    out.SendBuffer(s.peers.contentsSvrIp, options_.ports.contentsPeer, data);

    const std::int32_t now = options_.tick();
    const std::int32_t windowStart = s.RelayPpsTick.load(kRelaxed);
    if (windowStart < 0) {
        s.RelayPpsTick.store(now, kRelaxed);
    } else if (TickElapsed(now, windowStart) > 1000) {
        const std::int32_t forwarded = s.mpCnt.load(kRelaxed);
        const std::int32_t c = forwarded - s.RelayPpsLastCnt.load(kRelaxed);
        if (c >= 0) {
            console_.Show(Display::MppsLabel, c);
            s.RelayPpsTick.store(options_.tick(), kRelaxed);
            s.RelayPpsLastCnt.store(forwarded, kRelaxed);
        }
    }
    s.mpCnt.fetch_add(1, kRelaxed);
}

}  // namespace mirant::relay
