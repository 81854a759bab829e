/*
 * Owns one descriptor, with -1 meaning none; Close and Release both leave -1 behind, so the
 * destructor never closes a descriptor twice or one given away.
 */
#include "sys/unique_fd.h"

#include <unistd.h>

namespace mirant::sys {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.Release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::Close() {
    if (fd_ < 0) return 0;
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
}

int UniqueFd::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

}  // namespace mirant::sys
