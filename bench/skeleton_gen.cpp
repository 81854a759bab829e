#include "skeleton_gen.h"

#include <cmath>
#include <cstring>

#include "standing_pose.h"

namespace mirant::bench {
namespace {

// Trackers report to a tenth of a millimetre; rounding the metre values to
// four decimals and the millimetre ones to a tenth keeps the inputs looking
// like 0.1234 and 1537.2 (their float values still print with 15 digits).
float Rounded(double value, Unit unit) {
    if (unit == Unit::kMetres) return static_cast<float>(std::round(value * 1e4) / 1e4);
    return static_cast<float>(std::round(value * 1e4) / 10.0);
}

}  // namespace

float SkeletonGenerator::Coordinate(Unit unit) {
    // A room of about 6 m across; millimetre values get one to three
    // decimals, like 123.456, -1537.2 and 2048.1.
    const double metres = Uniform(-3.0, 3.0);
    if (unit == Unit::kMetres) return Rounded(metres, unit);
    const int decimals = std::uniform_int_distribution<>(1, 3)(rng_);
    const double scale = std::pow(10.0, decimals);
    return static_cast<float>(std::round(metres * 1000.0 * scale) / scale);
}

float SkeletonGenerator::Coordinate() {
    return Coordinate(std::bernoulli_distribution(0.5)(rng_) ? Unit::kMetres : Unit::kMillimetres);
}

void SealPacket(codec::KPacket& packet) { packet.crc = codec::KPacketCrc(packet); }

void SkeletonGenerator::FillPacket(codec::KPacket& packet, std::uint8_t tag, Unit unit) {
    std::memset(&packet, 0, sizeof packet);
    packet.stx = 0x02;
    packet.dsize = static_cast<std::int16_t>(codec::kPacketSize);
    packet.head[5] = tag;
    packet.etx = 0x03;

    const double px = Uniform(-1.5, 1.5);
    const double py = Uniform(0.85, 1.05);
    const double pz = Uniform(1.2, 3.5);
    // A whole standing figure, so that the numbers spread over the ranges a
    // tracker reports.
    for (int j = 0; j < codec::kJointsPerPacket; ++j) {
        const auto& offset = tools::kStandingPose[static_cast<std::size_t>(j)];
        codec::JointRec& joint = packet.data[j];
        joint.x = Rounded(px + offset[0] + Uniform(-0.02, 0.02), unit);
        joint.y = Rounded(py + offset[1] + Uniform(-0.02, 0.02), unit);
        joint.z = Rounded(pz + offset[2] + Uniform(-0.02, 0.02), unit);
        // Mostly tracked (2), now and then inferred (1).
        joint.state = std::bernoulli_distribution(0.9)(rng_) ? 2 : 1;
    }
    SealPacket(packet);
}

void SkeletonGenerator::FillRecord(codec::UdpPckRec& rec, int packets) {
    std::memset(&rec, 0, sizeof rec);
    for (int i = 0; i < packets && i < codec::kMaxPackets; ++i) {
        const Unit unit =
            std::bernoulli_distribution(0.5)(rng_) ? Unit::kMetres : Unit::kMillimetres;
        FillPacket(rec.slots[i], static_cast<std::uint8_t>(i), unit);
    }
}

std::vector<std::uint8_t> SkeletonGenerator::Datagram(int packets) {
    codec::UdpPckRec rec;
    FillRecord(rec, packets);
    const auto bytes = codec::AsBytes(rec);
    return {bytes.begin(),
            bytes.begin() + static_cast<std::ptrdiff_t>(packets * codec::kPacketSize)};
}

std::vector<float> MakeCoordinates(std::size_t count, std::uint32_t seed, const Unit* unit) {
    SkeletonGenerator generator(seed);
    std::vector<float> values;
    values.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        values.push_back(unit != nullptr ? generator.Coordinate(*unit) : generator.Coordinate());
    }
    return values;
}

}  // namespace mirant::bench
