/*
 * Tests ServiceNotifier, which sends state strings as datagrams to the address taken from
 * NOTIFY_SOCKET, and WatchdogFor, which works out the watchdog interval from WATCHDOG_USEC and
 * WATCHDOG_PID. The send tests bind their own AF_UNIX datagram socket in the manager's place and
 * read back what arrived. The environment tests check that FromEnvironment takes the variables and
 * unsets them, so a second call finds nothing.
 */
#include "host/service_notify.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "sys/unique_fd.h"

namespace mirant::host {
namespace {

// A manager's socket bound to `address` as NOTIFY_SOCKET spells it.
sys::UniqueFd BindManager(const std::string& address) {
    sys::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, address.data(), address.size());
    // A leading '@' marks an abstract name: it becomes a zero byte in sun_path, and nothing
    // appears in the filesystem.
    if (address[0] == '@') a.sun_path[0] = '\0';
    // An abstract name's length counts no terminator, while a path gets one more byte for its
    // trailing zero; "@x" binds with the offset plus 2, and "/x" with the offset plus 3.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() +
                                               (address[0] == '@' ? 0 : 1));
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), length), 0) << address;
    return fd;
}

std::string Receive(int fd) {
    pollfd ready{fd, POLLIN, 0};
    // Waits up to 5 seconds; when nothing arrives, "(nothing)" lets the EXPECT_EQ show the
    // mismatch instead of blocking.
    if (::poll(&ready, 1, 5000) != 1) return "(nothing)";
    char data[256];
    // recv on a datagram socket returns one whole datagram per call, so two sends read back as two
    // separate strings.
    const ssize_t n = ::recv(fd, data, sizeof data, 0);
    return n < 0 ? "(error)" : std::string(data, static_cast<std::size_t>(n));
}

TEST(ServiceNotify, SendsEachStateAsOneDatagramToAPathOrAnAbstractName) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("mirant-notify-" + std::to_string(::getpid())))
            .string();
    const std::string abstract = "@mirant-notify-" + std::to_string(::getpid());
    // The same checks run for a filesystem path and for an abstract name, both tagged with the pid
    // so that parallel runs do not clash.
    for (const std::string& address : {path, abstract}) {
        SCOPED_TRACE(address);
        const sys::UniqueFd manager = BindManager(address);
        const ServiceNotifier notifier(address);
        EXPECT_TRUE(notifier.Enabled());
        std::string error;
        EXPECT_TRUE(notifier.Notify("READY=1\nSTATUS=Relaying\n", error)) << error;
        EXPECT_TRUE(notifier.Notify("STOPPING=1\n", error)) << error;
        EXPECT_EQ(Receive(manager.get()), "READY=1\nSTATUS=Relaying\n");
        EXPECT_EQ(Receive(manager.get()), "STOPPING=1\n");
    }
    ::unlink(path.c_str());
}

TEST(ServiceNotify, WithoutAManagerNothingIsSentAndABadAddressIsAnError) {
    std::string error;
    // A notifier with no address is disabled, and Notify then succeeds without sending anything
    // and without an error.
    EXPECT_FALSE(ServiceNotifier().Enabled());
    EXPECT_TRUE(ServiceNotifier().Notify("READY=1\n", error));
    EXPECT_EQ(error, "");

    // Malformed, unreachable or oversized addresses; the last is 201 bytes, more than the 108 that
    // sun_path holds on Linux.
    const std::string addresses[] = {"relative/path",
                                     "@",
                                     "/",
                                     "/no/such/folder/notify",
                                     "vsock:2:1234",
                                     "/" + std::string(200, 'x')};
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        error.clear();
        EXPECT_FALSE(ServiceNotifier(address).Notify("READY=1\n", error));
        EXPECT_NE(error, "");
    }
}

TEST(ServiceNotify, TheAddressIsTakenOutOfTheEnvironment) {
    ::setenv("NOTIFY_SOCKET", "@mirant-env", 1);
    const ServiceNotifier notifier = ServiceNotifier::FromEnvironment();
    EXPECT_TRUE(notifier.Enabled());
    // The variable is gone after the first call, which is why the second call finds no address.
    EXPECT_EQ(std::getenv("NOTIFY_SOCKET"), nullptr) << "launched programs must not inherit it";
    EXPECT_FALSE(ServiceNotifier::FromEnvironment().Enabled());
}

TEST(ServiceNotify, TheWatchdogIsOursOnlyWhenItNamesThisProcessOrNone) {
    using std::chrono::microseconds;
    struct Case {
        const char* usec;
        const char* pid;
        microseconds expected;
    };
    // The interval counts only when WATCHDOG_PID is unset or exactly 4242, the pid passed in. Any
    // text that is not a whole positive number gives 0, among them "1e6", "-5" and a number too
    // big for 64 bits. The largest 64-bit value comes back capped at 2^50 microseconds.
    const Case cases[] = {
        {"30000000", nullptr, microseconds{30'000'000}},
        {"30000000", "4242", microseconds{30'000'000}},
        {"30000000", "4243", microseconds{0}},  // another process's watchdog
        {"30000000", "", microseconds{0}},
        {"30000000", "4242x", microseconds{0}},
        {nullptr, "4242", microseconds{0}},
        {"0", nullptr, microseconds{0}},
        {"", nullptr, microseconds{0}},
        {"-5", nullptr, microseconds{0}},
        {"1e6", nullptr, microseconds{0}},
        {"99999999999999999999999", nullptr, microseconds{0}},
        {"18446744073709551615", nullptr, microseconds{1LL << 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.usec ? c.usec : "(unset)") + " / " +
                     (c.pid ? c.pid : "(unset)"));
        EXPECT_EQ(WatchdogFor(c.usec, c.pid, 4242), c.expected);
    }
}

TEST(ServiceNotify, TheWatchdogIsTakenOutOfTheEnvironmentAndNeedsAManager) {
    ::setenv("NOTIFY_SOCKET", "@mirant-env", 1);
    ::setenv("WATCHDOG_USEC", "2000000", 1);
    ::setenv("WATCHDOG_PID", std::to_string(::getpid()).c_str(), 1);
    const ServiceNotifier notifier = ServiceNotifier::FromEnvironment();
    // 2000000 microseconds reads as two seconds, and the pid matches because it is this process's
    // own.
    EXPECT_EQ(notifier.Watchdog(), std::chrono::seconds(2));
    EXPECT_EQ(std::getenv("WATCHDOG_USEC"), nullptr) << "launched programs must not inherit it";
    EXPECT_EQ(std::getenv("WATCHDOG_PID"), nullptr);

    // Nowhere to send the pings to: no watchdog either.
    ::setenv("WATCHDOG_USEC", "2000000", 1);
    // The previous call unset NOTIFY_SOCKET, so a watchdog setting on its own gives zero.
    EXPECT_EQ(ServiceNotifier::FromEnvironment().Watchdog(), std::chrono::microseconds{0});
}

}  // namespace
}  // namespace mirant::host
