// What the UDP and TCP servers share: a socket bound to 0.0.0.0:port and the
// event that tells a server thread to stop.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "sys/unique_fd.h"

namespace mirant::relay {

// Activation or deactivation of an endpoint failed; what() is the message
// the service log shows.
class EndpointError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Opens a socket of `type` (SOCK_DGRAM or SOCK_STREAM) with address reuse and
// binds it to 0.0.0.0:port; port 0 takes a free one, and `port` is set to the
// port bound. Throws EndpointError with the system's reason.
sys::UniqueFd OpenBoundSocket(int type, std::uint16_t& port);

// An eventfd a server thread polls beside its socket; Raise() wakes it to stop.
class StopEvent {
public:
    StopEvent();  // throws EndpointError
    StopEvent(const StopEvent&) = delete;
    StopEvent& operator=(const StopEvent&) = delete;
    int fd() const { return fd_.get(); }
    void Raise();

private:
    sys::UniqueFd fd_;
};

}  // namespace mirant::relay
