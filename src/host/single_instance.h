// The machine-wide single-instance lock "VortanSvr".
//
// The lock is an abstract Unix-domain socket bound to the name: any user can
// take it from any folder, nothing is left on disk, and the kernel releases it
// the moment the holder dies, however it dies. Abstract names belong to the
// network namespace, which is also where the relay's fixed ports live, so the
// lock guards exactly what two instances would fight over.
#pragma once

#include <optional>
#include <string_view>

namespace mirant::host {

inline constexpr std::string_view kInstanceName = "VortanSvr";

class SingleInstance {
public:
    // Takes the lock called `name`. Empty when another process (or another
    // holder in this one) has it, or when the socket cannot be made.
    static std::optional<SingleInstance> Acquire(std::string_view name = kInstanceName);

    SingleInstance(SingleInstance&& other) noexcept;
    SingleInstance& operator=(SingleInstance&& other) noexcept;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    ~SingleInstance();  // releases the lock

private:
    explicit SingleInstance(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace mirant::host
