// Readiness for a service manager: the datagram protocol systemd documents
// for Type=notify services (sd_notify), without libsystemd.
//
// The manager names a datagram socket in the environment variable
// NOTIFY_SOCKET: a file system path, or an abstract name when it starts with
// '@'. Each notification is one datagram of newline-separated assignments,
// such as "READY=1\nSTATUS=Relaying\n" or "STOPPING=1\n". Without the
// variable there is no manager to tell, and notifying does nothing.
#pragma once

#include <string>
#include <string_view>

namespace mirant::host {

class ServiceNotifier {
public:
    // `address` as NOTIFY_SOCKET gives it; empty: no manager.
    explicit ServiceNotifier(std::string address = {}) : address_(std::move(address)) {}

    // Takes the address from NOTIFY_SOCKET and removes the variable from the
    // environment, so that the programs the relay launches (Optrek, Telvo)
    // do not inherit it and cannot speak for the relay. Call while the
    // program is still a single thread.
    static ServiceNotifier FromEnvironment();

    bool Enabled() const { return !address_.empty(); }

    // Sends `state` as one datagram, without waiting. True when it was sent
    // or there is no manager; false, with the reason in `error`, otherwise.
    bool Notify(std::string_view state, std::string& error) const;

private:
    std::string address_;
};

}  // namespace mirant::host
