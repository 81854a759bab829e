#include "host/control_channel.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "host/single_instance.h"

namespace mirant::host {
namespace {

TEST(ControlChannel, ParsesOnlyTheThreeRequestNumbers) {
    EXPECT_EQ(ParseRequest("1129"), 1129);
    EXPECT_EQ(ParseRequest("1224\n"), 1224);
    EXPECT_EQ(ParseRequest("1226"), 1226);
    for (const char* bad : {"", "\n", "1357", "01224", "1224\n\n", " 1224", "1224 ", "12245"}) {
        EXPECT_EQ(ParseRequest(bad), std::nullopt) << '"' << bad << '"';
    }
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
    ASSERT_TRUE(SendRequest(1129, error, name)) << error;
    ASSERT_TRUE(SendRequest(1226, error, name)) << error;
    EXPECT_EQ(ReceiveRequest(instance->fd()), 1129);
    EXPECT_EQ(ReceiveRequest(instance->fd()), 1226);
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
        std::string error;
        ::_exit(SendRequest(1224, error, name) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the datagram itself is delivered";
    EXPECT_EQ(ReceiveRequest(instance->fd()), std::nullopt) << "but not accepted";
}

}  // namespace
}  // namespace mirant::host
