// mirant-sender: feeds a relay (or a contents application) with datagrams
// without the capture hardware: synthetic walking bodies, the records of a
// Log.dat capture, or the frames of a log.txt.
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture_reading.h"
#include "codec/packet.h"
#include "tool_support.h"
#include "walking_bodies.h"

namespace mt = mirant::tools;
namespace sys = mirant::sys;
namespace codec = mirant::codec;

namespace {

// The default destination ports: the relay for datagrams, a contents application for
// --replay-frames.
constexpr std::uint16_t kRelayPort = 7500;
constexpr std::uint16_t kFramePort = 8090;
// 65535 minus the 8-byte UDP header and the 20-byte IPv4 header; used as the longest frame line
// read.
constexpr std::size_t kMaxDatagram = 65507;  // the largest UDP payload over IPv4

// Without count, duration bounds a synthetic run. replay and replayFrames choose a file source
// instead of synthetic bodies.
struct Options {
    std::string to;
    double rate = 30;
    double duration = 10;
    std::optional<std::uint64_t> count;
    int bodies = 2;
    double corrupt = 0;
    double truncate = 0;
    std::uint32_t seed = 1;
    mt::Unit unit = mt::Unit::kMillimetres;
    bool quiet = false;
    std::string replay;
    std::string replayFrames;
    bool loop = false;
};

// Where the datagrams come from: Next fills `out`, false when there is no
// more.
class Source {
public:
    // Lets a unique_ptr<Source> destroy whichever derived source it holds.
    virtual ~Source() = default;
    virtual bool Next(std::vector<std::uint8_t>& out) = 0;
    // Adds nothing by default; SyntheticSource appends its damage counts.
    virtual void Summary(std::string& /*line*/) const {}
};

class SyntheticSource : public Source {
public:
    // Passes 1.0 / rate, the seconds between two datagrams: 1/30 s at 30 per second.
    explicit SyntheticSource(const Options& o)
        : bodies_(o.bodies, o.corrupt, o.truncate, o.seed, 1.0 / o.rate, o.unit) {}
    // Never runs out; only --count, --duration or a stop signal ends a synthetic run.
    bool Next(std::vector<std::uint8_t>& out) override {
        bodies_.Next(out);
        return true;
    }
    void Summary(std::string& line) const override {
        line += ", " + std::to_string(bodies_.Corrupted()) + " corrupted, " +
                std::to_string(bodies_.Truncated()) + " truncated";
    }

private:
    mt::WalkingBodies bodies_;
};

class PacketLogSource : public Source {
public:
    PacketLogSource(const std::string& path, bool loop) : reader_(path), loop_(loop) {
        // A file whose length is not a whole number of records is reported once here, and its tail
        // is skipped.
        if (reader_.TrailingBytes() != 0) {
            std::fprintf(stderr,
                         "mirant-sender: %s holds %llu whole records; the last %llu bytes are "
                         "not a whole record and are ignored\n",
                         path.c_str(), static_cast<unsigned long long>(reader_.Records()),
                         static_cast<unsigned long long>(reader_.TrailingBytes()));
        }
    }
    bool Next(std::vector<std::uint8_t>& out) override {
        if (!reader_.Next(rec_)) {
            // The end is final without --loop, and also for a file with no whole record, where a
            // rewind would find nothing to send.
            if (!loop_ || reader_.Records() == 0) return false;
            reader_.Rewind();
            if (!reader_.Next(rec_)) return false;
        }
        const auto bytes = codec::AsBytes(rec_);
        // Only the captured datagram's length is sent, not the whole record.
        out.assign(bytes.begin(),
                   bytes.begin() + static_cast<std::ptrdiff_t>(mt::CapturedDatagramLength(rec_)));
        return true;
    }

private:
    mt::PacketLogReader reader_;
    bool loop_;
    codec::UdpPckRec rec_{};
};

class FrameLineSource : public Source {
public:
    FrameLineSource(const std::string& path, bool loop)
        : reader_(path, kMaxDatagram), loop_(loop) {}
    bool Next(std::vector<std::uint8_t>& out) override {
        if (!reader_.Next(line_)) {
            // With --loop the file starts over; a file with no lines still ends, because the read
            // after the rewind fails too.
            if (!loop_) return false;
            reader_.RewindLines();
            if (!reader_.Next(line_)) return false;
        }
        // An empty line was an empty frame: it goes out as an empty datagram,
        // as the relay's peer path sends it, so the receiver sees every line.
        out.assign(line_.begin(), line_.end());
        return true;
    }

private:
    mt::FrameLineReader reader_;
    bool loop_;
    std::string line_;
};

// Progress on standard error: one line rewritten in place about once a
// second on a terminal, a plain line every five seconds otherwise.
class Progress {
public:
    // Whether standard error is a terminal is checked once, at construction.
    explicit Progress(bool quiet) : quiet_(quiet), terminal_(isatty(STDERR_FILENO) == 1) {}
    std::uint64_t Interval() const { return terminal_ ? 1'000'000'000u : 5'000'000'000u; }
    // The rate shown is the average since the start. On a terminal, "\r" returns to the line start
    // and "\x1b[K" clears what a longer earlier line left.
    void Show(std::uint64_t sent, double seconds) {
        if (quiet_) return;
        const double rate = seconds > 0 ? static_cast<double>(sent) / seconds : 0.0;
        std::fprintf(stderr, "%ssent %llu datagrams, %.1f/s, %.0f s%s", terminal_ ? "\r" : "",
                     static_cast<unsigned long long>(sent), rate, seconds,
                     terminal_ ? "\x1b[K" : "\n");
        shown_ = true;
    }
    // Ends the line that was being rewritten, so the final summary starts on its own line.
    void Finish() {
        if (shown_ && terminal_) std::fputs("\n", stderr);
    }

private:
    bool quiet_;
    bool terminal_;
    bool shown_ = false;
};

// Paces datagrams on an absolute schedule until the limit, the end time, the end of the source, a
// send failure or a stop signal. It then prints the summary on standard output and any failure on
// standard error, returning 1 for a failure.
int Run(const Options& options, Source& source, const mt::Destination& to,
        std::optional<std::uint64_t> limit, std::optional<double> duration, bool synthetic) {
    const sys::UniqueFd socket = mt::OpenUdpSocket();
    mt::InstallStopSignals();
    Progress progress(options.quiet);

    // In nanoseconds: a rate of 30 gives 33,333,333.3 ns.
    const double period = 1e9 / options.rate;
    const std::uint64_t start = mt::MonotonicNs();
    const std::uint64_t end =
        duration ? start + static_cast<std::uint64_t>(*duration * 1e9) : UINT64_MAX;
    std::uint64_t nextProgress = start + progress.Interval();
    std::uint64_t sent = 0;
    std::vector<std::uint8_t> datagram;
    // Room for one capture record; a longer frame line grows the vector.
    datagram.reserve(codec::kRecordSize);
    std::string failure;

    while (!mt::StopRequested()) {
        if (limit && sent >= *limit) break;
        // Datagram i is due at start + i * period: an absolute schedule, so a
        // late wake-up is made up and the rate does not drift.
        const auto due = start + static_cast<std::uint64_t>(std::llround(sent * period));
        // The due time, not the clock, is tested against the end. A 10 s run at 30/s therefore
        // sends exactly 300 datagrams: number 300 is due at llround(300 × 33,333,333.3) =
        // 10,000,000,000 ns and stops the run.
        if (due >= end) break;
        std::uint64_t now = mt::MonotonicNs();
        if (now >= nextProgress) {
            progress.Show(sent, static_cast<double>(now - start) / 1e9);
            // Advanced by a fixed step from its own schedule, not from now.
            nextProgress += progress.Interval();
        }
        if (now < due) {
            // Sleeps until whichever comes first, the datagram or the next progress line, then
            // loops back to re-check both.
            mt::SleepUntilNs(std::min(due, nextProgress));
            continue;
        }
        // The source is asked only when a datagram is due, so file sources are read at the send
        // pace.
        if (!source.Next(datagram)) break;
        const ssize_t n = sendto(socket.get(), datagram.data(), datagram.size(), 0,
                                 reinterpret_cast<const sockaddr*>(&to.address), sizeof to.address);
        if (n < 0) {
            // An interrupted send is not counted, and the loop starts over.
            if (errno == EINTR) continue;
            failure = "cannot send datagram " + std::to_string(sent + 1) + " (" +
                      std::to_string(datagram.size()) + " bytes) to " + to.text + ": " +
                      std::strerror(errno);
            break;
        }
        ++sent;
    }

    const double seconds = static_cast<double>(mt::MonotonicNs() - start) / 1e9;
    progress.Finish();
    std::string line = "sent " + std::to_string(sent) + " datagrams in ";
    char figures[64];
    std::snprintf(figures, sizeof figures, "%.1f s (%.1f/s)", seconds,
                  seconds > 0 ? static_cast<double>(sent) / seconds : 0.0);
    line += figures;
    // Only a synthetic source appends its corrupted and truncated counts.
    if (synthetic) source.Summary(line);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (!failure.empty()) {
        std::fprintf(stderr, "mirant-sender: %s\n", failure.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Send skeleton datagrams to a relay (synthetic walking bodies, or a Log.dat capture), "
        "or the frames of a log.txt to a contents application.",
        "mirant-sender"};
    Options options;
    app.add_option("--to", options.to,
                   "Destination HOST[:PORT]; default 127.0.0.1:7500, with --replay-frames "
                   "127.0.0.1:8090");
    app.add_option("--rate", options.rate, "Datagrams per second")
        ->check(CLI::Range(0.01, 1e6))
        ->capture_default_str();
    auto* duration = app.add_option("--duration", options.duration,
                                    "Seconds to send (synthetic mode; default 10)")
                         ->check(CLI::Range(0.0, 1e7));
    auto* count = app.add_option("--count", options.count, "Datagrams to send, then stop");
    auto* bodies = app.add_option("--bodies", options.bodies, "Walking bodies, one packet each")
                       ->check(CLI::Range(1, 8))
                       ->capture_default_str();
    auto* corrupt = app.add_option("--corrupt", options.corrupt,
                                   "Percent of datagrams with a wrong checksum in one packet")
                        ->check(CLI::Range(0.0, 100.0));
    auto* truncate = app.add_option("--truncate", options.truncate,
                                    "Percent of datagrams cut short of a whole packet")
                         ->check(CLI::Range(0.0, 100.0));
    auto* seed = app.add_option("--seed", options.seed, "Seed of the bodies and the damage")
                     ->capture_default_str();
    std::string unitName = "mm";
    auto* unit = app.add_option("--unit", unitName, "Unit of the coordinates: mm or m")
                     ->check(CLI::IsMember({"mm", "m"}, CLI::ignore_case))
                     ->capture_default_str();
    app.add_flag("--quiet", options.quiet, "No progress lines on standard error");
    auto* replay = app.add_option("--replay", options.replay,
                                  "Send the records of this Log.dat capture, in order");
    auto* replayFrames = app.add_option(
        "--replay-frames", options.replayFrames,
        "Send each line of this log.txt as one frame datagram (to a contents application)");
    app.add_flag("--loop", options.loop, "Start the file over at its end");
    // --count and --duration cannot both be given, and the two file sources refuse each other and
    // every option that shapes synthetic bodies.
    duration->excludes(count);
    replay->excludes(replayFrames);
    for (auto* synthetic : {duration, bodies, corrupt, truncate, seed, unit}) {
        replay->excludes(synthetic);
        replayFrames->excludes(synthetic);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 prints the message; a usage error is exit code 2 whatever
        // number CLI11 gives it, as for the relay's own command line.
        return app.exit(e) == 0 ? 0 : 2;
    }
    // Anything other than "m" maps to millimetres.
    options.unit = unitName == "m" ? mt::Unit::kMetres : mt::Unit::kMillimetres;
    // A rule CLI11 is not told here, so it is checked by hand and gives the usage exit code 2.
    if (options.loop && options.replay.empty() && options.replayFrames.empty()) {
        std::fprintf(stderr, "--loop needs --replay or --replay-frames\n");
        std::fprintf(stderr, "Run with --help for more information.\n");
        return 2;
    }
    // For example, --corrupt 60 --truncate 50 is refused.
    if (options.corrupt + options.truncate > 100) {
        std::fprintf(stderr, "--corrupt and --truncate add up to more than 100\n");
        std::fprintf(stderr, "Run with --help for more information.\n");
        return 2;
    }

    try {
        const bool frames = !options.replayFrames.empty();
        const mt::Destination to = mt::ParseDestination(
            options.to.empty() ? "127.0.0.1" : options.to, frames ? kFramePort : kRelayPort);
        std::unique_ptr<Source> source;
        std::optional<double> runFor;
        const bool synthetic = options.replay.empty() && !frames;
        if (!options.replay.empty()) {
            source = std::make_unique<PacketLogSource>(options.replay, options.loop);
        } else if (frames) {
            source = std::make_unique<FrameLineSource>(options.replayFrames, options.loop);
        } else {
            source = std::make_unique<SyntheticSource>(options);
            // A synthetic run without --count stops after --duration (default 10 s). File sources
            // run until their end, --count or a stop signal.
            if (!options.count) runFor = options.duration;
        }
        return Run(options, *source, to, options.count, runFor, synthetic);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "mirant-sender: %s\n", error.what());
        return 1;
    }
}
