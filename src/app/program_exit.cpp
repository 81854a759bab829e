#include "app/program_exit.h"

#include <exception>

namespace mirant::app {

std::optional<EarlyEnd> EndForInstance(const host::InstanceAttempt& attempt) {
    using Outcome = host::InstanceAttempt::Outcome;
    const std::string name(host::kInstanceName);
    switch (attempt.outcome) {
        case Outcome::Acquired:
            return std::nullopt;
        case Outcome::Running:
            return EarlyEnd{0, ""};
        case Outcome::OtherUser:
            return EarlyEnd{1, "mirant: The instance name " + name +
                                   " is held by another user (uid " +
                                   std::to_string(attempt.holder) + "): this copy does not run"};
        case Outcome::Failed:
            break;
    }
    return EarlyEnd{1, "mirant: Cannot take the instance name " + name + ": " + attempt.error};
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
