#include "walking_bodies.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

#include "standing_pose.h"

namespace mirant::tools {
namespace {

// The joints that swing, the joint they swing around, and which way
// (arms and legs on one side swing against each other).
struct Swing {
    int first;
    int last;
    int pivot;
    double sign;
    double amplitude;  // radians
};
constexpr Swing kSwings[] = {
    {6, 8, 5, 1.0, 0.30},     {22, 22, 5, 1.0, 0.30},   // left arm and its hand tip
    {10, 12, 9, -1.0, 0.30},                            // right arm
    {14, 16, 13, -1.0, 0.25}, {18, 20, 17, 1.0, 0.25},  // legs
};

constexpr double kMargin = 0.3;    // targets stay this far inside the room
constexpr double kTurnRate = 1.2;  // radians per second
constexpr double kStridesPerMetre = 1.4;

// A length in metres, in `unit`, to a tenth of a millimetre.
float InUnit(double metres, Unit unit) {
    return static_cast<float>(std::round(metres * 1e4) / 1e4 * UnitsPerMetre(unit));
}

}  // namespace

WalkingBodies::WalkingBodies(int bodies, double corruptPercent, double truncatePercent,
                             std::uint32_t seed, double stepSeconds, Unit unit)
    : rng_(seed),
      bodies_(bodies),
      corruptShare_(corruptPercent / 100.0),
      truncateShare_(truncatePercent / 100.0),
      step_(stepSeconds),
      unit_(unit) {
    if (bodies < 1 || bodies > codec::kMaxPackets) throw std::invalid_argument("bodies: 1 to 8");
    if (corruptPercent < 0 || truncatePercent < 0 || corruptPercent + truncatePercent > 100) {
        throw std::invalid_argument("the corrupt and truncate shares add up to at most 100 %");
    }
    if (!(stepSeconds > 0)) throw std::invalid_argument("the time step must be positive");
    for (int i = 0; i < bodies_; ++i) {
        Walker& w = walkers_[static_cast<std::size_t>(i)];
        w.x = Uniform(Room::kMinX + kMargin, Room::kMaxX - kMargin);
        w.z = Uniform(Room::kMinZ + kMargin, Room::kMaxZ - kMargin);
        w.heading = Uniform(-std::numbers::pi, std::numbers::pi);
        w.phase = Uniform(0, 2 * std::numbers::pi);
        PickTarget(w);
    }
}

void WalkingBodies::PickTarget(Walker& walker) {
    walker.targetX = Uniform(Room::kMinX + kMargin, Room::kMaxX - kMargin);
    walker.targetZ = Uniform(Room::kMinZ + kMargin, Room::kMaxZ - kMargin);
    walker.speed = Uniform(0.3, 0.7);
}

void WalkingBodies::Walk(Walker& w) {
    const double dx = w.targetX - w.x;
    const double dz = w.targetZ - w.z;
    if (std::hypot(dx, dz) < 0.25) PickTarget(w);
    // Turn towards the target, no faster than a person turns while walking.
    double turn = std::atan2(w.targetX - w.x, w.targetZ - w.z) - w.heading;
    turn = std::remainder(turn, 2 * std::numbers::pi);
    const double maxTurn = kTurnRate * step_;
    w.heading += std::clamp(turn, -maxTurn, maxTurn);
    const double distance = w.speed * step_;
    w.x = std::clamp(w.x + distance * std::sin(w.heading), Room::kMinX, Room::kMaxX);
    w.z = std::clamp(w.z + distance * std::cos(w.heading), Room::kMinZ, Room::kMaxZ);
    w.phase = std::fmod(w.phase + 2 * std::numbers::pi * kStridesPerMetre * distance,
                        2 * std::numbers::pi);
}

void WalkingBodies::FillPacket(codec::KPacket& packet, const Walker& w, std::uint8_t tag) {
    std::memset(&packet, 0, sizeof packet);
    packet.stx = 0x02;
    packet.dsize = static_cast<std::int16_t>(codec::kPacketSize);
    packet.head[5] = tag;
    packet.etx = 0x03;

    std::array<std::array<double, 3>, codec::kJointsPerPacket> pose = kStandingPose;
    for (const Swing& s : kSwings) {
        // Swing forward and back around the pivot (a turn about the body's x axis).
        const double angle = s.sign * s.amplitude * std::sin(w.phase);
        const auto& pivot = kStandingPose[static_cast<std::size_t>(s.pivot)];
        for (int j = s.first; j <= s.last; ++j) {
            auto& p = pose[static_cast<std::size_t>(j)];
            const double y = p[1] - pivot[1];
            const double z = p[2] - pivot[2];
            p[1] = pivot[1] + y * std::cos(angle) - z * std::sin(angle);
            p[2] = pivot[2] + y * std::sin(angle) + z * std::cos(angle);
        }
    }
    const double c = std::cos(w.heading);
    const double s = std::sin(w.heading);
    for (int j = 0; j < codec::kJointsPerPacket; ++j) {
        const auto& p = pose[static_cast<std::size_t>(j)];
        codec::JointRec& joint = packet.data[j];
        joint.x = InUnit(w.x + p[0] * c + p[2] * s, unit_);
        joint.y = InUnit(Room::kSensorHeight - Room::kPelvisHeight - p[1], unit_);
        joint.z = InUnit(w.z - p[0] * s + p[2] * c, unit_);
        // Mostly tracked (2), the hands and feet now and then inferred (1).
        const bool extremity = j == 8 || j == 12 || j == 16 || j == 20 || j == 22;
        joint.state = extremity && std::bernoulli_distribution(0.1)(rng_) ? 1 : 2;
    }
    packet.crc = codec::KPacketCrc(packet);
}

Damage WalkingBodies::ChooseDamage() {
    // Damage whenever a kind is behind its share of the datagrams so far:
    // the counts follow the shares exactly, to within one, for any length of
    // run, and the seed decides only which packet and what length.
    const auto n = static_cast<double>(count_);
    if (static_cast<double>(truncated_) < std::floor(n * truncateShare_ + 1e-9)) {
        return Damage::kTruncated;
    }
    if (static_cast<double>(corrupted_) < std::floor(n * corruptShare_ + 1e-9)) {
        return Damage::kCorrupted;
    }
    return Damage::kNone;
}

Damage WalkingBodies::Next(std::vector<std::uint8_t>& out) {
    codec::UdpPckRec rec;
    for (int i = 0; i < bodies_; ++i) {
        Walker& w = walkers_[static_cast<std::size_t>(i)];
        Walk(w);
        FillPacket(rec.slots[i], w, static_cast<std::uint8_t>(i + 1));
    }
    const auto bytes = codec::AsBytes(rec);
    std::size_t length = static_cast<std::size_t>(bodies_) * codec::kPacketSize;
    out.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));

    ++count_;
    const Damage damage = ChooseDamage();
    if (damage == Damage::kTruncated) {
        std::uniform_int_distribution<std::size_t> cut(1, length - 1);
        std::size_t kept = cut(rng_);
        while (kept % codec::kPacketSize == 0) kept = cut(rng_);
        out.resize(kept);
        ++truncated_;
    } else if (damage == Damage::kCorrupted) {
        const int packet = std::uniform_int_distribution<>(0, bodies_ - 1)(rng_);
        const auto flip = static_cast<std::uint8_t>(std::uniform_int_distribution<>(1, 255)(rng_));
        out[static_cast<std::size_t>(packet) * codec::kPacketSize +
            offsetof(codec::KPacket, crc)] ^= flip;
        ++corrupted_;
    }
    return damage;
}

}  // namespace mirant::tools
