#include "codec/capture_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace mirant::codec {
namespace {

[[noreturn]] void Fail(const char* what, const std::filesystem::path& path, int error) {
    throw CaptureFileError(std::string("Cannot ") + what + " " + path.string() + ": " +
                           std::strerror(error));
}

// write() until everything is out; a regular file may take less than asked.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports the result: close() can carry a deferred write error.
    int Close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// A new file `<base>.<random>` that did not exist before: O_EXCL fails on
// any name already taken, a symbolic link included, so nothing planted
// beside the capture files is ever opened, truncated or replaced.
FileDescriptor CreateUnique(const std::filesystem::path& base, std::filesystem::path& created) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t random = 0;
        if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            random = (static_cast<std::uint64_t>(::getpid()) << 32) ^
                     static_cast<std::uint64_t>(attempt) * 0x9E3779B97F4A7C15u;
        }
        char suffix[20];
        std::snprintf(suffix, sizeof suffix, ".%012llx",
                      static_cast<unsigned long long>(random & 0xFFFFFFFFFFFFu));
        created = base;
        created += suffix;
        const int fd =
            ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) return FileDescriptor(fd);
    }
    errno = EEXIST;
    return FileDescriptor(-1);
}

}  // namespace

void AppendPacketLog(const std::filesystem::path& path, const UdpPckRec& rec) {
    // Never through a symbolic link: the relay may run as root, and the
    // folder may be reachable by others.
    FileDescriptor fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) Fail("open", path, errno);
    // Only this relay's peer listener appends, so the size now is where the
    // record starts.
    struct stat before {};
    if (::fstat(fd.get(), &before) != 0) Fail("open", path, errno);
    const auto bytes = AsBytes(rec);
    if (!WriteAll(fd.get(), reinterpret_cast<const char*>(bytes.data()), bytes.size())) {
        // A full disk may have taken part of the record: cut it off, so
        // that the records written once there is room again stay aligned.
        const int error = errno;
        while (::ftruncate(fd.get(), before.st_size) != 0 && errno == EINTR) {
        }
        Fail("write", path, error);
    }
    if (fd.Close() != 0) Fail("close", path, errno);
}

void SaveFrameLog(const std::filesystem::path& path, const std::vector<std::string>& lines) {
    std::string text;
    std::size_t size = 0;
    for (const auto& line : lines) size += line.size() + 2;
    text.reserve(size);
    for (const auto& line : lines) {
        text += line;
        text += "\r\n";
    }

    std::filesystem::path temporary;
    FileDescriptor fd = CreateUnique(path, temporary);
    if (fd.get() < 0) Fail("create", temporary, errno);
    if (!WriteAll(fd.get(), text.data(), text.size()) || ::fsync(fd.get()) != 0) {
        const int error = errno;
        fd.Close();
        ::unlink(temporary.c_str());
        Fail("write", temporary, error);
    }
    if (fd.Close() != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        Fail("write", temporary, error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        Fail("replace", path, error);
    }
}

}  // namespace mirant::codec
