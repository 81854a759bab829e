// Whether forwarding to one destination works, reported by change: one line
// when it starts failing (with the reason) and one when it works again, never
// one per datagram. The forwarding thread reports; any thread may ask.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mirant::relay {

class ForwardHealth {
public:
    using Log = std::function<void(const std::string&)>;

    // `what` names the destination in the lines ("the peer relay").
    ForwardHealth(std::string what, Log log) : what_(std::move(what)), log_(std::move(log)) {}

    // The host and port the next outcomes are about. Forwarding thread.
    void Aim(std::string_view host, std::uint16_t port);
    // The outcome of one datagram. Forwarding thread.
    void Failed(std::string_view reason);
    void Succeeded();

    bool Failing() const { return failing_.load(std::memory_order_relaxed); }

private:
    const std::string what_;
    const Log log_;
    std::string host_;
    std::uint16_t port_ = 0;
    std::atomic<bool> failing_{false};
};

}  // namespace mirant::relay
