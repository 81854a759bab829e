// FrameLog: the frame texts encoded while Save is on, kept for log.txt.
//
// Appended from the two skeleton listener threads, cleared at start and read
// for saving on the UI thread, so every access takes the lock. Lines are the
// 8-bit frame texts exactly as sent.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace mirant::codec {

class FrameLog {
public:
    void Append(std::string_view line);
    void Clear();
    // A copy of the lines, taken under the lock so that saving never holds
    // up the listener threads for the length of a disk write.
    std::vector<std::string> Snapshot() const;
    std::size_t Size() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace mirant::codec
