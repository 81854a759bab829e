/*
 * Checks HeadlessConsole, which collects log lines from any thread into a bounded queue. It hands
 * them to a LineWriter in batches when the Qt event loop runs, or at Flush and at destruction. The
 * tests cover batching and order, delivery while the UI thread waits in Delay, and the summary
 * line for an overflowing queue. They also cover collapsing of repeated reject lines, journal
 * level prefixes, the window state the console stores, and how WriteLinesToStderr escapes control
 * characters.
 */
#include "console/headless_console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "run_loop_until.h"

namespace mirant::console {
namespace {

using mirant::testing::RunLoopUntil;

// Counts writer calls, each one a batch, and keeps every line in arrival order.
struct Recorder {
    std::vector<std::string> lines;
    int batches = 0;
    LineWriter Writer() {
        return [this](const std::vector<std::string>& batch) {
            ++batches;
            lines.insert(lines.end(), batch.begin(), batch.end());
        };
    }
};

TEST(HeadlessConsoleTest, LinesFromTheUiThreadGoOutInOneBatchOnTheNextLoopPass) {
    Recorder out;
    HeadlessConsole console(out.Writer());
    console.ServiceLog("Wait.. UDP Server Closing..");
    console.MessageLog("hello");
    console.HapticLog("SVRIP:10.0.0.2");
    for (int i = 0; i < 1000; ++i) console.ServiceLog("▶ CRC 오류 " + std::to_string(i));
    EXPECT_TRUE(out.lines.empty()) << "written before the handler returned to the loop";

    // One event-loop pass delivers all 1003 lines queued so far, in the order they were logged,
    // with the UTF-8 text unchanged.
    QCoreApplication::processEvents();
    EXPECT_EQ(out.batches, 1) << "one wake-up per batch, not one per line";
    ASSERT_EQ(out.lines.size(), 1003u);
    EXPECT_EQ(out.lines[0], "Wait.. UDP Server Closing..");
    EXPECT_EQ(out.lines[1], "hello");
    EXPECT_EQ(out.lines[2], "SVRIP:10.0.0.2");
    EXPECT_EQ(out.lines[1002], "▶ CRC 오류 999");
}

TEST(HeadlessConsoleTest, LinesFromListenerThreadsArriveWhileTheUiThreadWaits) {
    Recorder out;
    HeadlessConsole console(out.Writer());
    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread logs its own numbered lines and sets the rCntPanel display value to its loop
        // index.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                console.ServiceLog(std::to_string(t) + ":" + std::to_string(i));
                console.Show(relay::Display::rCntPanel, i);
            }
        });
    }
    // The relay's own wait (ServerStop's 100 ms) is what lets the lines out.
    for (int i = 0; i < 200 && out.lines.size() < kThreads * kLines; ++i) console.Delay(10);
    // Flush after the joins writes whatever the Delay passes left queued.
    for (auto& t : threads) t.join();
    console.Flush();

    ASSERT_EQ(out.lines.size(), static_cast<std::size_t>(kThreads * kLines));
    // Lines from one thread must keep their order even though the threads interleave.
    std::vector<int> next(kThreads, 0);
    for (const auto& line : out.lines) {
        const int t = std::stoi(line.substr(0, line.find(':')));
        EXPECT_EQ(std::stoi(line.substr(line.find(':') + 1)), next[t]++);
    }
    // Every thread ends by showing 1999, so the stored value is kLines - 1 whichever thread
    // finished last.
    EXPECT_EQ(console.DisplayValue(relay::Display::rCntPanel), kLines - 1);
}

// The destructor writes pending lines itself. The drain already posted to the loop must then do
// nothing, so the batch count stays at 1.
TEST(HeadlessConsoleTest, QueuedLinesAreWrittenWhenTheConsoleEnds) {
    Recorder out;
    {
        HeadlessConsole console(out.Writer());
        console.ServiceLog("Server Closed");
        console.ServiceLog("Stop");
    }
    EXPECT_EQ(out.lines, (std::vector<std::string>{"Server Closed", "Stop"}));
    // The drain that was posted for those lines must not outlive the console.
    QCoreApplication::processEvents();
    EXPECT_EQ(out.batches, 1);
}

TEST(HeadlessConsoleTest, AFloodBeyondTheBoundIsSummarised) {
    Recorder out;
    // With a bound of 100, the first 100 lines are kept and the other 150 become one summary line,
    // 101 lines in all.
    HeadlessConsole console(out.Writer(), 100);
    for (int i = 0; i < 250; ++i) console.ServiceLog("▶ Length 오류 " + std::to_string(i));
    RunLoopUntil([&] { return !out.lines.empty(); });
    ASSERT_EQ(out.lines.size(), 101u);
    EXPECT_EQ(out.lines.back(), "… 150 log lines dropped");
}

