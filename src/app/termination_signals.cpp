#include "app/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace mirant::app {
namespace {

int pipeRead = -1;
int pipeWrite = -1;

extern "C" void OnTerminationSignal(int) {
    const int savedErrno = errno;
    const char byte = 1;
    // The pipe is non-blocking: when it is full, enough requests are waiting.
    [[maybe_unused]] const ssize_t ignored = ::write(pipeWrite, &byte, 1);
    errno = savedErrno;
}

}  // namespace

bool InstallTerminationHandlers() {
    ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    pipeRead = fds[0];
    pipeWrite = fds[1];

    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Restart interrupted system calls: nothing in the program expects EINTR
    // from a close request.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    return true;
}

TerminationRequests::TerminationRequests(std::function<void()> onRequest)
    : onRequest_(std::move(onRequest)) {
    if (pipeRead < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(pipeRead, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        // Signals that came together make one request: a close that is
        // already under way ignores more, a failed one runs again on the next.
        char bytes[64];
        bool requested = false;
        while (::read(pipeRead, bytes, sizeof bytes) > 0) requested = true;
        if (requested) onRequest_();
    });
}

TerminationRequests::~TerminationRequests() = default;

}  // namespace mirant::app
