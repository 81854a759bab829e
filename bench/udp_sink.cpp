// udp_sink: receives datagrams on a loopback port with recvmmsg, reads the
// load generator's stamps and reports count, loss, order and latency.
//
// It waits a bounded time for the first datagram, stops once the traffic has
// been idle for a while, and never runs past --max-seconds. Prints one line of
// key=value results on standard output.
#include <poll.h>
#include <sys/socket.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

#include "load_stamp.h"
#include "udp_io.h"

namespace mb = mirant::bench;

namespace {

// kRaw and kFrame read a sequence number and a send time from each datagram. kCount takes neither
// and only counts.
enum class Mode { kRaw, kFrame, kCount };

// An expect of zero means there is no loss figure and no stop on completion. A packets value of
// zero accepts frames with any number of groups.
struct Options {
    std::uint16_t port = 0;
    Mode mode = Mode::kRaw;
    std::uint64_t expect = 0;
    std::size_t packets = 0;
    int waitMs = 3000;
    int idleMs = 500;
    double maxSeconds = 20;
    int rcvbuf = 64 << 20;
    int batch = 64;
    std::string readyFile;
};

// Sequence numbers above this are taken as garbage rather than grown into.
constexpr std::uint64_t kMaxTrackedSeq = std::uint64_t{1} << 27;
// A datagram longer than this slot comes back flagged MSG_TRUNC and is counted as truncated, not
// parsed.
constexpr std::size_t kSlotBytes = 16384;  // above the longest frame (14720)

// seen is a bitmap indexed by sequence number. latencies holds one nanosecond value for each
// datagram whose stamp parsed.
struct Tally {
    std::uint64_t received = 0;
    std::uint64_t unique = 0;
    std::uint64_t duplicates = 0;
    std::uint64_t reordered = 0;
    std::uint64_t malformed = 0;
    std::uint64_t truncated = 0;
    std::uint64_t bytes = 0;
    std::uint64_t firstNs = 0;
    std::uint64_t lastNs = 0;
    // The kernel's SO_RXQ_OVFL value is a running total of drops, so the largest value seen is the
    // latest.
    std::uint32_t sinkDrops = 0;
    std::uint64_t highestSeq = 0;
    std::vector<bool> seen;
    std::vector<std::uint64_t> latencies;

    // Out-of-range numbers count as malformed. Otherwise the bitmap grows to at least double its
    // size, for example size 0 and seq 5 gives 6, then seq 6 gives max(7, 12) = 12.
    void Sequence(std::uint64_t seq) {
        if (seq >= kMaxTrackedSeq) {
            ++malformed;
            return;
        }
        if (seq >= seen.size()) seen.resize(std::max<std::size_t>(seq + 1, seen.size() * 2));
        if (seen[seq]) {
            ++duplicates;
            return;
        }
        seen[seq] = true;
        ++unique;
        // A new number below the highest so far counts as reordered. For the arrival order 0, 2,
        // 1, the 1 counts once.
        if (unique > 1 && seq < highestSeq) ++reordered;
        highestSeq = std::max(highestSeq, seq);
    }
};

// Nearest rank: rank = p * (n - 1) + 0.5, truncated. For example, 101 values at p = 0.99 give
// 99.5, so index 99. nth_element reorders the caller's vector in place. The result is in
// microseconds, or -1 when there are no values.
double Percentile(std::vector<std::uint64_t>& values, double p) {
    if (values.empty()) return -1;
    const auto rank = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank),
                     values.end());
    return static_cast<double>(values[rank]) / 1e3;
}

