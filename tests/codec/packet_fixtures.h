// Builders for skeleton packets and datagrams used across the tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/packet.h"

namespace mirant::codec::testing {

// `s` written `times` times one after the other.
inline std::string Repeat(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

// The frame text of one packet whose joint 0 is `joint0` ("x,y,z,state")
// and whose joints 1..22 are zero.
inline std::string Group(const std::string& tag, const std::string& joint0) {
    return tag + "," + joint0 + Repeat("/" + tag + ",0,0,0,0", 22);
}

inline KPacket MakePacket(std::uint8_t tag) {
    KPacket p;
    std::memset(&p, 0, sizeof p);
    p.head[5] = tag;
    return p;
}

inline void SetJoint(KPacket& p, int joint, float x, float y, float z, std::uint8_t state) {
    p.data[joint] = JointRec{x, y, z, state};
}

// Sets the crc byte so the packet passes the checksum test.
inline KPacket& Seal(KPacket& p) {
    p.crc = KPacketCrc(p);
    return p;
}

inline std::vector<std::uint8_t> Bytes(const KPacket& p) {
    const auto b = AsBytes(p);
    return {b.begin(), b.end()};
}

inline std::vector<std::uint8_t> Datagram(std::initializer_list<KPacket> packets) {
    std::vector<std::uint8_t> d;
    for (const auto& p : packets) {
        const auto b = AsBytes(p);
        d.insert(d.end(), b.begin(), b.end());
    }
    return d;
}

// One packet with a body: head tag 1, joint 0 = (0.5, -0.25, 2.0, state 2).
inline KPacket TagOneBodyPacket() {
    KPacket p = MakePacket(1);
    SetJoint(p, 0, 0.5f, -0.25f, 2.0f, 2);
    return Seal(p);
}

}  // namespace mirant::codec::testing
