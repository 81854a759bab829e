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
#include <unordered_map>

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

constexpr const char* kHeader = "# Zephane calibration values, written by Mirant from Optrek.cfg.";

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

// One line of a store file as the key-file reader is given it.
struct StoreLine {
    // Comment: blank or a "#" comment. Other: a line GKeyFile would refuse,
    // read as a comment instead.
    enum Kind { Comment, Other, Section, Key } kind = Other;
    std::string_view group;  // Section: the group's name
    std::string_view key;    // Key: the key as written, without blanks around it
};

// GLib's key files know only "#" comments and refuse a file with a key before
// the first section or a line that is no section, key or comment. Files
// written before began with a ";" comment, and a file edited by hand may hold
// such lines: they are read as comments (Other), as they always were.
// `inSection` carries whether a section has begun.
StoreLine ClassifyLine(std::string_view line, bool& inSection) {
    std::string_view content = line;
    while (!content.empty() && g_ascii_isspace(content.front())) content.remove_prefix(1);
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    StoreLine kind;
    if (content.empty() || content.front() == '#') {
        kind.kind = StoreLine::Comment;
        return kind;
    }
    if (content.front() == '[') {
        inSection = true;
        kind.kind = StoreLine::Section;
        // GKeyFile takes the name up to the last closing bracket.
        const std::size_t close = content.rfind(']');
        kind.group = content.substr(1, close == std::string_view::npos ? 0 : close - 1);
        return kind;
    }
    const std::size_t equals = content.find('=');
    if (!inSection || content.front() == ';' || equals == 0 || equals == std::string_view::npos) {
        return kind;
    }
    kind.kind = StoreLine::Key;
    kind.key = content.substr(0, equals);
    while (!kind.key.empty() && g_ascii_isspace(kind.key.back())) kind.key.remove_suffix(1);
    return kind;
}

