/*
 * Tests the skeleton ingress (UDPServerUDPRead). A datagram of whole 310-byte packets is checked,
 * turned into a frame for the contents server on 8090 and forwarded unchanged to the peer on 7499,
 * and then a telvo check follows. The fixture turns the skip rule off so that every valid datagram
 * is processed. The tests then read the counters (mCnt, SkipCount, mOthCnt), the recording sender,
 * the console's lines and shown values, and telvoCalls, advancing gTick where a meter needs time
 * to pass.
 */
#include "relay_fixture.h"

namespace mirant::testing {
namespace {

using relay::Display;

class SkeletonIngress : public RelayTest {
protected:
    void SetUp() override {
        RelayTest::SetUp();
        // With skip on, only every third datagram would be processed; the tests that want that
        // turn it back on.
        State().switches.skip = false;
    }
};

struct LengthCase {
    std::size_t packets;
    std::size_t trailing;
    bool accepted;
};

void PrintTo(const LengthCase& c, std::ostream* out) {
    *out << c.packets << " packets + " << c.trailing << " bytes";
}

class SkeletonLengths : public SkeletonIngress, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(SkeletonLengths, WholePacketsDecideAndTheForwardKeepsEveryByte) {
    const auto [packets, trailing, accepted] = GetParam();
    const auto datagram = WithTrailing(Packets(static_cast<int>(packets)), trailing);
    Skeleton(datagram);

