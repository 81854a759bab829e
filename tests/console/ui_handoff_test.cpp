/*
 * Tests UiHandoff, which carries relay output to the UI thread. Log lines are queued and delivered
 * to the callback as one batch when the event loop runs. Display values keep only the latest value
 * and can be taken once. The grid queue keeps the newest kGridDepth datagrams, oldest first. The
 * preview keeps only the newest datagram. The last test pushes from a listener thread while the
 * test thread takes, and checks that every feed arrives whole and in order.
 */
#include "console/ui_handoff.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstring>
#include <thread>
#include <vector>

#include "../codec/packet_fixtures.h"

namespace mirant::console {
namespace {

using relay::Display;

// A datagram of `count` packets whose first head tag is `tag`, so that a
// feed can be told apart by what it carries.
codec::UdpPckRec Datagram(int count, std::uint8_t tag) {
    codec::UdpPckRec rec;
    // Only the first `count` slots get a packet. The tests read the tag back from head[5] of a
    // filled slot.
    for (int i = 0; i < count; ++i) rec.slots[i] = codec::testing::MakePacket(tag);
    return rec;
}

TEST(UiHandoffTest, LinesKeepTheirViewAndComeOutInOneBatchPerLoopPass) {
    std::vector<std::vector<LogLine>> batches;
    // The callback gets the batch by reference, so it copies the batch to keep it.
    UiHandoff handoff([&](std::vector<LogLine>& lines) { batches.push_back(lines); });
    handoff.PushLine(LogChannel::Service, "▶ UDP (7500) Bind Ok");
    handoff.PushLine(LogChannel::Message, "▶ Recv :hi");
    handoff.PushLine(LogChannel::Haptic, "[Notify] SVRIP:10.0.0.2");
    // Pushing only queues the lines, and nothing reaches the callback until the event loop runs.
    EXPECT_TRUE(batches.empty());
    QCoreApplication::processEvents();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], (std::vector<LogLine>{{LogChannel::Service, "▶ UDP (7500) Bind Ok"},
                                                {LogChannel::Message, "▶ Recv :hi"},
                                                {LogChannel::Haptic, "[Notify] SVRIP:10.0.0.2"}}));
}

TEST(UiHandoffTest, ADisplayIsTakenOnceWithItsLatestValue) {
    UiHandoff handoff({});
    // Before any Show, TakeDisplay yields a false value.
    EXPECT_FALSE(handoff.TakeDisplay(Display::rCntPanel));
    handoff.Show(Display::rCntPanel, 1);
    handoff.Show(Display::rCntPanel, 2);
    handoff.Show(Display::RecvLed, relay::kLedBlue);
    EXPECT_EQ(handoff.TakeDisplay(Display::rCntPanel), 2);
    EXPECT_FALSE(handoff.TakeDisplay(Display::rCntPanel)) << "nothing new since the last take";
    EXPECT_EQ(handoff.DisplayValue(Display::rCntPanel), 2) << "the value itself stays readable";
    EXPECT_EQ(handoff.TakeDisplay(Display::RecvLed), relay::kLedBlue);
}

TEST(UiHandoffTest, TheGridGetsTheLastSixDatagramsOldestFirst) {
    UiHandoff handoff({});
    std::vector<PacketFeed> taken;
    handoff.TakeGrid(taken);
    EXPECT_TRUE(taken.empty());

    const codec::TCrcArr crcs{1, 2, 3, 4, 5, 6, 7, 8};
    for (int tag = 1; tag <= 10; ++tag) {
        // The counts are 1 + tag % 8. For example, tag 1 gives 2, tag 7 gives 8, tag 8 gives 1 and
        // tag 10 gives 3. Ten pushes go into a six-deep queue, so tags 1 to 4 are dropped.
        handoff.PushGrid(1 + tag % 8, crcs, Datagram(1 + tag % 8, static_cast<std::uint8_t>(tag)));
    }
    handoff.TakeGrid(taken);
    ASSERT_EQ(taken.size(), UiHandoff::kGridDepth);
    for (std::size_t k = 0; k < taken.size(); ++k) {
        // At k = 0 the tag is 5 and the count is 1 + 5 % 8 = 6. At k = 5 the tag is 10 and the
        // count is 3.
        const int tag = static_cast<int>(k) + 5;  // datagrams 5 to 10
        EXPECT_EQ(taken[k].count, 1 + tag % 8);
        EXPECT_EQ(taken[k].rec.slots[0].head[5], tag);
        EXPECT_EQ(taken[k].crcs, crcs);
    }
    taken.clear();
    handoff.TakeGrid(taken);
    EXPECT_TRUE(taken.empty()) << "each datagram is taken once";

    handoff.PushGrid(2, crcs, Datagram(2, 11));
    handoff.TakeGrid(taken);
    ASSERT_EQ(taken.size(), 1u);
    // The check reads slot 1 because a count of 2 filled slots 0 and 1.
    EXPECT_EQ(taken[0].rec.slots[1].head[5], 11);
}

