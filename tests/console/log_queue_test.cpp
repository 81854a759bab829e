#include "console/log_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace mirant::console {
namespace {

std::vector<std::string> Drain(LogQueue& queue) {
    std::vector<LogLine> taken;
    queue.TakeAll(taken);
    std::vector<std::string> out;
    for (auto& line : taken) out.push_back(std::move(line.text));
    return out;
}

TEST(LogQueueTest, KeepsOrderAndAsksForOneDrainPerBatch) {
    LogQueue queue;
    EXPECT_TRUE(queue.Push("▶ UDP (7500) Bind Ok"));
    EXPECT_FALSE(queue.Push(""));
    EXPECT_FALSE(queue.Push("▶ CRC 오류"));
    EXPECT_EQ(Drain(queue), (std::vector<std::string>{"▶ UDP (7500) Bind Ok", "", "▶ CRC 오류"}));
    EXPECT_TRUE(Drain(queue).empty());
    EXPECT_TRUE(queue.Push("Stop")) << "a drain re-arms the wake-up";
    EXPECT_EQ(Drain(queue), std::vector<std::string>{"Stop"});
}

TEST(LogQueueTest, EachLineKeepsItsViewAndTheSummaryGoesToTheServiceLog) {
    LogQueue queue(2);
    queue.Push(LogChannel::Message, "▶ Recv :hi");
    queue.Push(LogChannel::Haptic, "[Notify] SVRIP:10.0.0.2");
    queue.Push(LogChannel::Message, "dropped");
    std::vector<LogLine> out;
    queue.TakeAll(out);
    EXPECT_EQ(out, (std::vector<LogLine>{{LogChannel::Message, "▶ Recv :hi"},
                                         {LogChannel::Haptic, "[Notify] SVRIP:10.0.0.2"},
                                         {LogChannel::Service, "… 1 log lines dropped"}}));
}

TEST(LogQueueTest, FullQueueCountsDropsAndSaysSoWhereTheyWent) {
    struct Case {
        const char* name;
        std::size_t maxLines;
        std::size_t maxBytes;
        std::vector<std::string> pushed;
        std::vector<std::string> drained;
    };
    const std::vector<Case> cases = {
        {"line limit", 2, 100, {"a", "b", "c", "d", "e"}, {"a", "b", "… 3 log lines dropped"}},
        // After the first drop nothing more gets in, even a line that would
        // fit, so the summary stands exactly in the gap.
        {"byte limit", 10, 6, {"abc", "defg", "h", "ij"}, {"abc", "… 3 log lines dropped"}},
        {"line longer than the byte limit", 10, 4, {"12345", "1"}, {"… 2 log lines dropped"}},
        {"nothing dropped", 3, 100, {"a", "b", "c"}, {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogQueue queue(c.maxLines, c.maxBytes);
        for (const auto& line : c.pushed) queue.Push(line);
        EXPECT_EQ(Drain(queue), c.drained);
        // Room is back: lines flow again and the summary is not repeated.
        queue.Push("ok");
        EXPECT_EQ(Drain(queue), std::vector<std::string>{"ok"});
    }
}

// Several producers and a draining consumer: every line comes out once, each
// producer's lines in its own order, and every line that did not fit is
// accounted for by a summary.
TEST(LogQueueTest, ManyProducersLoseNothingUnaccounted) {
    constexpr int kProducers = 4;
    constexpr int kLinesEach = 20'000;
    for (const std::size_t capacity : {std::size_t{1'000'000}, std::size_t{64}}) {
        SCOPED_TRACE(capacity);
        LogQueue queue(capacity);
        std::atomic<int> running{kProducers};
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([&, p] {
                for (int i = 0; i < kLinesEach; ++i) {
                    queue.Push(std::to_string(p) + ":" + std::to_string(i));
                }
                --running;
            });
        }
        std::vector<LogLine> taken;
        while (running > 0) queue.TakeAll(taken);
        for (auto& t : producers) t.join();
        queue.TakeAll(taken);
        std::vector<std::string> out;
        for (auto& line : taken) out.push_back(std::move(line.text));

        std::vector<int> next(kProducers, 0);
        long long delivered = 0;
        long long dropped = 0;
        for (const auto& line : out) {
            if (line.starts_with("… ")) {
                dropped += std::stoll(line.substr(std::string("… ").size()));
                continue;
            }
            const int p = std::stoi(line.substr(0, line.find(':')));
            const int i = std::stoi(line.substr(line.find(':') + 1));
            ASSERT_GT(i + 1, next[p]) << "producer " << p << " out of order at " << line;
            next[p] = i + 1;
            ++delivered;
        }
        EXPECT_EQ(delivered + dropped, kProducers * kLinesEach);
        if (capacity > kProducers * kLinesEach) {
            EXPECT_EQ(dropped, 0);
        }
    }
}

// A flood of one rejected datagram after another is one line and a count,
// and the count stands right where the run ended.
TEST(LogQueueTest, IdenticalConsecutiveServiceLinesAreFolded) {
    LogQueue queue;
    queue.Push("▶ UDP (7500) Bind Ok");
    for (int i = 0; i < 50'000; ++i) queue.Push("▶ PACKET LENGTH 오류");
    queue.Push("▶ CRC 오류");
    queue.Push("▶ PACKET LENGTH 오류");             // a new run: the line stands again
    queue.Push(LogChannel::Message, "▶ Recv :hi");  // the run goes on across it
    queue.Push("▶ PACKET LENGTH 오류");
    queue.Push(LogChannel::Message, "▶ Recv :hi");  // messages are never folded
    queue.Push(LogChannel::Message, "▶ Recv :hi");
    std::vector<LogLine> out;
    queue.TakeAll(out);
    EXPECT_EQ(out, (std::vector<LogLine>{{LogChannel::Service, "▶ UDP (7500) Bind Ok"},
                                         {LogChannel::Service, "▶ PACKET LENGTH 오류"},
                                         {LogChannel::Service, "… repeated 49999 times"},
                                         {LogChannel::Service, "▶ CRC 오류"},
                                         {LogChannel::Service, "▶ PACKET LENGTH 오류"},
                                         {LogChannel::Message, "▶ Recv :hi"},
                                         {LogChannel::Message, "▶ Recv :hi"},
                                         {LogChannel::Message, "▶ Recv :hi"}}));
    // The repeat seen across the message line is counted, not written again.
    out.clear();
    queue.TakeAll(out, /*final=*/true);
    EXPECT_EQ(out, (std::vector<LogLine>{{LogChannel::Service, "… repeated 1 times"}}));
}

// While a run lasts its count comes out at most once a second, and less often
// the longer it lasts: a failure retried every second does not fill the log.
TEST(LogQueueTest, ARunningCountComesOutAtMostOnceASecondAndLessOftenAsItLasts) {
    std::int64_t now = 1'000'000;
    LogQueue queue(LogQueue::kDefaultMaxLines, LogQueue::kDefaultMaxBytes, [&] { return now; });
    std::vector<std::string> out;
    // One failure a second for an hour, the queue drained every 100 ms.
    for (int tenth = 0; tenth < 36'000; ++tenth) {
        if (tenth % 10 == 0) queue.Push("▷ Telvo Execution Failed");
        auto taken = Drain(queue);
        out.insert(out.end(), taken.begin(), taken.end());
        now += 100;
    }
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[0], "▷ Telvo Execution Failed");
    EXPECT_EQ(out[1], "… repeated 1 times") << "the first count a second after the line";
    long long counted = 0;
    for (std::size_t i = 1; i < out.size(); ++i) {
        ASSERT_TRUE(out[i].starts_with("… repeated ")) << out[i];
        counted += std::stoll(out[i].substr(std::string("… repeated ").size()));
    }
    EXPECT_LE(out.size(), 20u) << "an hour of one failure a second";
    // The rest is said when another line comes.
    queue.Push("Stop");
    const auto last = Drain(queue);
    ASSERT_FALSE(last.empty());
    if (last.size() == 2) counted += std::stoll(last[0].substr(std::string("… repeated ").size()));
    EXPECT_EQ(last.back(), "Stop");
    EXPECT_EQ(counted, 3599);

    // A burst that stops is counted out soon after, not at the next long step.
    for (int i = 0; i < 1000; ++i) queue.Push("▶ CRC 오류");
    EXPECT_EQ(Drain(queue), std::vector<std::string>{"▶ CRC 오류"});
    now += 5'000;
    EXPECT_EQ(Drain(queue), std::vector<std::string>{"… repeated 999 times"});
}

}  // namespace
}  // namespace mirant::console
