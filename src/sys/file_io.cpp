/*
 * File writing on raw descriptors. WriteAll and CopyAll loop until every byte has moved, and
 * CreateUnique finds an unused name beside a base path. ReplaceFile and CreateNewFile build on
 * these, so a file is written whole or not at all, and a partial file is removed on failure.
 */
#include "sys/file_io.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace mirant::sys {

// A short write advances the pointer and loops. A write returning 0 sets EIO, so the caller still
// gets a reason.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool CopyAll(int from, int to, std::uint64_t size) {
    // A 64 KiB buffer: copying 200000 bytes takes three 65536-byte reads, then one of 3392.
    std::vector<char> buffer(std::size_t{1} << 16);
    std::uint64_t offset = 0;
    while (offset < size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - offset));
        // pread at an explicit offset reads `from` from its start without moving its file
        // position.
        const ssize_t n = ::pread(from, buffer.data(), want, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // A zero read before `size` is reached means `from` ended early.
        if (n == 0) {
            errno = ENODATA;
            return false;
        }
        if (!WriteAll(to, buffer.data(), static_cast<std::size_t>(n))) return false;
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

UniqueFd CreateUnique(const std::filesystem::path& base, std::filesystem::path& created,
                      int access) {
    // Up to 100 names are tried; only EEXIST leads to another try, and any other open error
    // returns at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t random = 0;
        // When getrandom fails or comes up short, the process id and attempt number are mixed so
        // each try differs.
        if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            random = (static_cast<std::uint64_t>(::getpid()) << 32) ^
                     static_cast<std::uint64_t>(attempt) * 0x9E3779B97F4A7C15u;
        }
        char suffix[20];
        // The low 48 bits as 12 hex digits; with the dot that is 13 characters, within `suffix`.
        std::snprintf(suffix, sizeof suffix, ".%012llx",
                      static_cast<unsigned long long>(random & 0xFFFFFFFFFFFFu));
        created = base;
        created += suffix;
        const int fd =
            ::open(created.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) return UniqueFd(fd);
    }
    errno = EEXIST;
    return UniqueFd(-1);
}

bool ReplaceFile(const std::filesystem::path& path, const std::function<bool(int fd)>& fill,
                 FileWriteError& error, UniqueFd* keep) {
    std::filesystem::path temporary;
    // O_RDWR only when the descriptor is kept, so the caller can read the file back.
    UniqueFd fd = CreateUnique(path, temporary, keep != nullptr ? O_RDWR : O_WRONLY);
    if (fd.get() < 0) {
        error = {"create", temporary, errno};
        return false;
    }
    // The descriptor is closed before the unlink, and the failing step is recorded.
    auto fail = [&](const char* step, const std::filesystem::path& named, int code) {
        fd.Close();
        ::unlink(temporary.c_str());
        error = {step, named, code};
        return false;
    };
    // fsync comes before the rename, so the data is on disk before `path` names the new file.
    if (!fill(fd.get()) || ::fsync(fd.get()) != 0) return fail("write", temporary, errno);
    // A close can report a write error that came late, so its result counts.
    if (keep == nullptr && fd.Close() != 0) return fail("write", temporary, errno);
    // The temporary file sits in the same directory, so the rename swaps `path` in one step.
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("replace", path, errno);
    if (keep != nullptr) *keep = std::move(fd);
    return true;
}

int CreateNewFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    // O_EXCL with O_NOFOLLOW fails on any existing name, a dangling link included.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0) return errno;
    if (!WriteAll(fd.get(), bytes) || fd.Close() != 0) {
        // errno is saved before unlink, which can change it.
        const int error = errno;
        ::unlink(path.c_str());
        return error;
    }
    return 0;
}

}  // namespace mirant::sys
