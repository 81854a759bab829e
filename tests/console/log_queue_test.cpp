#include "console/log_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    EXPECT_EQ(out, (std::vector<LogLine>{
                       {LogChannel::Message, "▶ Recv :hi"},
                       {LogChannel::Haptic, "[Notify] SVRIP:10.0.0.2"},
                       {LogChannel::Service, "… 1 log lines dropped", LogPriority::Warning}}));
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

// A flood of one line is that line and a count that names it, whatever
// comes in between; messages are never folded.
TEST(LogQueueTest, EachServiceLineIsFoldedWhateverComesInBetween) {
    std::int64_t now = 0;
    LogQueue queue(LogQueue::kDefaultMaxLines, LogQueue::kDefaultMaxBytes, [&] { return now; });
    queue.Push("▶ UDP (7500) Bind Ok");
    for (int i = 0; i < 50'000; ++i) queue.Push("▶ PACKET LENGTH 오류");
    queue.Push("▶ CRC 오류");
    queue.Push("▶ PACKET LENGTH 오류");  // no new line: still counted
    queue.Push(LogChannel::Message, "▶ Recv :hi");
    queue.Push("▶ PACKET LENGTH 오류");
    queue.Push(LogChannel::Message, "▶ Recv :hi");  // messages are never folded
    queue.Push(LogChannel::Message, "▶ Recv :hi");
    std::vector<LogLine> out;
    queue.TakeAll(out);
    const auto error = LogPriority::Error;
    EXPECT_EQ(out, (std::vector<LogLine>{{LogChannel::Service, "▶ UDP (7500) Bind Ok"},
                                         {LogChannel::Service, "▶ PACKET LENGTH 오류", error},
                                         {LogChannel::Service, "▶ CRC 오류", error},
                                         {LogChannel::Message, "▶ Recv :hi"},
                                         {LogChannel::Message, "▶ Recv :hi"},
                                         {LogChannel::Message, "▶ Recv :hi"}}));
    // The count waits for its second, names its line and has its level.
    out.clear();
    queue.TakeAll(out);
    EXPECT_TRUE(out.empty());
    now += LogQueue::kFirstRepeatReportMs;
    queue.TakeAll(out);
    EXPECT_EQ(out, (std::vector<LogLine>{{LogChannel::Service,
                                          "… repeated 50001 times: ▶ PACKET LENGTH 오류", error}}));
}

// One failure retried every second, and a second one at its own pace: each
// is its line, then counts that name it, less often the longer it lasts; a
// failure retried every second does not fill the log, nor break the other's
// fold.
TEST(LogQueueTest, ARetriedFailureDoesNotBreakTheFoldOfAnother) {
    std::int64_t now = 1'000'000;
    LogQueue queue(LogQueue::kDefaultMaxLines, LogQueue::kDefaultMaxBytes, [&] { return now; });
    const std::string telvo = "▷ Telvo Execution Failed";
    const std::string peer = "Cannot forward to the peer relay 10.0.0.9:7499: No route to host";
    std::vector<std::string> out;
    // For an hour, the queue drained every 100 ms.
    for (int tenth = 0; tenth < 36'000; ++tenth) {
        if (tenth % 10 == 0) queue.Push(telvo);
        if (tenth % 7 == 3) queue.Push(peer);
        auto taken = Drain(queue);
        out.insert(out.end(), taken.begin(), taken.end());
        now += 100;
    }
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(out[0], telvo);
    EXPECT_EQ(out[1], peer);
    // Every later line is a count naming its line, or the line itself where
    // a count of one would stand.
    std::int64_t counted = 0;
    for (std::size_t i = 2; i < out.size(); ++i) {
        if (out[i] == telvo || out[i] == peer) {
            ++counted;
            continue;
        }
        ASSERT_TRUE(out[i].starts_with("… repeated ")) << out[i];
        ASSERT_TRUE(out[i].ends_with(" times: " + telvo) || out[i].ends_with(" times: " + peer))
            << out[i];
        counted += std::stoll(out[i].substr(std::string("… repeated ").size()));
    }
    EXPECT_LE(out.size(), 40u) << "an hour of two failures";
    // The rest is said at the last drain.
    std::vector<LogLine> last;
    queue.TakeAll(last, /*final=*/true);
    EXPECT_LE(last.size(), 2u);
    for (const auto& line : last) {
        counted += std::stoll(line.text.substr(std::string("… repeated ").size()));
    }
    EXPECT_EQ(counted, (3600 - 1) + (5143 - 1)) << "every occurrence after the first of each";

    // A burst that stops is counted out soon after, not at the next long step.
    for (int i = 0; i < 1000; ++i) queue.Push("▶ CRC 오류");
    EXPECT_EQ(Drain(queue), std::vector<std::string>{"▶ CRC 오류"});
    now += 5'000;
    EXPECT_EQ(Drain(queue), std::vector<std::string>{"… repeated 999 times: ▶ CRC 오류"});
}

constexpr const char* kCrc = "▶ CRC 오류";
constexpr const char* kLength = "▶ PACKET LENGTH 오류";
constexpr const char* kOtherLength = "▶ OTHER-PACKET LENGTH 오류";

// How many occurrences of `line` the drained lines stand for: the line
// itself and its named counts.
long long Occurrences(const std::vector<std::string>& out, const std::string& line) {
    const std::string count = "… repeated ";
    const std::string named = " times: " + line;
    long long total = 0;
    for (const auto& text : out) {
        if (text == line) ++total;
        if (text.starts_with(count) && text.ends_with(named)) {
            total += std::stoll(text.substr(count.size()));
        }
    }
    return total;
}

// Junk of several kinds in turn, for a minute and a half: each kind is one
// line and a few counts that name it, whatever the mix, and every rejected
// datagram is accounted for.
TEST(LogQueueTest, RejectedLinesOfSeveralKindsInTurnStayWithinTheirBudget) {
    std::int64_t now = 1'000'000;
    LogQueue queue(LogQueue::kDefaultMaxLines, LogQueue::kDefaultMaxBytes, [&] { return now; });
    const std::vector<std::string> kinds = {kCrc, kLength, kOtherLength};
    std::vector<std::string> out;
    constexpr int kDatagrams = 2'000'000;
    for (int i = 0; i < kDatagrams; ++i) {
        queue.PushRejected(kinds[static_cast<std::size_t>(i) % kinds.size()]);
        if (i % 2'000 == 1'999) {  // 90 ms of junk at about 22,000 datagrams a second
            now += 90;
            auto taken = Drain(queue);
            out.insert(out.end(), taken.begin(), taken.end());
        }
    }
    now += LogQueue::kRepeatQuietMs;
    auto taken = Drain(queue);
    out.insert(out.end(), taken.begin(), taken.end());

    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 3), kinds)
        << "the first of each kind stands as it is";
    // A line and at most one count a second, growing apart: 90 s is a
    // handful of lines per kind.
    EXPECT_LE(out.size(), kinds.size() * 10) << out.size() << " lines";
    long long total = 0;
    for (const auto& kind : kinds) total += Occurrences(out, kind);
    EXPECT_EQ(total, kDatagrams);
}

