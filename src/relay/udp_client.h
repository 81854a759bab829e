// UdpSendSocket: UdpClient, the one sending socket all relay handlers
// share, and the per-listener batch that sends through it.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "relay/datagram_sender.h"
#include "relay/host_resolver.h"
#include "relay/traffic_counters.h"
#include "sys/unique_fd.h"

namespace mirant::relay {

class UdpSendSocket {
public:
    UdpSendSocket();  // throws SendError when no socket can be had
    UdpSendSocket(const UdpSendSocket&) = delete;
    UdpSendSocket& operator=(const UdpSendSocket&) = delete;
    int fd() const { return fd_.get(); }

private:
    sys::UniqueFd fd_;
};

// Where the datagrams to one destination port are counted.
struct OutputRoute {
    std::uint16_t port = 0;
    OutputCounters* counters = nullptr;
};
using OutputRoutes = std::array<OutputRoute, kOutputCount>;

// Collects the datagrams a listener's handlers send while it works through
// one batch of received datagrams, and hands them to the kernel in one
// sendmmsg call when the batch is done (or the collection is full). Order is
// kept. Used by one thread only.
//
// Host names are never looked up here: they get the last good address the
// resolver keeps (host_resolver.h), so a listener never waits on a resolver.
class BatchSender final : public DatagramSender {
public:
    // `onError` gets the message of a datagram the socket refused, unless it
    // was forwarded (Forward): then its ForwardHealth gets the outcome. Each
    // datagram the kernel took is counted as sent, each refused one or one
    // without an address as a failure, in the route of its destination port.
    BatchSender(const UdpSendSocket& client, const HostResolver& resolver,
                std::function<void(const std::string&)> onError, OutputRoutes routes = {});

    void SendBuffer(std::string_view host, std::uint16_t port,
                    std::span<const std::uint8_t> bytes) override;
    void Forward(std::string_view host, std::uint16_t port, std::span<const std::uint8_t> bytes,
                 ForwardHealth& health) override;
    void Flush();

private:
    // host:port, or false with the reason.
    bool Address(std::string_view host, std::uint16_t port, sockaddr_in& out,
                 std::string& error) const;
    void Queue(const sockaddr_in& to, std::span<const std::uint8_t> bytes, ForwardHealth* health,
               OutputCounters* counters);
    OutputCounters* CountersFor(std::uint16_t port) const;

    static constexpr std::size_t kMaxQueued = 64;
    static constexpr std::size_t kArenaSize = 512 * 1024;

    const UdpSendSocket& client_;
    const HostResolver& resolver_;
    std::function<void(const std::string&)> onError_;
    OutputRoutes routes_;
    std::vector<std::uint8_t> arena_;
    std::size_t arenaUsed_ = 0;
    std::size_t queued_ = 0;
    std::array<sockaddr_in, kMaxQueued> to_{};
    std::array<iovec, kMaxQueued> iov_{};
    std::array<mmsghdr, kMaxQueued> msgs_{};
    std::array<ForwardHealth*, kMaxQueued> health_{};  // per datagram, for forwards
    std::array<OutputCounters*, kMaxQueued> counters_{};
};

}  // namespace mirant::relay
