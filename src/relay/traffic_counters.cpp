#include "relay/traffic_counters.h"

#include <time.h>

namespace mirant::relay {

std::int64_t WallClockMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

void TrafficRates::Sample(const TrafficSnapshot& traffic, std::int64_t nowMs) {
    Point& p = points_[next_];
    p.atMs = nowMs;
    for (std::size_t i = 0; i < kInputCount; ++i) p.received[i] = traffic.inputs[i].received;
    for (std::size_t i = 0; i < kOutputCount; ++i) p.sent[i] = traffic.outputs[i].sent;
    next_ = (next_ + 1) % kPoints;
    if (count_ < kPoints) ++count_;
}

TrafficRates::Figures TrafficRates::Rates(const TrafficSnapshot& traffic,
                                          std::int64_t nowMs) const {
    Figures rates;
    // The oldest sample still inside the window, and at least a little
    // older than now, so that one fresh sample does not make a rate of a
    // few milliseconds.
    const Point* base = nullptr;
    for (std::size_t k = count_; k > 0; --k) {
        const Point& p = points_[(next_ + kPoints - k) % kPoints];
        const std::int64_t age = nowMs - p.atMs;
        if (age <= kWindowMs && age >= 500) {
            base = &p;
            break;
        }
    }
    if (base == nullptr) return rates;
    const double seconds = static_cast<double>(nowMs - base->atMs) / 1000.0;
    auto rate = [seconds](std::uint64_t now, std::uint64_t then) {
        // Counters only grow; a smaller one is another counter's figure.
        return now >= then ? static_cast<double>(now - then) / seconds : 0.0;
    };
    for (std::size_t i = 0; i < kInputCount; ++i) {
        rates.received[i] = rate(traffic.inputs[i].received, base->received[i]);
    }
    for (std::size_t i = 0; i < kOutputCount; ++i) {
        rates.sent[i] = rate(traffic.outputs[i].sent, base->sent[i]);
    }
    return rates;
}

}  // namespace mirant::relay
