// The relay's counters in the Prometheus text exposition format (version
// 0.0.4), as served at /metrics. Writing the text is all this does; the
// serving is metrics_server.h's.
#pragma once

#include <cstdint>
#include <string>

#include "console/log_queue.h"
#include "relay/traffic_counters.h"

namespace mirant::metrics {

// The standard process_* figures, read from /proc/self.
struct ProcessFigures {
    double cpuSeconds = 0;        // user and system time
    double startTimeSeconds = 0;  // since the epoch
    std::uint64_t residentBytes = 0;
    std::uint64_t openFds = 0;
    std::uint64_t maxFds = 0;
    bool known = false;  // false: /proc could not be read, the figures are left out
    bool operator==(const ProcessFigures&) const = default;
};

// This process's figures; `known` is false when /proc does not give them.
// Reads a few small files: never on a listener thread.
ProcessFigures ReadProcessFigures();

struct MetricsSnapshot {
    std::string version;  // "1.7.0.14"
    relay::TrafficSnapshot traffic;
    console::LogCounts log;
    ProcessFigures process;
};

// The whole exposition text, each family with its HELP and TYPE lines.
std::string FormatExposition(const MetricsSnapshot& metrics);

}  // namespace mirant::metrics
