/*
 * Checks the raw relay (UDPRlySvrUDPRead), which forwards datagrams to port 8091, and the two
 * message relays, which pass bytes between the message server on 7497 and the contents server on
 * 8092 and print the text. The raw tests watch the counters RelayCnt and mpCnt and the rate shown
 * in mppsLabel. The message tests run each table case through both directions on one fixture.
 */
#include "relay_fixture.h"

namespace mirant::testing {
namespace {

using relay::Display;

using RawRelay = RelayTest;

TEST_F(RawRelay, ForwardsEveryDatagramUnchangedIncludingEmptyOnes) {
    const std::vector<std::uint8_t> bytes = {0x00, 0xFF, 0x10};
    Raw(bytes);
    Raw({});
    const auto sent = sender.To(8091);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes, bytes);
    EXPECT_TRUE(sent[1].bytes.empty());
    // RelayCnt counts datagrams received and mpCnt those sent; both are 2 here because every send
    // succeeded.
    EXPECT_EQ(State().RelayCnt, 2);
    EXPECT_EQ(State().mpCnt, 2);
    EXPECT_EQ(console.Shown(Display::SkeRecvLabel), 2);
}

TEST_F(RawRelay, EmptyContentsAddressCountsButSendsNothing) {
    State().peers.ContentsSvrIp = "";
    Raw({1, 2, 3});
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_EQ(State().RelayCnt, 1);
    // Only mpCnt depends on a send, so without an address it stays 0 and no rate is shown.
    EXPECT_EQ(State().mpCnt, 0);
    EXPECT_FALSE(console.Shown(Display::mppsLabel).has_value());
}

TEST_F(RawRelay, RateMeterWindows) {
    // The window tick starts at 0, so the first forward already closes one.
    Raw({1});
    EXPECT_EQ(console.Shown(Display::mppsLabel), 0);
    for (int i = 0; i < 9; ++i) Raw({1});
    gTick += 1001;
    Raw({1});
    // The window closed here counts the ten forwards before this one: mpCnt was 10 when the 1001
    // ms had passed.
    EXPECT_EQ(console.Shown(Display::mppsLabel), 10);

    // After a restart the count must climb back to where the window began.
    State().mpCnt = 0;
    gTick += 5000;
    for (int i = 0; i < 10; ++i) Raw({1});
    EXPECT_EQ(console.Shown(Display::mppsLabel), 10);
    Raw({1});
    // The eleventh forward brings mpCnt back to the window's starting count, so that window closes
    // showing 0.
    EXPECT_EQ(console.Shown(Display::mppsLabel), 0);
}

TEST_F(RawRelay, FailedSendCountsTheDatagramOnly) {
    State().peers.ContentsSvrIp = sender.failHost;
    // The send to the failing host throws after RelayCnt was counted but before mpCnt.
    EXPECT_THROW(Raw({1}), relay::SendError);
    EXPECT_EQ(State().RelayCnt, 1);
    EXPECT_EQ(State().mpCnt, 0);
}

struct MessageCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* shown;  // text after the prefix
};

// Names the case in gtest's output instead of dumping its bytes.
void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.name; }

class MessageRelays : public RelayTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(MessageRelays, BothDirectionsPassBytesUnchangedAndLogTheTextUpToAZero) {
    const auto& c = GetParam();
    relay->StrUDPSvrUDPRead(c.bytes, sender);
    relay->MsgUDPSvrUDPRead(c.bytes, sender);
    const auto toServer = sender.To(7497);
    const auto toContents = sender.To(8092);
    ASSERT_EQ(toServer.size(), 1u);
    ASSERT_EQ(toContents.size(), 1u);
    EXPECT_EQ(toServer[0].host, "127.0.0.3");
    EXPECT_EQ(toContents[0].host, "127.0.0.1");
    EXPECT_EQ(toServer[0].bytes, c.bytes);
    EXPECT_EQ(toContents[0].bytes, c.bytes);
    EXPECT_EQ(console.MessageLines(),
              (std::vector<std::string>{std::string("▷ Send :") + c.shown,
                                        std::string("▶ Recv :") + c.shown}));
    // mMsgRcvCnt counts the Str direction and mMsgCnt the Msg direction, one each.
    EXPECT_EQ(State().mMsgRcvCnt, 1);
    EXPECT_EQ(State().mMsgCnt, 1);
}

// The cases cover text cut at the first zero (an empty line when the zero leads), UTF-8 passed
// through, and a lone 0xE9 shown as its Latin-1 character written in UTF-8.
INSTANTIATE_TEST_SUITE_P(Cases, MessageRelays,
                         ::testing::Values(MessageCase{"Hello", {'H', 'E', 'L', 'L', 'O'}, "HELLO"},
                                           MessageCase{
                                               "StopsAtZero", {'A', 'B', 0, 'C', 'D'}, "AB"},
                                           MessageCase{"LeadingZero", {0, 'X'}, ""},
                                           MessageCase{"Utf8", {0xEC, 0x98, 0xA4}, "오"},
                                           MessageCase{"Latin1", {'c', 0xE9}, "c\xC3\xA9"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RelayTest, EmptyMessagesAreIgnoredAndFailedSendsKeepLineAndCount) {
    // Empty datagrams are dropped before any count, line or send.
    relay->StrUDPSvrUDPRead({}, sender);
    relay->MsgUDPSvrUDPRead({}, sender);
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_TRUE(console.MessageLines().empty());
    EXPECT_EQ(State().mMsgCnt + State().mMsgRcvCnt, 0);

    State().peers.MsgSvrIp = "";
    const std::vector<std::uint8_t> hi = {'h', 'i'};
    // An empty MsgSvrIp makes the send fail, but the Send line and mMsgRcvCnt were already
    // recorded.
    EXPECT_THROW(relay->StrUDPSvrUDPRead(hi, sender), relay::SendError);
    EXPECT_EQ(console.MessageLines(), std::vector<std::string>{"▷ Send :hi"});
    EXPECT_EQ(State().mMsgRcvCnt, 1);
}

}  // namespace
}  // namespace mirant::testing
