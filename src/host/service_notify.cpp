/*
 * Implements the notifier. FromEnvironment reads the manager's socket and watchdog once. Notify
 * then sends each state as one datagram on a new socket, so a const notifier can be used any
 * number of times.
 */
#include "host/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "sys/unique_fd.h"

namespace mirant::host {

namespace {

// A whole positive decimal number, or nothing.
std::optional<unsigned long long> Positive(const char* text) {
    if (text == nullptr) return std::nullopt;
    const std::string_view digits(text);
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Null or empty text, a sign, spaces, trailing characters, an overflowing number and zero all
    // give nothing: "30000000" gives 30000000, while "30s" and "0" give nothing.
    if (error != std::errc() || end != digits.data() + digits.size() || value == 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::chrono::microseconds WatchdogFor(const char* usec, const char* pid, long self) {
    const auto timeout = Positive(usec);
    if (!timeout) return std::chrono::microseconds{0};
    // A WATCHDOG_PID that is set but cannot be parsed counts as naming another process and gives
    // zero.
    if (pid != nullptr && Positive(pid) != static_cast<unsigned long long>(self)) {
        return std::chrono::microseconds{0};
    }
    // Beyond any timeout a manager sets, and still fits the type.
    constexpr unsigned long long kLongest = 1ULL << 50;
    // 2^50 microseconds is about 35 years; clamping there keeps the cast to int64 from
    // overflowing.
    return std::chrono::microseconds{static_cast<std::int64_t>(std::min(*timeout, kLongest))};
}

ServiceNotifier ServiceNotifier::FromEnvironment() {
    const char* value = std::getenv("NOTIFY_SOCKET");
    std::string address = value != nullptr ? value : "";
    const auto watchdog =
        WatchdogFor(std::getenv("WATCHDOG_USEC"), std::getenv("WATCHDOG_PID"), ::getpid());
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    ::unsetenv("WATCHDOG_PID");
    return ServiceNotifier(std::move(address), watchdog);
}

bool ServiceNotifier::Notify(std::string_view state, std::string& error) const {
    if (address_.empty()) return true;
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    // A lone '/' or '@' is too short to name anything and is rejected.
    if ((address_[0] != '/' && address_[0] != '@') || address_.size() < 2) {
        error = "NOTIFY_SOCKET is neither a path nor an abstract name: " + address_;
        return false;
    }
    if (address_.size() > sizeof to.sun_path) {
        error = "NOTIFY_SOCKET is too long: " + address_;
        return false;
    }
    std::memcpy(to.sun_path, address_.data(), address_.size());
    // For example, "/run/notify" (11 bytes) gives offsetof plus 11 plus 1 for the terminator,
    // which `to{}` already zeroed. "@x" gives offsetof plus 2, with sun_path holding "\0x". A path
    // that fills sun_path exactly is sent without a terminator.
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size());
    if (address_[0] == '@') {
        to.sun_path[0] = '\0';  // abstract: no terminator, the length says where it ends
    } else if (address_.size() < sizeof to.sun_path) {
        ++length;  // a path: with its terminator
    }

    const sys::UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        error = std::string("Cannot open a socket: ") + std::strerror(errno);
        return false;
    }
    const ssize_t sent =
        ::sendto(socket.get(), state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&to), length);
    if (sent != static_cast<ssize_t>(state.size())) {
        error = address_ + ": " + (sent < 0 ? std::strerror(errno) : "sent in part");
        return false;
    }
    return true;
}

}  // namespace mirant::host
