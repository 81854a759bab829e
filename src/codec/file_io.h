// Small POSIX file helpers shared by the capture files: a descriptor owner,
// whole writes and copies, and new files of a name nobody had.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

namespace mirant::codec {

// An input/output failure of a capture file; what() names the file and the
// system's reason.
class CaptureFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws CaptureFileError: "Cannot <what> <path>: <reason of error>".
[[noreturn]] void FailFile(const char* what, const std::filesystem::path& path, int error);

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const { return fd_; }
    // Closes now and reports the result: close() can carry a deferred write
    // error.
    int Close();

private:
    int fd_ = -1;
};

// write() until everything is out; a regular file may take less than asked.
// False with errno set on failure.
bool WriteAll(int fd, const char* data, std::size_t size);

// Copies the first `size` bytes of `from` to the current position of `to`,
// through a fixed buffer. False with errno set on failure (ENODATA when
// `from` is shorter).
bool CopyAll(int from, int to, std::uint64_t size);

// Creates `<base>.<random>`, a name no file had: O_EXCL fails on any name
// already taken, a symbolic link included, so nothing planted beside the
// capture files is ever opened, truncated or replaced. `access` is O_WRONLY
// or O_RDWR. Returns an invalid descriptor with errno set on failure;
// `created` holds the name.
FileDescriptor CreateUnique(const std::filesystem::path& base, std::filesystem::path& created,
                            int access);

}  // namespace mirant::codec
