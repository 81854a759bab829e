// The machine-wide single-instance lock "VortanSvr".
//
// The lock is an abstract Unix-domain socket bound to the name: nothing is
// left on disk, and the kernel releases it the moment the holder dies,
// however it dies. Abstract names belong to the network namespace, which is
// also where the relay's fixed ports live, so the lock guards exactly what
// two instances would fight over.
//
// An abstract name carries no permissions, so any local user can bind it
// first. When the name is taken, the kernel is asked who holds it: a copy run
// by this user is another instance of the relay; a socket of another user is
// not, and is never taken for one (socket_owner.h).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sys/unique_fd.h"

namespace mirant::host {

inline constexpr std::string_view kInstanceName = "VortanSvr";

struct InstanceAttempt;

class SingleInstance {
public:
    // Takes the lock called `name`, and says who has it when it is taken.
    static InstanceAttempt TryAcquire(std::string_view name = kInstanceName);

    // Takes the lock called `name`. Empty when it is taken (by anyone), or
    // when the socket cannot be made.
    static std::optional<SingleInstance> Acquire(std::string_view name = kInstanceName);

    // Destroying it releases the lock.
    SingleInstance(SingleInstance&&) noexcept = default;
    SingleInstance& operator=(SingleInstance&&) noexcept = default;

    // The bound socket: it is also the control channel (control_channel.h).
    int fd() const { return fd_.get(); }

private:
    explicit SingleInstance(sys::UniqueFd fd) : fd_(std::move(fd)) {}
    sys::UniqueFd fd_;
};

// What taking the lock came to.
struct InstanceAttempt {
    enum class Outcome {
        Acquired,   // `lock` holds it
        Running,    // a copy run by this user holds it
        OtherUser,  // a socket of the user `holder` holds the name
        Failed,     // no socket, or the holder cannot be told: see `error`
    };
    Outcome outcome = Outcome::Failed;
    std::optional<SingleInstance> lock;
    uid_t holder = 0;
    std::string error;
};

}  // namespace mirant::host
