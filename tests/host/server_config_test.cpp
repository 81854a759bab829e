/*
 * Tests LoadServerConfig, which reads three peer addresses from an INI file in a given folder into
 * a relay::PeerAddresses and returns the other-server address with ":7499" appended. Each test
 * works in a fresh TempFolder: it writes the file text itself, loads it, then compares the three
 * fields, the returned string and, where asked, the one-line problem report. Most cases end by
 * reading the file back to prove that loading never rewrote it. Only a missing file is created,
 * holding the three default sections. A file that cannot be created raises ServerConfigError, with
 * the defaults already in the fields.
 */
#include "host/server_config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../fakes/temp_folder.h"

namespace mirant::host {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary folder through temp_, with folder_ as its path; ReadAll and
// WriteAll only forward to the shared test file routines.
class ServerConfigTest : public ::testing::Test {
protected:
    static std::string ReadAll(const fs::path& file) { return mirant::testing::ReadFile(file); }
    static void WriteAll(const fs::path& file, const std::string& text) {
        mirant::testing::WriteFile(file, text);
    }
    // Loads where the problem line does not matter to the test.
    static std::string Load(const fs::path& ini, relay::PeerAddresses& peers) {
        // The problem report is dropped here; tests that check the report call LoadServerConfig
        // directly.
        std::string problem;
        return LoadServerConfig(ini, peers, problem);
    }

