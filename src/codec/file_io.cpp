/*
 * Holds the file helpers for capture files: a descriptor owner that closes on move-assignment and
 * destruction, loops that finish partial writes and copies across EINTR, and exclusive creation
 * under a random suffix. FailFile turns an errno into a CaptureFileError that names the step and
 * the path.
 */
#include "codec/file_io.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace mirant::codec {

void FailFile(const char* what, const std::filesystem::path& path, int error) {
    throw CaptureFileError(std::string("Cannot ") + what + " " + path.string() + ": " +
                           std::strerror(error));
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::Close() {
    // Returns close's result so that a failed close can be reported; the descriptor counts as
    // closed either way.
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A short write is not an error: the rest is written on the next pass.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool CopyAll(int from, int to, std::uint64_t size) {
    std::vector<char> buffer(std::size_t{1} << 16);
    std::uint64_t offset = 0;
    while (offset < size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - offset));
        const ssize_t n = ::pread(from, buffer.data(), want, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // A source shorter than size ends the copy as a failure, with errno set to ENODATA.
        if (n == 0) {
            errno = ENODATA;
            return false;
        }
        if (!WriteAll(to, buffer.data(), static_cast<std::size_t>(n))) return false;
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

FileDescriptor CreateUnique(const std::filesystem::path& base, std::filesystem::path& created,
                            int access) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t random = 0;
        if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            // Without getrandom's bytes, the pid and a per-attempt multiple give each try a
            // different name.
            random = (static_cast<std::uint64_t>(::getpid()) << 32) ^
                     static_cast<std::uint64_t>(attempt) * 0x9E3779B97F4A7C15u;
        }
        char suffix[20];
        // Twelve hex digits from the low 48 bits, the form FindLeftoverSessions matches.
        std::snprintf(suffix, sizeof suffix, ".%012llx",
                      static_cast<unsigned long long>(random & 0xFFFFFFFFFFFFu));
        created = base;
        created += suffix;
        const int fd =
            ::open(created.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // Only a name clash tries again; success or any other error returns at once, with errno
        // left set.
        if (fd >= 0 || errno != EEXIST) return FileDescriptor(fd);
    }
    errno = EEXIST;
    return FileDescriptor(-1);
}

}  // namespace mirant::codec
