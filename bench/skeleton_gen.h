// Plausible skeleton data for the benchmarks and the load tools.
//
// The codec's cost depends on the numbers it formats (digit count, exponent,
// sign), so the benchmarks feed it what a tracker really sends: coordinates of
// a standing body in metres (0.1234, -1.5372, 2.0481) or in millimetres
// (123.456, -1537.2, 2048.1), never zeros or round numbers. Everything is
// seeded, so two runs format the same values.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "codec/packet.h"

namespace mirant::bench {

enum class Unit { kMetres, kMillimetres };

class SkeletonGenerator {
public:
    explicit SkeletonGenerator(std::uint32_t seed) : rng_(seed) {}

    // One coordinate in the given unit, within a room of a few metres.
    float Coordinate(Unit unit);
    // One coordinate, metres or millimetres at random.
    float Coordinate();

    // A packet holding a body: markers and head filled, `tag` as head byte 5,
    // 23 joints around a random standing position, the crc byte set.
    void FillPacket(codec::KPacket& packet, std::uint8_t tag, Unit unit);

    // A datagram of `packets` bodies (1..8), tags 0..packets-1, each packet
    // in metres or millimetres at random.
    std::vector<std::uint8_t> Datagram(int packets);
    void FillRecord(codec::UdpPckRec& rec, int packets);

private:
    double Uniform(double lo, double hi) { return std::uniform_real_distribution<>(lo, hi)(rng_); }
    std::mt19937 rng_;
};

// `count` coordinates: kMetres, kMillimetres, or both mixed at random when
// `unit` is null.
std::vector<float> MakeCoordinates(std::size_t count, std::uint32_t seed, const Unit* unit);

// Sets the crc byte of the packet from its data.
void SealPacket(codec::KPacket& packet);

}  // namespace mirant::bench
