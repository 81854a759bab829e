// The counter block "MySharedMemory": 8 bytes a sibling program keeps, two
// signed 32-bit little-endian counters. The relay shows the first one; it
// never writes the second.
//
// The block is shared with other processes, so the relay never maps it: a
// sibling may shrink it at any moment, and touching a mapped page beyond the
// end of the object would kill the relay (SIGBUS). Every read goes through
// pread on the relay's own descriptor instead, and a block that shrank simply
// has no counter to show. The block is only read, so it need not be the
// relay's own: a sibling of another user, or one under a looser umask, still
// gets its counter shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "sys/unique_fd.h"

namespace mirant::host {

inline constexpr std::string_view kCounterBlockName = "MySharedMemory";
inline constexpr std::size_t kCounterBlockSize = 8;

class CounterBlock {
public:
    // Opens the block, or creates it (owner-only, mode 0600) when no process
    // has made it yet. Only a block this call created has its first counter
    // set to 0; an existing block keeps both counters, and an empty one (left
    // by a crash) is sized to 8 zero bytes. A block of another user, or one
    // others may write, is read all the same (read-only when that is all it
    // allows): the relay only shows a number from it. Throws
    // std::system_error, carrying the system's error, when the block can be
    // neither created nor opened, or holds between 1 and 7 bytes (ENXIO), and
    // std::runtime_error when the name holds something other than a shared
    // memory block (a FIFO, say), which a read could block on.
    explicit CounterBlock(std::string_view name = kCounterBlockName);

    CounterBlock(const CounterBlock&) = delete;
    CounterBlock& operator=(const CounterBlock&) = delete;

    // The first counter as it is now, read without a lock against the
    // sibling that writes it: read again until two reads in a row agree (at
    // most kMaxCounterReads reads), so that a value caught in the middle of
    // an update is never shown. A counter that changed between every read
    // gives the last value that settled. No value when the block has shrunk
    // below it. UI thread.
    std::optional<std::int32_t> ReadFirstCounter() const;
    static constexpr int kMaxCounterReads = 8;

    // Closes the block's handle at the final close. Reads go on through a
    // view descriptor of their own, so ReadFirstCounter still works
    // afterwards.
    void CloseHandle();

private:
    sys::UniqueFd fd_;    // the handle
    sys::UniqueFd view_;  // what the reads go through, until destruction
    mutable std::optional<std::int32_t> lastSettled_;
};

// Calls `read` until two calls in a row give the same value, at most
// `maxReads` calls; that value, or none when a call gives none or no two
// agree.
std::optional<std::int32_t> SettledValue(const std::function<std::optional<std::int32_t>()>& read,
                                         int maxReads);

}  // namespace mirant::host
