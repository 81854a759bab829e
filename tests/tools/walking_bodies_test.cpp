/*
 * Generates simulated walking-body datagrams with WalkingBodies and checks what it sends. Packets
 * splits each datagram back into fixed-size codec packets, and At turns a joint into metres above
 * the floor, so every assertion works in metres whatever the unit. The tests check the codec's
 * checks, room bounds, an upright and rigid figure, continuity between datagrams, the same walk in
 * both units, the same bytes for the same seed, and the asked shares of damage. Each generator is
 * called once per datagram, so call order is time order.
 */
#include "walking_bodies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "codec/packet.h"

namespace mirant::tools {
namespace {

struct Point {
    double x, y, z;
};

double Distance(const Point& a, const Point& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                     (a.z - b.z) * (a.z - b.z));
}

// A joint in metres from the floor below the sensor, whatever unit it was
// sent in.
Point At(const codec::KPacket& p, int joint, Unit unit) {
    // The sent y grows downward from the sensor, so it is subtracted from the sensor height: a
    // joint half a metre below the sensor comes out at kSensorHeight - 0.5.
    const auto& j = p.data[joint];
    const double perMetre = UnitsPerMetre(unit);
    return {j.x / perMetre, Room::kSensorHeight - j.y / perMetre, j.z / perMetre};
}

std::vector<codec::KPacket> Packets(const std::vector<std::uint8_t>& datagram) {
    // Integer division keeps only whole packets, and memcpy copies exactly those bytes, so a
    // truncated datagram's partial tail is dropped here.
    std::vector<codec::KPacket> packets(datagram.size() / codec::kPacketSize);
    std::memcpy(packets.data(), datagram.data(), packets.size() * codec::kPacketSize);
    return packets;
}

// Three bodies for a minute at 30 datagrams a second, in either unit: every
// packet passes the relay's checks, and each body walks about the room as
// one figure.
class WalkingBodiesInUnit : public ::testing::TestWithParam<Unit> {};

// The third argument names each instance after its unit, so a failure shows which unit broke.
INSTANTIATE_TEST_SUITE_P(Units, WalkingBodiesInUnit,
                         ::testing::Values(Unit::kMillimetres, Unit::kMetres),
                         [](const auto& info) {
                             return info.param == Unit::kMillimetres ? "Millimetres" : "Metres";
                         });

TEST_P(WalkingBodiesInUnit, BodiesWalkTheRoomKeepingTheirShape) {
    constexpr int kBodies = 3;
    constexpr int kSteps = 30 * 60;
    const Unit unit = GetParam();
    // The arguments are 3 bodies, no corrupted or truncated share, seed 5 and 1/30 s per datagram;
    // kSteps is 1800 datagrams, one minute at that rate.
    WalkingBodies walking(kBodies, 0, 0, 5, 1.0 / 30, unit);
    std::vector<std::uint8_t> datagram;
    std::vector<codec::KPacket> previous;
    std::vector<Point> first;
    // Each body's greatest pelvis distance from its position at step 0.
    std::vector<double> farthest(kBodies, 0);
    for (int step = 0; step < kSteps; ++step) {
        // With both damage shares at zero, every call must report no damage and a full datagram of
        // 3 packets.
        ASSERT_EQ(walking.Next(datagram), Damage::kNone);
        ASSERT_EQ(datagram.size(), kBodies * codec::kPacketSize);
        const auto packets = Packets(datagram);
        for (int b = 0; b < kBodies; ++b) {
            const codec::KPacket& p = packets[static_cast<std::size_t>(b)];
            ASSERT_TRUE(codec::IsPacketValid(p)) << "step " << step << ", body " << b;
            ASSERT_TRUE(codec::HasBodyData(p.data)) << "step " << step << ", body " << b;
            // The test expects byte 5 of each packet's head to hold the body's 1-based number, in
            // datagram order.
            ASSERT_EQ(p.head[5], b + 1);
            const Point pelvis = At(p, kPelvis, unit);
            ASSERT_GE(pelvis.x, Room::kMinX);
            ASSERT_LE(pelvis.x, Room::kMaxX);
            ASSERT_GE(pelvis.z, Room::kMinZ);
            ASSERT_LE(pelvis.z, Room::kMaxZ);
            // The pelvis stays at one height within 0.1 mm, so the walk keeps to a level floor.
            ASSERT_NEAR(pelvis.y, Room::kPelvisHeight, 1e-4);
            ASSERT_NEAR(At(p, kHead, unit).y - pelvis.y, 0.74, 1e-3) << "the figure stands upright";
            // Filled at step 0 in body order, so first[b] belongs to body b.
            if (step == 0) first.push_back(pelvis);
            farthest[static_cast<std::size_t>(b)] =
                std::max(farthest[static_cast<std::size_t>(b)],
                         Distance(pelvis, first[static_cast<std::size_t>(b)]));
            // The first datagram has no predecessor to compare with.
            if (previous.empty()) continue;
            const codec::KPacket& before = previous[static_cast<std::size_t>(b)];
            // At 1/30 s between datagrams, the 0.1 m limit below allows at most 3 m/s, and the
            // 0.02 tolerance lets a joint's distance to the pelvis change by under 2 cm.
            for (int j = 0; j < codec::kJointsPerPacket; ++j) {
                // A walking pace: no joint jumps between two datagrams ...
                ASSERT_LT(Distance(At(p, j, unit), At(before, j, unit)), 0.1)
                    << "step " << step << ", body " << b << ", joint " << j;
                // ... and the figure keeps its shape around the pelvis.
                ASSERT_NEAR(Distance(At(p, j, unit), pelvis),
                            Distance(At(before, j, unit), At(before, kPelvis, unit)), 0.02)
                    << "step " << step << ", body " << b << ", joint " << j;
            }
        }
        // Replaced only after all bodies are checked, so each comparison uses the datagram just
        // before.
        previous = packets;
    }
    for (int b = 0; b < kBodies; ++b) {
        // Each body must have moved its pelvis more than 1 m from its start within the minute.
        EXPECT_GT(farthest[static_cast<std::size_t>(b)], 1.0) << "body " << b << " stood still";
    }
}

// The unit changes the numbers, not the walk.
TEST(WalkingBodies, MillimetresAreTheSameWalkAsMetres) {
    // Both use seed 7, so only the unit differs; 300 datagrams are ten seconds of walk.
    WalkingBodies millimetres(2, 0, 0, 7, 1.0 / 30, Unit::kMillimetres);
    WalkingBodies metres(2, 0, 0, 7, 1.0 / 30, Unit::kMetres);
    std::vector<std::uint8_t> dmm, dm;
    // Damage results are not checked here, since both shares are zero.
    for (int i = 0; i < 300; ++i) {
        millimetres.Next(dmm);
        metres.Next(dm);
        const auto a = Packets(dmm);
        const auto b = Packets(dm);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t k = 0; k < a.size(); ++k) {
            for (int j = 0; j < codec::kJointsPerPacket; ++j) {
                const Point pa = At(a[k], j, Unit::kMillimetres);
                const Point pb = At(b[k], j, Unit::kMetres);
                // After conversion to metres, each joint must agree within a micrometre.
                ASSERT_LT(Distance(pa, pb), 1e-6) << "datagram " << i << ", joint " << j;
            }
        }
    }
}

