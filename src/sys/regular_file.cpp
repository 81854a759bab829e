/*
 * Reads a whole regular file into memory and sorts out what stands under the name instead of
 * blocking on it. The open does not wait, so a FIFO returns at once, and fstat on the open
 * descriptor refuses folders and other non-regular files before any read. The result starts as
 * Failed and takes another outcome only where one is named.
 */
#include "sys/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sys/unique_fd.h"

namespace mirant::sys {

RegularFileRead ReadRegularFile(const std::filesystem::path& file, std::size_t maxBytes) {
    using Outcome = RegularFileRead::Outcome;
    RegularFileRead result;
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        result.error = errno;
        // Only ENOENT becomes Missing; any other open error stays Failed with its errno.
        if (result.error == ENOENT) result.outcome = Outcome::Missing;
        return result;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        result.error = errno;
        return result;
    }
    if (S_ISDIR(status.st_mode)) {
        result.outcome = Outcome::Directory;
        return result;
    }
    if (!S_ISREG(status.st_mode)) {
        result.outcome = Outcome::NotRegular;
        return result;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result.error = errno;
            result.bytes.clear();
            return result;
        }
        if (got == 0) break;
        result.bytes.append(buffer, static_cast<std::size_t>(got));
        // Checked after each append, so a file of exactly maxBytes is read, and one byte more
        // gives TooLarge with `bytes` emptied.
        if (result.bytes.size() > maxBytes) {
            result.outcome = Outcome::TooLarge;
            result.bytes.clear();
            return result;
        }
    }
    result.outcome = Outcome::Read;
    return result;
}

}  // namespace mirant::sys
