// The owner of one file descriptor: it is closed when the owner goes.
#pragma once

namespace mirant::sys {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    // Closes now and reports the result: close() can carry a deferred write
    // error.
    int Close();
    // Gives the descriptor up without closing it.
    int Release();

private:
    int fd_ = -1;
};

}  // namespace mirant::sys
