// The traffic counters as each handler keeps them, and the rates over the
// last few seconds.
#include <functional>

#include "relay_fixture.h"

namespace mirant::testing {
namespace {

using relay::Input;
using relay::Reject;

// Takes the datagram by value, so the caller's bytes stay as they were. It flips the low bit of
// byte 100, so the datagram must hold more than 100 bytes. The seal no longer matches, and the
// cases below expect a checksum reject for it.
std::vector<std::uint8_t> Corrupt(std::vector<std::uint8_t> d) {
    d[100] ^= 0x01;  // inside the data of packet 0
    return d;
}

// Declared ahead of its definition because HandlerCase's feed names it, while HandlerCounts itself
// derives from WithParamInterface<HandlerCase> and so needs HandlerCase defined first.
class HandlerCounts;

// One row of the parameterised test: the input whose figures are checked, a feed that drives
// datagrams into that input, and the exact relayed, skipped and per-reason rejected counts
// expected after it.
struct HandlerCase {
    const char* name;
    Input input;
    std::function<void(HandlerCounts&)> feed;
    std::uint64_t relayed;
    std::uint64_t skipped;
    // Indexed by reject reason, in the order the comment gives; the cases fill it with four
    // values.
    std::array<std::uint64_t, relay::kRejectCount> rejected;  // length, checksum, no_body, oversize
};

// The feed lambdas are not members, so the fixture republishes RelayTest's per-input feeders as
// public. Str and Msg call the relay's handlers directly with the fixture's sender.
class HandlerCounts : public RelayTest, public ::testing::WithParamInterface<HandlerCase> {
public:
    using Bytes = std::vector<std::uint8_t>;
    void Skeleton(const Bytes& d) { RelayTest::Skeleton(d); }
    void Peer(const Bytes& d) { RelayTest::Peer(d); }
    void Raw(const Bytes& d) { RelayTest::Raw(d); }
    void Str(const Bytes& d) { relay->StrUDPSvrUDPRead(d, sender); }
    void Msg(const Bytes& d) { relay->MsgUDPSvrUDPRead(d, sender); }
    // Turns the skip rule off, so every datagram that passes the length check also reaches the
    // later checks instead of being thinned out first.
    void NoSkip() { State().switches.skip = false; }
};

// Each datagram must land in exactly one count: the chosen input's relayed, skipped and rejected
// figures must match the case, and every other input's total must stay zero.
TEST_P(HandlerCounts, EachDatagramEndsInExactlyOneCount) {
    const HandlerCase& c = GetParam();
    c.feed(*this);
    const relay::TrafficSnapshot traffic = relay->Traffic();
    // The inputs array is indexed by the numeric value of the Input enumerator.
    const relay::InputFigures& f = traffic.inputs[static_cast<std::size_t>(c.input)];
    EXPECT_EQ(f.relayed, c.relayed);
    EXPECT_EQ(f.skipped, c.skipped);
    EXPECT_EQ(f.rejected, c.rejected);
    // The other inputs saw nothing.
    for (std::size_t i = 0; i < relay::kInputCount; ++i) {
        if (i == static_cast<std::size_t>(c.input)) continue;
        const auto& other = traffic.inputs[i];
        EXPECT_EQ(other.relayed + other.skipped + other.RejectedTotal(), 0u) << "input " << i;
    }
}

// The Skeleton case counts this sealed packet under the third reject reason, while the Peer case
// relays it.
std::vector<std::uint8_t> NoBody() {
    codec::KPacket p = MakePacket(1);
    return Bytes(Seal(p));
}

// The last argument names each instantiated test after its case's name field.
INSTANTIATE_TEST_SUITE_P(Handlers, HandlerCounts,
                         ::testing::Values(
                             // Skip on: of six good datagrams the 3rd and 6th go out.
                             HandlerCase{"SkeletonSkipRule",
                                         Input::Skeleton,
                                         [](HandlerCounts& t) {
                                             // One datagram in three goes out, so of 6 datagrams 2
                                             // are relayed and 4 are skipped.
                                             for (int i = 0; i < 6; ++i) t.Skeleton(Packets(2));
                                         },
                                         2,
                                         4,
                                         {0, 0, 0, 0}},
                             // The length is judged before the Skip rule, the checksum after it.
                             HandlerCase{"SkeletonRejects",
                                         Input::Skeleton,
                                         [](HandlerCounts& t) {
                                             t.NoSkip();
                                             // Both this 309-byte buffer and the empty one are
                                             // short of a packet, so they count as 2 length
                                             // rejects. The corrupted one is a checksum reject,
                                             // NoBody is the third reason, and Packets(1) is the
                                             // one relayed: {2, 1, 1, 0}.
                                             t.Skeleton(std::vector<std::uint8_t>(
                                                 309, 7));  // short of a packet
                                             t.Skeleton({});
                                             t.Skeleton(Corrupt(Packets(2)));
                                             t.Skeleton(NoBody());
                                             t.Skeleton(Packets(1));
                                         },
                                         1,
                                         0,
                                         {2, 1, 1, 0}},
                             HandlerCase{"Peer",
                                         Input::Peer,
                                         [](HandlerCounts& t) {
                                             // For Peer, the short buffer is 1 length reject and
                                             // the corrupted one is 1 checksum reject. NoBody and
                                             // Packets(3) both go out, giving 2 relayed and {1, 1,
                                             // 0, 0}.
                                             t.Peer(std::vector<std::uint8_t>(309, 7));
                                             t.Peer(Corrupt(Packets(1)));
                                             t.Peer(NoBody());  // an empty frame still goes out
                                             t.Peer(Packets(3));
                                         },
                                         2,
                                         0,
                                         {1, 1, 0, 0}},
                             HandlerCase{"Raw",
                                         Input::Raw,
                                         [](HandlerCounts& t) {
                                             // The Raw input applies no checks here: both the
                                             // empty and the three-byte datagram count as relayed.
                                             t.Raw({});
                                             t.Raw({1, 2, 3});
                                         },
                                         2,
                                         0,
                                         {0, 0, 0, 0}},
                             HandlerCase{"StrMsg",
                                         Input::StrMsg,
                                         [](HandlerCounts& t) {
                                             // The empty datagram is counted under the first
                                             // reason and "hi" is relayed, giving 1 relayed and
                                             // {1, 0, 0, 0}.
                                             t.Str({});
                                             t.Str({'h', 'i'});
                                         },
                                         1,
                                         0,
                                         {1, 0, 0, 0}},
                             HandlerCase{"MsgRelay",
                                         Input::MsgRelay,
                                         [](HandlerCounts& t) {
                                             // The two one-byte datagrams are relayed, and only
                                             // the empty one is rejected, under the first reason.
                                             t.Msg({'a'});
                                             t.Msg({'b'});
                                             t.Msg({});
                                         },
                                         2,
                                         0,
                                         {1, 0, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The `at` lambda writes input 0's received count and output 0's sent count into the shared
// snapshot and returns a copy. Every call below therefore overwrites the figures of the previous
// one.
TEST(TrafficRates, CoverTheLastSecondsAndFallToZeroWhenTrafficStops) {
    relay::TrafficRates rates;
    relay::TrafficSnapshot t;
    auto at = [&](std::uint64_t received, std::uint64_t sent) {
        t.inputs[0].received = received;
        t.outputs[0].sent = sent;
        return t;
    };
    // Nothing sampled yet: no rate to tell.
    EXPECT_EQ(rates.Rates(at(100, 10), 0).received[0], 0.0);

    // 30 a second received, 10 sent, sampled every second.
    for (int s = 0; s <= 10; ++s) rates.Sample(at(30u * s, 10u * s), 1000 * s);
    // The counts grow linearly, so any span gives the same figure. For example, from the 0 s
    // sample to now gives (300 − 0) / 10 s = 30 received per second.
    auto now = rates.Rates(at(300, 100), 10'000);
    EXPECT_DOUBLE_EQ(now.received[0], 30.0);
    EXPECT_DOUBLE_EQ(now.sent[0], 10.0);
    // Half a second after the last sample, the figures measured now count.
    now = rates.Rates(at(315, 105), 10'500);
    EXPECT_DOUBLE_EQ(now.received[0], 30.0);

    // Traffic stops at 10 s: the rate falls, and is 0 once the window holds
    // no sample from before the stop.
    for (int s = 11; s <= 16; ++s) rates.Sample(at(300, 100), 1000 * s);
    // At 12 s the window still holds samples from before the stop, when the counts were lower, so
    // the rate lies strictly between 0 and 30.
    EXPECT_LT(rates.Rates(at(300, 100), 12'000).received[0], 30.0);
    EXPECT_GT(rates.Rates(at(300, 100), 12'000).received[0], 0.0);
    // Every sample from 10 s on holds 300. The expected 0 at 16 s means the window then reaches no
    // earlier sample than the one at 10 s.
    EXPECT_EQ(rates.Rates(at(300, 100), 16'000).received[0], 0.0);
    EXPECT_EQ(rates.Rates(at(300, 100), 16'000).sent[0], 0.0);

    // Samples that stopped coming (the sampler stalled) make no rate either.
    EXPECT_EQ(rates.Rates(at(900, 100), 60'000).received[0], 0.0);
}

}  // namespace
}  // namespace mirant::testing
