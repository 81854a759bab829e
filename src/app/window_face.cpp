/*
 * Builds a QGuiApplication in a forked child, so that a platform plugin that aborts on an
 * unreachable display ends only the child. The parent polls for the child's exit for up to ten
 * seconds and kills it after that.
 */
#include "app/window_face.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <chrono>
#include <thread>

namespace mirant::app {

bool PlatformPluginLoads() {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        int argc = 1;
        char name[] = "mirant";
        char* argv[] = {name, nullptr};
        { QGuiApplication probe(argc, argv); }
        ::_exit(0);
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        // Only a normal exit with status 0 counts: a child ended by a signal, such as an abort,
        // does not.
        if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 || Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return false;
}

}  // namespace mirant::app