    // mCnt counts every datagram that arrives, rejected or not.
    EXPECT_EQ(State().mCnt, 1);
    if (!accepted) {
        EXPECT_EQ(console.ServiceLines(), std::vector<std::string>{"▶ PACKET LENGTH 오류"});
        EXPECT_EQ(console.RejectLines(), console.ServiceLines()) << "kept within their own budget";
        // SkipCount moves only for an accepted length.
        EXPECT_EQ(State().SkipCount, 0);
        EXPECT_TRUE(sender.sent.empty());
        return;
    }
    EXPECT_TRUE(console.ServiceLines().empty());
    EXPECT_EQ(State().SkipCount, 1);
    const auto frames = sender.To(8090);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Text(), PacketsFrame(static_cast<int>(packets)));
    EXPECT_EQ(frames[0].host, "127.0.0.1");
    const auto forwards = sender.To(7499);
    ASSERT_EQ(forwards.size(), 1u);
    // The forward carries the trailing bytes too, while the frame holds only the whole packets.
    EXPECT_EQ(forwards[0].bytes, datagram);
    EXPECT_EQ(forwards[0].host, "127.0.0.2");
    EXPECT_EQ(State().mOthCnt, 1);
    EXPECT_EQ(telvoCalls, 1);
}

// Accepted are 1 to 8 packets with up to 309 extra bytes; 0 packets (even with 309 bytes) and 9
// packets (2790 bytes) are rejected.
INSTANTIATE_TEST_SUITE_P(Lengths, SkeletonLengths,
                         ::testing::Values(LengthCase{0, 0, false}, LengthCase{0, 309, false},
                                           LengthCase{1, 0, true}, LengthCase{1, 309, true},
                                           LengthCase{8, 0, true}, LengthCase{8, 309, true},
                                           LengthCase{9, 0, false}),
                         [](const auto& info) {
                             // Builds test names such as Packets8Plus309 from each case.
                             return "Packets" + std::to_string(info.param.packets) + "Plus" +
                                    std::to_string(info.param.trailing);
                         });

TEST_F(SkeletonIngress, SkipRuleProcessesEveryThirdDatagram) {
    State().switches.skip = true;
    std::vector<int> processed;
    for (int i = 1; i <= 9; ++i) {
        const auto before = sender.To(8090).size();
        Skeleton(Packets(1));
        if (sender.To(8090).size() > before) processed.push_back(i);
    }
    // Datagrams 3, 6 and 9 are processed, the ones that bring SkipCount to a multiple of 3, while
    // mCnt still counts all nine.
    EXPECT_EQ(processed, (std::vector<int>{3, 6, 9}));
    EXPECT_EQ(State().mCnt, 9);

    // Past 1000 the count starts again at 0, and 0 is a multiple of 3.
    State().SkipCount = 1000;
    Skeleton(Packets(1));
    EXPECT_EQ(State().SkipCount, 0);
    // The datagram at the wrap is the fourth one to send a frame.
    EXPECT_EQ(sender.To(8090).size(), 4u);
    // A length error does not advance the count.
    Skeleton(std::vector<std::uint8_t>(309));
    EXPECT_EQ(State().SkipCount, 0);
}

TEST_F(SkeletonIngress, ChecksumErrorDropsTheWholeDatagram) {
    auto datagram = Packets(3);
    datagram[310 + 100] ^= 0x01;  // inside the data of packet 1
    // One bad packet also drops packets 0 and 2: nothing is sent and telvo is not checked.
    Skeleton(datagram);
    EXPECT_EQ(console.ServiceLines(), std::vector<std::string>{"▶ CRC 오류"});
    EXPECT_EQ(console.RejectLines(), console.ServiceLines());
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_EQ(telvoCalls, 0);
    // ProcessTime is not shown, so a rejected datagram never reaches the timing step.
    EXPECT_FALSE(console.Shown(Display::ProcessTime).has_value());
}

TEST_F(SkeletonIngress, NoBodyMeansNoFrameNoForwardButTelvoIsStillChecked) {
    auto p = MakePacket(1);
    // A sealed packet without a body passes the checks but yields no frame and no forward.
    Skeleton(Bytes(Seal(p)));
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_EQ(State().mOthCnt, 0);
    EXPECT_EQ(telvoCalls, 1);
    EXPECT_TRUE(console.Shown(Display::ProcessTime).has_value());

    State().switches.viewAll = true;
    // viewAll sends the frame even when no packet has a body.
    Skeleton(Bytes(Seal(p)));
    EXPECT_EQ(sender.To(8090).size(), 1u);
}

TEST_F(SkeletonIngress, PeerForwardOnlyToASetAddressOtherThanTheExactWildcard) {
    struct Case {
        const char* address;
        bool forwarded;
    };
    for (const Case c : {Case{"", false}, Case{"0.0.0.0", false}, Case{" 0.0.0.0", true},
                         Case{"127.0.0.9", true}}) {
        // Clears the sends and mOthCnt so each case is judged on its own datagram.
        sender.sent.clear();
        State().mOthCnt = 0;
        State().peers.OtherUdpSvrIp = c.address;
        Skeleton(Packets(1));
        EXPECT_EQ(sender.To(7499).size(), c.forwarded ? 1u : 0u) << '"' << c.address << '"';
        EXPECT_EQ(State().mOthCnt, c.forwarded ? 1 : 0) << '"' << c.address << '"';
        EXPECT_EQ(sender.To(8090).size(), 1u);
    }
}

TEST_F(SkeletonIngress, UnreachablePeerIsIgnoredButAFailedFrameSendEndsTheDatagram) {
    State().peers.OtherUdpSvrIp = sender.failHost;
    // A failing peer send is swallowed: the frame still goes out, mOthCnt still counts the
    // attempt, and telvo is checked.
    Skeleton(Packets(1));
    EXPECT_EQ(sender.To(8090).size(), 1u);
    EXPECT_EQ(State().mOthCnt, 1);
    EXPECT_EQ(telvoCalls, 1);

    State().peers.ContentsSvrIp = "";
    // A failed frame send throws out of the handler, so the telvo check after it is skipped.
    EXPECT_THROW(Skeleton(Packets(1)), relay::SendError);
    EXPECT_EQ(telvoCalls, 1) << "the steps after the failed send do not run";
}

TEST_F(SkeletonIngress, WhileStoppingOnlyTheLampTurnsWhite) {
    State().ServerStopping = true;
    Skeleton(Packets(1));
    // The lamp turns white, but mCnt is not counted and nothing is sent.
    EXPECT_EQ(console.Shown(Display::RecvLed), relay::kLedWhite);
    EXPECT_EQ(State().mCnt, 0);
    EXPECT_TRUE(sender.sent.empty());
}

TEST_F(SkeletonIngress, LampChangesEveryThirtyValidDatagrams) {
    std::vector<std::pair<int, std::uint32_t>> changes;
    // Starts empty, so the first colour shown counts as a change.
    std::optional<std::int64_t> last;
    for (int i = 1; i <= 61; ++i) {
        Skeleton(Packets(1));
        const auto now = console.Shown(Display::RecvLed);
        if (now != last) changes.emplace_back(i, static_cast<std::uint32_t>(*now));
        last = now;
    }
    // The colour is set on datagram 1 and flips every thirty valid datagrams after it: white at
    // 31, blue again at 61.
    EXPECT_EQ(changes, (std::vector<std::pair<int, std::uint32_t>>{
                           {1, relay::kLedBlue}, {31, relay::kLedWhite}, {61, relay::kLedBlue}}));
}

TEST_F(SkeletonIngress, PacketsPerSecondMeter) {
    Skeleton(Packets(1));  // the first datagram only opens the window
    EXPECT_FALSE(console.Shown(Display::ppsPanel).has_value());
    for (int i = 0; i < 4; ++i) Skeleton(Packets(1));
    gTick += 1000;
    Skeleton(Packets(1));
    EXPECT_FALSE(console.Shown(Display::ppsPanel).has_value()) << "1000 ms is not yet more";
    gTick += 1;
    Skeleton(Packets(1));
    EXPECT_EQ(console.Shown(Display::ppsPanel), 6);  // counted before this datagram
    // rCntPanel shows mCnt including this datagram, 7 in all.
    EXPECT_EQ(console.Shown(Display::rCntPanel), 7);

    // After a reset of mCnt the meter waits until the count catches up.
    State().mCnt = 0;
    gTick += 2000;
    Skeleton(Packets(1));
    // mCnt is now 1, below the count at the window's start, so the shown rate stays 6 even though
    // 2000 ms passed.
    EXPECT_EQ(console.Shown(Display::ppsPanel), 6);
}

TEST_F(SkeletonIngress, LiveViewsAndFrameLogFollowTheSwitches) {
    State().switches.view = true;
    State().switches.disp = true;
    State().switches.save = true;
    Skeleton(Packets(2));
    // view and disp each draw the datagram's two packets once.
    EXPECT_EQ(console.PreviewCounts(), std::vector<int>{2});
    EXPECT_EQ(console.GridCounts(), std::vector<int>{2});
    ASSERT_EQ(State().FrameLog.Size(), 1u);
    // The frame log keeps the same text as the frame sent to 8090.
    EXPECT_EQ(State().FrameLog.Snapshot()[0], sender.To(8090)[0].Text());
}

}  // namespace
}  // namespace mirant::testing
