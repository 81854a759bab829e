// The frame checker of mirant-frames: tells whether a datagram is a frame
// text exactly as the relay's encoder writes it, and where it breaks if not.
//
// A frame is empty, or one to eight packet groups, each followed by "^"
// except that the caret after the last group may be missing (it is missing
// when that packet sat in the datagram's last slot). A packet group is 23
// joint groups "tag,x,y,z,state" joined by "/", all with the same tag. A
// coordinate must read back to the same text through the encoder's number
// format, so "0.50", "+1", "1e5" or "-0" are refused; a state is 0..255
// without leading zeros.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "codec/packet.h"

namespace mirant::tools {

struct JointValues {
    float x = 0;
    float y = 0;
    float z = 0;
    int state = 0;
};

struct FrameBody {
    unsigned char tag = 0;
    std::array<JointValues, codec::kJointsPerPacket> joints{};
};

struct FrameCheck {
    bool ok = true;
    // The decoded bodies of a well-formed frame (of a malformed one: those
    // read before the break).
    int bodies = 0;
    std::array<FrameBody, codec::kMaxPackets> body{};
    bool trailingCaret = false;
    // Where a malformed frame breaks: the byte offset, which body, joint and
    // field it was reading, what the encoder would have written there and
    // what stands there instead.
    std::size_t position = 0;
    std::string where;
    std::string expected;
    std::string found;

    // "at byte 52 (body 1, joint 3, y): expected ..., found ..."
    std::string Describe() const;
};

FrameCheck CheckFrame(std::string_view frame);

// Whether a datagram on the peer frame port looks like frame text at all:
// that port also carries the raw relay's bytes, whatever they are. A frame
// is empty or starts with a tag and a comma, and holds no control byte (the
// lowest byte a frame can hold is "," ); anything else is taken as raw.
bool LooksLikeFrame(std::string_view datagram);

}  // namespace mirant::tools
