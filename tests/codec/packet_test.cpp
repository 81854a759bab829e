/*
 * Checks the packet layer: where fields sit in a packet's bytes, the XOR checksum taken over the
 * joint data alone, body detection from the first two joints, head text conversion, validation of
 * the counted slots, and copying a datagram into the eight-slot record. The offsets used here
 * follow from a 310-byte packet. Head byte 5 sits at offset 8, and the 23 joints of 13 bytes each
 * run from offset 9 to 307.
 */
#include "codec/packet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <ostream>
#include <string>

#include "packet_fixtures.h"

namespace mirant::codec {
namespace {

using namespace testing;

TEST(KPacket, BodyInJointZeroGivesItsBytesChecksumAndHeadText) {
    KPacket p = MakePacket(1);
    SetJoint(p, 0, 0.5f, -0.25f, 2.0f, 2);
    const auto bytes = Bytes(p);
    // Bytes 9 to 21 are joint 0: three floats followed by the state byte.
    const std::vector<std::uint8_t> dataStart(bytes.begin() + 9, bytes.begin() + 22);
    EXPECT_EQ(dataStart, (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0xBE,
                                                    0x00, 0x00, 0x00, 0x40, 0x02}));
    EXPECT_EQ(KPacketCrc(p), 0x43);
    // Storing the computed checksum in the crc field is what makes IsPacketValid accept the
    // packet.
    p.crc = 0x43;
    EXPECT_TRUE(IsPacketValid(p));
    EXPECT_TRUE(HasBodyData(p.data));
    EXPECT_EQ(HeadToText(p.head, 6), u"000001");
    EXPECT_EQ(bytes[8], 1);  // the tag sits at packet offset 8
}

// Joint 0 sums to 1 - 1 + 0 = 0, so there is no body even though joint 2 holds values.
TEST(KPacket, CancellingJointZeroIsNoBodyDespiteLaterJoints) {
    KPacket p = MakePacket(0);
    SetJoint(p, 0, 1.0f, -1.0f, 0.0f, 2);
    SetJoint(p, 2, 0.3f, 0.2f, 0.1f, 2);
    const auto bytes = Bytes(p);
    // Joint 2 starts at 9 + 2 * 13 = 35.
    const std::vector<std::uint8_t> joint2(bytes.begin() + 35, bytes.begin() + 48);
    EXPECT_EQ(joint2, (std::vector<std::uint8_t>{0x9A, 0x99, 0x99, 0x3E, 0xCD, 0xCC, 0x4C, 0x3E,
                                                 0xCD, 0xCC, 0xCC, 0x3D, 0x02}));
    EXPECT_EQ(KPacketCrc(p), 0xA7);
    EXPECT_FALSE(HasBodyData(p.data));
}

// Changing every non-data field, crc included, leaves the checksum unchanged. Flipping one data
// bit flips the same bit of the checksum, as XOR over the data bytes does.
TEST(KPacket, ChecksumCoversDataOnly) {
    KPacket p = TagOneBodyPacket();
    const std::uint8_t crc = KPacketCrc(p);
    p.stx = 0xAA;
    p.dsize = -1;
    for (auto& h : p.head) h = 0x5C;
    p.etx = 0x77;
    p.crc ^= 0xFF;
    EXPECT_EQ(KPacketCrc(p), crc);
    p.data[22].state ^= 0x10;  // the last data byte, offset 307
    EXPECT_EQ(KPacketCrc(p), crc ^ 0x10);

    // An all-zero packet has checksum 0 and a crc field of 0, so it passes.
    KPacket zero = MakePacket(0);
    EXPECT_EQ(KPacketCrc(zero), 0);
    EXPECT_TRUE(IsPacketValid(zero));
}

TEST(CheckPackets, StopsAtTheFirstBadPacket) {
    UdpPckRec rec{};
    for (int k = 0; k < 3; ++k) {
        KPacket p = TagOneBodyPacket();
        // A different joint-1 x in each slot gives the three slots different data.
        p.data[1].x = static_cast<float>(k + 1);
        rec.slots[k] = Seal(p);
    }
    // CheckPackets writes each checked slot's computed checksum into the optional array.
    TCrcArr crcs{};
    EXPECT_TRUE(CheckPackets(rec, 3, &crcs));
    EXPECT_EQ(crcs[2], rec.slots[2].crc);

    // With slots 1 and 2 corrupted, checking stops at slot 1: its computed checksum is stored, but
    // slot 2 is never reached.
    rec.slots[1].crc ^= 1;
    rec.slots[2].crc ^= 1;
    crcs = {};
    EXPECT_FALSE(CheckPackets(rec, 3, &crcs));
    EXPECT_EQ(crcs[1], KPacketCrc(rec.slots[1]));
    EXPECT_EQ(crcs[2], 0) << "nothing is computed past the first bad packet";
    EXPECT_TRUE(CheckPackets(rec, 1)) << "only the counted slots are checked";
}

// The second argument is the first byte index and the third is the byte count. A count of zero or
// below gives 0.
TEST(XorChecksum, RangesAndEmptyCounts) {
    std::vector<std::uint8_t> bytes(40);
    std::iota(bytes.begin(), bytes.end(), 1);
    // Bytes 3..31 hold 4..32: 4^5^6^7 and each later group of four cancel
    // out, which leaves 32.
    EXPECT_EQ(XorChecksum(bytes, 3, 29), 0x20);
    EXPECT_EQ(XorChecksum(bytes, 5, 0), 0);
    EXPECT_EQ(XorChecksum(bytes, 5, -4), 0);
    EXPECT_EQ(XorChecksum(bytes, 0, 1), 1);
}

struct BodyCase {
    const char* name;
    JointRec joint0;
    JointRec joint1;
    bool body;
};

void PrintTo(const BodyCase& c, std::ostream* out) { *out << c.name; }

class HasBodyDataTable : public ::testing::TestWithParam<BodyCase> {};

TEST_P(HasBodyDataTable, LooksAtTheFirstTwoJointSums) {
    KPacket p = MakePacket(0);
    p.data[0] = GetParam().joint0;
    p.data[1] = GetParam().joint1;
    // Filling joint 5 shows that only the x + y + z sums of joints 0 and 1 are consulted.
    p.data[5] = JointRec{9.0f, 9.0f, 9.0f, 1};  // never examined
    EXPECT_EQ(HasBodyData(p.data), GetParam().body);
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A sum of exactly zero means no body. Cancelling values and negative zeros give zero, and the
// state byte is ignored. NaN or infinite coordinates give a nonzero sum, since infinity minus
// infinity is NaN.
INSTANTIATE_TEST_SUITE_P(
    Cases, HasBodyDataTable,
    ::testing::Values(
        BodyCase{"Zero", {0, 0, 0, 0}, {0, 0, 0, 0}, false},
        BodyCase{"CancellingJoint0", {1, -1, 0, 2}, {0, 0, 0, 0}, false},
        BodyCase{"NegativeZeros", {-0.0f, -0.0f, -0.0f, 0}, {-0.0f, -0.0f, -0.0f, 0}, false},
        BodyCase{"StateAloneIsNoBody", {0, 0, 0, 255}, {0, 0, 0, 255}, false},
        BodyCase{"Joint0", {0.5f, 0, 0, 0}, {0, 0, 0, 0}, true},
        BodyCase{"Joint1", {0, 0, 0, 0}, {0, 0, 1e-30f, 0}, true},
        BodyCase{"NaNInX0", {kNaN, 0, 0, 0}, {0, 0, 0, 0}, true},
        BodyCase{"NaNInZ1", {0, 0, 0, 0}, {0, 0, kNaN, 0}, true},
        BodyCase{"Infinity", {0, kInf, 0, 0}, {0, 0, 0, 0}, true},
        BodyCase{"OppositeInfinities", {kInf, -kInf, 0, 0}, {0, 0, 0, 0}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes 0 to 9 become the digits '0' to '9', and any other byte becomes the UTF-16 unit of the
// same value, so 0x0A is a newline. The length argument limits how many bytes are read.
TEST(HeadToText, DigitsForSmallBytesCharactersOtherwise) {
    const std::uint8_t head[] = {0x00, 0x01, 0x09, 0x0A, 0x41, 0xFF};
    EXPECT_EQ(HeadToText(head, 6), (std::u16string{u'0', u'1', u'9', u'\n', u'A', u'\u00FF'}));
    EXPECT_EQ(HeadToText(head, 2), u"01");
    EXPECT_EQ(HeadToText(head, 0), u"");
}

// Copying a datagram into the eight-slot buffer, for lengths around the slot
// boundaries: the first min(L, 2480) bytes, then zeros.
class CopyDatagramLengths : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CopyDatagramLengths, CopiesThePrefixAndZeroFillsTheRest) {
    const std::size_t length = GetParam();
    std::vector<std::uint8_t> datagram(length);
    // Values 1 to 251 are never zero, so a copied byte cannot be mistaken for the zero fill.
    for (std::size_t i = 0; i < length; ++i) datagram[i] = static_cast<std::uint8_t>(i % 251 + 1);
    UdpPckRec rec;
    std::memset(&rec, 0xEE, sizeof rec);  // stale content from an earlier datagram
    CopyDatagram(datagram, rec);
    const auto bytes = AsBytes(rec);
    // The record holds 8 * 310 = 2480 bytes, so longer datagrams are cut off there.
    const std::size_t copied = std::min<std::size_t>(length, 2480);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t expected = i < copied ? datagram[i] : 0;
        ASSERT_EQ(bytes[i], expected) << "byte " << i;
    }
}

// 0 is empty and 310 is one packet. 400 and 619 end inside the second slot, 2480 fills the record
// exactly, and 2789 overruns it.
INSTANTIATE_TEST_SUITE_P(Lengths, CopyDatagramLengths,
                         ::testing::Values(0, 310, 400, 619, 2480, 2789),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

// The count is the length divided by 310, rounded down: 619 gives 1, 2789 gives 8 and 2790 gives
// 9. As packet counts, 0 and 9 are rejected and 8 is accepted.
TEST(PacketCount, WholePacketsOnly) {
    EXPECT_EQ(PacketCount(309), 0u);
    EXPECT_EQ(PacketCount(619), 1u);
    EXPECT_EQ(PacketCount(2789), 8u);
    EXPECT_EQ(PacketCount(2790), 9u);
    EXPECT_FALSE(IsValidPacketCount(0));
    EXPECT_TRUE(IsValidPacketCount(8));
    EXPECT_FALSE(IsValidPacketCount(9));
}

}  // namespace
}  // namespace mirant::codec
