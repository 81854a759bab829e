/*
 * Tests CheckFrame, which parses a text frame and must accept exactly what the frame encoder
 * writes. A frame is up to 8 bodies separated by '^'. Each body is joints 0 to 22 separated by
 * '/', every joint being "tag,x,y,z,state" with the body's tag repeated. Numbers must match the
 * encoder's own spelling, not just parse. On failure the FrameCheck holds the byte position where
 * parsing stopped and what was expected there, and Describe turns these into a sentence with body,
 * joint and field. LooksLikeFrame is a shallower test that tells frame text from raw relay bytes.
 */
#include "frame_check.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../codec/packet_fixtures.h"
#include "codec/frame_text.h"
#include "walking_bodies.h"

namespace mirant::tools {
namespace {

using codec::testing::Group;
using codec::testing::Repeat;

// Two complete bodies built by Group, tagged '1' and '2'. kTwo's numbers are the encoder's
// 15-significant-digit spellings of the floats 0.1234 and 1.1.
const std::string kOne = Group("1", "0.5,-0.25,2,2");
const std::string kTwo = Group("2", "0.123400002717972,1.10000002384186,-0.5,1");

// A frame that must pass, with its body count and whether a '^' follows the last body.
struct GoodCase {
    const char* name;
    std::string frame;
    int bodies;
    bool trailingCaret;
};

// An empty frame is valid with 0 bodies. A '^' with nothing after it sets trailingCaret without
// adding a body. Eight bodies are accepted, with or without a final caret.
TEST(CheckFrame, TakesEveryShapeTheEncoderWrites) {
    const GoodCase cases[] = {
        {"empty frame", "", 0, false},
        {"one body", kOne, 1, false},
        {"two bodies", kOne + "^" + kTwo, 2, false},
        {"last slot without a body", kOne + "^", 1, true},
        {"eight bodies", Repeat(kOne + "^", 7) + kOne, 8, false},
        {"eight bodies, caret after the last", Repeat(kOne + "^", 8), 8, true},
        {"fixed and scientific numbers",
         Group("A", "0.000250000011874363,9.99999974737875E-5,1.00000002725642E16,255"), 1, false},
        {"NAN and the infinities", Group("0", "NAN,INF,-INF,0"), 1, false},
        {"a large whole number", Group("9", "16777216,-100000,999999986991104,7"), 1, false},
        {"a caret as the tag", Group("^", "1,2,3,4"), 1, false},
        {"a tag above ASCII", Group("\xE9", "1,2,3,4") + "^" + Group("?", "1,2,3,4"), 2, false},
    };
    for (const auto& c : cases) {
        const FrameCheck check = CheckFrame(c.frame);
        EXPECT_TRUE(check.ok) << c.name << ": " << check.Describe();
        EXPECT_EQ(check.bodies, c.bodies) << c.name;
        EXPECT_EQ(check.trailingCaret, c.trailingCaret) << c.name;
    }
    const FrameCheck two = CheckFrame(kOne + "^" + kTwo);
    // body is indexed from zero, so body[1] is the second body, tagged '2'.
    EXPECT_EQ(two.body[1].tag, '2');
    EXPECT_FLOAT_EQ(two.body[1].joints[0].x, 0.1234f);
    EXPECT_FLOAT_EQ(two.body[1].joints[0].y, 1.1f);
    EXPECT_EQ(two.body[1].joints[0].state, 1);
}

// position is the byte offset where the checker stopped; expected need only occur somewhere within
// its message.
struct BadCase {
    const char* name;
    std::string frame;
    std::size_t position;
    const char* expected;  // a piece of what the checker says it wanted
};

TEST(CheckFrame, NamesWhereAMalformedFrameBreaks) {
    // The first joint plus 21 more gives joints 0 to 21, one short of a body, so the checker stops
    // at the end and asks for joint 22.
    const std::string twentyTwo = "1,0.5,-0.25,2,2" + Repeat("/1,0,0,0,0", 21);
    // Some positions traced: "1,0.5,-0.25,2" is 13 bytes, so a missing state is caught at 13. The
    // empty y begins at byte 6. "0.50" begins at byte 2 and is judged whole against "0.5". Eight
    // bodies of kOne plus a caret each put the ninth at 8 × (kOne.size() + 1).
    const BadCase cases[] = {
        {"a joint missing", twentyTwo, twentyTwo.size(), "\"/\" and joint 22"},
        {"a joint missing before a caret", twentyTwo + "^" + kTwo, twentyTwo.size(), "joint 22"},
        {"an extra joint", kOne + "/1,0,0,0,0", kOne.size(), "\"^\" or the end"},
        {"a field missing", "1,0.5,-0.25,2" + Repeat("/1,0,0,0,0", 22), 13, "the state"},
        {"an extra field", "1,0.5,-0.25,2,2,2" + Repeat("/1,0,0,0,0", 22), 15, "\"/\" and joint 1"},
        {"an empty field", "1,0.5,,2,2" + Repeat("/1,0,0,0,0", 22), 6, "a number"},
        {"a bad number", "1,0.5,-0.2x5,2,2" + Repeat("/1,0,0,0,0", 22), 10, "\",\" after"},
        {"a trailing zero", "1,0.50,-0.25,2,2" + Repeat("/1,0,0,0,0", 22), 2, "\"0.5\""},
        {"a plus sign", "1,+0.5,-0.25,2,2" + Repeat("/1,0,0,0,0", 22), 2, "a number"},
        {"a lower-case exponent", Group("1", "1e-05,0,0,2"), 2, "\"9.99999974737875E-6\""},
        {"fixed where the encoder writes scientific", Group("1", "0.0000999999974737875,0,0,2"), 2,
         "\"9.99999974737875E-5\""},
        {"more digits than the encoder writes", Group("1", "0.1000000014901161,0,0,2"), 2,
         "\"0.100000001490116\""},
        {"a negative zero", Group("1", "-0,0,0,2"), 2, "\"0\""},
        {"a lower-case nan", Group("1", "nan,0,0,2"), 2, "\"NAN\""},
        {"a state with a leading zero", Group("1", "0.5,0,0,02"), 10, "a state"},
        {"a state above 255", Group("1", "0.5,0,0,256"), 10, "a state"},
        {"a tag that changes", "1,0.5,-0.25,2,2/2,0,0,0,0" + Repeat("/1,0,0,0,0", 21), 16,
         "the body's tag \"1\""},
        {"a trailing slash", kOne + "/", kOne.size(), "\"^\" or the end"},
        {"two carets", kOne + "^^", kOne.size() + 2, "\",\" after the tag"},
        {"a leading caret", "^" + kOne, 1, "\",\" after the tag"},
        {"a semicolon for a comma", "1;0.5,-0.25,2,2" + Repeat("/1,0,0,0,0", 22), 1,
         "\",\" after the tag"},
        {"a comma between bodies", kOne + "," + kTwo, kOne.size(), "\"^\" or the end"},
        {"a line end", kOne + "\r\n", kOne.size(), "after the state"},
        {"a tag below \"0\"", Group(" ", "1,2,3,4"), 0, "a tag character"},
        {"a ninth body", Repeat(kOne + "^", 8) + kOne, 8 * (kOne.size() + 1), "at most 8 bodies"},
    };
    for (const auto& c : cases) {
        const FrameCheck check = CheckFrame(c.frame);
        EXPECT_FALSE(check.ok) << c.name;
        EXPECT_EQ(check.position, c.position) << c.name << ": " << check.Describe();
        EXPECT_NE(check.expected.find(c.expected), std::string::npos)
            << c.name << ": " << check.Describe();
    }
}

// The position is kOne, its caret, then "2,0.5," (6 bytes): kOne.size() + 7. The body is counted
// from 1 but the joint from 0, and the found text shown here is cut after 16 bytes followed by
// "...".
TEST(CheckFrame, DescribesTheBreakWithBodyJointAndField) {
    const FrameCheck check = CheckFrame(kOne + "^" + Group("2", "0.5,1.50,0,2"));
    ASSERT_FALSE(check.ok);
    EXPECT_EQ(check.Describe(), "at byte " + std::to_string(kOne.size() + 7) +
                                    " (body 2, joint 0, y): expected the number as the encoder "
                                    "writes it, \"1.5\", found \"1.50,0,2/2,0,0,0...\"");
}

// Whatever the encoder writes must pass: datagrams of walking bodies, and
// packets of random bytes (every float pattern: denormals, NaNs, infinities,
// the largest and smallest exponents), with view-all on and off.
TEST(CheckFrame, PassesEveryFrameTheEncoderWrites) {
    // Each of the 300 generated datagrams is encoded with 8 slots and view-all off, and must parse
    // as exactly 8 bodies.
    WalkingBodies bodies(8, 0, 0, 7, 1.0 / 30);
    std::vector<std::uint8_t> datagram;
    codec::UdpPckRec rec;
    for (int i = 0; i < 300; ++i) {
        bodies.Next(datagram);
        codec::CopyDatagram(datagram, rec);
        const std::string frame = codec::EncodeFrameText(rec, 8, false, nullptr);
        const FrameCheck check = CheckFrame(frame);
        ASSERT_TRUE(check.ok) << check.Describe();
        ASSERT_EQ(check.bodies, 8);
    }

    // A fixed seed keeps the 3000 random records the same on every run.
    std::mt19937 rng(11);
    for (int i = 0; i < 3000; ++i) {
        // Clearing the whole record leaves every slot past count zeroed.
        std::memset(&rec, 0, sizeof rec);
        // Between 1 and 8 slots are filled.
        const int count = 1 + static_cast<int>(rng() % 8);
        for (int p = 0; p < count; ++p) {
            codec::KPacket& packet = rec.slots[p];
            packet.head[5] = static_cast<std::uint8_t>(rng());
            // Reinterpreting a random 32-bit value reaches every float bit pattern, including
            // NaNs, infinities and denormals.
            auto any = [&rng] { return std::bit_cast<float>(static_cast<std::uint32_t>(rng())); };
            for (auto& joint : packet.data) {
                // Packed fields: assigned one by one, never through a pointer.
                joint.x = any();
                joint.y = any();
                joint.z = any();
                joint.state = static_cast<std::uint8_t>(rng());
            }
            // Now and then a packet without a body, to place the carets.
            if (rng() % 4 == 0) std::memset(packet.data, 0, 26);
        }
        // View-all is chosen at random, so both encoder settings are covered.
        const bool viewAll = rng() % 2 == 0;
        const std::string frame = codec::EncodeFrameText(rec, count, viewAll, nullptr);
        const FrameCheck check = CheckFrame(frame);
        ASSERT_TRUE(check.ok) << check.Describe() << "\n" << frame;
    }
}

// Only the start of the text is judged: "1,broken" still counts as a frame. "HELLO", a buffer
// starting with byte 0x02, and one holding a NUL after "1," do not.
TEST(LooksLikeFrame, TellsFramesFromRawRelayBytes) {
    EXPECT_TRUE(LooksLikeFrame(""));
    EXPECT_TRUE(LooksLikeFrame(kOne));
    EXPECT_TRUE(LooksLikeFrame("1,broken"));
    EXPECT_FALSE(LooksLikeFrame("HELLO"));
    EXPECT_FALSE(LooksLikeFrame(std::string("\x02\x36\x01\x00", 4)));
    EXPECT_FALSE(LooksLikeFrame(std::string("1,\x00", 3)));
}

}  // namespace
}  // namespace mirant::tools