// The text as GKeyFile is given it: lines that are no section, no key in a
// section and no "#" comment become "#" comments.
std::string KeyFileText(std::string_view text) {
    std::string keyFile;
    keyFile.reserve(text.size() + 16);
    bool inSection = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (ClassifyLine(line, inSection).kind == StoreLine::Other) keyFile += '#';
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

using Values = CalibrationValues;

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

// A value as both readers of the store read it back: GKeyFile and the line
// reader of the earlier layout (a backslash makes the next character plain,
// "\n" and "\r" are a line feed and a carriage return). A line feed, a
// carriage return and a backslash are escaped, which both read alike. Blanks
// that start the value have no spelling both read back: GKeyFile wants \s
// and \t, which the earlier reader takes for the letters s and t, and drops
// blanks written as they are. They are written as they are, so the earlier
// reader gets them and GKeyFile reads the same value without them.
std::string EscapedValue(std::string_view value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (const char c : value) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\r') {
            escaped += "\\r";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = g_ascii_tolower(c);
    return lower;
}

// `text` with `values` set in the calibration section and nothing else
// changed: comments, other sections and other names keep their lines byte for
// byte. A name already there (in any letter case) takes the place of its
// first line, in the spelling of its last value, and its other lines go; a
// new name goes after the section's last key. Without the section one is
// added at the end; an empty file gets the header first.
std::string WithValues(std::string_view text, const Values& values) {
    // Each name once, in the order of its first value; the last value counts.
    struct Wanted {
        std::string line;  // "key=value" without its line break
        bool placed = false;
    };
    std::vector<Wanted> wanted;
    std::unordered_map<std::string, std::size_t> byName;
    for (const auto& [name, value] : values) {
        const auto [at, added] = byName.emplace(LowerAscii(name), wanted.size());
        if (added) wanted.emplace_back();
        Wanted& w = wanted[at->second];
        w.line = KeyOf(name) + "=" + EscapedValue(value);
    }

    // The lines with their breaks; new lines take the file's kind of break.
    std::vector<std::string_view> lines;
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        const std::size_t length = end == std::string_view::npos ? rest.size() : end + 1;
        lines.push_back(rest.substr(0, length));
        rest.remove_prefix(length);
    }
    const std::size_t firstBreak = text.find('\n');
    const std::string_view lineBreak =
        firstBreak != std::string_view::npos && firstBreak > 0 && text[firstBreak - 1] == '\r'
            ? "\r\n"
            : "\n";

    // Where the values go: the lines that hold their names now, and the
    // last key (or the header) of the first calibration section.
    const std::string section(kCalibrationSection);
    std::vector<std::optional<std::size_t>> replaces(lines.size());  // index into `wanted`
    std::vector<bool> drop(lines.size(), false);
    std::optional<std::size_t> insertAfter;
    bool inSection = false;
    bool inCalibration = false;
    bool pastFirstCalibration = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.ends_with('\n')) line.remove_suffix(1);
        const StoreLine kind = ClassifyLine(line, inSection);
        if (kind.kind == StoreLine::Section) {
            if (inCalibration) pastFirstCalibration = true;
            inCalibration =
                g_ascii_strcasecmp(std::string(kind.group).c_str(), section.c_str()) == 0;
            if (inCalibration && !pastFirstCalibration) insertAfter = i;
            continue;
        }
        if (kind.kind != StoreLine::Key || !inCalibration) continue;
        if (!pastFirstCalibration) insertAfter = i;
        const auto found = byName.find(LowerAscii(NameOf(std::string(kind.key).c_str())));
        if (found == byName.end()) continue;
        if (wanted[found->second].placed) {
            drop[i] = true;
        } else {
            wanted[found->second].placed = true;
            replaces[i] = found->second;
        }
    }

    std::string out;
    out.reserve(text.size() + 64 * wanted.size());
    // The file's last line may lack its break; a CR there is half of one.
    auto endLastLine = [&] {
        if (out.ends_with('\n')) return;
        out += out.ends_with('\r') ? std::string_view("\n") : lineBreak;
    };
    auto addNew = [&] {
        for (const Wanted& w : wanted) {
            if (w.placed) continue;
            out += w.line;
            out += lineBreak;
        }
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (drop[i]) {
            // New names still follow the section's last key when that one
            // goes; the line before it ends with its break.
            if (insertAfter == i) addNew();
            continue;
        }
        if (replaces[i]) {
            out += wanted[*replaces[i]].line;
            // The line keeps its own break (or none, as the last line).
            const std::string_view line = lines[i];
            if (line.ends_with("\r\n")) {
                out += "\r\n";
            } else if (line.ends_with('\n')) {
                out += '\n';
            }
        } else {
            out += lines[i];
        }
        if (insertAfter == i) {
            endLastLine();
            addNew();
        }
    }
    if (!insertAfter) {
        if (out.empty()) {
            out += kHeader;
            out += lineBreak;
        } else {
            endLastLine();
        }
        out += lineBreak;
        out += '[';
        out += section;
        out += ']';
        out += lineBreak;
        addNew();
    }
    return out;
}

}  // namespace

fs::path CalibrationStorePath() {
    const char* overridden = std::getenv(kCalibrationStoreVariable);
    return overridden != nullptr && *overridden != '\0' ? fs::path(overridden)
                                                        : fs::path(kDefaultCalibrationStore);
}

void CalibrationFile::WriteCalibrationValues(const Values& values) {
    if (values.empty()) return;
    const fs::path folder = file_.has_parent_path() ? file_.parent_path() : fs::path(".");
    if (!FolderUsable(folder)) return;
    const std::optional<std::string> old = ReadText(file_);
    if (!old) return;
    // A file the key-file reader cannot read is not ours to mend.
    if (!LoadKeyFile(*old)) return;

    const std::string text = WithValues(*old, values);
    if (!LoadKeyFile(text)) {
        throw CalibrationStoreError("Cannot write " + file_.string() +
                                    ": a value does not fit in a key file");
    }
    WriteAtomically(file_, text);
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
