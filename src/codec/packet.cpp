#include "codec/packet.h"

#include <algorithm>
#include <cstring>

namespace mirant::codec {

void CopyDatagram(std::span<const std::uint8_t> datagram, UdpPckRec& rec) {
    std::memset(&rec, 0, sizeof rec);
    const std::size_t length = std::min(datagram.size(), kRecordSize);
    if (length > 0) std::memcpy(&rec, datagram.data(), length);
}

namespace {

// XOR of a byte range, a word at a time: the checksum runs for every packet
// of every datagram, so it is worth keeping off the byte-per-step path.
std::uint8_t XorBytes(const std::uint8_t* p, std::size_t n) {
    std::uint64_t acc = 0;
    while (n >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        acc ^= word;
        p += 8;
        n -= 8;
    }
    acc ^= acc >> 32;
    acc ^= acc >> 16;
    acc ^= acc >> 8;
    auto result = static_cast<std::uint8_t>(acc);
    while (n-- > 0) result ^= *p++;
    return result;
}

}  // namespace

std::uint8_t XorChecksum(std::span<const std::uint8_t> bytes, int start, int count) {
    if (count <= 0) return 0;
    const auto first = static_cast<std::size_t>(start);
    const auto n = static_cast<std::size_t>(count);
    return XorBytes(bytes.subspan(first, n).data(), n);
}

std::uint8_t KPacketCrc(const KPacket& packet) {
    return XorChecksum(AsBytes(packet), static_cast<int>(kDataOffset), static_cast<int>(kDataSize));
}

bool CheckPackets(const UdpPckRec& rec, int count, TCrcArr* crcs) {
    for (int k = 0; k < count && k < kMaxPackets; ++k) {
        const std::uint8_t crc = KPacketCrc(rec.slots[k]);
        if (crcs != nullptr) (*crcs)[k] = crc;
        if (crc != rec.slots[k].crc) return false;
    }
    return true;
}

bool HasBodyData(const JointRec (&joints)[kJointsPerPacket]) {
    for (int k = 0; k < 2; ++k) {
        const JointRec joint = joints[k];
        const double sum = (static_cast<double>(joint.x) + static_cast<double>(joint.y)) +
                           static_cast<double>(joint.z);
        // A NaN sum (a NaN coordinate, or opposite infinities) is not equal
        // to zero and so counts as a body: the packet is passed on rather than
        // silently hidden.
        if (sum != 0.0) return true;
    }
    return false;
}

std::u16string HeadToText(const std::uint8_t* bytes, int count) {
    std::u16string text;
    if (count <= 0) return text;
    text.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        text.push_back(b <= 9 ? static_cast<char16_t>(u'0' + b) : static_cast<char16_t>(b));
    }
    return text;
}

}  // namespace mirant::codec
