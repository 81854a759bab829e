// Text in the layout of an INI profile, read the way the platform's own
// profile reader reads it:
//
// - every line is trimmed of blanks at both ends and read whole, however
//   long; a line never continues the one before it;
// - a line that starts with ';' is a comment;
// - "[name]" starts a section; "key=value" is a key, both sides trimmed, and
//   a value enclosed in a pair of double or single quotes loses them;
// - section and key names do not depend on letter case; when a key is given
//   twice the first counts; other lines are ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirant::host {

// The file's bytes as UTF-8 text: a UTF-8 byte order mark is dropped and
// UTF-16 with a byte order mark (either byte order) is converted. Empty, with
// the reason in `reason`, when the bytes are no text (a zero byte or another
// control character than tab, line feed, carriage return and form feed).
std::optional<std::string> DecodeProfileBytes(std::string_view bytes, std::string& reason);

class ProfileText {
public:
    explicit ProfileText(std::string_view text);

    // The value of `key` in `section`, if the key is there.
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;

    // The first line that cannot be read (a section header without its
    // closing bracket, or with blanks inside the brackets, which then never
    // matches): its number from 1 and why. 0 when every line could be read.
    int ProblemLine() const { return problemLine_; }
    const std::string& Problem() const { return problem_; }

private:
    struct Entry {
        std::string section;
        std::string key;
        std::string value;
    };
    std::vector<Entry> entries_;
    int problemLine_ = 0;
    std::string problem_;
};

}  // namespace mirant::host
