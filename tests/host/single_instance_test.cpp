#include "host/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace mirant::host {
namespace {

// A name of this test's own, so that it never meets a running relay.
std::string TestName() {
    return "MirantTest-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

TEST(SingleInstanceTest, OneHolderAtATime) {
    const std::string name = TestName();
    auto first = SingleInstance::Acquire(name);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(SingleInstance::Acquire(name).has_value());
    EXPECT_TRUE(SingleInstance::Acquire(name + "-other").has_value());

    auto moved = std::move(*first);
    first.reset();  // the moved-from object must not release the lock
    EXPECT_FALSE(SingleInstance::Acquire(name).has_value());
    { SingleInstance released = std::move(moved); }
    EXPECT_TRUE(SingleInstance::Acquire(name).has_value());
}

TEST(SingleInstanceTest, ReleasedWhenTheHolderIsKilled) {
    const std::string name = TestName();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = SingleInstance::Acquire(name);
        const char state = lock ? 'y' : 'n';
        [[maybe_unused]] auto written = ::write(ready[1], &state, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char state = 0;
    ASSERT_EQ(::read(ready[0], &state, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(state, 'y');
    EXPECT_FALSE(SingleInstance::Acquire(name).has_value());

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(SingleInstance::Acquire(name).has_value());
}

TEST(SingleInstanceTest, ProgramsWeLaunchDoNotInheritTheLock) {
    const std::string name = TestName();
    auto lock = SingleInstance::Acquire(name);
    ASSERT_TRUE(lock.has_value());

    pid_t child = 0;
    const char* argv[] = {"sleep", "30", nullptr};
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
    lock.reset();
    EXPECT_TRUE(SingleInstance::Acquire(name).has_value())
        << "the launched program still holds the lock";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace mirant::host
