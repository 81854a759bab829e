// Readiness for a service manager: the datagram protocol systemd documents
// for Type=notify services (sd_notify), without libsystemd.
//
// The manager names a datagram socket in the environment variable
// NOTIFY_SOCKET: a file system path, or an abstract name when it starts with
// '@'. Each notification is one datagram of newline-separated assignments,
// such as "READY=1\nSTATUS=Relaying\n" or "STOPPING=1\n". Without the
// variable there is no manager to tell, and notifying does nothing.
//
// A manager that watches the service (WatchdogSec=) says how often it wants
// to hear "WATCHDOG=1" in WATCHDOG_USEC, and for which process in
// WATCHDOG_PID: a watchdog meant for another process is not ours to feed.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace mirant::host {

class ServiceNotifier {
public:
    // `address` as NOTIFY_SOCKET gives it; empty: no manager.
    // `watchdog`: the manager's watchdog timeout, zero when it keeps none.
    explicit ServiceNotifier(std::string address = {},
                             std::chrono::microseconds watchdog = std::chrono::microseconds{0})
        : address_(std::move(address)), watchdog_(address_.empty() ? watchdog.zero() : watchdog) {}

    // Takes the address from NOTIFY_SOCKET, and the watchdog from
    // WATCHDOG_USEC when WATCHDOG_PID is unset or names this process, and
    // removes the three variables from the environment, so that the
    // programs the relay launches (Optrek, Telvo) do not inherit them and
    // cannot speak for the relay. Call while the program is still a single
    // thread.
    static ServiceNotifier FromEnvironment();

    bool Enabled() const { return !address_.empty(); }
    // The watchdog timeout: "WATCHDOG=1" is due well within it. Zero: the
    // manager keeps no watchdog on this process.
    std::chrono::microseconds Watchdog() const { return watchdog_; }

    // Sends `state` as one datagram, without waiting. True when it was sent
    // or there is no manager; false, with the reason in `error`, otherwise.
    bool Notify(std::string_view state, std::string& error) const;

private:
    std::string address_;
    std::chrono::microseconds watchdog_;
};

// The watchdog timeout that WATCHDOG_USEC and WATCHDOG_PID (either may be
// null: unset) give process `pid`; zero when they give it none, or make no
// sense.
std::chrono::microseconds WatchdogFor(const char* usec, const char* pid, long self);

}  // namespace mirant::host
