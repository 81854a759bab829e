/*
 * Checks EncodeFrameText, which turns the counted slots of an eight-slot datagram record into one
 * line of text. Each packet becomes 23 '/'-separated groups of "tag,x,y,z,state", and packets are
 * joined by '^'. A packet with no body is left out unless the view-all flag is set. When the
 * fourth argument is not null, it is a FrameLogStore that receives each frame produced for a
 * nonzero count, and an overload writes into a caller's string instead of returning one. The
 * store's behaviour under threads and AnsiToBytes are checked at the end.
 */
#include "codec/frame_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <thread>

#include "packet_fixtures.h"

namespace mirant::codec {
namespace {

using namespace testing;

// Goes through CopyDatagram, as a received datagram would, so the slots past the given packets are
// zero-filled.
UdpPckRec Record(std::initializer_list<KPacket> packets) {
    UdpPckRec rec;
    CopyDatagram(Datagram(packets), rec);
    return rec;
}

// Joint 0 is (1, 0, 0) with state 1, which Group renders as "1,0,0,1". Sealing makes the checksum
// match the data.
KPacket BodyPacket(std::uint8_t tag) {
    KPacket p = MakePacket(tag);
    SetJoint(p, 0, 1.0f, 0.0f, 0.0f, 1);
    return Seal(p);
}

TEST(EncodeFrameText, OnePacketIsTwentyThreeJointGroups) {
    const std::string frame = EncodeFrameText(Record({TagOneBodyPacket()}), 1, false, nullptr);
    EXPECT_EQ(frame, Group("1", "0.5,-0.25,2,2"));
    // The length is 2 for "1," plus 13 for the joint-0 text, then 22 groups of "/1,0,0,0,0" at 10
    // characters each: 15 + 220 = 235.
    EXPECT_EQ(frame.size(), 235u);
}

TEST(EncodeFrameText, TwoPacketsAreJoinedByACaret) {
    KPacket second = MakePacket(2);
    SetJoint(second, 0, 0.1234f, 1.1f, -0.5f, 1);
    const std::string frame =
        EncodeFrameText(Record({TagOneBodyPacket(), Seal(second)}), 2, false, nullptr);
    EXPECT_EQ(frame, Group("1", "0.5,-0.25,2,2") + "^" +
                         Group("2", "0.123400002717972,1.10000002384186,-0.5,1"));
}

// Caret placement: a caret follows every included packet except the one in
// the datagram's last slot, whether or not that one is included.
struct CaretCase {
    const char* name;
    std::vector<bool> body;
    bool viewAll;
    std::string expected;  // groups named by slot digit
};

void PrintTo(const CaretCase& c, std::ostream* out) { *out << c.name; }

class CaretPlacement : public ::testing::TestWithParam<CaretCase> {};

TEST_P(CaretPlacement, FollowsIncludedPacketsExceptTheLastSlot) {
    const auto& c = GetParam();
    UdpPckRec rec;
    // Zeroing the whole record first leaves every slot the case does not fill holding only zeros.
    std::memset(&rec, 0, sizeof rec);
    std::string expected;
    for (std::size_t i = 0; i < c.body.size(); ++i) {
        rec.slots[i] = c.body[i] ? BodyPacket(static_cast<std::uint8_t>(i)) : MakePacket(i);
    }
    for (char ch : c.expected) {
        if (ch == '^') {
            expected += '^';
        } else {
            // Each digit of the expected pattern names a slot, and that slot's body flag picks its
            // joint-0 text.
            const int slot = ch - '0';
            const std::string tag(1, ch);
            expected += c.body[slot] ? Group(tag, "1,0,0,1") : Group(tag, "0,0,0,0");
        }
    }
    // The count equals the number of slots filled, so the last filled slot is the datagram's last
    // slot.
    EXPECT_EQ(EncodeFrameText(rec, static_cast<int>(c.body.size()), c.viewAll, nullptr), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaretPlacement,
    ::testing::Values(CaretCase{"FirstAndLast", {true, false, true}, false, "0^2"},
                      CaretCase{"LastMissingLeavesCaret", {true, true, false}, false, "0^1^"},
                      CaretCase{"LastOnly", {false, false, true}, false, "2"},
                      CaretCase{"None", {false, false, false}, false, ""},
                      CaretCase{"ViewAllIncludesEmpty", {false, true, false}, true, "0^1^2"},
                      CaretCase{"SingleWithoutBody", {false}, false, ""},
                      CaretCase{"SingleViewAll", {false}, true, "0"}),
    [](const auto& info) { return std::string(info.param.name); });

// With view-all set, an all-zero packet still yields 23 groups, each tagged 0 from its zero head
// byte.
TEST(EncodeFrameText, ViewAllZeroPacketIsTwentyThreeZeroGroups) {
    EXPECT_EQ(EncodeFrameText(Record({MakePacket(0)}), 1, true, nullptr),
              "0,0,0,0,0" + Repeat("/0,0,0,0,0", 22));
}

struct TagCase {
    std::uint8_t head5;
    char tag;
};

void PrintTo(const TagCase& c, std::ostream* out) { *out << "head[5] " << int{c.head5}; }

class FrameTags : public ::testing::TestWithParam<TagCase> {};

// The tag character is 48 plus head byte 5, taken as a Latin-1 code: 17 gives 65, 'A', and 207
// gives 255, '\xFF'. From 208 on, the sum falls outside Latin-1 and becomes '?'.
TEST_P(FrameTags, TagIsFortyEightPlusHeadByteFiveInLatin1) {
    const std::string frame =
        EncodeFrameText(Record({BodyPacket(GetParam().head5)}), 1, false, nullptr);
    EXPECT_EQ(frame, Group(std::string(1, GetParam().tag), "1,0,0,1"));
}

INSTANTIATE_TEST_SUITE_P(Tags, FrameTags,
                         ::testing::Values(TagCase{0, '0'}, TagCase{9, '9'}, TagCase{10, ':'},
                                           TagCase{17, 'A'}, TagCase{80, '\x80'},
                                           TagCase{207, '\xFF'}, TagCase{208, '?'},
                                           TagCase{255, '?'}),
                         [](const auto& info) {
                             return "HeadByte" + std::to_string(info.param.head5);
                         });

// NaN prints as NAN, negative zero as 0, a state of 255 as its number, and 1e-7 in scientific
// form. Joints 1 to 21 stay zero.
TEST(EncodeFrameText, StateNanAndLaterJoints) {
    KPacket p = MakePacket(3);
    SetJoint(p, 0, std::numeric_limits<float>::quiet_NaN(), -0.0f, 0.0f, 255);
    SetJoint(p, 22, 1.5f, -2.0f, 1e-7f, 10);
    const std::string frame = EncodeFrameText(Record({Seal(p)}), 1, false, nullptr);
    EXPECT_EQ(frame,
              "3,NAN,0,0,255" + Repeat("/3,0,0,0,0", 21) + "/3,1.5,-2,1.0000000116861E-7,10");
}

// Both slots hold bodies, yet a count of 1 encodes only the first slot, even with view-all.
TEST(EncodeFrameText, ReadsOnlyTheCountedSlots) {
    UdpPckRec rec = Record({BodyPacket(1), BodyPacket(2)});
    EXPECT_EQ(EncodeFrameText(rec, 1, true, nullptr), Group("1", "1,0,0,1"));
}

TEST(EncodeFrameText, FrameLogGetsEveryFrameOfACountedDatagram) {
    FrameLogStore log;
    const UdpPckRec rec = Record({BodyPacket(1)});
    const UdpPckRec empty = Record({MakePacket(1)});

    // A count of zero returns empty text and appends nothing to the log.
    EXPECT_EQ(EncodeFrameText(rec, 0, false, &log), "");
    EXPECT_EQ(log.Size(), 0u) << "a datagram of no packets leaves the log alone";

    const std::string frame = EncodeFrameText(rec, 1, false, &log);
    // A packet without a body gives empty text, and that empty frame is still appended to the log.
    EXPECT_EQ(EncodeFrameText(empty, 1, false, &log), "");
    EncodeFrameText(rec, 1, false, nullptr);  // Save off
    // Only the two calls that passed the log are recorded, in call order.
    EXPECT_EQ(log.Snapshot(), (std::vector<std::string>{frame, ""}));
    log.Clear();
    EXPECT_EQ(log.Size(), 0u);
}

// The overload with an output string clears it before writing, so both the stale text and the
// previous frame disappear.
TEST(EncodeFrameText, ReusedBufferIsReplacedNotAppended) {
    std::string out = "stale";
    EncodeFrameText(Record({BodyPacket(4)}), 1, false, nullptr, out);
    EXPECT_EQ(out, Group("4", "1,0,0,1"));
    EncodeFrameText(Record({MakePacket(4)}), 1, false, nullptr, out);
    EXPECT_EQ(out, "");
}

// Two producers append 2000 lines each while the main thread takes 50 snapshots. The final
// snapshot must hold all 4000 lines, each one whole, with exactly 2000 from each producer.
TEST(FrameLog, AppendsFromTwoThreadsWhileSnapshotting) {
    FrameLogStore log;
    constexpr int kPerThread = 2000;
    auto producer = [&log](char c) {
        for (int i = 0; i < kPerThread; ++i) log.Append(std::string(8, c));
    };
    std::thread a(producer, 'a');
    std::thread b(producer, 'b');
    for (int i = 0; i < 50; ++i) (void)log.Snapshot();
    a.join();
    b.join();
    const auto lines = log.Snapshot();
    ASSERT_EQ(lines.size(), 2u * kPerThread);
    int as = 0;
    for (const auto& line : lines) {
        ASSERT_TRUE(line == "aaaaaaaa" || line == "bbbbbbbb");
        as += line[0] == 'a';
    }
    EXPECT_EQ(as, kPerThread);
}

// An empty input gives no bytes, and each character maps to one byte of the same value, with no
// trailing zero.
TEST(AnsiToBytes, ExactBytesNoTerminator) {
    EXPECT_TRUE(AnsiToBytes("").empty());
    EXPECT_EQ(AnsiToBytes(std::string("A\x80\xFF", 3)),
              (std::vector<std::uint8_t>{0x41, 0x80, 0xFF}));
}

}  // namespace
}  // namespace mirant::codec