    // Declared before folder_ so it is built first: members initialise in declaration order, and
    // folder_ copies temp_.path().
    mirant::testing::TempFolder temp_{"config"};
    fs::path folder_ = temp_.path();
};

TEST_F(ServerConfigTest, IniFileNameIsInTheGivenFolder) {
    // The fixed file name is joined to the given folder, so every other test finds the file
    // through IniFileName.
    EXPECT_EQ(IniFileName(folder_), folder_ / "VortanSvr.ini");
}

TEST_F(ServerConfigTest, MissingFileIsCreatedWithTheThreeDefaultsInOrder) {
    const fs::path ini = IniFileName(folder_);
    relay::PeerAddresses peers;
    // With no file, the load returns the default other-server address plus port 7499, and all
    // three fields take 127.0.0.1.
    EXPECT_EQ(Load(ini, peers), "127.0.0.1:7499");
    EXPECT_EQ(peers.ContentsSvrIp, "127.0.0.1");
    EXPECT_EQ(peers.OtherUdpSvrIp, "127.0.0.1");
    EXPECT_EQ(peers.MsgSvrIp, "127.0.0.1");

    // Blank lines are dropped before comparing, so the check covers only the section and key lines
    // and their order, not the spacing or line ends the writer used.
    std::vector<std::string> lines;
    std::istringstream text(ReadAll(ini));
    for (std::string line; std::getline(text, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    const std::vector<std::string> expected = {"[CONTENTS]", "SVRIP=127.0.0.1",
                                               "[OTHERSVR]", "SVRIP=127.0.0.1",
                                               "[MSGSVR]",   "SVRIP=127.0.0.1"};
    EXPECT_EQ(lines, expected);

    // The created file reads back as it was written, and reading leaves it be.
    const std::string created = ReadAll(ini);
    relay::PeerAddresses again;
    // The second load finds the file it created and treats it as an existing file, so the text
    // must come through unchanged.
    Load(ini, again);
    EXPECT_EQ(again.OtherUdpSvrIp, "127.0.0.1");
    EXPECT_EQ(ReadAll(ini), created);
}

TEST_F(ServerConfigTest, ExistingFileIsReadAndNeverWritten) {
    // name labels the trace, text is written verbatim, expected holds the three fields, and panel5
    // is the string the load must return.
    struct Case {
        const char* name;
        std::string text;
        relay::PeerAddresses expected;
        std::string panel5;
    };
    const std::vector<Case> cases = {
        {"only CONTENTS",
         "[CONTENTS]\nSVRIP=10.0.0.5\n",
         {"10.0.0.5", "127.0.0.1", "127.0.0.1"},
         "127.0.0.1:7499"},
        {"empty OTHERSVR key",
         "[CONTENTS]\nSVRIP=10.0.0.5\n[OTHERSVR]\nSVRIP=\n[MSGSVR]\nSVRIP=10.0.0.7\n",
         {"10.0.0.5", "", "10.0.0.7"},
         ":7499"},
        {"empty file", "", {"127.0.0.1", "127.0.0.1", "127.0.0.1"}, "127.0.0.1:7499"},
        // Files written on other systems: CRLF, other letter case, blanks
        // around '=', comments, sections in another order.
        {"written elsewhere",
         "; peers\r\n[msgsvr]\r\nsvrip = 192.168.0.9\r\n[OtherSvr]\r\n  SvrIp=192.168.0.8  "
         "\r\n[Contents]\r\nSVRIP=192.168.0.7\r\n",
         {"192.168.0.7", "192.168.0.8", "192.168.0.9"},
         "192.168.0.8:7499"},
        {"CR alone ends a line, as LF and CR LF do",
         "[CONTENTS]\rSVRIP=10.0.0.5\r[OTHERSVR]\nSVRIP=10.0.0.6\r\n[MSGSVR]\r\rSVRIP=10.0.0.7",
         {"10.0.0.5", "10.0.0.6", "10.0.0.7"},
         "10.0.0.6:7499"},
        {"key given twice: the first counts",
         "[OTHERSVR]\nSVRIP=10.1.1.1\nSVRIP=10.2.2.2\n",
         {"127.0.0.1", "10.1.1.1", "127.0.0.1"},
         "10.1.1.1:7499"},
        {"host name taken as text",
         "[OTHERSVR]\nSVRIP=peer-relay\n",
         {"127.0.0.1", "peer-relay", "127.0.0.1"},
         "peer-relay:7499"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path ini = IniFileName(folder_);
        WriteAll(ini, c.text);
        // The fields start at "x", so each expectation proves the load set that field, either to a
        // value read from the file or to the default.
        relay::PeerAddresses peers{"x", "x", "x"};
        EXPECT_EQ(Load(ini, peers), c.panel5);
        EXPECT_EQ(peers.ContentsSvrIp, c.expected.ContentsSvrIp);
        EXPECT_EQ(peers.OtherUdpSvrIp, c.expected.OtherUdpSvrIp);
        EXPECT_EQ(peers.MsgSvrIp, c.expected.MsgSvrIp);
        // The whole text is compared, so CR LF endings, comments, letter case and a repeated key
        // must all survive untouched.
        EXPECT_EQ(ReadAll(ini), c.text) << "the file must stay byte for byte";
    }
}

// Each case makes creation fail for a different system reason. The message must name the path and
// that reason's text, and the fields must already hold the defaults when the error is thrown.
TEST_F(ServerConfigTest, FileThatCannotBeCreatedThrowsWithDefaultsInPlace) {
    struct Case {
        const char* name;
        fs::path ini;
        std::string reason;
    };
    fs::create_directory(folder_ / "taken");
    // A directory under the file's own name stands where the file would be created, so creation
    // meets "Is a directory".
    fs::create_directory(folder_ / "taken" / "VortanSvr.ini");
    const std::vector<Case> cases = {
        {"folder missing", IniFileName(folder_ / "missing"), "No such file or directory"},
        {"a folder has the name", IniFileName(folder_ / "taken"), "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relay::PeerAddresses peers{"x", "x", "x"};
        try {
            Load(c.ini, peers);
            ADD_FAILURE() << "no error";
        } catch (const ServerConfigError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.ini.string()), std::string::npos) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        }
        EXPECT_EQ(peers.ContentsSvrIp, "127.0.0.1");
        EXPECT_EQ(peers.OtherUdpSvrIp, "127.0.0.1");
        EXPECT_EQ(peers.MsgSvrIp, "127.0.0.1");
    }
    // The directory that is in the way must be left in place, not removed to make room.
    EXPECT_TRUE(fs::is_directory(folder_ / "taken" / "VortanSvr.ini"));
}

// Files as operators and other programs leave them: each is read as the
// platform's profile reader reads it, and whatever cannot be read is said in
// one line that names the defaults taken instead.
TEST_F(ServerConfigTest, ReadsEveryLineWholeAndReportsWhatItCannotRead) {
    struct Case {
        const char* name;
        std::string text;
        relay::PeerAddresses expected;
        std::string problem;  // empty: no report; else a part of the one line
    };
    // 250 'h' plus ".example" makes a 258-byte value, past the 200 bytes the first case's name
    // speaks of.
    const std::string longName = std::string(250, 'h') + ".example";
    // Builds UTF-16 from ASCII: a byte order mark, then each char paired with a zero byte, after
    // it for little-endian (FF FE) and before it for big-endian (FE FF). Dropping the first two
    // bytes, as one case does, leaves text with no mark; it is not recognised, so every field
    // falls back to 127.0.0.1.
    auto utf16 = [](std::string_view ascii, bool bigEndian) {
        std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (const char c : ascii) {
            out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
        }
        return out;
    };
    // Values are taken whole however long. An indented line is reported, not joined to the value
    // above it. Quotes are stripped only as a matching pair, so the lone opening quote on the
    // MSGSVR value stays. Blanks inside the brackets spoil the CONTENTS header, so its key falls
    // back to the default.
    const std::vector<Case> cases = {
        {"a value longer than 200 bytes is kept whole",
         "[OTHERSVR]\nSVRIP=" + longName + "\n",
         {"127.0.0.1", longName, "127.0.0.1"},
         ""},
        {"a long comment stays a comment",
         "[OTHERSVR]\n;" + std::string(220, '-') + "SVRIP=10.9.9.9\nSVRIP=10.1.1.1\n",
         {"127.0.0.1", "10.1.1.1", "127.0.0.1"},
         ""},
        {"an indented line does not continue the value",
         "[OTHERSVR]\nSVRIP=10.1.1.1\n    10.2.2.2\n\tmore\n",
         {"127.0.0.1", "10.1.1.1", "127.0.0.1"},
         "lines 3 and 4 (neither a section nor a key)"},
        {"enclosing quotes are removed",
         "[CONTENTS]\nSVRIP=\"10.0.0.5\"\n[OTHERSVR]\nSVRIP = '10.0.0.6' \n"
         "[MSGSVR]\nSVRIP=\"10.0.0.7\n",
         {"10.0.0.5", "10.0.0.6", "\"10.0.0.7"},
         ""},
        {"UTF-16 with a byte order mark is read",
         utf16("[OTHERSVR]\r\nSVRIP=10.1.1.1\r\n", false),
         {"127.0.0.1", "10.1.1.1", "127.0.0.1"},
         ""},
        {"big-endian UTF-16 too",
         utf16("[MSGSVR]\nSVRIP=10.3.3.3\n", true),
         {"127.0.0.1", "127.0.0.1", "10.3.3.3"},
         ""},
        {"binary bytes cost their own line only",
         std::string("[OTHERSVR]\nSVRIP=10.1.1.1\n\0\x01\x02\x7F", 30),
         {"127.0.0.1", "10.1.1.1", "127.0.0.1"},
         "line 3 (neither a section nor a key)"},
        {"UTF-16 without a byte order mark",
         utf16("[OTHERSVR]\nSVRIP=10.1.1.1\n", false).substr(2),
         {"127.0.0.1", "127.0.0.1", "127.0.0.1"},
         "CONTENTS, OTHERSVR and MSGSVR: 127.0.0.1"},
        {"blanks inside the brackets",
         "[ CONTENTS ]\nSVRIP=10.0.0.5\n[OTHERSVR]\nSVRIP=10.1.1.1\n",
         {"127.0.0.1", "10.1.1.1", "127.0.0.1"},
         "line 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path ini = IniFileName(folder_);
        WriteAll(ini, c.text);
        relay::PeerAddresses peers{"x", "x", "x"};
        std::string problem;
        LoadServerConfig(ini, peers, problem);
        EXPECT_EQ(peers.ContentsSvrIp, c.expected.ContentsSvrIp);
        EXPECT_EQ(peers.OtherUdpSvrIp, c.expected.OtherUdpSvrIp);
        EXPECT_EQ(peers.MsgSvrIp, c.expected.MsgSvrIp);
        // An empty expected problem demands an empty report. Otherwise the report must name the
        // file, contain the expected fragment, mention the defaults and stay on one line.
        if (c.problem.empty()) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(ini.string()), std::string::npos) << problem;
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
            EXPECT_NE(problem.find("defaults"), std::string::npos) << problem;
            EXPECT_EQ(problem.find('\n'), std::string::npos) << "one line: " << problem;
        }
        EXPECT_EQ(ReadAll(ini), c.text) << "the file must stay byte for byte";
    }

    // A FIFO in place of the file is no configuration: start-up must not wait
    // for a writer that never comes.
    const fs::path ini = IniFileName(folder_);
    // The file from the last case is removed so that mkfifo can take its name.
    fs::remove(ini);
    ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);
    relay::PeerAddresses peers{"x", "x", "x"};
    std::string problem;
    // The load runs on another thread, so a load that blocks opening the FIFO shows up as a
    // 30-second timeout instead of hanging the whole run.
    auto load = std::async(std::launch::async, [&] { LoadServerConfig(ini, peers, problem); });
    const bool finished = load.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!finished) {
        // Let the stuck reader go before failing.
        const int writer = ::open(ini.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    // Waits in either case, because the lambda writes peers and problem, and both live on this
    // stack.
    load.wait();
    EXPECT_TRUE(finished) << "reading a FIFO waited for a writer";
    EXPECT_EQ(peers.OtherUdpSvrIp, "127.0.0.1");
    // A FIFO is reported as not a regular file, and the report names the default taken instead.
    EXPECT_NE(problem.find("not a regular file"), std::string::npos) << problem;
    EXPECT_NE(problem.find("127.0.0.1"), std::string::npos) << problem;
}

// One invisible byte must not send a site's traffic elsewhere: each line is
// judged on its own, and whatever a line cannot give is said in one line
// naming its number.
TEST_F(ServerConfigTest, StrayBytesSpoilOnlyTheLineThatHoldsThem) {
    struct Case {
        const char* name;
        std::string text;
        relay::PeerAddresses expected;
        std::string problem;  // empty: no report; else a part of the one line
    };
    // Three complete CR LF sections, reused as the good part of several cases.
    const std::string peers =
        "[CONTENTS]\r\nSVRIP=10.0.0.5\r\n[OTHERSVR]\r\nSVRIP=10.0.0.6\r\n[MSGSVR]\r\n"
        "SVRIP=10.0.0.7\r\n";
    std::string junk = "[OTHERSVR]\nSVRIP=10.0.0.6\n";
    for (int i = 0; i < 40; ++i) junk += "\x01\n";
    // A trailing 0x1A end-of-file mark is ignored without a report, while other control bytes
    // spoil only their own line. A control byte inside an SVRIP value is reported but kept in the
    // field. The zero-byte case gives its length, 51, because a plain literal would stop at the
    // zero. A control byte in a section header loses that whole section.
    const std::vector<Case> cases = {
        {"a DOS end-of-file mark after CR LF lines",
         peers + "\x1A",
         {"10.0.0.5", "10.0.0.6", "10.0.0.7"},
         ""},
        {"an end-of-file mark right after the last value",
         "[OTHERSVR]\nSVRIP=10.0.0.6\x1A\x1A",
         {"127.0.0.1", "10.0.0.6", "127.0.0.1"},
         ""},
        {"a bell in a comment", "; peers\a\r\n" + peers, {"10.0.0.5", "10.0.0.6", "10.0.0.7"}, ""},
        {"a stray byte in an unrelated key",
         "[CONTENTS]\nNOTE=x\x01y\nSVRIP=10.0.0.5\n[OTHERSVR]\nSVRIP=10.0.0.6\n",
         {"10.0.0.5", "10.0.0.6", "127.0.0.1"},
         "line 2 (a control character in a value)"},
        {"a stray byte spoils its own value only",
         "[CONTENTS]\nSVRIP=10.0.0.5\x07\n[OTHERSVR]\nSVRIP=10.0.0.6\n[MSGSVR]\nSVRIP=10.0.0.7\n",
         {"10.0.0.5\x07", "10.0.0.6", "10.0.0.7"},
         "line 2 (a control character in a value)"},
        {"a zero byte in a value",
         std::string("[OTHERSVR]\nSVRIP=10.0.0.6\0\n[MSGSVR]\nSVRIP=10.0.0.7\n", 51),
         {"127.0.0.1", std::string("10.0.0.6\0", 9), "10.0.0.7"},
         "line 2 (a control character in a value)"},
        {"lines of stray bytes between keys",
         "[OTHERSVR]\n\x01\x02\xFF\nSVRIP=10.0.0.6\n\x1B[0m\n[MSGSVR]\nSVRIP=10.0.0.7\n",
         {"127.0.0.1", "10.0.0.6", "10.0.0.7"},
         "lines 2 and 4 (neither a section nor a key)"},
        {"a control character in a section name",
         "[OTHER\x1BSVR]\nSVRIP=10.0.0.6\n[MSGSVR]\nSVRIP=10.0.0.7\n",
         {"127.0.0.1", "127.0.0.1", "10.0.0.7"},
         "line 1 (a control character in a section name); using the defaults for CONTENTS and "
         "OTHERSVR: 127.0.0.1"},
        {"a control character in a key name",
         "[OTHERSVR]\nSVR\x08IP=10.0.0.9\nSVRIP=10.0.0.6\n",
         {"127.0.0.1", "10.0.0.6", "127.0.0.1"},
         "line 2 (a control character in a key name)"},
        {"a key before the first section",
         "SVRIP=10.9.9.9\n[OTHERSVR]\nSVRIP=10.0.0.6\n",
         {"127.0.0.1", "10.0.0.6", "127.0.0.1"},
         "line 1 (a key outside any section)"},
        {"reasons grouped, in the order they come",
         "[OTHERSVR\nx\nSVRIP=10.9.9.9\n[MSGSVR]\ny\nSVRIP=10.0.0.7\n",
         {"127.0.0.1", "127.0.0.1", "10.0.0.7"},
         "cannot read line 1 (a section header without its closing bracket), lines 2 and 5 "
         "(neither a section nor a key), line 3 (a key outside any section); using the "
         "defaults for CONTENTS and OTHERSVR"},
        {"lines counted at CR, LF and CR LF alike",
         "[OTHERSVR]\r\x01\r\nSVRIP=10.0.0.6\n\x02\r\r\x03\n",
         {"127.0.0.1", "10.0.0.6", "127.0.0.1"},
         "lines 2, 4 and 6 (neither a section nor a key)"},
        {"many bad lines are counted, not all named",
         junk,
         {"127.0.0.1", "10.0.0.6", "127.0.0.1"},
         "lines 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17 and 18 (neither a section "
         "nor a key) and 24 more lines"},
        {"a stray line in UTF-16 with a byte order mark",
         std::string("\xFF\xFE[\0O\0T\0H\0E\0R\0S\0V\0R\0]\0\n\0\a\0\n\0S\0V\0R\0I\0P\0=\0"
                     "1\0.\0\x32\0.\0\x33\0.\0\x34\0\n\0",
                     56),
         {"127.0.0.1", "1.2.3.4", "127.0.0.1"},
         "line 2 (neither a section nor a key)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path ini = IniFileName(folder_);
        WriteAll(ini, c.text);
        relay::PeerAddresses read{"x", "x", "x"};
        std::string problem;
        // Every case checks the returned string against the expected other-server address plus
        // ":7499", so a spoiled OTHERSVR line shows up here too.
        EXPECT_EQ(LoadServerConfig(ini, read, problem), c.expected.OtherUdpSvrIp + ":7499");
        EXPECT_EQ(read.ContentsSvrIp, c.expected.ContentsSvrIp);
        EXPECT_EQ(read.OtherUdpSvrIp, c.expected.OtherUdpSvrIp);
        EXPECT_EQ(read.MsgSvrIp, c.expected.MsgSvrIp);
        if (c.problem.empty()) {
            EXPECT_EQ(problem, "");
        } else {
            // Here the report must begin with the path and ": ", which is stricter than the
            // earlier test that only searched for the path.
            EXPECT_TRUE(problem.starts_with(ini.string() + ": ")) << problem;
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
            EXPECT_EQ(problem.find('\n'), std::string::npos) << "one line: " << problem;
        }
        EXPECT_EQ(ReadAll(ini), c.text) << "the file must stay byte for byte";
    }
}

// The file is created only where nothing is: a link left dangling does not
// make the program create the file it points to.
TEST_F(ServerConfigTest, DanglingLinkIsNotFollowedWhenCreating) {
    const fs::path ini = IniFileName(folder_);
    const fs::path target = folder_ / "elsewhere";
    // The link points at a path that does not exist, so a create that followed links would make
    // "elsewhere".
    fs::create_symlink(target, ini);
    relay::PeerAddresses peers{"x", "x", "x"};
    try {
        Load(ini, peers);
        ADD_FAILURE() << "no error";
    } catch (const ServerConfigError& e) {
        // The reason says what is in the way, not "File exists".
        EXPECT_EQ(std::string(e.what()), "Cannot create " + ini.string() + ": a link to " +
                                             target.string() +
                                             ", which does not exist, is in its place (not "
                                             "followed)");
    }
    // Nothing was created at the target, and the link itself is left as it was.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_symlink(ini));
    // The error comes after the defaults were set, as in the other creation failures.
    EXPECT_EQ(peers.OtherUdpSvrIp, "127.0.0.1");
}

}  // namespace
}  // namespace mirant::host
