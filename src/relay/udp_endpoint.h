// One UDP server endpoint: a socket bound to 0.0.0.0:port and the listener
// thread that runs its handler once per datagram, in arrival order.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "relay/datagram_sender.h"
#include "relay/server_socket.h"
#include "relay/traffic_counters.h"
#include "relay/udp_client.h"

namespace mirant::relay {

// Largest datagram delivered to a handler; a longer one is reported through
// the exception event and dropped.
inline constexpr std::size_t kReceiveBufferSize = 8192;

// The receive buffer every UDP endpoint asks for: room for bursts while a
// handler runs. The kernel grants at most net.core.rmem_max (the package
// raises it to this size).
inline constexpr int kWantedReceiveBuffer = 32 * 1024 * 1024;

// Asks for kWantedReceiveBuffer on `fd`, without forcing it past the
// machine's limit; the bytes granted.
int AskForReceiveBuffer(int fd);
// What an endpoint would be granted now (0 when no socket can be made), so
// that the program can say it once.
int ReceiveBufferGranted();
// The service-log line that says what was granted: "Receive buffers: 32 MiB",
// or "Receive buffers: 208 KiB, not 32 MiB: net.core.rmem_max limits them".
std::string ReceiveBufferReport(int granted);

class UdpEndpoint {
public:
    using Handler = std::function<void(std::span<const std::uint8_t>, DatagramSender&)>;
    // Gets the message of a failure on the listener thread; may be empty, in
    // which case failures are dropped.
    using ExceptionHandler = std::function<void(const std::string&)>;

    // Handlers send through `client`, to host names as `resolver` knows them.
    // Every datagram read is counted in `counters` (when given), with its
    // time; one too long for the buffer also as rejected for its size. What
    // the handlers send is counted in `outputs` (udp_client.h).
    UdpEndpoint(std::uint16_t port, const UdpSendSocket& client, const HostResolver& resolver,
                Handler handler, ExceptionHandler onException, InputCounters* counters = nullptr,
                OutputRoutes outputs = {});
    ~UdpEndpoint();
    UdpEndpoint(const UdpEndpoint&) = delete;
    UdpEndpoint& operator=(const UdpEndpoint&) = delete;

    // Binds (address reuse on), runs `afterBind` on the calling thread, then
    // starts the listener thread. Throws EndpointError; on failure nothing
    // stays open.
    void Activate(const std::function<void()>& afterBind);
    // Stops the listener thread (a handler that runs finishes first), closes
    // the socket and waits for the thread. Does nothing when inactive.
    void Deactivate();
    bool Active() const { return fd_.get() >= 0; }
    // Whether it is bound and serving, for readers on any thread.
    bool Up() const { return up_.load(std::memory_order_relaxed); }
    std::uint16_t Port() const { return port_; }  // the bound port once active

private:
    void Listen();

    std::uint16_t port_;
    const UdpSendSocket& client_;
    const HostResolver& resolver_;
    Handler handler_;
    ExceptionHandler onException_;
    InputCounters* counters_;
    OutputRoutes outputs_;
    sys::UniqueFd fd_;
    std::atomic<bool> up_{false};
    std::unique_ptr<StopEvent> stop_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace mirant::relay