// Handles one datagram. A malformed datagram is counted but never reaches the sequence tally or
// the latency list.
void Take(const Options& options, std::string_view bytes, std::uint64_t nowNs, Tally& tally) {
    std::uint64_t seq = 0;
    std::uint64_t sendNs = 0;
    switch (options.mode) {
        case Mode::kCount:
            return;
        case Mode::kRaw: {
            const std::span<const std::uint8_t> data{
                reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
            // A send time later than the arrival time is rejected so that the unsigned subtraction
            // below cannot wrap.
            if (!mb::ReadRawStamp(data, seq, sendNs) || sendNs > nowNs) {
                ++tally.malformed;
                return;
            }
            tally.latencies.push_back(nowNs - sendNs);
            break;
        }
        case Mode::kFrame:
            if (!mb::ReadFrameStamp(bytes, seq, sendNs) ||
                (options.packets != 0 && mb::FrameGroups(bytes) != options.packets)) {
                ++tally.malformed;
                return;
            }
            tally.latencies.push_back(mb::LatencyNs48(nowNs, sendNs));
            break;
    }
    tally.Sequence(seq);
}

int Run(const Options& options) {
    mb::UdpSocket socket;
    socket.BindLoopback(options.port);
    // granted is the buffer size SetBuffer returns, reported as rcvbuf, which can differ from the
    // size asked for.
    const int granted = socket.SetBuffer(SO_RCVBUF, options.rcvbuf);
    socket.EnableDropCount();
    mb::InstallStopSignals();
    if (!options.readyFile.empty()) std::ofstream(options.readyFile) << "ready\n";

    const auto batch = static_cast<std::size_t>(options.batch);
    std::vector<char> buffers(batch * kSlotBytes);
    std::vector<iovec> iov(batch);
    std::vector<mmsghdr> messages(batch);
    // Each datagram has its own control region with room for one 32-bit control message, which is
    // where the SO_RXQ_OVFL count arrives.
    constexpr std::size_t kControlBytes = CMSG_SPACE(sizeof(std::uint32_t));
    std::vector<char> control(batch * kControlBytes);

    Tally tally;
    // The bitmap is reserved only for an expect below the tracking limit.
    if (options.expect > 0 && options.expect < kMaxTrackedSeq) tally.seen.reserve(options.expect);
    if (options.mode != Mode::kCount)
        tally.latencies.reserve(std::min<std::uint64_t>(options.expect, 4u << 20));

    const std::uint64_t start = mb::MonotonicNs();
    const auto deadline = start + static_cast<std::uint64_t>(options.maxSeconds * 1e9);
    const char* stopReason = "idle";
    while (true) {
        if (mb::StopRequested()) {
            stopReason = "signal";
            break;
        }
        const std::uint64_t now = mb::MonotonicNs();
        if (now >= deadline) {
            stopReason = "max-seconds";
            break;
        }
        // Count mode has no sequence numbers, so raw arrivals stand in for distinct ones.
        const std::uint64_t delivered =
            options.mode == Mode::kCount ? tally.received : tally.unique;
        if (options.expect > 0 && delivered >= options.expect) {
            stopReason = "complete";
            break;
        }
        // The sink waits waitMs for the first datagram and idleMs between later ones.
        const int waitMs = tally.received == 0 ? options.waitMs : options.idleMs;
        // Truncation plus 1 never falls short of the time left. For example, 2.5 ms left gives 2 +
        // 1 = 3, so when poll times out on this value the deadline check fires next.
        const int leftMs = static_cast<int>((deadline - now) / 1'000'000u) + 1;
        pollfd pfd{socket.fd(), POLLIN, 0};
        const int ready = poll(&pfd, 1, std::min(waitMs, leftMs));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            // When the timeout came from the deadline, the loop goes back so the stop is reported
            // as "max-seconds" rather than "idle".
            if (std::min(waitMs, leftMs) == leftMs) continue;  // the deadline check ends it
            // "nothing" means no datagram arrived within waitMs.
            stopReason = tally.received == 0 ? "nothing" : "idle";
            break;
        }

        // The headers are reset each round because recvmmsg overwrites msg_len, msg_flags and
        // msg_controllen.
        for (std::size_t i = 0; i < batch; ++i) {
            iov[i] = {&buffers[i * kSlotBytes], kSlotBytes};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &iov[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_control = &control[i * kControlBytes];
            messages[i].msg_hdr.msg_controllen = kControlBytes;
        }
        const int n = recvmmsg(socket.fd(), messages.data(), static_cast<unsigned>(batch),
                               MSG_DONTWAIT, nullptr);
        if (n <= 0) continue;
        // One clock reading serves the whole batch, so every datagram in it gets the same arrival
        // time.
        const std::uint64_t received = mb::MonotonicNs();
        if (tally.received == 0) tally.firstNs = received;
        tally.lastNs = received;
        for (int i = 0; i < n; ++i) {
            const msghdr& header = messages[static_cast<std::size_t>(i)].msg_hdr;
            const auto length = messages[static_cast<std::size_t>(i)].msg_len;
            ++tally.received;
            // The byte total includes truncated datagrams, which are not parsed.
            tally.bytes += length;
            if ((header.msg_flags & MSG_TRUNC) != 0) {
                ++tally.truncated;
                continue;
            }
            for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr;
                 c = CMSG_NXTHDR(const_cast<msghdr*>(&header), c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                    std::uint32_t drops = 0;
                    std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
                    tally.sinkDrops = std::max(tally.sinkDrops, drops);
                }
            }
            // The payload is viewed in place in its slot, at the length the kernel reported.
            Take(options, {&buffers[static_cast<std::size_t>(i) * kSlotBytes], length}, received,
                 tally);
        }
    }

    // The span runs from the first batch's arrival to the last one's, not from the program's
    // start.
    const double seconds = static_cast<double>(tally.lastNs - tally.firstNs) / 1e9;
    // The rate counts gaps between arrivals. For example, 1001 datagrams over 0.5 s give 1000 /
    // 0.5 = 2000 per second. It is 0 for one datagram or a single batch.
    const double rate =
        tally.received > 1 && seconds > 0 ? static_cast<double>(tally.received - 1) / seconds : 0;
    const bool counted = options.mode != Mode::kCount;
    const std::uint64_t delivered = counted ? tally.unique : tally.received;
    // lost is expect minus delivered, so it is negative when more distinct datagrams arrive than
    // expected. It is -1 when no expect is given.
    const long long lost = options.expect > 0 ? static_cast<long long>(options.expect) -
                                                    static_cast<long long>(delivered)
                                              : -1;
    // For example, with expect 1000 and lost 5, loss_pct is 100 * 5 / 1000 = 0.5000. Percentile
    // reorders latencies, which max_element is unaffected by.
    std::printf(
        "received=%llu unique=%llu duplicates=%llu reordered=%llu malformed=%llu truncated=%llu "
        "bytes=%llu expect=%llu lost=%lld loss_pct=%.4f seconds=%.3f rate=%.0f "
        "p50_us=%.1f p99_us=%.1f max_us=%.1f sink_drops=%u rcvbuf=%d stop=%s\n",
        static_cast<unsigned long long>(tally.received),
        static_cast<unsigned long long>(tally.unique),
        static_cast<unsigned long long>(tally.duplicates),
        static_cast<unsigned long long>(tally.reordered),
        static_cast<unsigned long long>(tally.malformed),
        static_cast<unsigned long long>(tally.truncated),
        static_cast<unsigned long long>(tally.bytes),
        static_cast<unsigned long long>(options.expect), lost,
        options.expect > 0 ? 100.0 * static_cast<double>(lost) / static_cast<double>(options.expect)
                           : -1.0,
        seconds, rate, Percentile(tally.latencies, 0.50), Percentile(tally.latencies, 0.99),
        tally.latencies.empty() ? -1.0
                                : static_cast<double>(*std::max_element(tally.latencies.begin(),
                                                                        tally.latencies.end())) /
                                      1e3,
        tally.sinkDrops, granted, stopReason);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Receive datagrams on a loopback port; report loss, order and latency."};
    Options options;
    std::string mode = "raw";
    app.add_option("-p,--port", options.port, "Port to receive on (127.0.0.1)")->required();
    app.add_option("-m,--mode", mode,
                   "raw: stamp in the first 16 bytes; frame: stamp in the frame text; "
                   "count: only count")
        ->check(CLI::IsMember({"raw", "frame", "count"}))
        ->capture_default_str();
    app.add_option("-e,--expect", options.expect, "Datagrams sent, for the loss figure");
    app.add_option("--packets", options.packets,
                   "Frame mode: packet groups every frame must have (0: any)");
    app.add_option("--wait-ms", options.waitMs, "Wait this long for the first datagram")
        ->capture_default_str();
    app.add_option("--idle-ms", options.idleMs, "Stop after the traffic has paused this long")
        ->capture_default_str();
    app.add_option("-t,--max-seconds", options.maxSeconds, "Never run longer than this")
        ->check(CLI::Range(0.001, 600.0))
        ->capture_default_str();
    app.add_option("--rcvbuf", options.rcvbuf, "Kernel receive buffer to ask for, bytes")
        ->capture_default_str();
    app.add_option("-b,--batch", options.batch, "Datagrams per recvmmsg call at most")
        ->check(CLI::Range(1, 1024))
        ->capture_default_str();
    app.add_option("--ready-file", options.readyFile, "Create this file once bound");
    CLI11_PARSE(app, argc, argv);
    // The IsMember check has already limited the string to these three words.
    options.mode = mode == "raw" ? Mode::kRaw : mode == "frame" ? Mode::kFrame : Mode::kCount;
    try {
        return Run(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "udp_sink: %s\n", error.what());
        return 2;
    }
}
