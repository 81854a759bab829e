// The name resolver on its own, with a stand-in lookup.
#include "relay/host_resolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace mirant::testing {
namespace {

using namespace std::chrono_literals;

// While a line is being logged (the log may be slow), Find on a listener
// thread still answers at once.
TEST(HostResolver, FindAnswersWhileALineIsBeingLogged) {
    std::promise<void> inLog;
    std::promise<void> releaseLog;
    std::shared_future<void> released = releaseLog.get_future().share();
    std::atomic<int> lines{0};
    relay::HostResolver resolver(
        [](const std::string&, std::uint32_t&, std::string& error) {
            error = "no such host";
            return false;
        },
        [&](const std::string&) {
            if (lines++ == 0) {
                inLog.set_value();
                released.wait();
            }
        });
    resolver.Watch({"peer.test"});
    ASSERT_EQ(inLog.get_future().wait_for(5s), std::future_status::ready);

    auto found = std::async(std::launch::async, [&] {
        std::uint32_t address = 0;
        std::string error;
        resolver.Find("peer.test", address, error);
        return error;
    });
    const bool answered = found.wait_for(5s) == std::future_status::ready;
    releaseLog.set_value();
    EXPECT_TRUE(answered) << "Find waited for the log";
    EXPECT_EQ(found.get(), "Cannot resolve host peer.test: no such host");
    resolver.StopWatching();
    EXPECT_EQ(lines, 1);
}

}  // namespace
}  // namespace mirant::testing
