#include "host/posix_shm.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sys/unique_fd.h"

namespace mirant::host::shm {

std::string ObjectName(std::string_view name) {
    std::string objectName = "/";
    objectName += name;
    return objectName;
}

int OpenExisting(const std::string& objectName, bool writable) {
    // Non-blocking: a FIFO made under the name would hold a read-only open until
    // someone writes to it. A shared memory block ignores the flag.
    return ::shm_open(objectName.c_str(), (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC,
                      0);
}

int CreateExclusive(const std::string& objectName, std::size_t size) {
    constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
    sys::UniqueFd fd(
        ::shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly));
    if (fd.get() < 0) return -1;
    // The umask may have taken bits away; the siblings of the same user need
    // both.
    if (::fchmod(fd.get(), kOwnerOnly) != 0 ||
        ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
        const int error = errno;
        fd.Close();
        ::shm_unlink(objectName.c_str());
        errno = error;
        return -1;
    }
    return fd.Release();
}

bool HoldsAtLeast(int fd, std::size_t size) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    if (status.st_size < static_cast<off_t>(size)) {
        errno = ENXIO;
        return false;
    }
    return true;
}

bool IsEmpty(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && status.st_size == 0;
}

}  // namespace mirant::host::shm
