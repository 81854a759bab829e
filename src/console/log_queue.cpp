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
        CountFolded();
        lastRepeatAt_ = now;
        if (now - lastReportAt_ < reportEvery_) return false;  // only counted
        ReportRepeats(now);
    } else {
        if (repeats_ > 0) ReportRepeats(now);
        Append(channel, line);
        inRun_ = true;
        runFollows_ = true;
        lastService_.assign(line);
        lastReportAt_ = now;
        reportEvery_ = kFirstRepeatReportMs;
    }
    return !std::exchange(drainScheduled_, true);
}

bool LogQueue::PushRejected(std::string_view line) {
    std::lock_guard lock(mutex_);
    const std::int64_t now = clock_();
    const auto known = std::find_if(budgeted_.begin(), budgeted_.end(),
                                    [&](const Budgeted& entry) { return entry.text == line; });
    if (known != budgeted_.end()) {
        const bool due = now - known->lastReportAt >= known->reportEvery;
        if (due && known->repeats == 0 && AppendBudgeted(line)) {
            // Nothing counted since it last went out: the line itself says
            // as much as a count of one would.
            known->reportEvery = std::min(known->reportEvery * 2, kMaxRepeatReportMs);
            known->lastReportAt = now;
            known->lastRepeatAt = now;
        } else {
            ++known->repeats;
            CountFolded();
            known->lastRepeatAt = now;
            if (!due) return false;  // only counted
            ReportBudgeted(*known, now);
        }
    } else {
        Budgeted* entry = nullptr;
        if (budgeted_.size() < kMaxBudgetedLines) {
            entry = &budgeted_.emplace_back();
        } else {
            // The table is full of distinct lines: the one heard from least
            // recently makes room, its count said first, or when even that
            // does not fit, kept among the budgeted lines dropped.
            entry = &*std::min_element(budgeted_.begin(), budgeted_.end(),
                                       [](const Budgeted& a, const Budgeted& b) {
                                           return a.lastRepeatAt < b.lastRepeatAt;
                                       });
            if (entry->repeats > 0 && !AppendBudgeted(RepeatedLine(entry->repeats, entry->text))) {
                budgetDropped_ += entry->repeats;
            }
        }
        *entry = Budgeted{std::string(line), 0, now, now, kFirstRepeatReportMs};
        // No room now: the occurrence is counted and comes out with the count.
        if (!AppendBudgeted(line)) {
            entry->repeats = 1;
            CountFolded();
        }
    }
    return !std::exchange(drainScheduled_, true);
}

bool LogQueue::AppendBudgeted(std::string_view line) {
    // The second half of the queue is kept for the other lines.
    if (dropped_ > 0 || lines_.size() >= maxLines_ / 2 || bytes_ + line.size() > maxBytes_ / 2) {
        return false;
    }
    lines_.push_back(LogLine{LogChannel::Service, std::string(line)});
    bytes_ += line.size();
    CountWritten(LogChannel::Service);
    runFollows_ = false;
    return true;
}

void LogQueue::ReportBudgeted(Budgeted& entry, std::int64_t now) {
    if (!AppendBudgeted(RepeatedLine(entry.repeats, entry.text))) return;  // tried again when due
    entry.repeats = 0;
    const bool quiet = now - entry.lastRepeatAt >= kRepeatQuietMs;
    entry.reportEvery =
        quiet ? kFirstRepeatReportMs : std::min(entry.reportEvery * 2, kMaxRepeatReportMs);
    entry.lastReportAt = now;
}

void LogQueue::SettleBudgeted(std::int64_t now, bool final) {
    for (auto& entry : budgeted_) {
        if (entry.repeats == 0) continue;
        const std::int64_t sinceReport = now - entry.lastReportAt;
        const bool due =
            sinceReport >= kFirstRepeatReportMs &&
            (sinceReport >= entry.reportEvery || now - entry.lastRepeatAt >= kRepeatQuietMs);
        if (!final && !due) continue;
        ReportBudgeted(entry, now);
        // The last drain: a count that still does not fit is at least
        // accounted for among the dropped lines.
        if (final && entry.repeats > 0) budgetDropped_ += std::exchange(entry.repeats, 0);
    }
    if (budgetDropped_ > 0) {
        if (AppendBudgeted(DroppedLine(budgetDropped_))) {
            budgetDropped_ = 0;
        } else if (final) {
            dropped_ += std::exchange(budgetDropped_, 0);
        }
    }
    std::erase_if(budgeted_, [&](const Budgeted& entry) {
        return entry.repeats == 0 && now - entry.lastRepeatAt >= kRepeatQuietMs;
    });
}

void LogQueue::Append(LogChannel channel, std::string_view line) {
    // Once a line is dropped nothing more enters until the next drain, so the
    // summary that TakeAll appends sits exactly where the gap is.
    if (dropped_ > 0 || lines_.size() >= maxLines_ || bytes_ + line.size() > maxBytes_) {
        ++dropped_;
    } else {
        lines_.push_back(LogLine{channel, std::string(line)});
        bytes_ += line.size();
        CountWritten(channel);
    }
}

void LogQueue::ReportRepeats(std::int64_t now) {
    // Right after its line or its last count a count speaks for the line
    // above it; with a budgeted line in between it names its own.
    const std::uint64_t count = std::exchange(repeats_, 0);
    Append(LogChannel::Service,
           runFollows_ ? RepeatedLine(count) : RepeatedLine(count, lastService_));
    runFollows_ = true;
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
        SettleBudgeted(now, final);
        taken.swap(lines_);
        bytes_ = 0;
        dropped = std::exchange(dropped_, 0);
        drainScheduled_ = false;
    }
    // The strings are moved, not copied, and outside the lock.
    out.insert(out.end(), std::make_move_iterator(taken.begin()),
               std::make_move_iterator(taken.end()));
    if (dropped > 0) {
        out.push_back(LogLine{LogChannel::Service, DroppedLine(dropped)});
        droppedTotal_.fetch_add(dropped, std::memory_order_relaxed);
        written_[0].fetch_add(1, std::memory_order_relaxed);
    }
}

void LogQueue::CountWritten(LogChannel channel) {
    written_[static_cast<std::size_t>(channel)].fetch_add(1, std::memory_order_relaxed);
}

void LogQueue::CountFolded() { folded_.fetch_add(1, std::memory_order_relaxed); }

LogCounts LogQueue::Counts() const {
    LogCounts counts;
    for (std::size_t i = 0; i < counts.written.size(); ++i) {
        counts.written[i] = written_[i].load(std::memory_order_relaxed);
    }
    counts.folded = folded_.load(std::memory_order_relaxed);
    counts.dropped = droppedTotal_.load(std::memory_order_relaxed);
    return counts;
}

std::string LogQueue::DroppedLine(std::uint64_t count) {
    return "… " + std::to_string(count) + " log lines dropped";
}

std::string LogQueue::RepeatedLine(std::uint64_t count) {
    return "… repeated " + std::to_string(count) + " times";
}

std::string LogQueue::RepeatedLine(std::uint64_t count, std::string_view line) {
    return RepeatedLine(count) + ": " + std::string(line);
}

}  // namespace mirant::console
