// udp_load: sends a bounded number of stamped UDP datagrams to a loopback
// port, as fast as possible (sendmmsg batches) or paced at a given rate.
//
// Prints one line of key=value results on standard output.
#include <sys/socket.h>
#include <time.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "codec/packet.h"
#include "load_stamp.h"
#include "skeleton_gen.h"
#include "udp_io.h"

namespace mb = mirant::bench;

namespace {

// kNone sends the pool bytes as they are, with nothing a sink could use to time or order them.
enum class Stamp { kRaw, kSkeleton, kNone };

struct Options {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::uint64_t count = 0;
    // Example: 1000 schedules one datagram per millisecond.
    double rate = 0;  // datagrams per second; 0 floods
    int batch = 64;
    double maxSeconds = 10;
    std::string payloadFile;
    int skeletonPackets = 0;
    // Default size of random raw datagrams; ignored when a payload file or skeleton datagrams are
    // chosen.
    std::size_t size = 310;
    Stamp stamp = Stamp::kRaw;
    std::uint32_t seed = 1;
};

// Distinct datagrams to cycle through; at least one batch, so that a batch
// never stamps the same buffer twice.
std::vector<std::vector<std::uint8_t>> MakePool(const Options& options) {
    // Datagrams are stamped in place, and a batch takes consecutive pool entries, so a pool at
    // least one batch long never has one buffer stamped twice in a call: batch 100 gives 100
    // entries, batch 8 gives 64.
    const std::size_t poolSize = std::max<std::size_t>(64, static_cast<std::size_t>(options.batch));
    std::vector<std::vector<std::uint8_t>> pool;
    pool.reserve(poolSize);
    if (!options.payloadFile.empty()) {
        std::ifstream in(options.payloadFile, std::ios::binary);
        if (!in) throw mb::ToolError("cannot read " + options.payloadFile);
        // Every entry copies the same file bytes; only their stamps differ. An empty file yields
        // empty datagrams, which a raw or skeleton stamp then refuses in Run.
        std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        pool.assign(poolSize, bytes);
    } else if (options.skeletonPackets > 0) {
        mb::SkeletonGenerator generator(options.seed);
        for (std::size_t i = 0; i < poolSize; ++i) {
            pool.push_back(generator.Datagram(options.skeletonPackets));
        }
    } else {
        std::mt19937 rng(options.seed);
        for (std::size_t i = 0; i < poolSize; ++i) {
            std::vector<std::uint8_t> bytes(options.size);
            for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
            pool.push_back(std::move(bytes));
        }
    }
    return pool;
}

void SleepUntil(std::uint64_t ns) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000u);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000u);
    // The result is ignored: a signal ends the sleep early, and the send loop rechecks the stop
    // flag and the schedule anyway.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

