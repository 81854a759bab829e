/*
 * Exercises CalibrationFile, which keeps name and value pairs under one section of an INI-style
 * file, and CalibrationStorePath, which picks where that file lives. Each test gets a fresh
 * temporary folder from the fixture, builds a store on a path inside it, and then checks either
 * the exact bytes on disk or the pairs read back. A write must leave other lines, other sections
 * and the file's line endings as they were. A file that cannot be parsed or opened is left alone,
 * and no exception is thrown. A small reader for the earlier escaped layout checks that written
 * files still read back in that layout.
 */
#include "host/calibration_store.h"

#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../fakes/temp_folder.h"

namespace mirant::host {
namespace {

namespace fs = std::filesystem;
using Values = std::vector<std::pair<std::string, std::string>>;

class CalibrationStoreTest : public ::testing::Test {
protected:
    // Returns the whole text of the file, so tests can compare exact bytes, line endings included.
    static std::string ReadAll(const fs::path& file) { return mirant::testing::ReadFile(file); }

    mirant::testing::TempFolder temp_{"store"};
    // Members are built in declaration order, so temp_ exists before its path is read here;
    // swapping the two members would read an unbuilt TempFolder.
    fs::path folder_ = temp_.path();
};

// The environment variable is process-wide state, so the test unsets it again at the end to keep
// later tests on their own paths.
TEST_F(CalibrationStoreTest, PathComesFromTheEnvironmentWhenSet) {
    ::unsetenv(kCalibrationStoreVariable);
    // An unset variable and an empty one both fall back to the same fixed default path.
    EXPECT_EQ(CalibrationStorePath(), fs::path("/var/lib/zephane/calibration.ini"));
    ::setenv(kCalibrationStoreVariable, "", 1);
    EXPECT_EQ(CalibrationStorePath(), fs::path("/var/lib/zephane/calibration.ini"));
    ::setenv(kCalibrationStoreVariable, "/tmp/elsewhere.ini", 1);
    // A default-constructed CalibrationFile takes its path from the same variable.
    EXPECT_EQ(CalibrationFile().File(), fs::path("/tmp/elsewhere.ini"));
    ::unsetenv(kCalibrationStoreVariable);
}

TEST_F(CalibrationStoreTest, CreatesFolderAndFileReadableByAll) {
    // The nested folder does not exist yet, so the first write has to create it.
    CalibrationFile store(folder_ / "zephane" / "calibration.ini");
    store.WriteCalibrationValue("TRAN", "0.25");
    store.WriteCalibrationValue("ROTX", "-1.5");
    // A new file gets a comment header, a blank line and the section line, then one line per name
    // in the order the names were written.
    EXPECT_EQ(ReadAll(store.File()),
              "# Zephane calibration values, written by Mirant from Optrek.cfg.\n"
              "\n"
              "[Zephane]\n"
              "TRAN=0.25\n"
              "ROTX=-1.5\n");
    struct stat status {};
    ASSERT_EQ(::stat(store.File().c_str(), &status), 0);
    // Only the permission bits are compared: the owner can read and write, and everyone else can
    // read.
    EXPECT_EQ(status.st_mode & 0777, 0644);
    // Nothing but the store is left in the folder.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(store.File().parent_path()), fs::directory_iterator()),
        1);
}

TEST_F(CalibrationStoreTest, ReplacesANameWhateverItsCaseAndKeepsTheOthers) {
    CalibrationFile store(folder_ / "calibration.ini");
    store.WriteCalibrationValue("TRAN", "1");
    store.WriteCalibrationValue("HGHT", "2");
    // A name spelled in another case replaces the earlier line in place, and the new spelling is
    // kept. For example, writing TRAN, then HGHT, then tran reads back as tran=3 first and HGHT=2
    // second.
    store.WriteCalibrationValue("tran", "3");
    EXPECT_EQ(store.ReadCalibrationValues(), (Values{{"tran", "3"}, {"HGHT", "2"}}));
}

TEST_F(CalibrationStoreTest, EveryTextSurvivesTheRoundTrip) {
    // These values collide with the file's syntax: separators, comment and section markers,
    // backslashes, line breaks, trailing blanks, an empty name, an empty value and non-ASCII text.
    const Values values = {
        {"ROTX", "in  between  "},    {"ROTY", "line one\nline two\r\n"},
        {"ROTZ", "C:\\path\\n"},      {"a=b", "x=y"},
        {";lead", "[not a section]"}, {"#hash", ""},
        {"[bracket", "\\"},           {"", "empty name"},
        {"UTF8", "값 1.5"},
    };
    CalibrationFile store(folder_ / "calibration.ini");
    for (const auto& [name, value] : values) store.WriteCalibrationValue(name, value);
    // The vectors are compared whole, so the order of the names must be kept too.
    EXPECT_EQ(store.ReadCalibrationValues(), values);
    // A carriage return inside a value must be written escaped and never as a raw byte.
    for (const char c : ReadAll(store.File())) EXPECT_NE(c, '\r');
}

// What the operator or another program keeps in the store is not ours: a
// write changes the lines of the values it writes and nothing else.
TEST_F(CalibrationStoreTest, KeepsCommentsSectionsAndOtherNamesByteForByte) {
    // before is written verbatim, written goes into a single WriteCalibrationValues call, and
    // after is the exact text expected.
    struct Case {
        const char* what;
        std::string before;
        Values written;
        std::string after;
    };
    // In the half CR LF case, the first line sets CR LF as the file's ending, so the lone CR is
    // completed and the new section follows a blank line with the same ending. Once the first line
    // of a name is replaced, its repeats in the section are dropped in any spelling. The same name
    // in another section is not touched.
    const std::vector<Case> cases = {
        {"values replaced in place, a new one after the last key",
         "# site notes\n; kept as written\n[Other]\nA = 1\n\n[Zephane]\n# mine\nTRAN=1\n"
         "X = y\n\n[Tail]\nB=2\n",
         {{"TRAN", "5"}, {"HGHT", "2"}},
         "# site notes\n; kept as written\n[Other]\nA = 1\n\n[Zephane]\n# mine\nTRAN=5\n"
         "X = y\nHGHT=2\n\n[Tail]\nB=2\n"},
        {"CR LF lines stay CR LF",
         "; header\r\n[Zephane]\r\nTRAN=1\r\nROTX=3\r\n",
         {{"ROTX", "4"}, {"ROTY", "5"}},
         "; header\r\n[Zephane]\r\nTRAN=1\r\nROTX=4\r\nROTY=5\r\n"},
        {"another spelling replaced, its repeats gone",
         "[zephane]\ntran=1\nnote\nTran=2\n[Other]\nTRAN=9\n",
         {{"TRAN", "3"}},
         "[zephane]\nTRAN=3\nnote\n[Other]\nTRAN=9\n"},
        {"a last line ending in half a CR LF",
         "; c\r\n[Other]\r",
         {{"TRAN", "1"}},
         "; c\r\n[Other]\r\n\r\n[Zephane]\r\nTRAN=1\r\n"},
        {"new names after a last key that goes",
         "[Zephane]\nTRAN=1\nTran=2\n[Other]\n",
         {{"TRAN", "3"}, {"HGHT", "4"}},
         "[Zephane]\nTRAN=3\nHGHT=4\n[Other]\n"},
        {"no section of ours yet, and no last line break",
         "[Other]\nA=1",
         {{"TRAN", "1"}},
         "[Other]\nA=1\n\n[Zephane]\nTRAN=1\n"},
    };
    const fs::path file = folder_ / "calibration.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Binary mode and truncation put each case's bytes on disk exactly, replacing the file
        // left by the previous case.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.before;
        // Each case uses a fresh store, so nothing but the file itself carries over from one case
        // to the next.
        CalibrationFile(file).WriteCalibrationValues(c.written);
        EXPECT_EQ(ReadAll(file), c.after);
    }
}

