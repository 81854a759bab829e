#include "codec/capture_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

void AppendPacketLog(const std::filesystem::path& path, const UdpPckRec& rec) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (fd.get() < 0) Fail("open", path, errno);
    const auto bytes = AsBytes(rec);
    if (!WriteAll(fd.get(), reinterpret_cast<const char*>(bytes.data()), bytes.size())) {
        Fail("write", path, errno);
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

    std::filesystem::path temporary = path;
    temporary += ".tmp";
    FileDescriptor fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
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
