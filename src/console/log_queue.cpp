#include "console/log_queue.h"

#include <iterator>
#include <utility>

namespace mirant::console {

LogQueue::LogQueue(std::size_t maxLines, std::size_t maxBytes)
    : maxLines_(maxLines), maxBytes_(maxBytes) {}

bool LogQueue::Push(LogChannel channel, std::string_view line) {
    std::lock_guard lock(mutex_);
    // Once a line is dropped nothing more enters until the next drain, so the
    // summary that TakeAll appends sits exactly where the gap is.
    if (dropped_ > 0 || lines_.size() >= maxLines_ || bytes_ + line.size() > maxBytes_) {
        ++dropped_;
    } else {
        lines_.push_back(LogLine{channel, std::string(line)});
        bytes_ += line.size();
    }
    return !std::exchange(drainScheduled_, true);
}

void LogQueue::TakeAll(std::vector<LogLine>& out) {
    std::deque<LogLine> taken;
    std::uint64_t dropped = 0;
    {
        std::lock_guard lock(mutex_);
        taken.swap(lines_);
        bytes_ = 0;
        dropped = std::exchange(dropped_, 0);
        drainScheduled_ = false;
    }
    // The strings are moved, not copied, and outside the lock.
    out.insert(out.end(), std::make_move_iterator(taken.begin()),
               std::make_move_iterator(taken.end()));
    if (dropped > 0) out.push_back(LogLine{LogChannel::Service, DroppedLine(dropped)});
}

std::string LogQueue::DroppedLine(std::uint64_t count) {
    return "… " + std::to_string(count) + " log lines dropped";
}

}  // namespace mirant::console
