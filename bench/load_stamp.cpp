/*
 * Writes and reads back the stamp that lets the load tools time a datagram's trip through the
 * relay. A raw stamp is two 64-bit values at the front of the datagram. A skeleton stamp is three
 * 24-bit integers in the last joint of packet 0, with the checksum recomputed. The sink finds them
 * again in the frame text by counting separators, rebuilds 48 bits of send time and subtracts
 * modulo 2^48.
 */
#include "load_stamp.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "codec/packet.h"

namespace mirant::bench {
namespace {

// A float's 24-bit significand holds every integer up to this mask exactly, so stamped values
// survive the float and its printing unchanged.
constexpr std::uint64_t kLow24 = (1u << 24) - 1;
constexpr std::uint64_t kLow48 = (std::uint64_t{1} << 48) - 1;
constexpr int kStampJoint = codec::kJointsPerPacket - 1;

bool ParseInteger(std::string_view field, std::uint64_t& value) {
    // The codec prints an exact integer float as plain digits.
    const auto result = std::from_chars(field.data(), field.data() + field.size(), value);
    return result.ec == std::errc{} && result.ptr == field.data() + field.size();
}

}  // namespace

void StampRaw(std::span<std::uint8_t> datagram, std::uint64_t seq, std::uint64_t sendNs) {
    if (datagram.size() < kRawStampSize) return;
    // memcpy writes both values in host byte order; a datagram shorter than 16 bytes is left
    // untouched.
    std::memcpy(datagram.data(), &seq, 8);
    std::memcpy(datagram.data() + 8, &sendNs, 8);
}

bool ReadRawStamp(std::span<const std::uint8_t> datagram, std::uint64_t& seq,
                  std::uint64_t& sendNs) {
    if (datagram.size() < kRawStampSize) return false;
    std::memcpy(&seq, datagram.data(), 8);
    std::memcpy(&sendNs, datagram.data() + 8, 8);
    return true;
}

void StampSkeleton(std::span<std::uint8_t> datagram, std::uint64_t seq, std::uint64_t sendNs) {
    if (datagram.size() < codec::kPacketSize) return;
    codec::KPacket packet;
    // The packet is copied out and back rather than cast in place, so the byte buffer needs no
    // alignment for KPacket.
    std::memcpy(&packet, datagram.data(), sizeof packet);
    codec::JointRec& joint = packet.data[kStampJoint];
    // Example: sendNs 0x123456789ABC puts 0x789ABC in y and 0x123456 in z; bits above 47 are
    // dropped.
    joint.x = static_cast<float>(seq & kLow24);
    joint.y = static_cast<float>(sendNs & kLow24);
    joint.z = static_cast<float>((sendNs >> 24) & kLow24);
    packet.crc = codec::KPacketCrc(packet);
    std::memcpy(datagram.data(), &packet, sizeof packet);
}

bool ReadFrameStamp(std::string_view frame, std::uint64_t& seq, std::uint64_t& sendNs48) {
    // Joint group 22 of the first packet group starts after its 22nd "/".
    std::size_t pos = 0;
    for (int slash = 0; slash < kStampJoint; ++slash) {
        pos = frame.find('/', pos);
        if (pos == std::string_view::npos) return false;
        ++pos;
    }
    const std::size_t end = std::min(frame.find('^', pos), frame.size());
    std::string_view group = frame.substr(pos, end - pos);  // tag,x,y,z,state
    std::uint64_t fields[3];
    // start is the comma ending the tag; each round reads up to the next comma, so a z with no
    // field after it fails.
    std::size_t start = group.find(',');
    for (auto& field : fields) {
        if (start == std::string_view::npos) return false;
        const std::size_t next = group.find(',', start + 1);
        if (next == std::string_view::npos) return false;
        if (!ParseInteger(group.substr(start + 1, next - start - 1), field)) return false;
        start = next;
    }
    seq = fields[0];
    // With the example above, fields 0x789ABC and 0x123456 rebuild 0x123456789ABC.
    sendNs48 = fields[1] | (fields[2] << 24);
    return true;
}

std::uint64_t LatencyNs48(std::uint64_t nowNs, std::uint64_t sendNs48) {
    // Wraps modulo 2^48: a now of 10 against a send time of 2^48 - 5 gives 15.
    return ((nowNs & kLow48) - sendNs48) & kLow48;
}

std::size_t FrameGroups(std::string_view frame) {
    if (frame.empty()) return 0;
    return static_cast<std::size_t>(std::count(frame.begin(), frame.end(), '^')) + 1;
}

}  // namespace mirant::bench
