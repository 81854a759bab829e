// The sending side of the handlers: one datagram to a host and port.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>

#include "relay/forward_health.h"

namespace mirant::relay {

// A send that failed: the host did not resolve or the socket refused. The
// message is what the endpoint's exception line shows.
class SendError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DatagramSender {
public:
    virtual ~DatagramSender() = default;
    // Sends `bytes` as one datagram to host:port (host: dotted IPv4 or a host
    // name). Throws SendError when the host cannot be resolved; a failure of
    // the socket itself may be reported at once or when a batch is flushed.
    virtual void SendBuffer(std::string_view host, std::uint16_t port,
                            std::span<const std::uint8_t> bytes) = 0;

    // Sends like SendBuffer, but a failure never throws and is never reported
    // per datagram: each outcome goes to `health`, which logs only changes.
    // A sender that batches reports the outcome when the batch is sent.
    virtual void Forward(std::string_view host, std::uint16_t port,
                         std::span<const std::uint8_t> bytes, ForwardHealth& health) {
        health.Aim(host, port);
        try {
            SendBuffer(host, port, bytes);
        } catch (const SendError& e) {
            health.Failed(e.what());
            return;
        }
        health.Succeeded();
    }
};

}  // namespace mirant::relay
