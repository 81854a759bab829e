/*
 * Builds the text for the metrics endpoint from a MetricsSnapshot, and reads this process's own
 * figures from /proc. FormatExposition walks the snapshot in a fixed order. For each family a
 * Writer first emits the HELP and TYPE lines, then one sample line per port, reason or channel, or
 * a single unlabelled one. Each sample takes the family name last given to Family. The process_*
 * families are appended only when ReadProcessFigures marked its figures known, so a caller fills
 * MetricsSnapshot::process before formatting.
 */
#include "metrics/exposition.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

namespace mirant::metrics {
namespace {

// Label values here are port numbers, reason and channel names and the
// version: escaped all the same, as the format asks.
std::string LabelValue(std::string_view text) {
    // A backslash or double quote gets a backslash in front, and a newline becomes the two
    // characters \n, so a"b becomes a\"b; all other bytes pass unchanged.
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Seconds to the millisecond.
std::string Seconds(double value) {
    // Three decimals, rounded as printf does: 1.23456 gives "1.235".
    char text[40];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// Splits whole seconds from the remainder in integers: 1234 ms gives "1.234" and 5 gives "0.005".
// A negative count is shown as "0.000".
std::string SecondsFromMs(std::int64_t ms) {
    if (ms < 0) ms = 0;
    char text[40];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return text;
}

// Accumulates the exposition text. Sample writes under the name of the latest Family call, so a
// family's samples must come after its Family call and before the next one.
class Writer {
public:
    void Family(std::string_view name, std::string_view type, std::string_view help) {
        out_.append("# HELP ").append(name).append(" ").append(help).append("\n");
        out_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
        name_ = name;
    }
    void Sample(std::string_view labels, const std::string& value) {
        out_.append(name_);
        // An unlabelled sample has no braces, only "name value".
        if (!labels.empty()) out_.append("{").append(labels).append("}");
        out_.append(" ").append(value).append("\n");
    }
    void Sample(std::string_view labels, std::uint64_t value) {
        Sample(labels, std::to_string(value));
    }
    std::string Take() { return std::move(out_); }

private:
    std::string out_;
    std::string name_;
};

// Port 7500 gives port="7500", the label shared by every per-port family below.
std::string Port(std::uint16_t port) { return "port=\"" + std::to_string(port) + "\""; }

}  // namespace

// Any failure before all figures are read returns the figures with known still false, so the
// formatter leaves the process_* families out.
ProcessFigures ReadProcessFigures() {
    ProcessFigures p;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    const long page = ::sysconf(_SC_PAGESIZE);
    // Both values divide or multiply below and must be positive; sysconf gives -1 when it cannot
    // tell.
    if (ticks <= 0 || page <= 0) return p;

    // /proc/self/stat: the name in parentheses may hold spaces, so the
    // fields are counted from the last ')'.
    std::ifstream statFile("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return p;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    unsigned long long utime = 0, stime = 0, start = 0;
    // Fields 3 to 22; utime is 14, stime 15, starttime 22.
    for (int n = 3; n <= 22 && fields >> field; ++n) {
        // With 100 ticks per second, for example, utime 250 and stime 50 give 3.0 CPU seconds
        // below.
        if (n == 14) utime = std::stoull(field);
        if (n == 15) stime = std::stoull(field);
        if (n == 22) start = std::stoull(field);
    }
    // Fewer than the 20 fields from 3 to 22 leave the stream failed, and nothing is reported.
    if (!fields) return p;

    std::ifstream procStat("/proc/stat");
    std::string key;
    unsigned long long bootTime = 0;
    // Reads /proc/stat key by key, skipping the rest of each line, until "btime", the boot time in
    // seconds since the epoch; starttime counts ticks since boot.
    while (procStat >> key) {
        if (key == "btime") {
            procStat >> bootTime;
            break;
        }
        procStat.ignore(1 << 20, '\n');
    }
    std::ifstream statm("/proc/self/statm");
    unsigned long long size = 0, resident = 0;
    // statm gives sizes in pages; its second figure, resident pages, is multiplied by the page
    // size below. A missing btime counts as a failed read.
    if (!(statm >> size >> resident) || bootTime == 0) return p;

    std::uint64_t fds = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            // Skips "." and "..", and any other name starting with a dot.
            if (entry->d_name[0] != '.') ++fds;
        }
        ::closedir(dir);
        if (fds > 0) --fds;  // the directory's own descriptor
    }
    rlimit limit{};
    // The soft limit is reported; if getrlimit fails, maxFds stays 0.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) p.maxFds = limit.rlim_cur;

    p.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(ticks);
    // Boot time plus ticks since boot: btime 1000000 with starttime 500 at 100 ticks per second
    // gives 1000005.0.
    p.startTimeSeconds =
        static_cast<double>(bootTime) + static_cast<double>(start) / static_cast<double>(ticks);
    p.residentBytes = resident * static_cast<unsigned long long>(page);
    p.openFds = fds;
    p.known = true;
    return p;
}

std::string FormatExposition(const MetricsSnapshot& m) {
    Writer w;
    const auto& inputs = m.traffic.inputs;
    const auto& outputs = m.traffic.outputs;

    w.Family("mirant_datagrams_received_total", "counter",
             "Datagrams read on an input port, rejected ones included.");
    for (const auto& in : inputs) w.Sample(Port(in.port), in.received);
    w.Family("mirant_datagrams_relayed_total", "counter",
             "Datagrams of an input port passed on to their destination.");
    for (const auto& in : inputs) w.Sample(Port(in.port), in.relayed);
    w.Family("mirant_datagrams_rejected_total", "counter",
             "Datagrams of an input port dropped, by reason: length, checksum, no_body, "
             "oversize.");
    for (const auto& in : inputs) {
        for (std::size_t r = 0; r < relay::kRejectCount; ++r) {
            // Each input port gets relay::kRejectCount samples, one per reason named in
            // relay::kRejectNames.
            w.Sample(Port(in.port) + ",reason=\"" + LabelValue(relay::kRejectNames[r]) + "\"",
                     in.rejected[r]);
        }
    }
    w.Family("mirant_datagrams_skipped_total", "counter",
             "Datagrams of an input port left out by the Skip rule.");
    for (const auto& in : inputs) w.Sample(Port(in.port), in.skipped);
    w.Family("mirant_last_datagram_timestamp_seconds", "gauge",
             "When the last datagram came to an input port, in seconds since the epoch; 0 "
             "before the first.");
    for (const auto& in : inputs) {
        // The timestamp is kept in milliseconds and shown in seconds with three decimals.
        w.Sample(Port(in.port), SecondsFromMs(in.lastDatagramMs));
    }
    w.Family("mirant_datagrams_sent_total", "counter",
             "Datagrams the system took for sending, by destination port.");
    for (const auto& out : outputs) w.Sample(Port(out.port), out.sent);
    w.Family("mirant_send_failures_total", "counter",
             "Datagrams that could not be sent, by destination port.");
    for (const auto& out : outputs) w.Sample(Port(out.port), out.failures);
    w.Family("mirant_endpoint_up", "gauge",
             "Whether an endpoint (the UDP input ports and the TCP echo) is bound and serving.");
    for (const auto& in : inputs) w.Sample(Port(in.port), in.up ? "1" : "0");
    // The TCP echo shares this family with the UDP ports and is told apart only by its port label.
    w.Sample(Port(m.traffic.echo.port), m.traffic.echo.up ? "1" : "0");
    w.Family("mirant_echo_connections", "gauge", "Connections open on the TCP echo.");
    w.Sample("", m.traffic.echo.open);
    w.Family("mirant_echo_connections_evicted_total", "counter",
             "Echo connections closed to make room for a new client.");
    w.Sample("", m.traffic.echo.evicted);
    w.Family("mirant_echo_connections_refused_total", "counter",
             "New echo clients closed at once, no room could be made.");
    w.Sample("", m.traffic.echo.refused);
    w.Family("mirant_log_lines_total", "counter", "Log lines written, by log.");
    constexpr std::string_view kChannels[] = {"service", "message", "haptic"};
    // Channels are labelled by position: written[0] is "service", [1] "message", [2] "haptic".
    for (std::size_t c = 0; c < m.log.written.size(); ++c) {
        w.Sample("channel=\"" + LabelValue(kChannels[c]) + "\"", m.log.written[c]);
    }
    w.Family("mirant_log_lines_folded_total", "counter",
             "Repeated log lines counted in a \"repeated N times\" line instead of written.");
    w.Sample("", m.log.folded);
    w.Family("mirant_log_lines_dropped_total", "counter", "Log lines lost to a full log queue.");
    w.Sample("", m.log.dropped);
    w.Family("mirant_build_info", "gauge", "The running version, as a label; always 1.");
    // The sample value is always 1; the version travels in the label.
    w.Sample("version=\"" + LabelValue(m.version) + "\"", "1");

    if (m.process.known) {
        const ProcessFigures& p = m.process;
        w.Family("process_cpu_seconds_total", "counter",
                 "Total user and system CPU time spent in seconds.");
        w.Sample("", Seconds(p.cpuSeconds));
        w.Family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
        w.Sample("", p.residentBytes);
        w.Family("process_open_fds", "gauge", "Number of open file descriptors.");
        w.Sample("", p.openFds);
        w.Family("process_max_fds", "gauge", "Maximum number of open file descriptors.");
        w.Sample("", p.maxFds);
        w.Family("process_start_time_seconds", "gauge",
                 "Start time of the process since unix epoch in seconds.");
        w.Sample("", Seconds(p.startTimeSeconds));
    }
    return w.Take();
}

}  // namespace mirant::metrics
