// The one queue that carries log lines from any thread to the UI thread.
//
// Producers (listener threads at datagram rate, and the UI thread itself)
// append and return at once: a short critical section, no I/O, no waiting for
// the UI thread. The queue is bounded in lines and in bytes so that a flood of
// rejected datagrams cannot eat the memory; what does not fit is counted, and
// the count comes out as one line in the place where the lines went missing.
//
// Identical consecutive service-log lines are folded where they enter: the
// first is queued as it stands, the repeats are only counted, and the count
// comes out as one service line ("… repeated N times") when a different line
// arrives, when the run stops coming for kRepeatQuietMs, and while it lasts at
// growing intervals: a second after its line, then 2, 4, 8 ... seconds after
// the last count, at most kMaxRepeatReportMs apart. So a flood of one rejected
// datagram costs a handful of lines, and a failure retried every second does
// not fill the log. Message and announcement lines are never folded, and
// do not end a run of service lines.
//
// Waking the UI thread is the caller's business, once per batch: Push tells
// the producer when the queue went from "nothing scheduled" to "drain needed",
// and TakeAll re-arms that signal. A repeat that is only counted asks for no
// drain: the UI thread drains at least once a second to let counts out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace mirant::console {

// Which view a line belongs to. The headless console writes them all to one
// stream; the window puts each in its own view.
enum class LogChannel : std::uint8_t { Service, Message, Haptic };

struct LogLine {
    LogChannel channel = LogChannel::Service;
    std::string text;
    bool operator==(const LogLine&) const = default;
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
    // full. Returns true when the caller must schedule a drain: the first push
    // since the last TakeAll. Any thread.
    bool Push(LogChannel channel, std::string_view line);
    bool Push(std::string_view line) { return Push(LogChannel::Service, line); }

    // Moves every queued line, in the order pushed, to the end of `out`,
    // followed by the summary line (a service-log line) when lines were
    // dropped since the last call. A repeat count that is due comes first;
    // with `final` any counted repeat is due (the last drain). Re-arms the
    // drain signal. Usually the UI thread.
    void TakeAll(std::vector<LogLine>& out, bool final = false);

    // The line that stands in for `count` dropped lines.
    static std::string DroppedLine(std::uint64_t count);
    // The line that stands for `count` repeats of the line before it.
    static std::string RepeatedLine(std::uint64_t count);

private:
    // Queues a line, or counts it as dropped. Under the lock.
    void Append(LogChannel channel, std::string_view line);
    // Queues the count of the current run. Under the lock.
    void ReportRepeats(std::int64_t now);
    bool RepeatsDue(std::int64_t now) const;

    const std::size_t maxLines_;
    const std::size_t maxBytes_;
    const Clock clock_;
    std::mutex mutex_;
    std::deque<LogLine> lines_;
    std::size_t bytes_ = 0;
    std::uint64_t dropped_ = 0;
    bool drainScheduled_ = false;

    // The current run of one service line.
    bool inRun_ = false;  // lastService_ was the last service line pushed
    std::string lastService_;
    std::uint64_t repeats_ = 0;      // counted, not yet reported
    std::int64_t lastReportAt_ = 0;  // the run's line or its last count
    std::int64_t lastRepeatAt_ = 0;
    std::int64_t reportEvery_ = kFirstRepeatReportMs;
};

}  // namespace mirant::console
