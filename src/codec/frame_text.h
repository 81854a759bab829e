// The text frame sent to the contents application for one skeleton datagram.
//
// Per included packet: 23 joint groups "tag,x,y,z,state" joined by "/", and a
// "^" after the group unless the packet sits in the datagram's last slot. A
// packet is included when view-all is on or it carries a body. The text is
// 8-bit (ISO-8859-1); a tag above 255 becomes "?".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec/frame_log.h"
#include "codec/packet.h"

namespace mirant::codec {

// Longest possible frame: 8 packets of 23 joints of the widest fields.
inline constexpr std::size_t kMaxFrameText = 8 * 23 * 80;

// Builds the frame for slots 0..count-1 of `rec` into `out` (replacing its
// content; the capacity is kept, so a reused string does not allocate).
// When `saveTo` is given (Save is on) and count >= 1 the text is appended to
// it, an empty frame as an empty line.
void EncodeFrameText(const UdpPckRec& rec, int count, bool viewAll, FrameLogStore* saveTo,
                     std::string& out);

std::string EncodeFrameText(const UdpPckRec& rec, int count, bool viewAll, FrameLogStore* saveTo);

// The bytes of an 8-bit text, exactly its length, no terminator.
std::vector<std::uint8_t> AnsiToBytes(std::string_view text);

}  // namespace mirant::codec
