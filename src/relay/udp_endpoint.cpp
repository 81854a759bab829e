/*
 * Sizes receive buffers and runs one UDP endpoint. Activate binds the socket and starts a thread
 * in Listen. That thread polls the socket and a stop event, reads up to 32 datagrams per recvmmsg
 * and counts them, hands each one in order to the handler with a BatchSender, and flushes that
 * sender after every batch. Deactivate sets the stopping flag and raises the event, then joins the
 * thread before it closes the socket.
 */
#include "relay/udp_endpoint.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace mirant::relay {
namespace {

std::string SystemMessage(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

}  // namespace

// The result of setsockopt is ignored; getsockopt says what the kernel took. Example: with
// rmem_max at 212992, asking for 32 MiB is capped to 212992, stored as 425984 and read back as
// that, and halving it gives 212992.
int AskForReceiveBuffer(int fd) {
    // Asked for, never forced: forcing past net.core.rmem_max takes a
    // network-admin capability, and the limit is the machine's to set.
    constexpr int kWanted = kWantedReceiveBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kWanted, sizeof kWanted);
    int doubled = 0;
    socklen_t length = sizeof doubled;
    // 0 when the size cannot be read back.
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &doubled, &length) != 0) return 0;
    // The kernel keeps twice what it grants, for its own bookkeeping.
    return doubled / 2;
}

int ReceiveBufferGranted() {
    // A throwaway unbound socket, closed by UniqueFd on return, probes the limit without taking
    // any port.
    const sys::UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    return probe.get() < 0 ? 0 : AskForReceiveBuffer(probe.get());
}

std::string ReceiveBufferReport(int granted) {
    // Whole mebibytes print in MiB and anything else in whole KiB, truncated: 33554432 gives "32
    // MiB", 212992 gives "208 KiB".
    const auto size = [](int bytes) {
        constexpr int kKiB = 1024;
        constexpr int kMiB = 1024 * kKiB;
        return bytes % kMiB == 0 ? std::to_string(bytes / kMiB) + " MiB"
                                 : std::to_string(bytes / kKiB) + " KiB";
    };
    if (granted >= kWantedReceiveBuffer) return "Receive buffers: " + size(granted);
    return "Receive buffers: " + size(granted) + ", not " + size(kWantedReceiveBuffer) +
           ": net.core.rmem_max limits them";
}

UdpEndpoint::UdpEndpoint(std::uint16_t port, const UdpSendSocket& client,
                         const HostResolver& resolver, Handler handler,
                         ExceptionHandler onException, InputCounters* counters,
                         OutputRoutes outputs)
    : port_(port),
      client_(client),
      resolver_(resolver),
      handler_(std::move(handler)),
      onException_(std::move(onException)),
      counters_(counters),
      outputs_(outputs) {}

UdpEndpoint::~UdpEndpoint() { Deactivate(); }

void UdpEndpoint::Activate(const std::function<void()>& afterBind) {
    // Active() tests whether fd_ is open, so a second Activate does nothing.
    if (Active()) return;
    sys::UniqueFd fd = OpenBoundSocket(SOCK_DGRAM, port_);
    AskForReceiveBuffer(fd.get());
    try {
        // Deactivate left stopping_ true and stop_ empty; both are renewed before the thread
        // starts, because Listen reads both at once.
        stop_ = std::make_unique<StopEvent>();
        stopping_.store(false, std::memory_order_relaxed);
        fd_ = std::move(fd);
        // afterBind runs before the listener thread exists, so no datagram is handled before it
        // returns.
        if (afterBind) afterBind();
        thread_ = std::thread([this] { Listen(); });
        // up_ turns true only once the thread has been created.
        up_.store(true, std::memory_order_relaxed);
    } catch (const std::exception& e) {
        fd.Close();
        fd_ = sys::UniqueFd();
        stop_.reset();
        throw EndpointError(e.what());
    }
}

