#include "app/program_exit.h"

#include <exception>

namespace mirant::app {

std::optional<EarlyEnd> EndForInstance(const host::InstanceAttempt& attempt) {
    using Outcome = host::InstanceAttempt::Outcome;
    switch (attempt.outcome) {
        case Outcome::Acquired:
            return std::nullopt;
        case Outcome::Running:
            return EarlyEnd{0, ""};
        case Outcome::Failed:
            break;
    }
    return EarlyEnd{1, "mirant: Cannot take the instance lock " + std::string(host::kInstanceName) +
                           ": " + attempt.error};
}

EarlyEnd EndForForeignPort(const host::PortHolder& holder) {
    return EarlyEnd{1, "mirant: UDP port " + std::to_string(holder.port) +
                           " is held by another user (uid " + std::to_string(holder.uid) +
                           "): this copy does not run"};
}

int RunReportingFailure(const std::function<int()>& run, std::string& failure) {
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