int Run(const Options& options) {
    // Sequence numbers run from 0 to count - 1, so a count of exactly 2^24 still fits in 24 bits.
    if (options.stamp == Stamp::kSkeleton && options.count > mb::kSkeletonSeqLimit) {
        throw mb::ToolError("a skeleton stamp carries at most 2^24 sequence numbers");
    }
    auto pool = MakePool(options);
    // Every pool entry has the same size, so the first one stands for all.
    const std::size_t datagramSize = pool.front().size();
    if (options.stamp == Stamp::kRaw && datagramSize < mb::kRawStampSize) {
        throw mb::ToolError("a raw stamp needs datagrams of 16 bytes or more");
    }
    if (options.stamp == Stamp::kSkeleton && datagramSize < mirant::codec::kPacketSize) {
        throw mb::ToolError("a skeleton stamp needs at least one whole packet");
    }

    sockaddr_in destination = mb::LoopbackAddress(options.host, options.port);
    mb::UdpSocket socket;
    socket.SetBuffer(SO_SNDBUF, 8 << 20);
    mb::TightTimerSlack();
    mb::InstallStopSignals();

    const auto batch = static_cast<std::size_t>(options.batch);
    std::vector<iovec> iov(batch);
    std::vector<mmsghdr> messages(batch);

    const std::uint64_t start = mb::MonotonicNs();
    const auto deadline = start + static_cast<std::uint64_t>(options.maxSeconds * 1e9);
    const double nsPerDatagram = options.rate > 0 ? 1e9 / options.rate : 0;
    std::uint64_t sent = 0;
    std::uint64_t errors = 0;
    std::uint64_t maxLagNs = 0;  // how far a paced run fell behind its schedule
    bool timedOut = false;

    // Each pass sends one batch of at most batch datagrams, fewer when the pacing schedule or the
    // count allows fewer.
    while (sent < options.count && !mb::StopRequested()) {
        std::uint64_t now = mb::MonotonicNs();
        if (now >= deadline) {
            timedOut = true;
            break;
        }
        std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(batch, options.count - sent));
        if (nsPerDatagram > 0) {
            // Datagram i is due at start + i / rate; send whatever is due.
            const auto due = std::min<std::uint64_t>(
                options.count, static_cast<std::uint64_t>((now - start) / nsPerDatagram) + 1);
            if (due <= sent) {
                // Sleeps until datagram sent is due: with sent 3 at 1000 per second, start + 3 ms.
                SleepUntil(start + static_cast<std::uint64_t>(std::ceil(sent * nsPerDatagram)));
                continue;
            }
            // How late datagram sent goes out against its due time; not negative, since due >
            // sent. With sent 3 at 3.4 ms the lag is 0.4 ms.
            const auto lag = now - start - static_cast<std::uint64_t>(sent * nsPerDatagram);
            maxLagNs = std::max(maxLagNs, lag);
            want = static_cast<std::size_t>(std::min<std::uint64_t>(want, due - sent));
        }

        for (std::size_t i = 0; i < want; ++i) {
            auto& bytes = pool[(sent + i) % pool.size()];
            // The whole batch shares one send time, taken before any of it is stamped, and carries
            // sequence numbers sent to sent + want - 1.
            if (options.stamp == Stamp::kRaw) mb::StampRaw(bytes, sent + i, now);
            if (options.stamp == Stamp::kSkeleton) mb::StampSkeleton(bytes, sent + i, now);
            iov[i] = {bytes.data(), bytes.size()};
            // Cleared each time because the kernel writes msg_len into every entry it sends.
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &destination;
            messages[i].msg_hdr.msg_namelen = sizeof destination;
            messages[i].msg_hdr.msg_iov = &iov[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        std::size_t done = 0;
        // sendmmsg may send only part of the batch, so the call resumes at the first unsent
        // message.
        while (done < want) {
            const int n =
                sendmmsg(socket.fd(), &messages[done], static_cast<unsigned>(want - done), 0);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (errno == EINTR) {
                if (mb::StopRequested()) break;
                continue;
            }
            // A full queue or a transient refusal: count it, skip that datagram.
            ++errors;
            ++done;
            if (errors > 1000 && errors > sent / 10) throw mb::ToolError("too many send errors");
        }
        // sent counts each datagram of the batch, those counted in errors included.
        sent += want;
    }

    // Seconds cover the whole run, sleeps included, so rate is the achieved average.
    const double seconds = static_cast<double>(mb::MonotonicNs() - start) / 1e9;
    std::printf(
        "sent=%llu errors=%llu seconds=%.3f rate=%.0f bytes=%zu max_lag_us=%.0f timed_out=%d\n",
        static_cast<unsigned long long>(sent), static_cast<unsigned long long>(errors), seconds,
        seconds > 0 ? static_cast<double>(sent) / seconds : 0.0, datagramSize,
        static_cast<double>(maxLagNs) / 1e3, timedOut ? 1 : 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Send stamped UDP datagrams to a loopback port, flooding or paced."};
    Options options;
    std::string stamp;
    app.add_option("--host", options.host, "Destination, in 127.0.0.0/8")->capture_default_str();
    app.add_option("-p,--port", options.port, "Destination port")->required();
    app.add_option("-n,--count", options.count, "Datagrams to send")->required();
    app.add_option("-r,--rate", options.rate, "Datagrams per second; 0 floods")
        ->capture_default_str();
    app.add_option("-b,--batch", options.batch, "Datagrams per sendmmsg call at most")
        ->check(CLI::Range(1, 1024))
        ->capture_default_str();
    app.add_option("-t,--max-seconds", options.maxSeconds, "Stop sending after this time")
        ->check(CLI::Range(0.001, 600.0))
        ->capture_default_str();
    auto* payload = app.add_option("--payload", options.payloadFile, "Send this file's bytes");
    auto* skeleton = app.add_option("--skeleton", options.skeletonPackets,
                                    "Generated skeleton datagrams of this many packets")
                         ->check(CLI::Range(1, 8));
    app.add_option("--size", options.size, "Size of generated raw datagrams")
        ->check(CLI::Range(1, 65507))
        ->capture_default_str();
    app.add_option("--stamp", stamp,
                   "raw (first 16 bytes), skeleton (packet 0, joint 22) or none; "
                   "default skeleton with --skeleton, else raw")
        ->check(CLI::IsMember({"raw", "skeleton", "none"}));
    app.add_option("--seed", options.seed, "Seed of the generated data")->capture_default_str();
    // A payload file and generated skeletons are two sources of the same pool, so only one may be
    // given.
    payload->excludes(skeleton);
    CLI11_PARSE(app, argc, argv);

    // Without --stamp, skeleton datagrams get the joint stamp and everything else the 16-byte raw
    // one.
    if (stamp.empty()) stamp = options.skeletonPackets > 0 ? "skeleton" : "raw";
    options.stamp = stamp == "raw"        ? Stamp::kRaw
                    : stamp == "skeleton" ? Stamp::kSkeleton
                                          : Stamp::kNone;
    try {
        return Run(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "udp_load: %s\n", error.what());
        // Setup failures and other exceptions exit with 2 after a one-line message on standard
        // error.
        return 2;
    }
}
