/*
 * Tests SingleInstance, which guards a runtime folder with a lock and, while the lock is held, a
 * SOCK_SEQPACKET control socket named "VortanSvr" in that folder. TryAcquire reports Acquired,
 * Running or Failed with an error text, while Acquire gives an optional lock. The cases check four
 * things: one holder per folder at a time, a lock handed over by a move, a socket file left by a
 * killed holder, and that spawned programs do not keep the lock. A last case checks a folder
 * others can write in, which is refused before "VortanSvr.lock" exists.
 */
#include "host/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "../fakes/temp_folder.h"

extern char** environ;

namespace mirant::host {
namespace {

// Whether a client can reach the control socket in `folder`.
bool Answers(const std::filesystem::path& folder) {
    // Zeroing the address leaves sun_path terminated after the copy.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (folder / "VortanSvr").c_str());
    // connect succeeds only while some process listens on the socket file, and UniqueFd closes the
    // probe on return.
    const sys::UniqueFd client(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    return ::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
           0;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    testing::TempFolder temp_{"lock"};
    // Declared after temp_, so it is built once the temporary folder exists.
    const std::filesystem::path folder_ = temp_.path() / "rt";
};

TEST_F(SingleInstanceTest, OneHolderAtATime) {
    InstanceAttempt first = SingleInstance::TryAcquire(folder_);
    ASSERT_EQ(first.outcome, InstanceAttempt::Outcome::Acquired) << first.error;
    EXPECT_TRUE(Answers(folder_));
    // A second attempt is refused even from the same process; a different folder is independent.
    EXPECT_EQ(SingleInstance::TryAcquire(folder_).outcome, InstanceAttempt::Outcome::Running);
    EXPECT_TRUE(SingleInstance::Acquire(temp_.path() / "other").has_value());

    auto moved = std::move(*first.lock);
    first.lock.reset();  // the moved-from object must not release the lock
    // The lock now lives in `moved`, so the folder stays taken.
    EXPECT_FALSE(SingleInstance::Acquire(folder_).has_value());
    EXPECT_TRUE(Answers(folder_));
    moved.Release();
    EXPECT_FALSE(Answers(folder_)) << "released: the socket goes first";
    EXPECT_TRUE(SingleInstance::Acquire(folder_).has_value());
}

TEST_F(SingleInstanceTest, AHolderThatDiedLeavesTheWayClear) {
    // The pipe makes the parent wait until the child has actually tried for the lock.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = SingleInstance::Acquire(folder_);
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
    EXPECT_FALSE(SingleInstance::Acquire(folder_).has_value());

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Its socket file is still there, answering nobody.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(folder_ / "VortanSvr")));
    // The file exists but refuses connections, as no process listens on it.
    EXPECT_FALSE(Answers(folder_));
    // Acquire must get past the stale socket file and bind a live one.
    auto next = SingleInstance::Acquire(folder_);
    ASSERT_TRUE(next.has_value());
    EXPECT_TRUE(Answers(folder_));
}

TEST_F(SingleInstanceTest, ProgramsWeLaunchDoNotInheritTheLock) {
    auto lock = SingleInstance::Acquire(folder_);
    ASSERT_TRUE(lock.has_value());

    pid_t child = 0;
    const char* argv[] = {"sleep", "30", nullptr};
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
    // Only this process releases here; had the spawned sleep inherited the lock's descriptors, it
    // would still hold the lock.
    lock.reset();
    EXPECT_TRUE(SingleInstance::Acquire(folder_).has_value())
        << "the launched program still holds the lock";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST_F(SingleInstanceTest, AFolderOthersCanWriteIsNoPlaceForTheLock) {
    std::filesystem::create_directory(folder_);
    // perms::all gives mode 0777, so others can write in the folder.
    std::filesystem::permissions(folder_, std::filesystem::perms::all);
    const InstanceAttempt attempt = SingleInstance::TryAcquire(folder_);
    EXPECT_EQ(attempt.outcome, InstanceAttempt::Outcome::Failed);
    EXPECT_NE(attempt.error.find("other users can write in it"), std::string::npos)
        << attempt.error;
    EXPECT_FALSE(std::filesystem::exists(folder_ / "VortanSvr.lock"));
}

}  // namespace
}  // namespace mirant::host
