// UdpClient: the one sending socket all relay handlers share, and the
// per-listener batch that sends through it.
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

namespace mirant::relay {

class UdpClient {
public:
    UdpClient();  // throws SendError when no socket can be had
    ~UdpClient();
    UdpClient(const UdpClient&) = delete;
    UdpClient& operator=(const UdpClient&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Collects the datagrams a listener's handlers send while it works through
// one batch of received datagrams, and hands them to the kernel in one
// sendmmsg call when the batch is done (or the collection is full). Order is
// kept. Used by one thread only.
class BatchSender final : public DatagramSender {
public:
    // `onError` gets the message of a datagram the socket refused.
    BatchSender(const UdpClient& client, std::function<void(const std::string&)> onError);

    void SendBuffer(std::string_view host, std::uint16_t port,
                    std::span<const std::uint8_t> bytes) override;
    void Flush();

private:
    static constexpr std::size_t kMaxQueued = 64;
    static constexpr std::size_t kArenaSize = 512 * 1024;

    const UdpClient& client_;
    std::function<void(const std::string&)> onError_;
    std::vector<std::uint8_t> arena_;
    std::size_t arenaUsed_ = 0;
    std::size_t queued_ = 0;
    std::array<sockaddr_in, kMaxQueued> to_{};
    std::array<iovec, kMaxQueued> iov_{};
    std::array<mmsghdr, kMaxQueued> msgs_{};
    // The last host resolved, so a name is not looked up for every datagram
    // of a burst; dotted addresses are parsed anyway.
    std::string lastHost_;
    sockaddr_in lastAddr_{};
};

}  // namespace mirant::relay
