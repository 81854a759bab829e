// udp_mini_relay: the baseline relay. Receives batches with recvmmsg and
// sends them on with one sendmmsg: what the kernel allows a relay on this
// machine, to compare the real program against.
//
// With --frames it does what the skeleton endpoint does to a datagram
// (length test, checksums, frame text) with the same codec, still batched.
// Runs until SIGINT/SIGTERM or --max-seconds; prints one key=value line.
#include <poll.h>
#include <sys/socket.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "codec/frame_text.h"
#include "codec/packet.h"
#include "udp_io.h"

namespace mb = mirant::bench;
namespace codec = mirant::codec;

namespace {

struct Options {
    std::uint16_t listenPort = 0;
    std::uint16_t toPort = 0;
    std::string host = "127.0.0.1";
    int batch = 64;
    int rcvbuf = 64 << 20;
    double maxSeconds = 300;
    bool frames = false;
    std::string readyFile;
};

constexpr std::size_t kSlotBytes = 8192;  // the relay's read size

// Frame text for one skeleton datagram, or false when the relay would drop it.
bool ToFrame(const std::uint8_t* data, std::size_t length, codec::UdpPckRec& rec,
             std::string& frame) {
    const std::size_t count = codec::PacketCount(length);
    if (!codec::IsValidPacketCount(count)) return false;
    codec::CopyDatagram({data, length}, rec);
    for (std::size_t k = 0; k < count; ++k) {
        if (!codec::IsPacketValid(rec.slots[k])) return false;
    }
    codec::EncodeFrameText(rec, static_cast<int>(count), false, nullptr, frame);
    return !frame.empty();
}

// Sets up a receiving socket and a sending socket. Each round it polls, takes a batch with
// recvmmsg, builds one outbound batch and pushes it with sendmmsg until every entry is sent or
// skipped. The four counters are printed once, after a signal or the deadline ends the loop.
int Run(const Options& options) {
    sockaddr_in destination = mb::LoopbackAddress(options.host, options.toPort);
    mb::UdpSocket in;
    // Only the receiving socket is bound; the sending socket gets its destination from each
    // message's msg_name below.
    in.BindLoopback(options.listenPort);
    in.SetBuffer(SO_RCVBUF, options.rcvbuf);
    mb::UdpSocket out;
    out.SetBuffer(SO_SNDBUF, 8 << 20);
    mb::InstallStopSignals();
    // The ready file is written only after the bind and buffer setup, so a script that waits for
    // it can start sending without losing its first datagrams to an unbound port.
    if (!options.readyFile.empty()) std::ofstream(options.readyFile) << "ready\n";

    const auto batch = static_cast<std::size_t>(options.batch);
    // One flat buffer with a fixed slot per datagram: slot i starts at i * kSlotBytes. For
    // example, a batch of 64 needs 64 * 8192 = 512 KiB.
    std::vector<std::uint8_t> buffers(batch * kSlotBytes);
    std::vector<iovec> iov(batch);
    std::vector<mmsghdr> messages(batch);
    std::vector<iovec> outIov(batch);
    std::vector<mmsghdr> outMessages(batch);
    // There is one string per outbound slot, each reserved to the longest frame text, so encoding
    // in the loop does not normally allocate.
    std::vector<std::string> frames(batch);
    for (auto& frame : frames) frame.reserve(codec::kMaxFrameText);
    codec::UdpPckRec rec;

    std::uint64_t received = 0;
    std::uint64_t relayed = 0;
    std::uint64_t dropped = 0;
    std::uint64_t sendErrors = 0;
    // For example, the default 300 seconds puts the deadline 3e11 ns past the start.
    const std::uint64_t deadline =
        mb::MonotonicNs() + static_cast<std::uint64_t>(options.maxSeconds * 1e9);

    while (!mb::StopRequested() && mb::MonotonicNs() < deadline) {
        pollfd pfd{in.fd(), POLLIN, 0};
        // The 200 ms timeout makes the loop recheck the stop flag and the deadline at least that
        // often, even when no traffic arrives.
        if (poll(&pfd, 1, 200) <= 0) continue;  // timeout or signal: check the bounds
        // The headers are rebuilt every round because recvmmsg writes msg_len and msg_flags back
        // into them.
        for (std::size_t i = 0; i < batch; ++i) {
            iov[i] = {&buffers[i * kSlotBytes], kSlotBytes};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &iov[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int n =
            recvmmsg(in.fd(), messages.data(), static_cast<unsigned>(batch), MSG_DONTWAIT, nullptr);
        // An error or an empty read just starts the next round.
        if (n <= 0) continue;
        received += static_cast<std::uint64_t>(n);

        std::size_t outCount = 0;
        // outCount trails i because dropped datagrams leave no gap, so outMessages[0, outCount) is
        // contiguous for sendmmsg.
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
            const std::uint8_t* data = &buffers[i * kSlotBytes];
            const std::size_t length = messages[i].msg_len;
            if ((messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0) {
                ++dropped;
                continue;
            }
            if (options.frames) {
                // The frame is built in the string of its own outbound slot, so the iovec below
                // stays valid until the send loop has finished.
                if (!ToFrame(data, length, rec, frames[outCount])) {
                    ++dropped;
                    continue;
                }
                outIov[outCount] = {frames[outCount].data(), frames[outCount].size()};
            } else {
                // Pass-through points straight at the receive slot, with no copy. The const_cast
                // is only there because iovec takes a non-const pointer. The slot is not refilled
                // until the next recvmmsg, which comes after this batch is sent.
                outIov[outCount] = {const_cast<std::uint8_t*>(data), length};
            }
            outMessages[outCount] = {};
            outMessages[outCount].msg_hdr.msg_name = &destination;
            outMessages[outCount].msg_hdr.msg_namelen = sizeof destination;
            outMessages[outCount].msg_hdr.msg_iov = &outIov[outCount];
            outMessages[outCount].msg_hdr.msg_iovlen = 1;
            ++outCount;
        }
        std::size_t done = 0;
        // sendmmsg may take fewer messages than asked, so sending resumes at the first unsent one.
        // EINTR retries the same message. Any other failure skips exactly one datagram, so the
        // loop always finishes.
        while (done < outCount) {
            const int sent =
                sendmmsg(out.fd(), &outMessages[done], static_cast<unsigned>(outCount - done), 0);
            if (sent > 0) {
                done += static_cast<std::size_t>(sent);
            } else if (errno != EINTR) {
                ++sendErrors;
                ++done;  // drop that one datagram, as a relay would
            }
        }
        // relayed counts every entry handed to sendmmsg, including those skipped on a send error,
        // so relayed minus send_errors is what actually left.
        relayed += outCount;
    }
    std::printf("received=%llu relayed=%llu dropped=%llu send_errors=%llu\n",
                static_cast<unsigned long long>(received), static_cast<unsigned long long>(relayed),
                static_cast<unsigned long long>(dropped),
                static_cast<unsigned long long>(sendErrors));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // CLI11_PARSE returns from main on bad arguments or --help. Exceptions thrown while Run sets
    // up its sockets end the program with exit code 2.
    CLI::App app{"Baseline batch relay: 127.0.0.1:listen -> host:to, recvmmsg/sendmmsg."};
    Options options;
    app.add_option("-l,--listen", options.listenPort, "Port to receive on (127.0.0.1)")->required();
    app.add_option("--to", options.toPort, "Port to relay to")->required();
    app.add_option("--host", options.host, "Host to relay to, in 127.0.0.0/8")
        ->capture_default_str();
    // Limiting the batch to 1 through 1024 keeps it nonzero and caps the receive buffer at 1024 *
    // 8192 bytes, which is 8 MiB.
    app.add_option("-b,--batch", options.batch, "Datagrams per system call at most")
        ->check(CLI::Range(1, 1024))
        ->capture_default_str();
    app.add_option("--rcvbuf", options.rcvbuf, "Kernel receive buffer to ask for, bytes")
        ->capture_default_str();
    app.add_option("-t,--max-seconds", options.maxSeconds, "Never run longer than this")
        ->check(CLI::Range(0.001, 3600.0))
        ->capture_default_str();
    app.add_flag("--frames", options.frames,
                 "Turn skeleton datagrams into frame text as the skeleton endpoint does");
    app.add_option("--ready-file", options.readyFile, "Create this file once bound");
    CLI11_PARSE(app, argc, argv);
    try {
        return Run(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "udp_mini_relay: %s\n", error.what());
        return 2;
    }
}
