#include "codec/frame_log.h"

namespace mirant::codec {

void FrameLog::Append(std::string_view line) {
    std::string copy(line);  // allocate outside the lock
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(copy));
}

void FrameLog::Clear() {
    std::vector<std::string> old;
    {
        std::lock_guard lock(mutex_);
        old.swap(lines_);
    }
    // `old` is freed here, outside the lock.
}

std::vector<std::string> FrameLog::Snapshot() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::size_t FrameLog::Size() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

}  // namespace mirant::codec
