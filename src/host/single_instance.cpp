#include "host/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "sys/unix_address.h"

namespace mirant::host {
namespace {

// Connections waiting to be accepted. A client that connects and never sends
// costs one of these until the UI thread accepts it, which it does at once.
constexpr int kBacklog = 64;

std::string Failure(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

SingleInstance& SingleInstance::operator=(SingleInstance&& other) noexcept {
    if (this != &other) {
        Release();
        lock_ = std::move(other.lock_);
        socket_ = std::move(other.socket_);
        socketPath_ = std::move(other.socketPath_);
    }
    return *this;
}

void SingleInstance::Release() {
    if (socket_.get() >= 0) {
        ::unlink(socketPath_.c_str());
        socket_.Close();
    }
    lock_.Close();
}

InstanceAttempt SingleInstance::TryAcquire(const std::filesystem::path& folder) {
    using Outcome = InstanceAttempt::Outcome;
    InstanceAttempt attempt;
    if (!PrepareControlFolder(folder, attempt.error)) return attempt;

    // Close-on-exec, here and below: the sibling programs we launch must not
    // inherit the lock and keep it after we are gone.
    const std::filesystem::path lockPath = folder / (std::string(kInstanceName) + ".lock");
    sys::UniqueFd lock(
        ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (lock.get() < 0) {
        attempt.error = Failure("Cannot open the lock", lockPath);
        return attempt;
    }
    struct stat info {};
    if (::fstat(lock.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        attempt.error = "Cannot use the lock " + lockPath.string() + ": not a regular file";
        return attempt;
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            attempt.outcome = Outcome::Running;
        } else {
            attempt.error = Failure("Cannot take the lock", lockPath);
        }
        return attempt;
    }

    const std::filesystem::path socketPath = folder / std::string(kInstanceName);
    const std::optional<sys::UnixAddress> address = sys::MakeUnixAddress(socketPath.native());
    if (!address) {
        attempt.error = "Cannot use " + socketPath.string() + ": the path is too long for a socket";
        return attempt;
    }
    sys::UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        attempt.error = std::string("Cannot open a socket: ") + std::strerror(errno);
        return attempt;
    }
    // The socket file is made with this mode: only our user can connect.
    ::fchmod(socket.get(), 0600);
    // Whatever is at the name now was left by a holder that died: the lock
    // is ours, so nobody else uses it.
    if (::unlink(socketPath.c_str()) != 0 && errno != ENOENT) {
        attempt.error = Failure("Cannot remove the old socket", socketPath);
        return attempt;
    }
    if (::bind(socket.get(), address->get(), address->length) != 0 ||
        ::listen(socket.get(), kBacklog) != 0) {
        attempt.error = Failure("Cannot open the control socket", socketPath);
        return attempt;
    }
    attempt.outcome = Outcome::Acquired;
    attempt.lock = SingleInstance(std::move(lock), std::move(socket), socketPath);
    return attempt;
}

std::optional<SingleInstance> SingleInstance::Acquire(const std::filesystem::path& folder) {
    InstanceAttempt attempt = TryAcquire(folder);
    return std::move(attempt.lock);
}

}  // namespace mirant::host
