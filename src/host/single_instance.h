// The single-instance lock "VortanSvr", and the control socket beside it.
//
// The lock is an flock on "VortanSvr.lock" in the control folder
// (control_folder.h), which only the relay's user can write: no other user
// can take it first, and the kernel releases it the moment the holder dies,
// however it dies. Whoever holds the lock owns the socket "VortanSvr" beside
// it, the control channel (control_channel.h): a socket file left by a
// holder that died is replaced, and the lock file itself is never removed
// (a removed lock file could be locked twice at once).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "host/control_folder.h"
#include "sys/unique_fd.h"

namespace mirant::host {

struct InstanceAttempt;

class SingleInstance {
public:
    // Takes the lock in `folder` (made when missing) and opens the control
    // socket; says why not when it cannot.
    static InstanceAttempt TryAcquire(const std::filesystem::path& folder);

    // Takes the lock in `folder`. Empty when it is taken, or when the folder,
    // the lock or the socket cannot be made.
    static std::optional<SingleInstance> Acquire(const std::filesystem::path& folder);

    SingleInstance(SingleInstance&&) noexcept = default;
    SingleInstance& operator=(SingleInstance&&) noexcept;
    ~SingleInstance() { Release(); }

    // The listening control socket (non-blocking, SOCK_SEQPACKET).
    int fd() const { return socket_.get(); }
    const std::filesystem::path& SocketPath() const { return socketPath_; }

    // Removes the socket file, closes the socket and then releases the lock,
    // so that a copy started right after finds everything free. Idempotent.
    void Release();

private:
    SingleInstance(sys::UniqueFd lock, sys::UniqueFd socket, std::filesystem::path socketPath)
        : lock_(std::move(lock)), socket_(std::move(socket)), socketPath_(std::move(socketPath)) {}
    sys::UniqueFd lock_;
    sys::UniqueFd socket_;
    std::filesystem::path socketPath_;
};

// What taking the lock came to.
struct InstanceAttempt {
    enum class Outcome {
        Acquired,  // `lock` holds it
        Running,   // another copy of this user holds it
        Failed,    // the folder, lock or socket cannot be made: see `error`
    };
    Outcome outcome = Outcome::Failed;
    std::optional<SingleInstance> lock;
    std::string error;
};

}  // namespace mirant::host
