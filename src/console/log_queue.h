// The one queue that carries log lines from any thread to the UI thread.
//
// Producers (listener threads at datagram rate, and the UI thread itself)
// append and return at once: a short critical section, no I/O, no waiting for
// the UI thread. The queue is bounded in lines and in bytes so that a flood of
// rejected datagrams cannot eat the memory; what does not fit is counted, and
// the count comes out as one line in the place where the lines went missing.
//
// Service-log lines are folded where they enter, each distinct line on its
// own, in a small table keyed by the line's text: its first occurrence is
// queued as it stands, the ones after it are only counted, and the count
// comes out as one service line that names its line ("… repeated 4 times:
// ▶ CRC 오류"), a second after the line, then at doubling intervals (2, 4, 8
// ... seconds after the last count, at most kMaxRepeatReportMs apart), and
// when the line stops coming for kRepeatQuietMs. Other lines in between
// neither end nor join a line's fold, so a failure retried every second
// does not break the fold of another, nor fill the log. A line whose count
// went out and that then stays quiet for kRepeatQuietMs leaves the table,
// and stands again when it next comes. Message and announcement lines are
// never folded.
//
// Lines about rejected datagrams come at the rate of whatever a sender
// throws at a port, in any mix of kinds: besides being folded they never
// take the last half of the queue. What does not fit is added to the line's
// count instead of being dropped, so they cannot push out any other line.
//
// Each line carries its syslog level (log_priority.h): a rejected datagram's
// is Error, a service line's comes from the table of known lines, a count
// has its line's, and the count of dropped lines is a Warning.
//
// Waking the UI thread is the caller's business, once per batch: Push tells
// the producer when the queue went from "nothing scheduled" to "drain needed",
// and TakeAll re-arms that signal. A repeat that is only counted asks for no
// drain: the UI thread drains at least once a second to let counts out.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "console/log_priority.h"

namespace mirant::console {

// Which view a line belongs to. The headless console writes them all to one
// stream; the window puts each in its own view.
enum class LogChannel : std::uint8_t { Service, Message, Haptic };

struct LogLine {
    LogChannel channel = LogChannel::Service;
    std::string text;
    LogPriority priority = LogPriority::Info;
    bool operator==(const LogLine&) const = default;
};

// What became of the lines since the queue was made.
struct LogCounts {
    // Lines queued for the output per channel (Service, Message, Haptic),
    // the lines that stand for repeats and dropped lines included.
    std::array<std::uint64_t, 3> written{};
    std::uint64_t folded = 0;   // occurrences only counted, said in a "repeated" line
    std::uint64_t dropped = 0;  // lost to a full queue
    bool operator==(const LogCounts&) const = default;
};

class LogQueue {
public:
    static constexpr std::size_t kDefaultMaxLines = 10'000;
    static constexpr std::size_t kDefaultMaxBytes = 8u << 20;
    static constexpr std::int64_t kFirstRepeatReportMs = 1000;
    static constexpr std::int64_t kMaxRepeatReportMs = 600'000;
    static constexpr std::int64_t kRepeatQuietMs = 3000;

    // Milliseconds of a monotonic clock; the steady clock when not given.
    using Clock = std::function<std::int64_t()>;

    explicit LogQueue(std::size_t maxLines = kDefaultMaxLines,
                      std::size_t maxBytes = kDefaultMaxBytes, Clock clock = {});

    // Appends a copy of `line`, or counts it as dropped when the queue is
    // full; a service line that is already in the fold table is only
    // counted. Returns true when the caller must schedule a drain: the first
    // push since the last TakeAll. Any thread.
    bool Push(LogChannel channel, std::string_view line);
    bool Push(std::string_view line) { return Push(LogChannel::Service, line); }
    // Appends a service line about a rejected datagram, within that line's
    // budget. Returns true as Push does. Any thread.
    bool PushRejected(std::string_view line);

    // Moves every queued line, in the order pushed, to the end of `out`,
    // followed by the summary line (a service-log line) when lines were
    // dropped since the last call. A repeat count that is due comes first;
    // with `final` any counted repeat is due (the last drain). Re-arms the
    // drain signal. Usually the UI thread.
    void TakeAll(std::vector<LogLine>& out, bool final = false);

    // Any thread, without the lock.
    LogCounts Counts() const;

    // The line that stands in for `count` dropped lines.
    static std::string DroppedLine(std::uint64_t count);
    // The line that stands for `count` further occurrences of `line`.
    static std::string RepeatedLine(std::uint64_t count, std::string_view line);

    // Distinct lines folded at once; a new one beyond that takes the place
    // of the one quiet longest, whose count is let out first.
    static constexpr std::size_t kMaxFoldedLines = 32;

private:
    // One distinct service line: when it or its count last went out, and
    // the occurrences counted since.
    struct Folded {
        std::string text;
        bool rejected = false;  // about a rejected datagram: within the budget
        LogPriority priority = LogPriority::Info;
        std::uint64_t repeats = 0;
        std::int64_t lastReportAt = 0;
        std::int64_t lastRepeatAt = 0;
        std::int64_t reportEvery = kFirstRepeatReportMs;
    };

    // Queues or counts one occurrence of a service line. False when it was
    // only counted. Under the lock.
    bool Fold(std::string_view line, bool rejected, std::int64_t now);
    // Queues a line, or counts it as dropped. Under the lock.
    void Append(LogChannel channel, std::string_view line, LogPriority priority);
    // Queues a line of `entry` (itself or its count): a rejected datagram's
    // only when it fits in the first half of the queue (false otherwise),
    // any other as Append does. Under the lock.
    bool AppendFolded(const Folded& entry, std::string_view line);
    // Queues an entry's count, or keeps it counted when it does not fit.
    // Under the lock.
    void ReportFolded(Folded& entry, std::int64_t now);
    // Lets out the counts that are due (all with `final`) and forgets lines
    // gone quiet. Under the lock.
    void SettleFolded(std::int64_t now, bool final);

    const std::size_t maxLines_;
    const std::size_t maxBytes_;
    const Clock clock_;
    std::mutex mutex_;
    std::deque<LogLine> lines_;
    std::size_t bytes_ = 0;
    std::uint64_t dropped_ = 0;
    bool drainScheduled_ = false;

    std::vector<Folded> folded_;  // at most kMaxFoldedLines

    // Written under the lock, read by Counts without it.
    void CountWritten(LogChannel channel) {
        written_[static_cast<std::size_t>(channel)].fetch_add(1, std::memory_order_relaxed);
    }
    void CountFolded() { foldedCount_.fetch_add(1, std::memory_order_relaxed); }
    std::array<std::atomic<std::uint64_t>, 3> written_{};
    std::atomic<std::uint64_t> foldedCount_{0};
    std::atomic<std::uint64_t> droppedTotal_{0};
    // Counts of rejected-datagram lines that had to leave the table before
    // their count found room, said as dropped lines when there is room.
    std::uint64_t rejectsDropped_ = 0;
};

}  // namespace mirant::console
