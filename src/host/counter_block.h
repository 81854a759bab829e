// The counter block "MySharedMemory": 8 bytes a sibling program keeps, two
// signed 32-bit little-endian counters. The relay shows the first one; it
// never writes the second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mirant::host {

inline constexpr std::string_view kCounterBlockName = "MySharedMemory";
inline constexpr std::size_t kCounterBlockSize = 8;

class CounterBlock {
public:
    // Opens the block, or creates it (owner-only, mode 0600) when no process
    // has made it yet. Only a block this call created has its first counter
    // set to 0; an existing block keeps both counters. Throws
    // std::system_error, carrying the system's error, when the block can be
    // neither created nor opened and mapped (for instance one of fewer than 8
    // bytes).
    explicit CounterBlock(std::string_view name = kCounterBlockName);

    CounterBlock(const CounterBlock&) = delete;
    CounterBlock& operator=(const CounterBlock&) = delete;
    // Unmaps the block. The owner keeps the object for the life of the
    // process, so the counter stays readable to the last timer tick.
    ~CounterBlock();

    // The first counter as it is now: one aligned 32-bit read, with no lock
    // against the sibling that writes it.
    std::int32_t ReadFirstCounter() const;

    // Closes the block's descriptor at the final close. The mapping stays
    // valid, so ReadFirstCounter still works afterwards.
    void CloseHandle();

private:
    int fd_ = -1;
    void* view_ = nullptr;
};

}  // namespace mirant::host
