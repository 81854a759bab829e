// The process tests terminate programs by name. As root they run in a PID
// namespace of their own (with a /proc to match), so they see and touch only
// their own stand-ins, never a sibling of a relay that runs on this machine
// nor the stand-ins of a test run beside them. The namespace's first process
// collects the programs the tests launch, as init does on a real system, and
// ending it ends every leftover at once.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

int ExitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the tests as the second process of a fresh PID namespace; false when
// the namespace cannot be made (not root, or a sandbox that forbids it).
bool RunIsolated(int& exitCode) {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) return false;
    std::fflush(nullptr);
    const pid_t init = ::fork();
    if (init < 0) return false;
    if (init == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
            std::perror("process tests: /proc of the namespace");
            ::_exit(1);
        }
        const pid_t runner = ::fork();
        if (runner == 0) std::exit(RUN_ALL_TESTS());
        int code = 1;
        for (;;) {
            int status = 0;
            const pid_t ended = ::wait(&status);
            if (ended == runner) {
                code = ExitCode(status);
                break;
            }
            if (ended < 0 && errno != EINTR) break;
        }
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(init, &status, 0) < 0 && errno == EINTR) {
    }
    exitCode = ExitCode(status);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    int exitCode = 0;
    if (!GTEST_FLAG_GET(list_tests) && RunIsolated(exitCode)) return exitCode;
    return RUN_ALL_TESTS();
}
