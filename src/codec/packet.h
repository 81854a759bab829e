// Skeleton datagram records as they travel on the wire and in Log.dat.
//
// All records are packed and little-endian; coordinates are IEEE single
// precision. The relay reads them in place, so the layout is pinned at compile
// time below.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace mirant::codec {

static_assert(std::endian::native == std::endian::little,
              "skeleton records are read in place and are little-endian");

inline constexpr int kJointsPerPacket = 23;
inline constexpr int kMaxPackets = 8;

#pragma pack(push, 1)
struct JointRec {
    float x;
    float y;
    float z;
    std::uint8_t state;
};

struct KPacket {
    std::uint8_t stx;
    std::int16_t dsize;
    std::uint8_t head[6];  // head[5] is the body tag of the text frame
    JointRec data[kJointsPerPacket];
    std::uint8_t crc;  // XOR of the 299 bytes of data
    std::uint8_t etx;
};

struct UdpPckRec {
    KPacket slots[kMaxPackets];
};
#pragma pack(pop)

using TCrcArr = std::array<std::uint8_t, kMaxPackets>;

static_assert(sizeof(JointRec) == 13);
static_assert(offsetof(JointRec, y) == 4 && offsetof(JointRec, z) == 8 &&
              offsetof(JointRec, state) == 12);
static_assert(sizeof(KPacket) == 310);
static_assert(offsetof(KPacket, dsize) == 1 && offsetof(KPacket, head) == 3 &&
              offsetof(KPacket, data) == 9 && offsetof(KPacket, crc) == 308 &&
              offsetof(KPacket, etx) == 309);
static_assert(sizeof(UdpPckRec) == 2480);
static_assert(alignof(UdpPckRec) == 1);

inline constexpr std::size_t kPacketSize = sizeof(KPacket);
inline constexpr std::size_t kRecordSize = sizeof(UdpPckRec);
inline constexpr std::size_t kDataOffset = offsetof(KPacket, data);
inline constexpr std::size_t kDataSize = sizeof(KPacket::data);

// Whole packets in a datagram of `length` bytes (the trailing partial packet
// does not count). A valid skeleton datagram has 1 to 8.
constexpr std::size_t PacketCount(std::size_t length) { return length / kPacketSize; }
constexpr bool IsValidPacketCount(std::size_t count) {
    return count >= 1 && count <= static_cast<std::size_t>(kMaxPackets);
}

// Zero-fills `rec` and copies the first min(length, 2480) bytes of the
// datagram into it. Bytes of a trailing partial packet land at the start of
// the slot after the last whole packet; every byte past the datagram is zero.
void CopyDatagram(std::span<const std::uint8_t> datagram, UdpPckRec& rec);

// XOR of `count` bytes from `start` on; 0 for a count of 0 or less. The range
// must lie inside `bytes`.
std::uint8_t XorChecksum(std::span<const std::uint8_t> bytes, int start, int count);

// Checksum of a packet: XOR of its data bytes (packet offsets 9..307).
std::uint8_t KPacketCrc(const KPacket& packet);

inline bool IsPacketValid(const KPacket& packet) { return KPacketCrc(packet) == packet.crc; }

// Checks slots 0..count-1 in order and stops at the first packet whose crc
// byte does not match; the computed checksums go to `crcs` when given.
// True when every packet is valid.
bool CheckPackets(const UdpPckRec& rec, int count, TCrcArr* crcs = nullptr);

// Whether a packet carries a body: joints 0 and 1 only, each summed as
// (x + y) + z in double precision; any non-zero or NaN sum counts.
bool HasBodyData(const JointRec (&joints)[kJointsPerPacket]);

// Head bytes as display text: 0..9 become digits, any other byte the UTF-16
// character of the same code.
std::u16string HeadToText(const std::uint8_t* bytes, int count);

inline std::span<const std::uint8_t> AsBytes(const KPacket& packet) {
    return {reinterpret_cast<const std::uint8_t*>(&packet), sizeof packet};
}
inline std::span<const std::uint8_t> AsBytes(const UdpPckRec& rec) {
    return {reinterpret_cast<const std::uint8_t*>(&rec), sizeof rec};
}

}  // namespace mirant::codec
