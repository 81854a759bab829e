#include "host/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "host/socket_owner.h"
#include "sys/abstract_socket.h"

namespace mirant::host {
namespace {

// A holder that ends between our bind and the question who it was leaves the
// name free: try again a few times.
constexpr int kAttempts = 3;

}  // namespace

InstanceAttempt SingleInstance::TryAcquire(std::string_view name) {
    using Outcome = InstanceAttempt::Outcome;
    InstanceAttempt attempt;
    const std::optional<sys::AbstractAddress> address = sys::MakeAbstractAddress(name);
    if (!address) {
        attempt.error = "Instance name too long";
        return attempt;
    }

    for (int i = 0; i < kAttempts; ++i) {
        // Close-on-exec: the sibling programs we launch must not inherit the
        // lock and keep it alive after we are gone.
        sys::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) {
            attempt.error = std::string("Cannot open a socket: ") + std::strerror(errno);
            return attempt;
        }
        if (::bind(fd.get(), address->get(), address->length) == 0) {
            attempt.outcome = Outcome::Acquired;
            attempt.lock = SingleInstance(std::move(fd));
            return attempt;
        }
        const int bindError = errno;
        fd.Close();
        if (bindError != EADDRINUSE) {
            attempt.error =
                std::string("Cannot bind the instance socket: ") + std::strerror(bindError);
            return attempt;
        }
        const std::optional<SocketOwner> owner = AbstractSocketOwner(name, attempt.error);
        if (!owner) return attempt;
        if (owner->found) {
            attempt.holder = owner->uid;
            attempt.outcome = owner->uid == ::getuid() ? Outcome::Running : Outcome::OtherUser;
            return attempt;
        }
    }
    attempt.error = "The instance name is taken, but nobody holds it";
    return attempt;
}

std::optional<SingleInstance> SingleInstance::Acquire(std::string_view name) {
    InstanceAttempt attempt = TryAcquire(name);
    return std::move(attempt.lock);
}

}  // namespace mirant::host