// The store as a program written for its earlier layout reads it: lines
// split at line feeds, ";" and "#" comments, the section in any case, the
// name up to the first "=" that no backslash escapes, and a backslash making
// the next character plain (\n and \r a line feed and a carriage return).
Values ReadEarlierLayout(std::string_view text) {
    // Undoes backslash escaping. For example, the file text C:\\path\n becomes C:\path followed by
    // a line feed.
    auto unescape = [](std::string_view escaped) {
        std::string plain;
        for (std::size_t i = 0; i < escaped.size(); ++i) {
            // A lone backslash at the very end has nothing to escape, so it is kept as it is.
            if (escaped[i] != '\\' || i + 1 == escaped.size()) {
                plain += escaped[i];
                continue;
            }
            const char next = escaped[++i];
            plain += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        }
        return plain;
    };
    Values values;
    bool inSection = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // When no line feed is left, the rest of the text is the last line and the loop ends after
        // it.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // A CR LF ending is read the same as a bare LF ending.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            // close is 8 only when the name between the brackets has seven letters, and the
            // case-blind compare covers the first close - 1 characters. So only the expected name
            // matches, in any case; a header like [Zeph] or [Zephanex] fails because close is not
            // 8. Any other header turns inSection off.
            inSection = close != std::string_view::npos &&
                        ::strncasecmp(line.data() + 1, "Zephane", close - 1) == 0 && close == 8;
            continue;
        }
        if (!inSection) continue;
        // An escaped character is stepped over two at a time, so a backslash-escaped = stays in
        // the name. The step may pass the end of the line, which the check below treats as no =
        // found.
        std::size_t equals = 0;
        while (equals < line.size() && line[equals] != '=') equals += line[equals] == '\\' ? 2 : 1;
        if (equals >= line.size()) continue;
        // Name and value are unescaped only after the split, so an escaped = never divides them.
        values.emplace_back(unescape(line.substr(0, equals)), unescape(line.substr(equals + 1)));
    }
    return values;
}

