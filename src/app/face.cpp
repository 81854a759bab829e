#include "app/face.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace mirant::app {
namespace {

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Whether a QGuiApplication can be made here. A plugin that cannot reach its
// display aborts the process, so a child tries it; its complaints go nowhere.
// A display that does not answer within a few seconds counts as none.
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
        if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 || Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return false;
}

}  // namespace

FaceChoice ChooseFace(bool headlessRequested) {
    if (headlessRequested) return {Face::Headless, {}};
    // A platform chosen by name (offscreen, for instance) needs no display.
    if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY") && !IsSet("QT_QPA_PLATFORM")) {
        return {Face::Headless,
                "No display (DISPLAY and WAYLAND_DISPLAY are unset): running headless"};
    }
    if (!PlatformPluginLoads()) {
        return {Face::Headless, "The display cannot be opened: running headless"};
    }
    return {Face::Window, {}};
}

}  // namespace mirant::app
