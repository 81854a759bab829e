// Reads a text frame back and checks it against the datagram it came from:
// the included packets in slot order, 23 joint groups each, every field
// giving back the datagram's value (a coordinate read as a float is the
// float that was sent).
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "codec/packet.h"
#include "fuzz_check.h"

namespace mirant::fuzz {

class FrameReader {
public:
    explicit FrameReader(std::string_view text) : text_(text) {}

    // The text up to (not including) the next of `stops`, or to the end.
    std::string_view Field(std::string_view stops) {
        const std::size_t end = std::min(text_.find_first_of(stops, at_), text_.size());
        const std::string_view field = text_.substr(at_, end - at_);
        at_ = end;
        return field;
    }
    bool Take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool AtEnd() const { return at_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

inline bool SameCoordinate(std::string_view text, float value) {
    if (std::isnan(value)) return text == "NAN";
    if (std::isinf(value)) return text == (value > 0 ? "INF" : "-INF");
    const std::string copy(text);
    char* end = nullptr;
    const double read = std::strtod(copy.c_str(), &end);
    return !copy.empty() && end == copy.c_str() + copy.size() &&
           copy.find_first_not_of("0123456789.-E") == std::string::npos &&
           static_cast<float>(read) == value;
}

inline void CheckFrame(std::string_view frame, const std::vector<std::uint8_t>& datagram,
                       bool viewAll) {
    const int count = static_cast<int>(codec::PacketCount(datagram.size()));
    codec::UdpPckRec rec;
    codec::CopyDatagram(datagram, rec);
    FrameReader reader(frame);
    for (int i = 0; i < count; ++i) {
        const codec::KPacket& packet = rec.slots[i];
        if (!viewAll && !codec::HasBodyData(packet.data)) continue;
        const int tagCode = 48 + packet.head[5];
        const std::string tag(1, tagCode > 255 ? '?' : static_cast<char>(tagCode));
        for (int j = 0; j < codec::kJointsPerPacket; ++j) {
            if (j != 0) FUZZ_CHECK(reader.Take('/'));
            const codec::JointRec joint = packet.data[j];
            FUZZ_CHECK(reader.Field(",") == tag && reader.Take(','));
            FUZZ_CHECK(SameCoordinate(reader.Field(","), joint.x) && reader.Take(','));
            FUZZ_CHECK(SameCoordinate(reader.Field(","), joint.y) && reader.Take(','));
            FUZZ_CHECK(SameCoordinate(reader.Field(","), joint.z) && reader.Take(','));
            FUZZ_CHECK(reader.Field("/^") == std::to_string(joint.state));
        }
        if (i != count - 1) FUZZ_CHECK(reader.Take('^'));
    }
    FUZZ_CHECK(reader.AtEnd());
}

}  // namespace mirant::fuzz
