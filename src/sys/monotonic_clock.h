// Milliseconds on the steady clock: for intervals (retry spacing, rates,
// fold schedules), never for wall-clock time.
#pragma once

#include <chrono>
#include <cstdint>

namespace mirant::sys {

inline std::int64_t MonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace mirant::sys
