// The HTTP endpoint that serves the metrics text at /metrics, on a thread of
// its own (GNU libmicrohttpd's), apart from the relay's listeners.
//
// Read-only: GET and HEAD of /metrics, nothing else changes anything, and
// other paths get 404, other methods 405. Bounded: a few connections at
// once (and fewer from one address); further clients wait in a short listen
// backlog until a place is free. A connection idle for a few seconds is
// closed, a request larger than a small buffer is refused, and the answer
// is made afresh for each request, so nothing grows with slow or many
// clients.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct MHD_Daemon;

namespace mirant::metrics {

// "ADDRESS:PORT" with an IPv4 address in dotted decimal and a port 0..65535.
struct ListenAddress {
    std::string host;
    std::uint16_t port = 0;
};
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

struct ServerLimits {
    unsigned connections = 8;  // open at once, in all
    unsigned perAddress = 4;   // open at once from one address
    unsigned idleTimeoutSeconds = 5;
};

class MetricsServer {
public:
    // Called on the server's thread for each request; must be safe to call
    // from there (atomics only) and return at once.
    using Render = std::function<std::string()>;

    MetricsServer(ListenAddress address, Render render, ServerLimits limits = {});
    ~MetricsServer();  // stops serving, waits for the thread
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Binds and starts serving; throws std::runtime_error naming the address
    // and the system's reason.
    void Start();
    void Stop();
    std::uint16_t Port() const;  // the bound port once started

private:
    ListenAddress address_;
    Render render_;
    ServerLimits limits_;
    MHD_Daemon* daemon_ = nullptr;
};

}  // namespace mirant::metrics