// Whatever the flood of rejected datagrams, the other lines keep their room:
// nothing of theirs is dropped, and every reject is accounted for, by its
// line, a count naming it, or (past what the table can name) a count of
// dropped lines.
TEST(LogQueueTest, ANormalLineIsNeverDroppedBehindAFloodOfRejects) {
    struct Case {
        const char* name;
        std::size_t maxLines;
        std::size_t maxBytes;
    };
    const std::vector<Case> cases = {
        {"line limit", 4, 1'000},
        {"byte limit", 100, 60},
        {"default limits", LogQueue::kDefaultMaxLines, LogQueue::kDefaultMaxBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t now = 0;
        LogQueue queue(c.maxLines, c.maxBytes, [&] { return now; });
        // 34 distinct kinds: more than the budget table holds.
        std::vector<std::string> kinds = {kCrc, kLength};
        for (int k = 0; k < 32; ++k) kinds.push_back("▶ " + std::to_string(k));
        for (int i = 0; i < 100'000; ++i) {
            queue.PushRejected(kinds[static_cast<std::size_t>(i) % kinds.size()]);
            if (i % 1'000 == 0) ++now;
        }
        queue.Push("▷ SVRIP : 10.0.0.9");
        queue.Push("Stop");
        std::vector<std::string> out = Drain(queue);
        EXPECT_EQ(std::count(out.begin(), out.end(), "▷ SVRIP : 10.0.0.9"), 1);
        EXPECT_EQ(std::count(out.begin(), out.end(), "Stop"), 1);

        now += LogQueue::kRepeatQuietMs;
        std::vector<LogLine> last;
        queue.TakeAll(last, /*final=*/true);
        for (auto& line : last) out.push_back(std::move(line.text));
        long long total = 0;
        for (const auto& kind : kinds) total += Occurrences(out, kind);
        for (const auto& line : out) {
            if (line.ends_with(" log lines dropped")) {
                total += std::stoll(line.substr(std::string("… ").size()));
            }
        }
        EXPECT_EQ(total, 100'000);
    }
}

// Rejects and other failures in turn: each folds on its own. The same text
// from the reject path and from elsewhere are two lines.
TEST(LogQueueTest, RejectsAndOtherLinesFoldEachOnTheirOwn) {
    std::int64_t now = 0;
    LogQueue queue(LogQueue::kDefaultMaxLines, LogQueue::kDefaultMaxBytes, [&] { return now; });
    for (int i = 0; i < 5; ++i) {
        queue.Push("▷ Telvo Execution Failed");
        queue.PushRejected(kCrc);
        queue.PushRejected(kLength);
    }
    queue.Push(kCrc);  // the same text as a plain line is a line of its own
    EXPECT_EQ(Drain(queue),
              (std::vector<std::string>{"▷ Telvo Execution Failed", kCrc, kLength, kCrc}));
    // A count waits for its second; it names its line.
    now += LogQueue::kFirstRepeatReportMs;
    EXPECT_EQ(Drain(queue),
              (std::vector<std::string>{"… repeated 4 times: ▷ Telvo Execution Failed",
                                        "… repeated 4 times: ▶ CRC 오류",
                                        "… repeated 4 times: ▶ PACKET LENGTH 오류"}));
    // A line that comes again after its count went out and it fell quiet
    // stands again as it is.
    now += LogQueue::kRepeatQuietMs;
    EXPECT_TRUE(Drain(queue).empty());
    queue.PushRejected(kCrc);
    queue.Push("▷ Telvo Execution Failed");
    EXPECT_EQ(Drain(queue), (std::vector<std::string>{kCrc, "▷ Telvo Execution Failed"}));
}

// Each line carries its level for the journal: a reject is an error, known
// lines have theirs, a count its line's, the count of dropped lines is a
// warning, messages and unknown lines are information.
TEST(LogQueueTest, EachLineCarriesItsLevel) {
    std::int64_t now = 0;
    LogQueue queue(4, LogQueue::kDefaultMaxBytes, [&] { return now; });
    queue.PushRejected("▶ 7");
    queue.PushRejected("▶ 7");
    queue.Push("Cannot resolve host peer.example: Name or service not known");
    queue.Push(LogChannel::Message, "▷ Send :Could not bind socket");
    queue.Push("▶ UDP (7500) Bind Ok");
    queue.Push("lost");
    now += LogQueue::kFirstRepeatReportMs;
    std::vector<LogLine> out;
    queue.TakeAll(out);
    using P = LogPriority;
    EXPECT_EQ(out, (std::vector<LogLine>{
                       {LogChannel::Service, "▶ 7", P::Error},
                       {LogChannel::Service,
                        "Cannot resolve host peer.example: Name or service not known", P::Warning},
                       {LogChannel::Message, "▷ Send :Could not bind socket", P::Info},
                       {LogChannel::Service, "▶ UDP (7500) Bind Ok", P::Info},
                       {LogChannel::Service, "… 1 log lines dropped", P::Warning}}));
    out.clear();
    queue.TakeAll(out);
    EXPECT_EQ(out,
              (std::vector<LogLine>{{LogChannel::Service, "… repeated 1 times: ▶ 7", P::Error}}));
}

// Every line pushed ends up counted once: written as itself, folded into a
// count, or dropped; the lines that stand for counts are written lines too.
TEST(LogQueueTest, CountsSayWhatBecameOfEveryLine) {
    LogQueue queue(4, LogQueue::kDefaultMaxBytes, [] { return std::int64_t{0}; });
    queue.Push("a");
    for (int i = 0; i < 3; ++i) queue.Push("a");  // only counted
    queue.Push(LogChannel::Message, "m");
    queue.Push("b");
    queue.Push(LogChannel::Haptic, "h");    // the queue is full
    queue.Push(LogChannel::Message, "m2");  // and stays closed until the drain
    std::vector<LogLine> out;
    // The last drain lets the count of "a" out, which no longer fits either.
    queue.TakeAll(out, true);

    std::array<std::uint64_t, 3> perChannel{};
    for (const auto& line : out) ++perChannel[static_cast<std::size_t>(line.channel)];
    const LogCounts counts = queue.Counts();
    EXPECT_EQ(counts.written, perChannel);
    // "a", "b" and the dropped line; "m"; "h".
    EXPECT_EQ(counts.written, (std::array<std::uint64_t, 3>{3, 1, 1}));
    EXPECT_EQ(counts.folded, 3u);
    EXPECT_EQ(counts.dropped, 2u);

    // Lines about rejected datagrams fold the same way: the first is written,
    // the four after it counted.
    for (int i = 0; i < 5; ++i) queue.PushRejected("▶ CRC 오류");
    EXPECT_EQ(queue.Counts().folded, 7u);
    EXPECT_EQ(queue.Counts().written[0], 4u);
}

}  // namespace
}  // namespace mirant::console
