// The datagrams-per-window meter of the 7500 and 7502 listeners: a window
// closes on the first datagram more than 1000 ms after it opened, and the
// count of that window is shown. Relaxed atomics, as for all relay state.
#pragma once

#include <atomic>
#include <cstdint>

#include "relay/relay.h"

namespace mirant::relay {

// `windowTick` holds the tick the window opened at (negative: none yet),
// `lastCount` the value of `counter` then. `now` is the tick of this datagram.
// When the window closes, passes its count to `show`, then stores
// `restartTick()` and the current count as the new window.
template <typename Show, typename RestartTick>
void CountRateWindow(std::atomic<std::int32_t>& windowTick, std::atomic<std::int32_t>& lastCount,
                     const std::atomic<std::int32_t>& counter, std::int32_t now, Show show,
                     RestartTick restartTick) {
    constexpr auto kRelaxed = std::memory_order_relaxed;
    const std::int32_t opened = windowTick.load(kRelaxed);
    if (opened < 0) {
        windowTick.store(now, kRelaxed);
        return;
    }
    if (TickElapsed(now, opened) <= 1000) return;
    const std::int32_t count = counter.load(kRelaxed);
    const std::int32_t inWindow = count - lastCount.load(kRelaxed);
    if (inWindow < 0) return;
    show(inWindow);
    windowTick.store(restartTick(), kRelaxed);
    lastCount.store(count, kRelaxed);
}

}  // namespace mirant::relay
