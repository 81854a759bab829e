// What went through the relay since the program started: per input port the
// datagrams received, relayed, skipped and rejected (by reason) and when the
// last one came; per output the datagrams sent and the sends that failed;
// the echo's connections. These counters never go back to zero (the
// window's own counts, which START and CLEAR reset, are apart), so whoever
// reads them may take differences.
//
// Each counter is written by the one thread that does what it counts, with
// relaxed atomics: no lock, no allocation per datagram. A reader on any
// thread takes a TrafficSnapshot; its figures are each exact, but not taken
// at one instant together.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mirant::relay {

// The input ports in the order every report lists them.
enum class Input : std::uint8_t {
    Skeleton,
    Peer,
    Raw,
    StrMsg,
    MsgRelay
};  // 7500 7499 7502 7498 7497
inline constexpr std::size_t kInputCount = 5;

// The outputs: the contents application's three ports, the forward to the
// peer relay and the message server.
enum class Output : std::uint8_t {
    ContentsFrame,
    ContentsPeer,
    ContentsMsg,
    PeerForward,
    MsgServer
};
inline constexpr std::size_t kOutputCount = 5;

// Why a received datagram was not relayed (the Skip rule aside).
enum class Reject : std::uint8_t {
    Length,    // not a whole number of packets, or empty
    Checksum,  // a packet's checksum is wrong
    NoBody,    // no packet carries a body, and "A" is off: nothing to send
    Oversize,  // longer than the receive buffer
};
inline constexpr std::size_t kRejectCount = 4;
// The reasons' names in every report (status text, JSON and metrics).
inline constexpr std::array<std::string_view, kRejectCount> kRejectNames = {"length", "checksum",
                                                                            "no_body", "oversize"};

// Milliseconds since the epoch, from the coarse real-time clock: cheap
// enough to read once per batch of datagrams.
std::int64_t WallClockMs();

// One input's counters. Aligned so that two listener threads never write to
// one cache line.
struct alignas(64) InputCounters {
    std::atomic<std::uint64_t> received{0};  // every datagram read, rejected ones included
    std::atomic<std::uint64_t> relayed{0};
    std::atomic<std::uint64_t> skipped{0};  // left out by the Skip rule
    std::array<std::atomic<std::uint64_t>, kRejectCount> rejected{};
    std::atomic<std::int64_t> lastDatagramMs{0};  // WallClockMs of the last one; 0: none yet

    void Count(std::atomic<std::uint64_t>& counter) {
        counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    void CountRejected(Reject reason) { Count(rejected[static_cast<std::size_t>(reason)]); }
};

// One output's counters. Two listeners may send to one output (8091), so
// these are incremented with fetch_add.
struct alignas(64) OutputCounters {
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> failures{0};
};

struct TrafficCounters {
    std::array<InputCounters, kInputCount> inputs;
    std::array<OutputCounters, kOutputCount> outputs;

    InputCounters& In(Input input) { return inputs[static_cast<std::size_t>(input)]; }
    OutputCounters& Out(Output output) { return outputs[static_cast<std::size_t>(output)]; }
};

// Plain copies of the counters, for reports.
struct InputFigures {
    std::uint16_t port = 0;
    bool up = false;  // bound and serving
    std::uint64_t received = 0;
    std::uint64_t relayed = 0;
    std::uint64_t skipped = 0;
    std::array<std::uint64_t, kRejectCount> rejected{};
    std::int64_t lastDatagramMs = 0;  // 0: none yet

    std::uint64_t RejectedTotal() const {
        std::uint64_t total = 0;
        for (const auto r : rejected) total += r;
        return total;
    }
    bool operator==(const InputFigures&) const = default;
};

struct OutputFigures {
    std::uint16_t port = 0;  // destination port
    std::uint64_t sent = 0;
    std::uint64_t failures = 0;
    bool operator==(const OutputFigures&) const = default;
};

struct EchoFigures {
    std::uint16_t port = 0;
    bool up = false;
    std::uint64_t open = 0;     // connections open now
    std::uint64_t evicted = 0;  // closed to make room for a new client
    std::uint64_t refused = 0;  // closed at once: no room could be made
    bool operator==(const EchoFigures&) const = default;
};

struct TrafficSnapshot {
    std::array<InputFigures, kInputCount> inputs{};
    std::array<OutputFigures, kOutputCount> outputs{};
    EchoFigures echo;
    bool operator==(const TrafficSnapshot&) const = default;
};

// Counts per second over the last few seconds: received per input, sent per
// output. Someone samples the counters about once a second (Sample); a rate
// then covers the time from the oldest sample within kWindowMs to the
// figures it is asked about, so it falls to 0 once traffic has stopped for
// that long. Single-threaded (the UI thread).
class TrafficRates {
public:
    static constexpr std::int64_t kWindowMs = 5000;

    struct Figures {
        std::array<double, kInputCount> received{};
        std::array<double, kOutputCount> sent{};
    };

    // `nowMs` on a monotonic clock.
    void Sample(const TrafficSnapshot& traffic, std::int64_t nowMs);
    Figures Rates(const TrafficSnapshot& traffic, std::int64_t nowMs) const;

private:
    struct Point {
        std::int64_t atMs = 0;
        std::array<std::uint64_t, kInputCount> received{};
        std::array<std::uint64_t, kOutputCount> sent{};
    };
    static constexpr std::size_t kPoints = 8;
    std::array<Point, kPoints> points_{};
    std::size_t count_ = 0;  // points held, the newest at (next_ - 1)
    std::size_t next_ = 0;
};

}  // namespace mirant::relay
