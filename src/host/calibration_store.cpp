#include "host/calibration_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

namespace mirant::host {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHeader =
    "; Zephane calibration values, written by Mirant from Optrek.cfg.\n";

// A backslash makes the next character plain; \n and \r stand for line feed
// and carriage return. A name also escapes "=" (which ends it) and a leading
// ";", "#" or "[" (which would make the line a comment or a section).
std::string Escape(std::string_view text, bool isName) {
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            escaped += "\\n";
            continue;
        }
        if (c == '\r') {
            escaped += "\\r";
            continue;
        }
        const bool special =
            c == '\\' || (isName && (c == '=' || (i == 0 && (c == ';' || c == '#' || c == '['))));
        if (special) escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string Unescape(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            plain += text[i];
            continue;
        }
        const char next = text[++i];
        plain += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return plain;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

using Values = std::vector<std::pair<std::string, std::string>>;

Values Parse(std::string_view text) {
    Values values;
    bool inSection = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            inSection = close != std::string_view::npos &&
                        EqualIgnoringAsciiCase(line.substr(1, close - 1), kCalibrationSection);
            continue;
        }
        if (!inSection) continue;
        std::size_t equals = 0;
        while (equals < line.size() && line[equals] != '=') {
            equals += line[equals] == '\\' ? 2 : 1;
        }
        if (equals >= line.size()) continue;
        values.emplace_back(Unescape(line.substr(0, equals)), Unescape(line.substr(equals + 1)));
    }
    return values;
}

// The file's text; an empty text when there is no file yet, nothing when it
// exists but cannot be read. Only a regular file is read: opening does not
// wait (on a FIFO, say) and anything else counts as unreadable.
std::optional<std::string> ReadText(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::string();
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// The folder, created when missing, when we may make files in it.
bool FolderUsable(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    return fs::is_directory(folder, error) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

[[noreturn]] void ThrowWriteFailed(const fs::path& file, int error) {
    throw CalibrationStoreError("Cannot write " + file.string() + ": " + std::strerror(error));
}

void WriteAtomically(const fs::path& file, const std::string& text) {
    std::string temporary = file.string() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) ThrowWriteFailed(file, errno);
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        ThrowWriteFailed(file, error);
    };
    // The values are for every program on the machine to read.
    if (::fchmod(fd, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH) != 0) fail(errno);
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) fail(written < 0 ? errno : EIO);
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(fd) != 0) fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        ThrowWriteFailed(file, error);
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        ThrowWriteFailed(file, error);
    }
}

}  // namespace

fs::path CalibrationStorePath() {
    const char* overridden = std::getenv(kCalibrationStoreVariable);
    return overridden != nullptr && *overridden != '\0' ? fs::path(overridden)
                                                        : fs::path(kDefaultCalibrationStore);
}

void CalibrationFile::WriteCalibrationValue(const std::string& name, const std::string& value) {
    const fs::path folder = file_.has_parent_path() ? file_.parent_path() : fs::path(".");
    if (!FolderUsable(folder)) return;
    const std::optional<std::string> old = ReadText(file_);
    if (!old) return;

    Values values = Parse(*old);
    bool replaced = false;
    for (auto it = values.begin(); it != values.end();) {
        if (!EqualIgnoringAsciiCase(it->first, name)) {
            ++it;
        } else if (!replaced) {
            *it++ = {name, value};
            replaced = true;
        } else {
            it = values.erase(it);
        }
    }
    if (!replaced) values.emplace_back(name, value);

    std::string text = kHeader;
    text += '[';
    text += kCalibrationSection;
    text += "]\n";
    for (const auto& [storedName, storedValue] : values) {
        text += Escape(storedName, /*isName=*/true);
        text += '=';
        text += Escape(storedValue, /*isName=*/false);
        text += '\n';
    }
    WriteAtomically(file_, text);
}

Values CalibrationFile::ReadCalibrationValues() const {
    const std::optional<std::string> text = ReadText(file_);
    return text ? Parse(*text) : Values{};
}

}  // namespace mirant::host
