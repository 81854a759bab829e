#include "console/log_queue.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "sys/monotonic_clock.h"

namespace mirant::console {

LogQueue::LogQueue(std::size_t maxLines, std::size_t maxBytes, Clock clock)
    : maxLines_(maxLines),
      maxBytes_(maxBytes),
      clock_(clock ? std::move(clock) : sys::MonotonicMs) {}

bool LogQueue::Push(LogChannel channel, std::string_view line) {
    std::lock_guard lock(mutex_);
    if (channel != LogChannel::Service) {
        // Message and announcement lines have views of their own in the
        // window: they are never folded.
        Append(channel, line, LogPriority::Info);
    } else if (!Fold(line, /*rejected=*/false, clock_())) {
        return false;  // only counted
    }
    return !std::exchange(drainScheduled_, true);
}

bool LogQueue::PushRejected(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (!Fold(line, /*rejected=*/true, clock_())) return false;  // only counted
    return !std::exchange(drainScheduled_, true);
}

bool LogQueue::Fold(std::string_view line, bool rejected, std::int64_t now) {
    // The same text from the relay's reject path and from elsewhere are two
    // lines: only the first kind keeps to the budget.
    const auto known = std::find_if(folded_.begin(), folded_.end(), [&](const Folded& entry) {
        return entry.rejected == rejected && entry.text == line;
    });
    if (known != folded_.end()) {
        const bool due = now - known->lastReportAt >= known->reportEvery;
        if (due && known->repeats == 0 && AppendFolded(*known, line)) {
            // Nothing counted since it last went out: the line itself says
            // as much as a count of one would.
            known->reportEvery = std::min(known->reportEvery * 2, kMaxRepeatReportMs);
            known->lastReportAt = now;
            known->lastRepeatAt = now;
            return true;
        }
        ++known->repeats;
        CountFolded();
        known->lastRepeatAt = now;
        if (!due) return false;
        ReportFolded(*known, now);
        return true;
    }
    Folded* entry = nullptr;
    if (folded_.size() < kMaxFoldedLines) {
        entry = &folded_.emplace_back();
    } else {
        // The table is full of distinct lines: the one heard from least
        // recently makes room, its count said first, or when even that does
        // not fit, kept among the rejected-datagram lines dropped.
        entry = &*std::min_element(
            folded_.begin(), folded_.end(),
            [](const Folded& a, const Folded& b) { return a.lastRepeatAt < b.lastRepeatAt; });
        if (entry->repeats > 0 &&
            !AppendFolded(*entry, RepeatedLine(entry->repeats, entry->text))) {
            rejectsDropped_ += entry->repeats;
        }
    }
    *entry = Folded{std::string(line),
                    rejected,
                    rejected ? LogPriority::Error : LinePriority(line),
                    0,
                    now,
                    now,
                    kFirstRepeatReportMs};
    // No room now: the occurrence is counted and comes out with the count.
    if (!AppendFolded(*entry, line)) {
        entry->repeats = 1;
        CountFolded();
    }
    return true;
}

bool LogQueue::AppendFolded(const Folded& entry, std::string_view line) {
    if (!entry.rejected) {
        Append(LogChannel::Service, line, entry.priority);
        return true;
    }
    // The second half of the queue is kept for the other lines.
    if (dropped_ > 0 || lines_.size() >= maxLines_ / 2 || bytes_ + line.size() > maxBytes_ / 2) {
        return false;
    }
    lines_.push_back(LogLine{LogChannel::Service, std::string(line), entry.priority});
    bytes_ += line.size();
    CountWritten(LogChannel::Service);
    return true;
}

void LogQueue::ReportFolded(Folded& entry, std::int64_t now) {
    if (!AppendFolded(entry, RepeatedLine(entry.repeats, entry.text)))
        return;  // tried again when due
    entry.repeats = 0;
    // A line that had gone quiet starts over with short steps.
    const bool quiet = now - entry.lastRepeatAt >= kRepeatQuietMs;
    entry.reportEvery =
        quiet ? kFirstRepeatReportMs : std::min(entry.reportEvery * 2, kMaxRepeatReportMs);
    entry.lastReportAt = now;
}

void LogQueue::SettleFolded(std::int64_t now, bool final) {
    for (auto& entry : folded_) {
        if (entry.repeats == 0) continue;
        const std::int64_t sinceReport = now - entry.lastReportAt;
        const bool due =
            sinceReport >= kFirstRepeatReportMs &&
            (sinceReport >= entry.reportEvery || now - entry.lastRepeatAt >= kRepeatQuietMs);
        if (!final && !due) continue;
        ReportFolded(entry, now);
        // The last drain: a count that still does not fit is at least
        // accounted for among the dropped lines.
        if (final && entry.repeats > 0) rejectsDropped_ += std::exchange(entry.repeats, 0);
    }
    if (rejectsDropped_ > 0) {
        const Folded budget{{}, /*rejected=*/true, LogPriority::Warning};
        if (AppendFolded(budget, DroppedLine(rejectsDropped_))) {
            droppedTotal_.fetch_add(std::exchange(rejectsDropped_, 0), std::memory_order_relaxed);
        } else if (final) {
            dropped_ += std::exchange(rejectsDropped_, 0);
        }
    }
    std::erase_if(folded_, [&](const Folded& entry) {
        return entry.repeats == 0 && now - entry.lastRepeatAt >= kRepeatQuietMs;
    });
}

void LogQueue::Append(LogChannel channel, std::string_view line, LogPriority priority) {
    // Once a line is dropped nothing more enters until the next drain, so the
    // summary that TakeAll appends sits exactly where the gap is.
    if (dropped_ > 0 || lines_.size() >= maxLines_ || bytes_ + line.size() > maxBytes_) {
        ++dropped_;
    } else {
        lines_.push_back(LogLine{channel, std::string(line), priority});
        bytes_ += line.size();
        CountWritten(channel);
    }
}

void LogQueue::TakeAll(std::vector<LogLine>& out, bool final) {
    std::deque<LogLine> taken;
    std::uint64_t dropped = 0;
    {
        std::lock_guard lock(mutex_);
        const std::int64_t now = clock_();
        SettleFolded(now, final);
        taken.swap(lines_);
        bytes_ = 0;
        dropped = std::exchange(dropped_, 0);
        drainScheduled_ = false;
    }
    // The strings are moved, not copied, and outside the lock.
    out.insert(out.end(), std::make_move_iterator(taken.begin()),
               std::make_move_iterator(taken.end()));
    if (dropped > 0) {
        out.push_back(LogLine{LogChannel::Service, DroppedLine(dropped), LogPriority::Warning});
        droppedTotal_.fetch_add(dropped, std::memory_order_relaxed);
        CountWritten(LogChannel::Service);
    }
}

LogCounts LogQueue::Counts() const {
    LogCounts counts;
    for (std::size_t i = 0; i < counts.written.size(); ++i) {
        counts.written[i] = written_[i].load(std::memory_order_relaxed);
    }
    counts.folded = foldedCount_.load(std::memory_order_relaxed);
    counts.dropped = droppedTotal_.load(std::memory_order_relaxed);
    return counts;
}

std::string LogQueue::DroppedLine(std::uint64_t count) {
    return "… " + std::to_string(count) + " log lines dropped";
}

std::string LogQueue::RepeatedLine(std::uint64_t count, std::string_view line) {
    return "… repeated " + std::to_string(count) + " times: " + std::string(line);
}

}  // namespace mirant::console
