#include "host/calibration_store.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

namespace mirant::host {
namespace {

namespace fs = std::filesystem;

struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
struct StrvFreeDeleter {
    void operator()(gchar** list) const { g_strfreev(list); }
};
struct KeyFileFreeDeleter {
    void operator()(GKeyFile* keyFile) const { g_key_file_free(keyFile); }
};
using GCharPointer = std::unique_ptr<gchar, GFreeDeleter>;
using StringList = std::unique_ptr<gchar*, StrvFreeDeleter>;
using KeyFilePointer = std::unique_ptr<GKeyFile, KeyFileFreeDeleter>;

constexpr const char* kHeader = " Zephane calibration values, written by Mirant from Optrek.cfg.";

// The name is the key, percent-encoded by GLib so that any text makes a key
// that reads back the same: a key file key holds no "=", "[" or "]" and does
// not start with "#" or a blank. A key that is not such an encoding is taken
// as written. The empty name (a key's default value in registry terms) is
// stored as "@", as the registry's own export files write it.
constexpr const char* kEmptyNameKey = "@";

std::string KeyOf(const std::string& name) {
    if (name.empty()) return kEmptyNameKey;
    GCharPointer key(g_uri_escape_string(name.c_str(), nullptr, TRUE));
    return key.get();
}

std::string NameOf(const char* key) {
    if (std::strcmp(key, kEmptyNameKey) == 0) return std::string();
    GCharPointer name(g_uri_unescape_string(key, nullptr));
    return name ? name.get() : key;
}

// GLib's key files know only "#" comments and refuse a file with a key before
// the first section or a line that is no section, key or comment. Files
// written before began with a ";" comment, and a file edited by hand may hold
// such lines: they are read as comments, as they always were.
std::string KeyFileText(std::string_view text) {
    std::string keyFile;
    keyFile.reserve(text.size() + 16);
    bool inSection = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        std::string_view content = line;
        while (!content.empty() && g_ascii_isspace(content.front())) {
            content.remove_prefix(1);
        }
        if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
        const bool section = !content.empty() && content.front() == '[';
        inSection = inSection || section;
        const bool key = inSection && !content.empty() && content.front() != ';' &&
                         content.front() != '=' && content.find('=') != std::string_view::npos;
        if (!(content.empty() || content.front() == '#' || section || key)) keyFile += '#';
        keyFile += line;
        keyFile += '\n';
    }
    return keyFile;
}

// The key file in `text`; nothing when it is not one. GKeyFile would cut a
// line at a zero byte, so such a file counts as none.
KeyFilePointer LoadKeyFile(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return nullptr;
    KeyFilePointer keyFile(g_key_file_new());
    const std::string data = KeyFileText(text);
    if (!g_key_file_load_from_data(keyFile.get(), data.data(), data.size(), G_KEY_FILE_NONE,
                                   nullptr)) {
        return nullptr;
    }
    return keyFile;
}

// Calls visit(group, key, name) for each key of the calibration section (its
// name matched without regard to case), in file order, each key once.
template <typename Visit>
void ForEachCalibrationKey(GKeyFile* keyFile, Visit visit) {
    const std::string section(kCalibrationSection);
    StringList groups(g_key_file_get_groups(keyFile, nullptr));
    std::set<std::pair<std::string, std::string>> seen;
    for (gchar** group = groups.get(); *group != nullptr; ++group) {
        if (g_ascii_strcasecmp(*group, section.c_str()) != 0) continue;
        StringList keys(g_key_file_get_keys(keyFile, *group, nullptr, nullptr));
        if (!keys) continue;
        for (gchar** key = keys.get(); *key != nullptr; ++key) {
            if (seen.emplace(*group, *key).second) visit(*group, *key, NameOf(*key));
        }
    }
}

using Values = std::vector<std::pair<std::string, std::string>>;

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

void WriteAtomically(const fs::path& file, std::string_view text) {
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

    const KeyFilePointer stored = LoadKeyFile(*old);
    if (!stored) return;

    // Other names keep their text as stored; the value takes the place of the
    // first spelling of its name.
    KeyFilePointer written(g_key_file_new());
    const std::string section(kCalibrationSection);
    const std::string key = KeyOf(name);
    bool replaced = false;
    ForEachCalibrationKey(
        stored.get(), [&](const char* group, const char* storedKey, const std::string& storedName) {
            if (g_ascii_strcasecmp(storedName.c_str(), name.c_str()) != 0) {
                GCharPointer text(g_key_file_get_value(stored.get(), group, storedKey, nullptr));
                if (text)
                    g_key_file_set_value(written.get(), section.c_str(), storedKey, text.get());
            } else if (!replaced) {
                g_key_file_set_string(written.get(), section.c_str(), key.c_str(), value.c_str());
                replaced = true;
            }
        });
    if (!replaced)
        g_key_file_set_string(written.get(), section.c_str(), key.c_str(), value.c_str());
    g_key_file_set_comment(written.get(), nullptr, nullptr, kHeader, nullptr);

    gsize length = 0;
    GCharPointer text(g_key_file_to_data(written.get(), &length, nullptr));
    WriteAtomically(file_, std::string_view(text.get(), length));
}

Values CalibrationFile::ReadCalibrationValues() const {
    const std::optional<std::string> text = ReadText(file_);
    const KeyFilePointer keyFile = text ? LoadKeyFile(*text) : nullptr;
    Values values;
    if (!keyFile) return values;
    ForEachCalibrationKey(
        keyFile.get(), [&](const char* group, const char* key, const std::string& name) {
            GCharPointer value(g_key_file_get_string(keyFile.get(), group, key, nullptr));
            if (value) values.emplace_back(name, value.get());
        });
    return values;
}

}  // namespace mirant::host
