#include "codec/capture_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    // as root, and the folder may be reachable by others. Only a regular
    // file is written, and the open never waits.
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

namespace {

bool IsSessionFileName(const std::string& name) {
    constexpr std::string_view kBase = "log.txt.";
    constexpr std::size_t kDigits = 12;  // as sys::CreateUnique names them
    if (name.size() != kBase.size() + kDigits || name.compare(0, kBase.size(), kBase) != 0) {
        return false;
    }
    for (std::size_t i = kBase.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The whole lines (CR LF ends) of a regular file; nullopt when it cannot be
// read. The open never waits and follows no link.
std::optional<std::uint64_t> CountLines(const std::filesystem::path& file) {
    sys::UniqueFd fd(
        ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    std::uint64_t lines = 0;
    std::vector<char> buffer(std::size_t{1} << 16);
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return lines;
        lines += static_cast<std::uint64_t>(std::count(buffer.data(), buffer.data() + n, '\n'));
    }
}

}  // namespace

std::vector<LeftoverSession> FindLeftoverSessions(const std::filesystem::path& folder) {
    std::vector<LeftoverSession> found;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::filesystem::directory_entry& entry = *entries;
        std::error_code ignored;
        if (!IsSessionFileName(entry.path().filename().string()) ||
            !entry.is_regular_file(ignored) || entry.is_symlink(ignored)) {
            continue;
        }
        if (const auto lines = CountLines(entry.path())) found.push_back({entry.path(), *lines});
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.file < b.file; });
    return found;
}

}  // namespace mirant::codec