// A sender throwing junk of two kinds in turn at a listener: the junk stays
// a few lines, and a service line handed over in the middle of it (the
// service address hand-over) is written, however small the queue.
TEST(HeadlessConsoleTest, AFloodOfRejectsCrowdsOutNoServiceLine) {
    // A queue of only 10 lines. The listener alternates two reject texts 100,000 times and slips
    // one service line in halfway.
    Recorder out;
    HeadlessConsole console(out.Writer(), 10);
    std::thread listener([&] {
        for (int i = 0; i < 100'000; ++i) {
            console.RejectLog(i % 2 == 0 ? "▶ CRC 오류" : "▶ PACKET LENGTH 오류");
            if (i == 50'000) console.ServiceLog("▷ SVRIP : 10.0.0.9");
        }
    });
    for (int i = 0; i < 50; ++i) console.Delay(1);
    listener.join();
    console.Flush();

    // The service line is written exactly once, no drop summary appears, and each reject text
    // survives as a single line.
    EXPECT_EQ(std::count(out.lines.begin(), out.lines.end(), "▷ SVRIP : 10.0.0.9"), 1);
    for (const auto& line : out.lines) EXPECT_FALSE(line.ends_with("log lines dropped")) << line;
    EXPECT_LT(out.lines.size(), 100u);
    EXPECT_EQ(std::count(out.lines.begin(), out.lines.end(), "▶ CRC 오류"), 1);
    EXPECT_EQ(std::count(out.lines.begin(), out.lines.end(), "▶ PACKET LENGTH 오류"), 1);
}

// A fresh console reports "UDP:" with Start enabled and Stop disabled, and the setters only store
// what they are given.
TEST(HeadlessConsoleTest, KeepsTheWindowStateItIsGiven) {
    HeadlessConsole console([](const std::vector<std::string>&) {});
    EXPECT_EQ(console.Status(), "UDP:");
    EXPECT_TRUE(console.StartEnabled());
    EXPECT_FALSE(console.StopEnabled());
    console.StatusText("UDP:7500");
    console.SetButtons(false, true);
    console.SetMenuEnabled(false);
    EXPECT_EQ(console.Status(), "UDP:7500");
    EXPECT_FALSE(console.StartEnabled());
    EXPECT_TRUE(console.StopEnabled());
    EXPECT_FALSE(console.MenuEnabled());
}

// Standard error gets one line per line, whatever bytes a relayed message
// carried.
// On the journal each line begins with its level, so that the journal
// files it there; anywhere else the lines stand as they are.
TEST(HeadlessConsoleTest, OnTheJournalEachLineBeginsWithItsLevel) {
    // Runs once with journal prefixes and once without, expecting the same lines in the same order
    // either way.
    for (const bool journal : {true, false}) {
        SCOPED_TRACE(journal);
        Recorder out;
        {
            // The third argument turns on journal mode, which prefixes each line with a level such
            // as "<6>".
            HeadlessConsole console(out.Writer(), LogQueue::kDefaultMaxLines, journal);
            console.ServiceLog("▶ UDP (7500) Bind Ok");
            console.RejectLog("▶ CRC 오류");
            console.RejectLog("▶ CRC 오류");
            console.ServiceLog("Cannot resolve host peer.example: Name or service not known");
            console.MessageLog("▷ Send :Cannot send to");
            console.HapticLog("[Notify] SVRIP:10.0.0.2");
        }
        // The second identical reject line is held back and written at the end as a repeat count.
        // The resolve failure gets level 4, the other service and message lines get 6, and the
        // reject lines get 3.
        const std::vector<std::string> lines = {
            "▶ UDP (7500) Bind Ok",
            "▶ CRC 오류",
            "Cannot resolve host peer.example: Name or service not known",
            "▷ Send :Cannot send to",
            "[Notify] SVRIP:10.0.0.2",
            "… repeated 1 times: ▶ CRC 오류"};
        const std::vector<std::string> levels = {"<6>", "<3>", "<4>", "<6>", "<6>", "<3>"};
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            expected.push_back((journal ? levels[i] : "") + lines[i]);
        }
        EXPECT_EQ(out.lines, expected);
    }
}

TEST(HeadlessConsoleTest, StderrGetsOneLinePerLineWithControlCharactersEscaped) {
    int pipeFds[2];
    // Standard error points at a pipe only for the call and is restored before reading. Once the
    // write end is closed too, the read loop ends at end of file.
    ASSERT_EQ(::pipe(pipeFds), 0);
    const int savedStderr = ::dup(STDERR_FILENO);
    ::dup2(pipeFds[1], STDERR_FILENO);
    WriteLinesToStderr({"▶ UDP (7500) Bind Ok", "", "two\nlines\r", "tab\tand\x1b[31mred\x7f"});
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    ::close(pipeFds[1]);
    std::string written;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) written.append(buffer, n);
    ::close(pipeFds[0]);
    // Newline, carriage return, escape and DEL become \x escapes in lowercase hex, while a tab is
    // kept. An empty line stays an empty line, and each line ends with one newline.
    EXPECT_EQ(written,
              "▶ UDP (7500) Bind Ok\n"
              "\n"
              "two\\x0alines\\x0d\n"
              "tab\tand\\x1b[31mred\\x7f\n");
}

}  // namespace
}  // namespace mirant::console