TEST(UiHandoffTest, ThePreviewGetsOnlyTheLatestDatagram) {
    UiHandoff handoff({});
    PacketFeed feed;
    EXPECT_FALSE(handoff.TakePreview(feed));
    handoff.PushPreview(3, Datagram(3, 1));
    // The second push replaces the first, so the take gives count 8 with tag 2 in slot 7.
    handoff.PushPreview(8, Datagram(8, 2));
    ASSERT_TRUE(handoff.TakePreview(feed));
    EXPECT_EQ(feed.count, 8);
    EXPECT_EQ(feed.rec.slots[7].head[5], 2);
    EXPECT_FALSE(handoff.TakePreview(feed));
}

// The sequence number a datagram of the concurrency test carries in every
// packet's head.
std::uint32_t Sequence(const codec::KPacket& packet) {
    std::uint32_t n;
    // memcpy reads the first four head bytes without any alignment or aliasing concerns.
    std::memcpy(&n, packet.head, sizeof n);
    return n;
}

codec::UdpPckRec Numbered(std::uint32_t n) {
    codec::UdpPckRec rec = Datagram(8, 0);
    // Every one of the eight slots carries n, so a feed mixing two datagrams would show two
    // numbers.
    for (auto& packet : rec.slots) std::memcpy(packet.head, &n, sizeof n);
    return rec;
}

// A listener thread feeds at full speed while the UI thread takes: what the
// UI gets is always whole datagrams in arrival order (run under TSan in CI).
TEST(UiHandoffTest, FeedsFromAListenerThreadArriveWholeAndInOrder) {
    UiHandoff handoff({});
    constexpr std::uint32_t kDatagrams = 20'000;
    std::thread listener([&] {
        const codec::TCrcArr crcs{};
        for (std::uint32_t i = 0; i < kDatagrams; ++i) {
            const auto rec = Numbered(i);
            handoff.PushGrid(8, crcs, rec);
            handoff.PushPreview(8, rec);
            // The displayed values are only taken, to put that path under contention. Their values
            // are not checked.
            handoff.Show(Display::rCntPanel, i);
        }
    });
    std::vector<PacketFeed> taken;
    PacketFeed preview;
    // The loop is bounded by passes, not by the listener. The listener may finish before or after
    // these takes.
    for (int pass = 0; pass < 2000; ++pass) {
        handoff.TakeGrid(taken);
        if (handoff.TakePreview(preview)) {
            for (const auto& packet : preview.rec.slots) {
                ASSERT_EQ(Sequence(packet), Sequence(preview.rec.slots[0])) << "a torn preview";
            }
        }
        handoff.TakeDisplay(Display::rCntPanel);
    }
    listener.join();
    // After the join nothing more is pushed, so this take drains what is left, which ends with the
    // last datagram.
    handoff.TakeGrid(taken);
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(Sequence(taken.back().rec.slots[0]), kDatagrams - 1);
    for (std::size_t k = 0; k < taken.size(); ++k) {
        const std::uint32_t n = Sequence(taken[k].rec.slots[0]);
        if (k > 0) {
            // The numbers must rise strictly, but gaps are allowed because the grid drops the
            // oldest feeds when it is full.
            ASSERT_GT(n, Sequence(taken[k - 1].rec.slots[0])) << "out of order";
        }
        for (const auto& packet : taken[k].rec.slots) {
            ASSERT_EQ(Sequence(packet), n) << "a torn grid feed";
        }
    }
}

}  // namespace
}  // namespace mirant::console
