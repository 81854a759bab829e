#include "app/program_exit.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace mirant::app {
namespace {

using Outcome = host::InstanceAttempt::Outcome;

// Only a copy of our own already running is a reason to end with 0, quietly
// unless an operator at a terminal is there to read one line; a start that
// cannot run otherwise fails, and says why.
TEST(ProgramExit, AStartThatCannotRunFailsAndSaysWhy) {
    host::InstanceAttempt running;
    running.outcome = Outcome::Running;
    const struct {
        bool toTerminal;
        std::optional<long> pid;
        std::string message;
    } seconds[] = {
        {false, std::nullopt, ""},
        {false, 42, ""},
        {true, std::nullopt, "mirant: Mirant is already running"},
        {true, 42, "mirant: Mirant is already running (pid 42)"},
    };
    for (const auto& c : seconds) {
        const auto second = EndForInstance(running, c.toTerminal, c.pid);
        ASSERT_TRUE(second.has_value());
        EXPECT_EQ(second->exitCode, 0);
        EXPECT_EQ(second->message, c.message);
    }

    const EarlyEnd other = EndForForeignPort({7500, 65534});
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_EQ(other.message,
              "mirant: UDP port 7500 is held by another user (uid 65534): this copy does not run");

    host::InstanceAttempt failed;
    failed.outcome = Outcome::Failed;
    failed.error = "Cannot use the folder /run/mirant: other users can write in it";
    const auto broken = EndForInstance(failed, true, std::nullopt);
    ASSERT_TRUE(broken.has_value());
    EXPECT_EQ(broken->exitCode, 1) << "a lock that cannot be made is no second copy";
    EXPECT_NE(broken->message.find(failed.error), std::string::npos) << broken->message;

    host::InstanceAttempt acquired;
    acquired.outcome = Outcome::Acquired;
    EXPECT_FALSE(EndForInstance(acquired, true, 42).has_value());

    // A fatal failure while running ends with a failing code and its message.
    std::string failure;
    EXPECT_EQ(RunReportingFailure([] { return 0; }, failure), 0);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(RunReportingFailure([]() -> int { throw std::runtime_error("boom"); }, failure), 1);
    EXPECT_EQ(failure, "boom");
    EXPECT_EQ(RunReportingFailure([]() -> int { throw 7; }, failure), 1);
    EXPECT_EQ(failure, "Unknown error");
}

}  // namespace
}  // namespace mirant::app
