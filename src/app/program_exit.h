// How the program ends when it cannot run: the single-instance check's
// verdict, and a fatal failure turned into a line and a failing exit code (so
// that a service manager restarts the relay).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "host/port_holders.h"
#include "host/single_instance.h"

namespace mirant::app {

struct EarlyEnd {
    int exitCode = 0;
    std::string message;  // for standard error; empty: the end is silent
};

// Empty when the lock was taken and the program runs. A copy of ours already
// running ends this one with 0: silently, or with one line when standard
// error is a terminal (`toTerminal`), naming the running copy's pid when it
// told it. A lock that cannot be taken ends it with 1 and says why.
std::optional<EarlyEnd> EndForInstance(const host::InstanceAttempt& attempt, bool toTerminal,
                                       std::optional<long> runningPid);

// A fixed port held by another user's socket (a copy of the relay run by
// that user, most likely): this copy cannot relay, ends with 1 and says so.
EarlyEnd EndForForeignPort(const host::PortHolder& holder);

// Runs `run` and returns its exit code. An exception escaping it gives exit
// code 1, with its message (or "Unknown error") in `failure`.
int RunReportingFailure(const std::function<int()>& run, std::string& failure);

}  // namespace mirant::app
