/*
 * Turns the start-up checks' verdicts into an exit code and a line for standard error, and runs
 * the program body so that an escaping exception becomes exit code 1 with its text. ProgramMain
 * calls EndForInstance after the single-instance attempt, EndForForeignPort when a fixed UDP port
 * belongs to another user, and RunReportingFailure around the run itself.
 */
#include "app/program_exit.h"

#include <exception>

namespace mirant::app {

std::optional<EarlyEnd> EndForInstance(const host::InstanceAttempt& attempt, bool toTerminal,
                                       std::optional<long> runningPid) {
    using Outcome = host::InstanceAttempt::Outcome;
    switch (attempt.outcome) {
        case Outcome::Acquired:
            return std::nullopt;
        case Outcome::Running: {
            // An operator at a shell is told; a script or a desktop launcher
            // sees the quiet end the sibling programs rely on.
            if (!toTerminal) return EarlyEnd{0, ""};
            std::string message = "mirant: Mirant is already running";
            if (runningPid) message += " (pid " + std::to_string(*runningPid) + ")";
            return EarlyEnd{0, message};
        }
        case Outcome::Failed:
            break;
    }
    // Failed breaks out of the switch to here: exit code 1, naming the lock and attempt.error.
    return EarlyEnd{1, "mirant: Cannot take the instance lock " + std::string(host::kInstanceName) +
                           ": " + attempt.error};
}

EarlyEnd EndForForeignPort(const host::PortHolder& holder) {
    return EarlyEnd{1, "mirant: UDP port " + std::to_string(holder.port) +
                           " is held by another user (uid " + std::to_string(holder.uid) +
                           "): this copy does not run"};
}

int RunReportingFailure(const std::function<int()>& run, std::string& failure) {
    // Cleared first, so an empty failure after the call means run returned normally.
    failure.clear();
    try {
        return run();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "Unknown error";
    }
    return 1;
}

}  // namespace mirant::app
