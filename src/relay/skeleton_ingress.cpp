// UDPServerUDPRead: skeleton datagrams from the capture program on 7500.
// Checked, turned into one text frame for the contents application (8090)
// and forwarded untouched to the peer relay (7499). Runs on the 7500
// listener thread; nothing here allocates per datagram or waits for the UI.
#include "codec/frame_text.h"
#include "codec/packet.h"
#include "relay/rate_window.h"
#include "relay/relay.h"

namespace mirant::relay {

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
}  // namespace

void Relay::UDPServerUDPRead(std::span<const std::uint8_t> data, DatagramSender& out) {
    RelayState& s = state_;
    InputCounters& counters = s.traffic.In(Input::Skeleton);
    if (s.ServerStopping.load(kRelaxed)) {
        console_.Show(Display::RecvLed, kLedWhite);
        return;
    }

    // Receive lamp: changes phase every 30 datagrams of valid length.
    if (s.SkipCount % 30 == 0 && ++s.SkipLedCnt > 1) s.SkipLedCnt = 0;
    console_.Show(Display::RecvLed, s.SkipLedCnt == 0 ? kLedWhite : kLedBlue);

    const std::int32_t start = options_.tick();

    // Datagrams per window of a little over a second.
    CountRateWindow(
        s.PpsTick, s.PpsLastCnt, s.mCnt, start,
        [this](std::int32_t m) { console_.Show(Display::ppsPanel, m); }, [start] { return start; });

    console_.Show(Display::rCntPanel, s.mCnt.fetch_add(1, kRelaxed) + 1);

    const std::size_t count = codec::PacketCount(data.size());
    if (!codec::IsValidPacketCount(count)) {
        counters.CountRejected(Reject::Length);
        console_.RejectLog("▶ PACKET LENGTH 오류");
        return;
    }
    const int n = static_cast<int>(count);

    codec::UdpPckRec rec;
    codec::CopyDatagram(data, rec);
    if (++s.SkipCount > 1000) s.SkipCount = 0;

    if (s.switches.skip.load(kRelaxed) && s.SkipCount % 3 != 0) {
        counters.Count(counters.skipped);
        return;
    }

    codec::TCrcArr crcs{};
    if (!codec::CheckPackets(rec, n, &crcs)) {
        counters.CountRejected(Reject::Checksum);
        console_.RejectLog("▶ CRC 오류");
        return;
    }

    if (s.switches.view.load(kRelaxed)) console_.SkeletonPreview(n, rec);
    if (s.switches.disp.load(kRelaxed)) console_.PacketGrid(n, crcs, rec);

    codec::EncodeFrameText(rec, n, s.switches.viewAll.load(kRelaxed),
                           s.switches.save.load(kRelaxed) ? &s.FrameLog : nullptr, frame_);
    if (frame_.empty()) {
        counters.CountRejected(Reject::NoBody);
    } else {
        counters.Count(counters.relayed);
        // A failed send to the contents application ends this datagram here
        // and is reported by the endpoint.
        out.SendBuffer(s.peers.ContentsSvrIp, options_.ports.contentsFrame,
                       {reinterpret_cast<const std::uint8_t*>(frame_.data()), frame_.size()});

        const std::string& other = s.peers.OtherUdpSvrIp;
        if (!other.empty() && other != "0.0.0.0") {
            console_.Show(Display::OtherCntPanel, s.mOthCnt.fetch_add(1, kRelaxed) + 1);
            // The peer relay is optional: a peer that cannot be reached must
            // not cost the contents application its frames, and it is
            // reported when forwarding starts failing and when it works
            // again, not for every datagram.
            out.Forward(other, options_.ports.peer, data, peerForward_);
        }
    }

    if (options_.ensureTelvoRunning) options_.ensureTelvoRunning();

    console_.Show(Display::ProcessTime, options_.tick() - start);
}

}  // namespace mirant::relay
