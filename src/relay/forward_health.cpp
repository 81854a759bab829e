/*
 * Logs only transitions of one destination's forwarding state. exchange returns the previous flag,
 * so Failed logs on the first failure after success, and Succeeded logs only after a failure.
 */
#include "relay/forward_health.h"

namespace mirant::relay {

void ForwardHealth::Aim(std::string_view host, std::uint16_t port) {
    if (host != host_) host_.assign(host);
    port_ = port;
}

void ForwardHealth::Failed(std::string_view reason) {
    if (failing_.exchange(true, std::memory_order_relaxed)) return;
    if (log_) {
        log_("Cannot forward to " + what_ + " " + host_ + ":" + std::to_string(port_) + ": " +
             std::string(reason));
    }
}

void ForwardHealth::Succeeded() {
    if (!failing_.exchange(false, std::memory_order_relaxed)) return;
    if (log_)
        log_("Forwarding to " + what_ + " " + host_ + ":" + std::to_string(port_) + " works again");
}

}  // namespace mirant::relay