TEST(WalkingBodies, TheSameSeedSendsTheSameBytes) {
    // The 10% corruption and truncation shares make the damage choices part of the compared bytes;
    // other differs from a and b only by its seed.
    WalkingBodies a(2, 10, 10, 42, 1.0 / 30);
    WalkingBodies b(2, 10, 10, 42, 1.0 / 30);
    WalkingBodies other(2, 10, 10, 43, 1.0 / 30);
    std::vector<std::uint8_t> da, db, dother;
    bool differs = false;
    for (int i = 0; i < 200; ++i) {
        a.Next(da);
        b.Next(db);
        other.Next(dother);
        ASSERT_EQ(da, db) << "datagram " << i;
        // One differing datagram in 200 is enough to show the seed matters.
        differs = differs || da != dother;
    }
    EXPECT_TRUE(differs);
}

// The shares are kept over a seeded run, and each damaged datagram is
// damaged as said: one packet with a wrong checksum, or a length that is not
// a whole number of packets.
TEST(WalkingBodies, DamagesTheSharesAsked) {
    struct Case {
        int bodies;
        // Both shares are percentages of datagrams.
        double corrupt;
        double truncate;
    };
    // The cases: a mix, every datagram truncated on one body, corruption only, and eight bodies
    // with both shares at 50%.
    for (const Case c : {Case{2, 10, 5}, Case{1, 0, 100}, Case{3, 33.3, 0}, Case{8, 50, 50}}) {
        constexpr int kDatagrams = 1000;
        WalkingBodies walking(c.bodies, c.corrupt, c.truncate, 9, 1.0 / 30);
        std::vector<std::uint8_t> datagram;
        int corrupted = 0;
        int truncated = 0;
        for (int i = 0; i < kDatagrams; ++i) {
            const Damage damage = walking.Next(datagram);
            const std::size_t whole = c.bodies * codec::kPacketSize;
            if (damage == Damage::kTruncated) {
                ++truncated;
                // A truncated datagram is non-empty, shorter than whole, and not a whole number of
                // packets.
                ASSERT_LT(datagram.size(), whole);
                ASSERT_GT(datagram.size(), 0u);
                ASSERT_NE(datagram.size() % codec::kPacketSize, 0u);
                continue;
            }
            ASSERT_EQ(datagram.size(), whole);
            int bad = 0;
            // An undamaged datagram has no invalid packet, a corrupted one exactly one.
            for (const auto& p : Packets(datagram)) bad += codec::IsPacketValid(p) ? 0 : 1;
            ASSERT_EQ(bad, damage == Damage::kCorrupted ? 1 : 0) << "datagram " << i;
            corrupted += damage == Damage::kCorrupted ? 1 : 0;
        }
        // A tolerance of one datagram means the shares are kept almost exactly: 33.3% of 1000
        // expects 333 corrupted, so 332 to 334 passes.
        EXPECT_NEAR(corrupted, kDatagrams * c.corrupt / 100, 1.0) << c.corrupt << " %";
        EXPECT_NEAR(truncated, kDatagrams * c.truncate / 100, 1.0) << c.truncate << " %";
        // The generator's own counters must match the damage it reported call by call.
        EXPECT_EQ(walking.Corrupted(), static_cast<std::uint64_t>(corrupted));
        EXPECT_EQ(walking.Truncated(), static_cast<std::uint64_t>(truncated));
    }
}

}  // namespace
}  // namespace mirant::tools
