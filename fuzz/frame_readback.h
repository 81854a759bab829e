// Reads a text frame back and checks it against the datagram it came from:
// the frame is well formed as mirant-frames checks it (every number exactly
// as the encoder writes it), holds the included packets in slot order with
// their tags, every field giving back the datagram's value (a coordinate
// read as a float is the float that was sent), and ends with a caret exactly
// when the datagram's last packet was left out.
#pragma once

#include <cmath>
#include <string_view>
#include <vector>

#include "codec/packet.h"
#include "frame_check.h"
#include "fuzz_check.h"

namespace mirant::fuzz {

inline bool SameCoordinate(float read, float sent) {
    return std::isnan(sent) ? std::isnan(read) : read == sent;
}

inline void CheckFrame(std::string_view frame, const std::vector<std::uint8_t>& datagram,
                       bool viewAll) {
    const tools::FrameCheck check = tools::CheckFrame(frame);
    FUZZ_CHECK(check.ok);
    const int count = static_cast<int>(codec::PacketCount(datagram.size()));
    codec::UdpPckRec rec;
    codec::CopyDatagram(datagram, rec);
    int bodies = 0;
    bool lastIncluded = false;
    for (int i = 0; i < count; ++i) {
        const codec::KPacket& packet = rec.slots[i];
        lastIncluded = viewAll || codec::HasBodyData(packet.data);
        if (!lastIncluded) continue;
        FUZZ_CHECK(bodies < check.bodies);
        const tools::FrameBody& read = check.body[static_cast<std::size_t>(bodies++)];
        const int tagCode = 48 + packet.head[5];
        FUZZ_CHECK(read.tag == (tagCode > 255 ? '?' : tagCode));
        for (int j = 0; j < codec::kJointsPerPacket; ++j) {
            const codec::JointRec sent = packet.data[j];
            const tools::JointValues& got = read.joints[static_cast<std::size_t>(j)];
            FUZZ_CHECK(SameCoordinate(got.x, sent.x) && SameCoordinate(got.y, sent.y) &&
                       SameCoordinate(got.z, sent.z) && got.state == sent.state);
        }
    }
    FUZZ_CHECK(bodies == check.bodies);
    FUZZ_CHECK(check.trailingCaret == (bodies > 0 && !lastIncluded));
}

}  // namespace mirant::fuzz
