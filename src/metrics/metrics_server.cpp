/*
 * Serves the exposition text over HTTP through libmicrohttpd. ParseListenAddress checks an
 * "ADDRESS:PORT" text. Start binds a daemon that runs its own polling thread under the limits in
 * ServerLimits. That thread calls Serve for each request, which checks method and path and then
 * calls the Render held in render_. Stop, also run by the destructor, shuts the daemon down before
 * render_ goes away, and leaves the server able to Start again.
 */
#include "metrics/metrics_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace mirant::metrics {
namespace {

constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

MHD_Result Answer(MHD_Connection* connection, unsigned status, std::string_view body,
                  const char* contentType) {
    // MUST_COPY makes the library copy the body, so the view may point into a temporary string.
    // Queueing takes the library's own reference, so destroying the response afterwards only drops
    // this one.
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
    // A 405 answer names the allowed methods in an Allow header.
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    }
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result Serve(void* self, MHD_Connection* connection, const char* url, const char* method,
                 const char* /*version*/, const char* /*upload*/, std::size_t* /*uploadSize*/,
                 void** /*state*/) {
    // self is the address of render_, handed to MHD_start_daemon in Start.
    const auto& render = *static_cast<const MetricsServer::Render*>(self);
    const std::string_view verb(method);
    if (verb != MHD_HTTP_METHOD_GET && verb != MHD_HTTP_METHOD_HEAD) {
        return Answer(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Only GET and HEAD\n",
                      "text/plain; charset=utf-8");
    }
    if (std::string_view(url) != "/metrics") {
        return Answer(connection, MHD_HTTP_NOT_FOUND, "Metrics are at /metrics\n",
                      "text/plain; charset=utf-8");
    }
    std::string text;
    try {
        text = render();
    } catch (const std::exception& e) {
        // A Render that throws gives a 500 answer whose body is the exception's text.
        return Answer(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, e.what(),
                      "text/plain; charset=utf-8");
    }
    return Answer(connection, MHD_HTTP_OK, text, kContentType);
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    ListenAddress address;
    address.host = std::string(text.substr(0, colon));
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.host.c_str(), &parsed) != 1) return std::nullopt;
    const std::string_view port = text.substr(colon + 1);
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), address.port);
    // Yields nullopt for an empty port, trailing characters after the digits, or a value over
    // 65535, which from_chars reports as out of range for the 16-bit field. A host name also gives
    // nullopt, since inet_pton above takes dotted text only.
    if (port.empty() || error != std::errc() || end != port.data() + port.size()) {
        return std::nullopt;
    }
    return address;
}

MetricsServer::MetricsServer(ListenAddress address, Render render, ServerLimits limits)
    : address_(std::move(address)), render_(std::move(render)), limits_(limits) {}

MetricsServer::~MetricsServer() { Stop(); }

void MetricsServer::Start() {
    // Calling Start again while running does nothing.
    if (daemon_ != nullptr) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(address_.port);
    const std::string where = address_.host + ":" + std::to_string(address_.port);
    if (::inet_pton(AF_INET, address_.host.c_str(), &to.sin_addr) != 1) {
        throw std::runtime_error("Cannot serve metrics on " + where + ": not an IPv4 address");
    }
    // errno is cleared so that a failed start that sets no errno reports "the server did not
    // start" rather than an older reason.
    errno = 0;
    daemon_ = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, address_.port, nullptr, nullptr, &Serve,
        &render_, MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr*>(&to),
        MHD_OPTION_CONNECTION_LIMIT, limits_.connections, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        limits_.perAddress, MHD_OPTION_CONNECTION_TIMEOUT, limits_.idleTimeoutSeconds,
        // Room for a request line and its headers; a client that sends more
        // is answered with an error and closed.
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::size_t>(16 * 1024),
        MHD_OPTION_LISTEN_BACKLOG_SIZE, 16u, MHD_OPTION_END);
    if (daemon_ == nullptr) {
        const int error = errno;
        throw std::runtime_error("Cannot serve metrics on " + where + ": " +
                                 (error != 0 ? std::strerror(error) : "the server did not start"));
    }
}

void MetricsServer::Stop() {
    if (daemon_ == nullptr) return;
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

// Reads back the port actually bound, which differs from the configured one when that was 0 and
// the system picked a port.
std::uint16_t MetricsServer::Port() const {
    if (daemon_ == nullptr) return 0;
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    return info != nullptr ? info->port : 0;
}

}  // namespace mirant::metrics
