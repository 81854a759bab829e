// OtherUDPServerUDPRead: skeleton datagrams forwarded by a peer relay on
// 7499. Checked like those on 7500, their frame goes to the contents
// application's second port (8091), and with Save on the datagram is
// captured to Log.dat.
#include "codec/capture_files.h"
#include "codec/frame_text.h"
#include "codec/packet.h"
#include "relay/relay.h"

namespace mirant::relay {

void Relay::OtherUDPServerUDPRead(std::span<const std::uint8_t> data, DatagramSender& out) {
    RelayState& s = state_;
    if (s.ServerStopping.load(std::memory_order_relaxed)) return;
    InputCounters& counters = s.traffic.In(Input::Peer);

    const std::size_t count = codec::PacketCount(data.size());
    if (!codec::IsValidPacketCount(count)) {
        counters.CountRejected(Reject::Length);
        console_.RejectLog("▶ OTHER-PACKET LENGTH 오류");
        return;
    }
    const int n = static_cast<int>(count);

    codec::UdpPckRec rec;
    codec::CopyDatagram(data, rec);
    if (!codec::CheckPackets(rec, n)) {
        counters.CountRejected(Reject::Checksum);
        console_.RejectLog("▶ CRC 오류");
        return;
    }

    const bool save = s.switches.save.load(std::memory_order_relaxed);
    codec::EncodeFrameText(rec, n, s.switches.viewAll.load(std::memory_order_relaxed),
                           save ? &s.FrameLog : nullptr, peerFrame_);
    // Sent even when empty: the contents application then gets a 0-byte datagram.
    counters.Count(counters.relayed);
    out.SendBuffer(s.peers.ContentsSvrIp, options_.ports.contentsPeer,
                   {reinterpret_cast<const std::uint8_t*>(peerFrame_.data()), peerFrame_.size()});

    // Below the disk's floor the record is counted instead (reported at STOP).
    if (save && s.logDatFloor.Admit(sizeof rec)) codec::AppendPacketLog(s.LogDatName, rec);
}

}  // namespace mirant::relay