void UdpEndpoint::Deactivate() {
    if (!Active()) return;
    // up_ is cleared first, so readers stop seeing the endpoint as serving while it shuts down.
    up_.store(false, std::memory_order_relaxed);
    if (thread_.joinable()) {
        // The release store pairs with the acquire load at the top of Listen, and raising the
        // event wakes a thread blocked in poll. The join comes before the close, so the thread no
        // longer uses the descriptor.
        stopping_.store(true, std::memory_order_release);
        stop_->Raise();
        thread_.join();
    }
    fd_.Close();
    stop_.reset();
}

void UdpEndpoint::Listen() {
    // Up to kBatch datagrams per system call; each is still handled alone,
    // in order, and what the handlers send goes out when the batch is done.
    constexpr unsigned kBatch = 32;
    // One buffer split into kBatch slots of kReceiveBufferSize bytes, 256 KiB for the thread's
    // life, with slot i starting at i * 8192.
    std::vector<std::uint8_t> buffers(kBatch * kReceiveBufferSize);
    std::vector<iovec> iov(kBatch);
    std::vector<mmsghdr> msgs(kBatch);
    for (unsigned i = 0; i < kBatch; ++i) {
        iov[i] = iovec{buffers.data() + i * kReceiveBufferSize, kReceiveBufferSize};
        // msg_name stays null: senders' addresses are not collected.
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    auto report = [this](const std::string& message) {
        if (onException_) onException_(message);
    };
    // The sender lives on this thread's stack, which keeps it to one thread; sends the socket
    // refuses are reported the same way as receive failures.
    BatchSender sender(client_, resolver_, report, outputs_);

    pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {stop_->fd(), POLLIN, 0}};
    // After a full batch more is most likely waiting: read again at once
    // instead of asking poll first. That saves a system call per batch
    // exactly when the traffic is heaviest.
    bool wait = true;
    for (;;) {
        // This is checked on every turn, so a thread that skips poll under load still stops
        // between batches.
        if (stopping_.load(std::memory_order_acquire)) return;
        if (wait) {
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                report(SystemMessage("Receive failed", errno));
                continue;
            }
            // The stop event wins over waiting datagrams: the thread returns even when data is
            // ready.
            if (fds[1].revents != 0) return;
            if (fds[0].revents == 0) continue;
        }

        // MSG_TRUNC: a datagram longer than the buffer reports its real length.
        const int n = ::recvmmsg(fd_.get(), msgs.data(), kBatch, MSG_DONTWAIT | MSG_TRUNC, nullptr);
        // EAGAIN means nothing is left to read; it is not reported, and the loop goes back to
        // poll.
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                report(SystemMessage("Receive failed", errno));
            }
            wait = true;
            continue;
        }
        // Example: 32 read means read again at once; 5 read means wait in poll first.
        wait = n < static_cast<int>(kBatch);
        if (counters_ != nullptr && n > 0) {
            // This thread is the only writer, so a plain load and store is enough. The count is
            // taken before any check, so oversize datagrams are included, and the clock is read
            // once per batch.
            counters_->received.store(
                counters_->received.load(std::memory_order_relaxed) + static_cast<unsigned>(n),
                std::memory_order_relaxed);
            counters_->lastDatagramMs.store(WallClockMs(), std::memory_order_relaxed);
        }
        for (int i = 0; i < n; ++i) {
            const std::size_t length = msgs[i].msg_len;
            // MSG_TRUNC makes msg_len the real length: a 9000-byte datagram reports 9000 and is
            // counted and dropped as oversize.
            if ((msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0 || length > kReceiveBufferSize) {
                if (counters_ != nullptr) counters_->CountRejected(Reject::Oversize);
                report("Datagram of " + std::to_string(length) + " bytes dropped: more than " +
                       std::to_string(kReceiveBufferSize) + " bytes");
                continue;
            }
            // Exceptions are caught per datagram, so one failing handler call stops neither the
            // rest of the batch nor the thread. What it queued before throwing still goes out with
            // the Flush.
            try {
                handler_(
                    std::span<const std::uint8_t>(buffers.data() + i * kReceiveBufferSize, length),
                    sender);
            } catch (const std::exception& e) {
                report(e.what());
            } catch (...) {
                report("Unknown error");
            }
        }
        // Runs after every batch; when nothing was queued, its loop does no work.
        sender.Flush();
    }
}

}  // namespace mirant::relay
