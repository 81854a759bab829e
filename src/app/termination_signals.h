// SIGTERM, SIGINT and SIGHUP ask for the final close, as the CLOSE button
// does: a terminal or SSH session that goes away ends the relay in order too.
//
// The signal handler only writes one byte to a pipe; the UI thread reads the
// pipe through a socket notifier and does the work in its own event loop.
#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace mirant::app {

// Routes SIGTERM, SIGINT and SIGHUP into the pipe (and ignores SIGPIPE: a reader of
// standard error or a client that goes away must not end the relay). Call
// once, early: a signal that arrives before the event loop runs waits in the
// pipe. Returns false when the pipe cannot be made; the signals then keep
// their default action.
bool InstallTerminationHandlers();

// Calls `onRequest` on the UI thread when one of those signals has come
// (once for signals that arrive together).
// Construct after the QCoreApplication, on the UI thread.
class TerminationRequests {
public:
    explicit TerminationRequests(std::function<void()> onRequest);
    ~TerminationRequests();
    TerminationRequests(const TerminationRequests&) = delete;
    TerminationRequests& operator=(const TerminationRequests&) = delete;

private:
    std::function<void()> onRequest_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace mirant::app
