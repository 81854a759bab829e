// Text in the layout of an INI profile, read the way the platform's own
// profile reader reads it:
//
// - a line ends at a CR, an LF or a CR LF; every line is trimmed of blanks at
//   both ends and read whole, however long; a line never continues the one
//   before it;
// - a line that starts with ';' is a comment;
// - "[name]" starts a section; "key=value" is a key, both sides trimmed, and
//   a value enclosed in a pair of double or single quotes loses them;
// - section and key names do not depend on letter case; when a key is given
//   twice the first counts.
//
// Each line is judged on its own: a line that is no section, no key and no
// comment is skipped whatever bytes it holds, and a stray control character
// in a value stays in that value (which then names no address) without
// touching any other line. Such lines are noted with their numbers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirant::host {

// The file's bytes as UTF-8 text: a UTF-8 byte order mark is dropped and
// UTF-16 with a byte order mark (either byte order) is converted. DOS
// end-of-file marks (0x1A) at the end are no content and go. Empty, with the
// reason in `reason`, only when the bytes are no text in any of these
// encodings: UTF-16 without its byte order mark (a zero byte in every other
// place). Stray control bytes elsewhere are left for the lines to judge.
std::optional<std::string> DecodeProfileBytes(std::string_view bytes, std::string& reason);

class ProfileText {
public:
    explicit ProfileText(std::string_view text);

    // A key as read, with the section it stands in and its line (from 1).
    struct Entry {
        std::string section;
        std::string key;
        std::string value;
        int line = 0;
    };
    // A section header that starts a section, as named between its brackets.
    struct SectionHeader {
        std::string name;
        int line = 0;
    };

    // The value of `key` in `section`, if the key is there.
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    // The entry that gives it (the first of that section and key), or null.
    const Entry* Find(std::string_view section, std::string_view key) const;

    // Every key and every section header, in file order.
    const std::vector<Entry>& Entries() const { return entries_; }
    const std::vector<SectionHeader>& Sections() const { return sections_; }

    // A line that could not be read as it stands: skipped (no section, no
    // key, no comment; a section header without its closing bracket; a key
    // outside any section), read but naming no section (blanks inside
    // the brackets, a control character in the name), or a key read with a
    // control character in its name or value.
    struct LineProblem {
        int line = 0;  // from 1
        const char* why = "";
    };
    // The first kMaxNotedLines such lines, in file order, and how many there
    // were in all.
    static constexpr std::size_t kMaxNotedLines = 16;
    const std::vector<LineProblem>& Problems() const { return problems_; }
    std::size_t ProblemCount() const { return problemCount_; }

    // The problems as one text: "line 3 (why)", "lines 3 and 5 (why)", lines
    // of the same reason together, "and N more lines" past those noted.
    // Empty when every line could be read.
    std::string DescribeProblems() const;

private:
    void Note(int line, const char* why);

    std::vector<Entry> entries_;
    std::vector<SectionHeader> sections_;
    std::vector<LineProblem> problems_;
    std::size_t problemCount_ = 0;
};

}  // namespace mirant::host
