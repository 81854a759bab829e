// mirant-frames: listens where the contents application would (frames on
// 8090, peer frames and the raw relay on 8091, messages on 8092), checks
// every frame against the encoder's grammar and shows what arrives.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "frame_monitor.h"
#include "tool_support.h"

namespace mt = mirant::tools;
namespace sys = mirant::sys;

namespace {

// Alongside 0 (enough frames), 1 (a malformed frame or an error) and 2 (a usage error).
constexpr int kTimedOut = 3;  // --check: the time ran out first
// Room for the longest frame and then some; a longer datagram is cut and
// counted as malformed, the buffer never grows.
constexpr std::size_t kReceiveBuffer = 16384;
constexpr std::uint64_t kViewInterval = 250'000'000;       // the live view: 4 times a second
constexpr std::uint64_t kSummaryInterval = 5'000'000'000;  // summary lines otherwise

// Defaults match those the command line shows. When set, check is the number of well-formed frames
// to wait for.
struct Options {
    std::string bind = "0.0.0.0";
    // A port's position in this list sets its role: frames, then peer frames, then messages.
    std::vector<std::uint16_t> ports{8090, 8091, 8092};
    std::optional<std::uint64_t> check;
    double timeout = 30;
    std::string save;
    bool quiet = false;
};

// The socket is opened when the Listener is made and closed with it; Listen fills in the role and
// port.
struct Listener {
    sys::UniqueFd socket = mt::OpenUdpSocket();
    mt::PortRole role;
    std::uint16_t port;
};

// Binds to the IPv4 address and port, giving a taken port its own message, then asks for a larger
// receive queue so bursts wait while the loop draws the view.
std::unique_ptr<Listener> Listen(in_addr address, std::uint16_t port, mt::PortRole role) {
    auto listener = std::make_unique<Listener>();
    listener->role = role;
    listener->port = port;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = address;
    local.sin_port = htons(port);
    // No address reuse: a port someone else holds must say so, not share.
    if (bind(listener->socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) !=
        0) {
        // Saved at once, because building the message strings can change errno.
        const int error = errno;
        if (error == EADDRINUSE) {
            throw mt::ToolError("port " + std::to_string(port) + " is already taken");
        }
        throw mt::ToolError("cannot listen on port " + std::to_string(port) + ": " +
                            std::strerror(error));
    }
    // 4 << 20 is 4 MiB.
    const int buffer = 4 << 20;
    setsockopt(listener->socket.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    return listener;
}

// Frames of the frame port, one per line with CR LF, as log.txt holds them.
class FrameFile {
public:
    // A failed open carries its reason, which becomes the error message.
    explicit FrameFile(const std::string& path) : path_(path) {
        mt::RegularFileStream opened = mt::OpenRegularFile(path, true);
        if (opened.file == nullptr) {
            throw mt::ToolError("cannot write " + path + ": " + opened.reason);
        }
        file_ = opened.file;
    }
    ~FrameFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    // Bytes go out exactly as received, each frame followed by CR LF, so an empty frame leaves a
    // bare CR LF line. A short write or a failed terminator throws.
    void Write(std::string_view frame) {
        if (std::fwrite(frame.data(), 1, frame.size(), file_) != frame.size() ||
            std::fputs("\r\n", file_) == EOF) {
            throw mt::ToolError("cannot write " + path_ + ": " + std::strerror(errno));
        }
    }
    // Flushes and checks for any earlier stream error before closing, so a failure still sitting
    // in the buffer surfaces. errno is read before fclose can change it, and file_ is cleared so
    // the destructor does not close the file again.
    void Close() {
        const bool failed = std::fflush(file_) != 0 || std::ferror(file_) != 0;
        const int error = errno;
        std::fclose(file_);
        file_ = nullptr;
        if (failed) throw mt::ToolError("cannot write " + path_ + ": " + std::strerror(error));
    }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

// Binds the listed ports, then loops: test the deadline, show the view or a summary when due, poll
// until the next show or the deadline, and drain each readable socket. The loop ends on a stop
// signal or when --check decides. A whole-run summary follows, then any ending on standard error.
int Run(const Options& options) {
    const in_addr address = mt::ParseBindAddress(options.bind);
    mt::InstallStopSignals();
    const std::uint64_t start = mt::MonotonicNs();
    mt::FrameMonitor monitor(start);
    std::vector<std::unique_ptr<Listener>> listeners;
    for (std::size_t i = 0; i < options.ports.size(); ++i) {
        // A role is its index in --ports, which CLI11 limits to three entries.
        const auto role = static_cast<mt::PortRole>(i);
        listeners.push_back(Listen(address, options.ports[i], role));
        monitor.SetPort(role, options.ports[i]);
    }
    std::unique_ptr<FrameFile> save;
    // Opened before any socket is read, so an unwritable path fails first.
    if (!options.save.empty()) save = std::make_unique<FrameFile>(options.save);

    const bool checking = options.check.has_value();
    // The live view needs standard output to be a terminal and neither --check nor --quiet.
    // Otherwise a summary line is printed every five seconds, or nothing with --quiet.
    const bool live = !checking && !options.quiet && isatty(STDOUT_FILENO) == 1;
    const std::uint64_t deadline =
        checking ? start + static_cast<std::uint64_t>(options.timeout * 1e9) : UINT64_MAX;
    const std::uint64_t interval = live ? kViewInterval : kSummaryInterval;
    std::uint64_t nextShow = start + interval;
    // The live view hides the cursor; it comes back however the run ends.
    struct Screen {
        bool live;
        ~Screen() {
            if (live) std::fputs("\x1b[?25h", stdout);
        }
    } screen{live};
    if (live) std::fputs("\x1b[?25l\x1b[2J", stdout);  // hide the cursor, clear the screen

    std::vector<pollfd> fds;
    for (const auto& l : listeners) fds.push_back({l->socket.get(), POLLIN, 0});
    std::vector<char> buffer(kReceiveBuffer);
    // Stays negative while the run goes on; 0, 1 or kTimedOut ends the loop.
    int code = -1;
    std::string ending;

    while (code < 0 && !mt::StopRequested()) {
        std::uint64_t now = mt::MonotonicNs();
        if (checking && now >= deadline) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", options.timeout);
            ending = std::string("mirant-frames: timed out after ") + seconds + " s with " +
                     std::to_string(monitor.WellFormed()) + " of " +
                     std::to_string(*options.check) + " well-formed frames";
            code = kTimedOut;
            break;
        }
        if (now >= nextShow) {
            if (live) {
                std::fputs(monitor.View(options.bind, now).c_str(), stdout);
                std::fflush(stdout);
            } else if (!options.quiet) {
                std::printf("%s\n", monitor.SummaryLine(now).c_str());
                std::fflush(stdout);
            }
            // Counted from the time of this show, so a late show does not bunch the next ones
            // together.
            nextShow = now + interval;
        }
        const std::uint64_t wake = std::min(nextShow, deadline);
        // Rounded up to whole milliseconds so poll does not wake just before the due time and
        // spin; 250.2 ms left waits 251 ms.
        const int waitMs = static_cast<int>((wake - now + 999'999) / 1'000'000);
        const int ready = poll(fds.data(), fds.size(), waitMs);
        if (ready < 0) {
            // A signal interrupts poll, and continuing goes back to the StopRequested test.
            if (errno == EINTR) continue;
            throw mt::ToolError(std::string("cannot wait for datagrams: ") + std::strerror(errno));
        }
        for (std::size_t i = 0; i < fds.size() && code < 0; ++i) {
            if ((fds[i].revents & POLLIN) == 0) continue;
            const Listener& l = *listeners[i];
            // Drain what is queued, but a bounded batch, so one busy port
            // cannot keep the others (or the view) waiting.
            for (int batch = 0; batch < 256 && code < 0; ++batch) {
                const ssize_t n =
                    recv(l.socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
                if (n < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
                    throw mt::ToolError("cannot receive on port " + std::to_string(l.port) + ": " +
                                        std::strerror(errno));
                }
                const auto size = static_cast<std::size_t>(n);
                // Clamped so the view never reaches past the buffer when the datagram was longer.
                const std::string_view bytes(buffer.data(), std::min(size, buffer.size()));
                // Read again for each datagram, so rates use the time of receipt rather than the
                // loop's start.
                const mt::Verdict verdict = monitor.Take(l.role, bytes, size, mt::MonotonicNs());
                // Every frame-port datagram is saved as received, malformed ones included.
                if (save && l.role == mt::PortRole::kFrames && verdict != mt::Verdict::kRaw) {
                    save->Write(bytes);
                }
                // A malformed frame on either frame port ends a check at once with code 1. The
                // well-formed count covers both frame ports.
                if (checking && verdict == mt::Verdict::kMalformed) {
                    ending = "mirant-frames: malformed frame on port " + std::to_string(l.port) +
                             ", " + monitor.LastCheck().Describe() +
                             "\n  frame: " + mt::Printable(bytes, 400);
                    code = 1;
                } else if (checking && monitor.WellFormed() >= *options.check) {
                    code = 0;
                }
            }
        }
    }

    if (save) save->Close();
    const std::uint64_t now = mt::MonotonicNs();
    std::printf("%s\n", monitor.SummaryLine(now, true).c_str());
    std::fflush(stdout);
    if (!ending.empty()) std::fprintf(stderr, "%s\n", ending.c_str());
    if (code >= 0) return code;
    // Without --check, the exit code says whether any malformed frame was seen.
    return monitor.Malformed() > 0 ? 1 : 0;  // ended by Ctrl-C
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Listen where the contents application would, check every frame against the frame "
        "grammar and show what arrives.",
        "mirant-frames"};
    Options options;
    app.add_option("--bind", options.bind, "IPv4 address to listen on")->capture_default_str();
    app.add_option("--ports", options.ports,
                   "The frame, peer frame (and raw relay) and message ports, in that order; "
                   "fewer leave the rest closed")
        ->delimiter(',')
        ->expected(1, 3)
        ->check(CLI::Range(1, 65535))
        ->capture_default_str();
    app.add_option("--check", options.check,
                   "No view: exit 0 after N well-formed frames (ports 1 and 2), 1 at the first "
                   "malformed frame, 3 when --timeout passes first")
        ->check(CLI::Range(std::uint64_t{1}, UINT64_MAX));
    // With a timeout of 0 the deadline equals the start, so a check times out on the first pass
    // before any datagram is read.
    app.add_option("--timeout", options.timeout, "Seconds --check waits at most")
        ->check(CLI::Range(0.0, 1e7))
        ->capture_default_str();
    app.add_option("--save", options.save,
                   "Write every frame of the frame port to FILE, one per line (CR LF)");
    app.add_flag("--quiet", options.quiet, "No view and no summary lines while running");
    try {
        // Exceptions from Run are caught below, print one line and give exit code 1.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 prints the message; a usage error is exit code 2 whatever
        // number CLI11 gives it, as for the relay's own command line.
        return app.exit(e) == 0 ? 0 : 2;
    }
    try {
        return Run(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "mirant-frames: %s\n", error.what());
        return 1;
    }
}
