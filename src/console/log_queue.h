// The one queue that carries log lines from any thread to the UI thread.
//
// Producers (listener threads at datagram rate, and the UI thread itself)
// append and return at once: a short critical section, no I/O, no waiting for
// the UI thread. The queue is bounded in lines and in bytes so that a flood of
// rejected datagrams cannot eat the memory; what does not fit is counted, and
// the count comes out as one line in the place where the lines went missing.
//
// Waking the UI thread is the caller's business, once per batch: Push tells
// the producer when the queue went from "nothing scheduled" to "drain needed",
// and TakeAll re-arms that signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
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

    explicit LogQueue(std::size_t maxLines = kDefaultMaxLines,
                      std::size_t maxBytes = kDefaultMaxBytes);

    // Appends a copy of `line`, or counts it as dropped when the queue is
    // full. Returns true when the caller must schedule a drain: the first push
    // since the last TakeAll. Any thread.
    bool Push(LogChannel channel, std::string_view line);
    bool Push(std::string_view line) { return Push(LogChannel::Service, line); }

    // Moves every queued line, in the order pushed, to the end of `out`,
    // followed by the summary line (a service-log line) when lines were
    // dropped since the last call. Re-arms the drain signal. Usually the UI
    // thread.
    void TakeAll(std::vector<LogLine>& out);

    // The line that stands in for `count` dropped lines.
    static std::string DroppedLine(std::uint64_t count);

private:
    const std::size_t maxLines_;
    const std::size_t maxBytes_;
    std::mutex mutex_;
    std::deque<LogLine> lines_;
    std::size_t bytes_ = 0;
    std::uint64_t dropped_ = 0;
    bool drainScheduled_ = false;
};

}  // namespace mirant::console
