#include "codec/capture_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sys/site_link.h"

namespace mirant::codec {

void FailFile(const char* what, const std::filesystem::path& path, int error) {
    throw CaptureFileError(std::string("Cannot ") + what + " " + path.string() + ": " +
                           std::strerror(error));
}

void FailFile(const char* what, const std::filesystem::path& path, const std::string& reason) {
    throw CaptureFileError(std::string("Cannot ") + what + " " + path.string() + ": " + reason);
}

void FailFile(const sys::FileWriteError& failure) {
    FailFile(failure.step, failure.path, failure.error);
}

void AppendPacketLog(const std::filesystem::path& path, const UdpPckRec& rec) {
    // Through a link only when its folder's owner made it: the relay may run
    // as root, and the folder may be reachable by others.
    std::string reason;
    sys::UniqueFd fd = sys::OpenForAppend(path, reason);
    if (fd.get() < 0) FailFile("open", path, reason);
    // Only this relay's peer listener appends, so the size now is where the
    // record starts.
    struct stat before {};
    if (::fstat(fd.get(), &before) != 0) FailFile("open", path, errno);
    const auto bytes = AsBytes(rec);
    if (!sys::WriteAll(fd.get(), reinterpret_cast<const char*>(bytes.data()), bytes.size())) {
        // A full disk may have taken part of the record: cut it off, so
        // that the records written once there is room again stay aligned.
        const int error = errno;
        while (::ftruncate(fd.get(), before.st_size) != 0 && errno == EINTR) {
        }
        FailFile("write", path, error);
    }
    if (fd.Close() != 0) FailFile("close", path, errno);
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

    sys::FileWriteError failure;
    if (!sys::ReplaceFile(
            path, [&](int fd) { return sys::WriteAll(fd, text); }, failure)) {
        FailFile(failure);
    }
}

}  // namespace mirant::codec
