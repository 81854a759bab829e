// Skeleton datagrams of bodies walking slowly around a room: what
// mirant-sender sends when no capture hardware is at hand.
//
// Each body is one packet with a tag of its own (1, 2, ...). It heads for a
// point in the room, turns towards it gradually and picks another when it
// gets there; its 23 joints keep the shape of a standing figure around the
// pelvis, turned with the body, the arms and legs swinging a little as it
// walks. Coordinates are the sensor's: x across the room, y down from the
// sensor's height, z away from the sensor, in millimetres or metres, rounded
// to a tenth of a millimetre. The window's skeleton preview is drawn for
// millimetres with y pointing down (a joint within a metre of the sensor's
// axis shows, the head above the feet), so that is the default.
// Every packet carries a body and a valid checksum, unless the datagram is
// one of the share chosen for damage. Seeded: the same seed gives the same
// bytes.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/packet.h"

namespace mirant::tools {

// The joints the live view names; the others follow the same figure.
inline constexpr int kPelvis = 0;
inline constexpr int kHead = 4;
inline constexpr int kLeftHand = 8;
inline constexpr int kRightHand = 12;

// Where the pelvis of a walking body stays, in metres from the floor below
// the sensor; y is reported down from the sensor's height.
struct Room {
    static constexpr double kMinX = -2.5;
    static constexpr double kMaxX = 2.5;
    static constexpr double kMinZ = 1.0;
    static constexpr double kMaxZ = 4.5;
    static constexpr double kPelvisHeight = 0.95;
    static constexpr double kSensorHeight = 1.0;
};

enum class Unit { kMillimetres, kMetres };

// What one metre is in `unit`.
inline constexpr double UnitsPerMetre(Unit unit) { return unit == Unit::kMillimetres ? 1000 : 1; }

enum class Damage { kNone, kCorrupted, kTruncated };

class WalkingBodies {
public:
    // `bodies` 1..8; the shares in percent, each 0..100 and together at most
    // 100; `stepSeconds` is the time between two datagrams, so the bodies
    // walk at a natural pace at any rate.
    WalkingBodies(int bodies, double corruptPercent, double truncatePercent, std::uint32_t seed,
                  double stepSeconds, Unit unit = Unit::kMillimetres);

    // The next datagram into `out`. Of the first N datagrams, the share given
    // is damaged, to within one: a corrupted datagram has a wrong checksum in
    // one of its packets, a truncated one is cut to a length that is not a
    // whole number of packets (possibly shorter than one).
    Damage Next(std::vector<std::uint8_t>& out);

    std::uint64_t Count() const { return count_; }
    std::uint64_t Corrupted() const { return corrupted_; }
    std::uint64_t Truncated() const { return truncated_; }

private:
    struct Walker {
        double x = 0;
        double z = 0;
        double heading = 0;  // radians; 0 walks towards +z
        double speed = 0;    // metres per second
        double targetX = 0;
        double targetZ = 0;
        double phase = 0;  // of the arm and leg swing
    };

    double Uniform(double lo, double hi) { return std::uniform_real_distribution<>(lo, hi)(rng_); }
    void PickTarget(Walker& walker);
    void Walk(Walker& walker);
    void FillPacket(codec::KPacket& packet, const Walker& walker, std::uint8_t tag);
    Damage ChooseDamage();

    std::mt19937 rng_;
    int bodies_;
    double corruptShare_;
    double truncateShare_;
    double step_;
    Unit unit_;
    std::array<Walker, codec::kMaxPackets> walkers_{};
    std::uint64_t count_ = 0;
    std::uint64_t corrupted_ = 0;
    std::uint64_t truncated_ = 0;
};

}  // namespace mirant::tools
