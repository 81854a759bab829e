#include "console/log_queue.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

namespace mirant::console {
namespace {

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

LogQueue::LogQueue(std::size_t maxLines, std::size_t maxBytes, Clock clock)
    : maxLines_(maxLines), maxBytes_(maxBytes), clock_(clock ? std::move(clock) : SteadyMs) {}

bool LogQueue::Push(LogChannel channel, std::string_view line) {
    std::lock_guard lock(mutex_);
    const std::int64_t now = clock_();
    if (channel != LogChannel::Service) {
        // Message and announcement lines have views of their own in the
        // window: they neither fold nor end a run of service lines, or a
        // failure retried every second would stand again after each message.
        Append(channel, line);
    } else if (inRun_ && line == lastService_) {
        ++repeats_;
        lastRepeatAt_ = now;
        if (now - lastReportAt_ < reportEvery_) return false;  // only counted
        ReportRepeats(now);
    } else {
        if (repeats_ > 0) ReportRepeats(now);
        Append(channel, line);
        inRun_ = true;
        lastService_.assign(line);
        lastReportAt_ = now;
        reportEvery_ = kFirstRepeatReportMs;
    }
    return !std::exchange(drainScheduled_, true);
}

void LogQueue::Append(LogChannel channel, std::string_view line) {
    // Once a line is dropped nothing more enters until the next drain, so the
    // summary that TakeAll appends sits exactly where the gap is.
    if (dropped_ > 0 || lines_.size() >= maxLines_ || bytes_ + line.size() > maxBytes_) {
        ++dropped_;
    } else {
        lines_.push_back(LogLine{channel, std::string(line)});
        bytes_ += line.size();
    }
}

void LogQueue::ReportRepeats(std::int64_t now) {
    Append(LogChannel::Service, RepeatedLine(std::exchange(repeats_, 0)));
    // A run that had gone quiet starts over with short steps.
    const bool quiet = now - lastRepeatAt_ >= kRepeatQuietMs;
    reportEvery_ = quiet ? kFirstRepeatReportMs : std::min(reportEvery_ * 2, kMaxRepeatReportMs);
    lastReportAt_ = now;
}

bool LogQueue::RepeatsDue(std::int64_t now) const {
    if (repeats_ == 0 || now - lastReportAt_ < kFirstRepeatReportMs) return false;
    return now - lastReportAt_ >= reportEvery_ || now - lastRepeatAt_ >= kRepeatQuietMs;
}

void LogQueue::TakeAll(std::vector<LogLine>& out, bool final) {
    std::deque<LogLine> taken;
    std::uint64_t dropped = 0;
    {
        std::lock_guard lock(mutex_);
        const std::int64_t now = clock_();
        if (repeats_ > 0 && (final || RepeatsDue(now))) ReportRepeats(now);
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

std::string LogQueue::RepeatedLine(std::uint64_t count) {
    return "… repeated " + std::to_string(count) + " times";
}

}  // namespace mirant::console
