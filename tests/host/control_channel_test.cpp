#include "host/control_channel.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/single_instance.h"

namespace mirant::host {
namespace {

TEST(ControlChannel, ParsesOnlyTheThreeRequestNumbersAndTheStatusWord) {
    EXPECT_EQ(ParseRequest("1129"), 1129);
    EXPECT_EQ(ParseRequest("1224\n"), 1224);
    EXPECT_EQ(ParseRequest("1226"), 1226);
    EXPECT_EQ(ParseRequest("status"), kStatusRequest);
    EXPECT_EQ(ParseRequest("status\n"), kStatusRequest);
    for (const char* bad :
         {"", "\n", "1357", "01224", "1224\n\n", " 1224", "1224 ", "12245", "0", "Status", "STATUS",
          "status\n\n", " status", "status ", "status\r\n", "stat", "statuses"}) {
        EXPECT_EQ(ParseRequest(bad), std::nullopt) << '"' << bad << '"';
    }
    EXPECT_EQ(ParseRequest(std::string_view("status\0", 7)), std::nullopt);
}

std::string UniqueName() { return "MirantTest-" + std::to_string(::getpid()); }

TEST(ControlChannel, DeliversRequestsToTheRunningInstance) {
    const std::string name = UniqueName();
    std::string error;
    EXPECT_FALSE(SendRequest(1224, error, name));
    EXPECT_EQ(error, "Mirant is not running");

    auto instance = SingleInstance::Acquire(name);
    ASSERT_TRUE(instance.has_value());
    ASSERT_TRUE(EnableSenderCredentials(instance->fd()));
    EXPECT_EQ(ReceiveRequest(instance->fd()), std::nullopt) << "nothing waiting";

    // The relay's side: takes two requests, answers each once handled.
    std::vector<int> handled;
    std::thread relay([&] {
        pollfd ready{instance->fd(), POLLIN, 0};
        while (handled.size() < 2 && ::poll(&ready, 1, 10'000) > 0) {
            if (const auto request = ReceiveRequest(instance->fd())) {
                handled.push_back(request->number);
                AcknowledgeRequest(instance->fd(), *request);
            }
        }
    });
    const bool first = SendRequest(1129, error, name);
    const bool second = SendRequest(1226, error, name);
    relay.join();
    EXPECT_TRUE(first && second) << error;
    EXPECT_EQ(handled, (std::vector<int>{1129, 1226}));
}

// The relay's side answers a status request with its text, whole up to the
// limit and cut there; the asking side takes the datagram as it came.
TEST(ControlChannel, AnswersTheStatusRequestWithText) {
    const std::string name = UniqueName() + "-status";
    auto instance = SingleInstance::Acquire(name);
    ASSERT_TRUE(instance.has_value());
    ASSERT_TRUE(EnableSenderCredentials(instance->fd()));
    const std::string longText(kMaxAnswerSize + 100, 'x');
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {{"Mirant v1\npid: 7\n", "Mirant v1\npid: 7\n"},
                 {"OK\n", "OK\n"},
                 {longText, longText.substr(0, kMaxAnswerSize)}};
    for (const auto& c : cases) {
        std::thread relay([&] {
            pollfd ready{instance->fd(), POLLIN, 0};
            if (::poll(&ready, 1, 10'000) != 1) return;
            const auto request = ReceiveRequest(instance->fd());
            if (request && request->number == kStatusRequest) {
                AnswerRequest(instance->fd(), *request, c.text);
            }
        });
        std::string status;
        std::string error;
        const bool answered = QueryStatus(status, error, name);
        relay.join();
        EXPECT_TRUE(answered) << error;
        EXPECT_EQ(status, c.expected);
    }

    std::string status = "left over";
    std::string error;
    EXPECT_FALSE(QueryStatus(status, error, name, 100));
    EXPECT_EQ(error, "The status request was not answered (refused, or Mirant is not answering)");
    EXPECT_EQ(status, "");
    const auto request = ReceiveRequest(instance->fd());
    ASSERT_TRUE(request) << "the request itself arrived";
    EXPECT_EQ(request->number, kStatusRequest);

    instance.reset();
    EXPECT_FALSE(QueryStatus(status, error, name));
    EXPECT_EQ(error, "Mirant is not running");
}

TEST(ControlChannel, ARequestNobodyConfirmsIsReportedAsNotAccepted) {
    const std::string name = UniqueName() + "-silent";
    auto instance = SingleInstance::Acquire(name);
    ASSERT_TRUE(instance.has_value());
    ASSERT_TRUE(EnableSenderCredentials(instance->fd()));
    std::string error;
    EXPECT_FALSE(SendRequest(1224, error, name, 100));
    EXPECT_EQ(error, "The request was not confirmed (refused, or Mirant is not answering)");
    ASSERT_TRUE(ReceiveRequest(instance->fd())) << "the request itself arrived";
}

TEST(ControlChannel, IgnoresRequestsFromOtherUsers) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to send as another user";
    const std::string name = UniqueName() + "-users";
    auto instance = SingleInstance::Acquire(name);
    ASSERT_TRUE(instance.has_value());
    ASSERT_TRUE(EnableSenderCredentials(instance->fd()));
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        // Our own sender does not even hand the request to another user's
        // relay; a sibling that sends the datagram itself gets no answer.
        std::string error;
        if (SendRequest(1224, error, name, 500)) ::_exit(0);
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sa_family_t family = AF_UNIX;
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&family), sizeof family) != 0) {
            ::_exit(2);
        }
        sockaddr_un to{};
        to.sun_family = AF_UNIX;
        std::memcpy(to.sun_path + 1, name.data(), name.size());
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (::sendto(fd, "1224\n", 5, 0, reinterpret_cast<const sockaddr*>(&to), length) != 5) {
            ::_exit(2);
        }
        pollfd answer{fd, POLLIN, 0};
        ::_exit(::poll(&answer, 1, 500) == 0 ? 1 : 0);
    }
    // The relay's side reads what came and would answer what it accepted.
    pollfd ready{instance->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10'000), 1) << "the datagram itself is delivered";
    EXPECT_EQ(ReceiveRequest(instance->fd()), std::nullopt) << "but not accepted";
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "and the sender learns it was not";
}

}  // namespace
}  // namespace mirant::host