// Both readers get every value back as written, but for the blanks that
// start a value: no spelling of those reads back the same in both, so they
// are written as they are, which the earlier reader keeps and GKeyFile drops.
TEST_F(CalibrationStoreTest, ValuesReadBackAlikeInBothLayouts) {
    // The values hold leading blanks, a tab, trailing blanks, backslashes, line breaks, and
    // comment and section characters.
    const Values values = {
        {"TRAN", " 0.25"},        {"HGHT", "\t 1.5"},   {"ROTX", "0.5  "},
        {"ROTY", "C:\\dir\\new"}, {"ROTZ", "a\nb\r\n"}, {"tran2", "x=y;#[z]"},
    };
    CalibrationFile store(folder_ / "calibration.ini");
    store.WriteCalibrationValues(values);
    EXPECT_EQ(ReadEarlierLayout(ReadAll(store.File())), values);
    // Entries 0 and 1 are the two values with leading blanks, and only they differ when read by
    // the store's own reader.
    Values withoutLeadingBlanks = values;
    withoutLeadingBlanks[0].second = "0.25";
    withoutLeadingBlanks[1].second = "1.5";
    EXPECT_EQ(store.ReadCalibrationValues(), withoutLeadingBlanks);
}

TEST_F(CalibrationStoreTest, ReadsOnlyItsOwnSection) {
    const fs::path file = folder_ / "calibration.ini";
    // The CR LF text holds a key before any section, the same key in another section, the section
    // header in lower case, a comment and a line without =. Only the key inside the section
    // counts.
    std::ofstream(file)
        << "TOP=1\r\n[Other]\r\nTRAN=2\r\n[zephane]\r\n; note\r\nTRAN=3\r\nnoequals\r\n";
    EXPECT_EQ(CalibrationFile(file).ReadCalibrationValues(), (Values{{"TRAN", "3"}}));
}

TEST_F(CalibrationStoreTest, FileOfTheEarlierLayoutKeepsItsValues) {
    const fs::path file = folder_ / "calibration.ini";
    // These lines are in the earlier layout, with a ; header and backslash escapes, so the value
    // reads back with a real backslash, line feed and carriage return.
    std::ofstream(file) << "; Zephane calibration values, written by Mirant from Optrek.cfg.\n"
                           "[Zephane]\n"
                           "TRAN=0.25\n"
                           "ROTX=C:\\\\path\\nnext\\r\n";
    CalibrationFile store(file);
    EXPECT_EQ(store.ReadCalibrationValues(),
              (Values{{"TRAN", "0.25"}, {"ROTX", "C:\\path\nnext\r"}}));
    // Adding a name keeps the old values readable and in their order, with the new one last.
    store.WriteCalibrationValue("HGHT", "2");
    EXPECT_EQ(store.ReadCalibrationValues(),
              (Values{{"TRAN", "0.25"}, {"ROTX", "C:\\path\nnext\r"}, {"HGHT", "2"}}));
}

TEST_F(CalibrationStoreTest, FileThatIsNoKeyFileIsLeftAlone) {
    const fs::path file = folder_ / "calibration.ini";
    using namespace std::string_literals;
    // One text has an unclosed section header; the other has a line holding a NUL byte, which the
    // s literal keeps. The store reads nothing from either text, and its write changes no byte.
    for (const std::string& text : {"[Zephane\nTRAN=1\n"s, "[Zephane]\nTRAN=1\0x\n"s}) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        CalibrationFile store(file);
        EXPECT_TRUE(store.ReadCalibrationValues().empty());
        EXPECT_NO_THROW(store.WriteCalibrationValue("TRAN", "2"));
        EXPECT_EQ(ReadAll(file), text);
    }
}

TEST_F(CalibrationStoreTest, StoreThatCannotBeOpenedIsSkipped) {
    const fs::path notAFolder = folder_ / "plain-file";
    std::ofstream(notAFolder) << "x";
    // The store's parent is a regular file, so its folder cannot be created. The write returns
    // quietly and the file keeps its single byte.
    CalibrationFile store(notAFolder / "calibration.ini");
    EXPECT_NO_THROW(store.WriteCalibrationValue("TRAN", "1"));
    EXPECT_EQ(ReadAll(notAFolder), "x");

    // A folder in the file's place cannot be read as a store either.
    fs::create_directories(folder_ / "dir.ini");
    // Nothing may be written inside a folder that stands where the file should be.
    EXPECT_NO_THROW(CalibrationFile(folder_ / "dir.ini").WriteCalibrationValue("TRAN", "1"));
    EXPECT_TRUE(fs::is_empty(folder_ / "dir.ini"));
}

}  // namespace
}  // namespace mirant::host
