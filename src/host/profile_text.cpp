#include "host/profile_text.h"

#include <cstdint>

#include "sys/ascii.h"

namespace mirant::host {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// UTF-16 units after the byte order mark; a lone surrogate becomes U+FFFD,
// an odd last byte is dropped.
std::string FromUtf16(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size() / 2);
    auto unit = [&](std::size_t i) -> std::uint32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (a << 8) | b : (b << 8) | a;
    };
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::uint32_t code = unit(i);
        if (code >= 0xD800 && code < 0xDC00 && i + 3 < bytes.size()) {
            const std::uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (code >= 0xD800 && code < 0xE000) code = 0xFFFD;
        AppendUtf8(out, code);
    }
    return out;
}

// Whether the text holds a character that has no business in a name or an
// address: a control character other than a tab.
bool HasControl(std::string_view text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F) return true;
    }
    return false;
}

// UTF-16 text written without its byte order mark: most of the bytes on one
// side of every pair are zero. A stray zero byte or two is no such text.
bool LooksLikeUtf16WithoutMark(std::string_view bytes) {
    std::size_t zeros[2] = {0, 0};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0') ++zeros[i % 2];
    }
    const std::size_t pairs = bytes.size() / 2;
    return pairs > 0 && (zeros[0] * 2 > pairs || zeros[1] * 2 > pairs);
}

}  // namespace

std::optional<std::string> DecodeProfileBytes(std::string_view bytes, std::string& reason) {
    std::string text;
    if (bytes.starts_with("\xFF\xFE")) {
        text = FromUtf16(bytes.substr(2), /*bigEndian=*/false);
    } else if (bytes.starts_with("\xFE\xFF")) {
        text = FromUtf16(bytes.substr(2), /*bigEndian=*/true);
    } else if (bytes.starts_with("\xEF\xBB\xBF")) {
        text = bytes.substr(3);
    } else if (LooksLikeUtf16WithoutMark(bytes)) {
        reason = "UTF-16 text without a byte order mark";
        return std::nullopt;
    } else {
        text = bytes;
    }
    // A DOS end-of-file mark, and the blank lines around it, end the text.
    while (!text.empty() &&
           (text.back() == '\x1A' || text.back() == '\n' || IsBlank(text.back()))) {
        text.pop_back();
    }
    return text;
}

ProfileText::ProfileText(std::string_view text) {
    std::string section;
    bool inSection = false;  // keys before the first header belong to none
    int number = 0;
    while (!text.empty()) {
        // CR, LF and CR LF each end a line, as files from any system have them.
        const std::size_t end = text.find_first_of("\r\n");
        const std::string_view line = Trim(text.substr(0, end));
        std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end != std::string_view::npos && text[end] == '\r' && next < text.size() &&
            text[next] == '\n') {
            ++next;
        }
        text.remove_prefix(next);
        ++number;
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            if (close == std::string_view::npos) {
                Note(number, "a section header without its closing bracket");
                inSection = false;
                continue;
            }
            section = line.substr(1, close - 1);
            inSection = true;
            sections_.push_back({section, number});
            if (!section.empty() && (IsBlank(section.front()) || IsBlank(section.back()))) {
                Note(number, "blanks inside the brackets of a section header");
            } else if (HasControl(section)) {
                Note(number, "a control character in a section name");
            }
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            Note(number, "neither a section nor a key");
            continue;
        }
        if (!inSection) {
            Note(number, "a key outside any section");
            continue;
        }
        const std::string_view key = Trim(line.substr(0, equals));
        std::string_view value = Trim(line.substr(equals + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        if (HasControl(key)) {
            Note(number, "a control character in a key name");
        } else if (HasControl(value)) {
            // The value is taken as it stands, as every value is: it names
            // no address, and the other lines keep theirs.
            Note(number, "a control character in a value");
        }
        entries_.push_back({section, std::string(key), std::string(value), number});
    }
}

void ProfileText::Note(int line, const char* why) {
    ++problemCount_;
    if (problems_.size() < kMaxNotedLines) problems_.push_back({line, why});
}

std::string ProfileText::DescribeProblems() const {
    std::string text;
    // Reasons in the order they first appear, each with its lines.
    std::vector<bool> told(problems_.size(), false);
    for (std::size_t i = 0; i < problems_.size(); ++i) {
        if (told[i]) continue;
        std::vector<int> lines;
        for (std::size_t j = i; j < problems_.size(); ++j) {
            if (!told[j] && std::string_view(problems_[j].why) == problems_[i].why) {
                told[j] = true;
                lines.push_back(problems_[j].line);
            }
        }
        if (!text.empty()) text += ", ";
        text += lines.size() == 1 ? "line " : "lines ";
        for (std::size_t k = 0; k < lines.size(); ++k) {
            if (k > 0) text += k + 1 == lines.size() ? " and " : ", ";
            text += std::to_string(lines[k]);
        }
        text += " (";
        text += problems_[i].why;
        text += ')';
    }
    if (problemCount_ > problems_.size()) {
        text += " and " + std::to_string(problemCount_ - problems_.size()) + " more lines";
    }
    return text;
}

std::optional<std::string> ProfileText::Get(std::string_view section, std::string_view key) const {
    if (const Entry* entry = Find(section, key)) return entry->value;
    return std::nullopt;
}

const ProfileText::Entry* ProfileText::Find(std::string_view section, std::string_view key) const {
    for (const Entry& entry : entries_) {
        if (sys::EqualIgnoringAsciiCase(entry.section, section) &&
            sys::EqualIgnoringAsciiCase(entry.key, key)) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace mirant::host
