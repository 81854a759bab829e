// A DatagramSender that records the sends instead of making them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "relay/datagram_sender.h"

namespace mirant::testing {

struct SentDatagram {
    std::string host;
    std::uint16_t port;
    std::vector<std::uint8_t> bytes;
    // Returns the sent bytes as characters, one char per byte.
    std::string Text() const { return {bytes.begin(), bytes.end()}; }
};

class RecordingSender : public relay::DatagramSender {
public:
    void SendBuffer(std::string_view host, std::uint16_t port,
                    std::span<const std::uint8_t> bytes) override {
        // An empty host or the host named by failHost throws SendError, and the send is not
        // recorded.
        if (host.empty() || host == failHost) throw relay::SendError("Host not found");
        sent.push_back({std::string(host), port, {bytes.begin(), bytes.end()}});
    }
    // Returns the sends to `port`, in the order they were made.
    std::vector<SentDatagram> To(std::uint16_t port) const {
        std::vector<SentDatagram> out;
        for (const auto& d : sent) {
            if (d.port == port) out.push_back(d);
        }
        return out;
    }

    std::vector<SentDatagram> sent;
    // A test may change failHost to make another host fail.
    std::string failHost = "unresolvable.invalid";
};

}  // namespace mirant::testing
