/*
 * Opens the one sending socket and implements the per-listener batch that sends through it.
 * SendBuffer and Forward turn host and port into an address and find the output counters for that
 * port. Queue copies the bytes into the arena and fills one mmsghdr slot. Flush hands every filled
 * slot to sendmmsg, counts each outcome and reports each refusal. Queue flushes by itself when the
 * slots or the arena run out, and after each Flush both are reused from the start.
 */
#include "relay/udp_client.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "relay/address.h"

namespace mirant::relay {

// SOCK_CLOEXEC keeps the descriptor from being inherited by programs started with exec.
UdpSendSocket::UdpSendSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (fd_.get() < 0)
        throw SendError(std::string("Cannot open the sending socket: ") + std::strerror(errno));
    // Room for bursts: a full batch of large frames from several listeners.
    const int size = 4 * 1024 * 1024;
    // SO_SNDBUFFORCE goes past the machine's wmem_max but needs a network-admin capability; when
    // it is refused, the plain request is capped by the kernel, and its result is ignored, so the
    // socket works at whatever size it gets.
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0) {
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
}

BatchSender::BatchSender(const UdpSendSocket& client, const HostResolver& resolver,
                         std::function<void(const std::string&)> onError, OutputRoutes routes)
    : client_(client),
      resolver_(resolver),
      onError_(std::move(onError)),
      routes_(routes),
      arena_(kArenaSize) {}

// A linear scan over the kOutputCount routes, where the first matching route wins. A default route
// (port 0, null counters) never matches, so its datagrams go uncounted.
OutputCounters* BatchSender::CountersFor(std::uint16_t port) const {
    for (const OutputRoute& route : routes_) {
        if (route.counters != nullptr && route.port == port) return route.counters;
    }
    return nullptr;
}

namespace {
// fetch_add rather than the load-and-store of InputCounters::Count, because the BatchSenders of
// two listeners may count into one OutputCounters.
void CountOne(std::atomic<std::uint64_t>& counter) {
    counter.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

// `out` gets its family and port before any check, so only its address is left unset on failure. A
// dotted IPv4 literal is parsed directly; any other name takes the resolver's kept address, with
// `error` passed on.
bool BatchSender::Address(std::string_view host, std::uint16_t port, sockaddr_in& out,
                          std::string& error) const {
    out = sockaddr_in{};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    if (host.empty()) {
        error = "Cannot send: no host address";
        return false;
    }
    if (ParseIPv4(host, out.sin_addr)) return true;
    std::uint32_t address = 0;
    if (!resolver_.Find(host, address, error)) return false;
    out.sin_addr.s_addr = address;
    return true;
}

void BatchSender::SendBuffer(std::string_view host, std::uint16_t port,
                             std::span<const std::uint8_t> bytes) {
    sockaddr_in to;
    std::string error;
    OutputCounters* counters = CountersFor(port);
    // An unaddressable destination is counted as a failure and thrown; it is never queued, so no
    // later Flush sees it.
    if (!Address(host, port, to, error)) {
        if (counters != nullptr) CountOne(counters->failures);
        throw SendError(error);
    }
    Queue(to, bytes, nullptr, counters);
}

void BatchSender::Forward(std::string_view host, std::uint16_t port,
                          std::span<const std::uint8_t> bytes, ForwardHealth& health) {
    // Forward records the target first, then reports a failure through `health` and returns
    // without throwing, so the handler goes on.
    health.Aim(host, port);
    sockaddr_in to;
    std::string error;
    OutputCounters* counters = CountersFor(port);
    if (!Address(host, port, to, error)) {
        if (counters != nullptr) CountOne(counters->failures);
        health.Failed(error);
        return;
    }
    Queue(to, bytes, &health, counters);
}

void BatchSender::Queue(const sockaddr_in& address, std::span<const std::uint8_t> bytes,
                        ForwardHealth* health, OutputCounters* counters) {
    // With 64 datagrams queued or the arena too full, everything queued goes out first and both
    // counts restart at zero.
    if (queued_ == kMaxQueued || arenaUsed_ + bytes.size() > arena_.size()) Flush();

    // msg_name must point at storage that lasts until Flush; to_ is a member array, so the pointer
    // stays valid.
    sockaddr_in& to = to_[queued_];
    to = address;
    std::uint8_t* copy = arena_.data() + arenaUsed_;
    // An empty span may have a null data(), so the copy is skipped; the empty datagram still takes
    // a slot and is sent with length zero.
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    arenaUsed_ += bytes.size();

    iov_[queued_] = iovec{copy, bytes.size()};
    msghdr& h = msgs_[queued_].msg_hdr;
    // Zeroing clears the control and flag fields left over from a previous batch.
    h = msghdr{};
    h.msg_name = &to;
    h.msg_namelen = sizeof to;
    h.msg_iov = &iov_[queued_];
    h.msg_iovlen = 1;
    health_[queued_] = health;
    counters_[queued_] = counters;
    ++queued_;
}

void BatchSender::Flush() {
    std::size_t done = 0;
    while (done < queued_) {
        // sendmmsg may take fewer than offered and returns how many leading ones it took. Example:
        // with 10 queued it returns 6, those six are counted as sent, and the next call starts at
        // index 6.
        const int n =
            ::sendmmsg(client_.fd(), msgs_.data() + done, static_cast<unsigned>(queued_ - done), 0);
        if (n > 0) {
            for (std::size_t i = done; i < done + static_cast<std::size_t>(n); ++i) {
                if (health_[i] != nullptr) health_[i]->Succeeded();
                if (counters_[i] != nullptr) CountOne(counters_[i]->sent);
            }
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The datagram at `done` was refused: report it and go on with the rest.
        const int error = n < 0 ? errno : EIO;
        // Only the refused datagram is counted and reported; ++done skips it, and the loop goes on
        // with the ones behind it.
        if (counters_[done] != nullptr) CountOne(counters_[done]->failures);
        if (health_[done] != nullptr) {
            health_[done]->Failed(std::strerror(error));
        } else if (onError_) {
            // The "?" stays when inet_ntop cannot format the address.
            char ip[INET_ADDRSTRLEN] = "?";
            ::inet_ntop(AF_INET, &to_[done].sin_addr, ip, sizeof ip);
            onError_(std::string("Cannot send to ") + ip + ":" +
                     std::to_string(ntohs(to_[done].sin_port)) + ": " + std::strerror(error));
        }
        ++done;
    }
    // sendmmsg has already copied everything, so the slots and the arena can be overwritten from
    // the start.
    queued_ = 0;
    arenaUsed_ = 0;
}

}  // namespace mirant::relay
