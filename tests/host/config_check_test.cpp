/*
 * Exercises CheckConfig, which reads the server INI file and the Optrek.cfg XML without changing
 * either, and returns a report along with counts of errors and warnings. The fixture gives every
 * test a fresh temporary folder and makes its work subfolder the working directory for the test's
 * duration. It also passes a fake resolver, so host names resolve only as FakeLookUp decides.
 * Report lines are matched whole, and the addresses shown are compared with those that
 * LoadServerConfig, the start's own reader, takes from the same file. Further tests cover
 * something other than a file in the INI's place, very large inputs, and calibration values listed
 * with the store path.
 */
#include "host/config_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../fakes/temp_folder.h"
#include "host/server_config.h"

namespace mirant::host {
namespace {

namespace fs = std::filesystem;

// Names that resolve in these tests; any other does not.
bool FakeLookUp(const std::string& name, std::string& address, std::string& error) {
    // Only contents.site resolves, to 10.9.9.9. Any other name fails, and the report quotes the
    // error text.
    static const std::map<std::string, std::string> known = {{"contents.site", "10.9.9.9"}};
    const auto found = known.find(name);
    if (found == known.end()) {
        error = "Name or service not known";
        return false;
    }
    address = found->second;
    return true;
}

// Each test in a folder of its own: the program's folder, and below it the
// working directory, where Optrek.cfg is looked for.
class ConfigCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved so TearDown can return to it, because the working directory is process-wide and
        // must not leak into later tests.
        previous_ = fs::current_path();
        fs::create_directories(work_);
        fs::current_path(work_);
    }
    void TearDown() override { fs::current_path(previous_); }

    // The store path is passed only so the report can name it; the check never writes to it.
    ConfigCheck Check() const { return CheckConfig(ini_, store_, FakeLookUp); }

    mirant::testing::TempFolder temp_{"check"};
    // The INI sits directly in the temporary folder next to work, and the listing at the end of
    // the first test relies on that.
    fs::path ini_ = IniFileName(temp_.path());
    fs::path work_ = temp_.path() / "work";
    fs::path store_ = temp_.path() / "store" / "calibration.ini";
    fs::path previous_;
};

TEST_F(ConfigCheckTest, TellsEachAddressItsSourceAndWhatAStartWouldNotUse) {
    // errors and warnings are exact counts.
    struct Case {
        const char* name;
        std::optional<std::string> ini;  // none: no file
        int errors;
        int warnings;
        std::vector<std::string> said;  // lines of the report, each whole
    };
    const std::string file = ini_.string();
    const std::vector<Case> cases = {
        {"no file: the defaults, and a start creates it",
         std::nullopt,
         0,
         0,
         {file + ": does not exist: a start creates it with the defaults",
          "  contents        127.0.0.1  default", "  peer relay      127.0.0.1  default",
          "  message server  127.0.0.1  default", "mirant: the configuration is ok"}},
        {"every address from its line",
         "; site 4\n[CONTENTS]\nSVRIP=10.0.0.5\n[OTHERSVR]\nSVRIP = '0.0.0.0'\n[MSGSVR]\n"
         "SVRIP=10.0.0.7\n",
         0,
         0,
         {file, "  contents        10.0.0.5  line 3",
          "  peer relay      0.0.0.0   line 5 (forwarding to the peer relay is off)",
          "  message server  10.0.0.7  line 7", "mirant: the configuration is ok"}},
        {"missing keys take the default",
         "[contents]\nsvrip=10.0.0.5\n",
         0,
         0,
         {"  contents        10.0.0.5   line 2",
          "  peer relay      127.0.0.1  default (no SVRIP in [OTHERSVR])",
          "  message server  127.0.0.1  default (no SVRIP in [MSGSVR])"}},
        {"a key given again with another value: the first counts",
         "[CONTENTS]\nSVRIP=10.0.0.5\n[OTHERSVR]\nSVRIP=10.0.0.6\n[CONTENTS]\nSVRIP=10.0.0.8\n",
         1,
         1,
         {"  contents        10.0.0.5   line 2",
          file + ":5: warning: [CONTENTS] again (first at line 1): its keys count as the first's",
          file + ":6: error: SVRIP again in [CONTENTS] (line 2 counts): 10.0.0.8 is not used",
          "mirant: the configuration has 1 error and 1 warning: a start would not use it as "
          "written"}},
        {"a key given again with the same value",
         "[MSGSVR]\nSVRIP=10.0.0.7\nsvrip=10.0.0.7\n",
         0,
         1,
         {file + ":3: warning: SVRIP again in [MSGSVR] (line 2 counts), with the same value",
          "mirant: the configuration is ok (1 warning)"}},
        {"lines a start skips or reads spoilt",
         "[OTHERSVR]\nSVRIP=10.0.0.6\n    10.0.0.9\n[MSGSVR]\nSVRIP=10.0.0.7\x01\nSVRIP\n",
         3,
         0,
         {"  message server  10.0.0.7\\x01  line 5",
          file + ":3: error: cannot be read as it stands: neither a section nor a key",
          file + ":5: error: cannot be read as it stands: a control character in a value",
          file + ":6: error: cannot be read as it stands: neither a section nor a key"}},
        {"sections and keys a start does not read",
         "[CONTENT]\nSVRIP=10.0.0.5\n[OTHERSVR]\nPORT=7499\nSVRIP=10.0.0.6\n",
         0,
         2,
         {"  contents        127.0.0.1  default (no SVRIP in [CONTENTS])",
          file + ":1: warning: [CONTENT] is not read (only CONTENTS, OTHERSVR and MSGSVR are)",
          file + ":4: warning: PORT in [OTHERSVR] is not read (only SVRIP is)"}},
        {"values that are no address",
         "[CONTENTS]\nSVRIP=\n[OTHERSVR]\nSVRIP=10.0.0.256\n[MSGSVR]\nSVRIP=10.0.0.7 10.0.0.8\n",
         3,
         0,
         {file + ":2: error: the contents address is empty: nothing can be sent to it",
          file + ":4: error: the peer relay address 10.0.0.256 is no IPv4 address (four "
                 "numbers of 0 to 255)",
          file + ":6: error: the message server address 10.0.0.7 10.0.0.8 is neither an IPv4 "
                 "address nor a host name"}},
        {"host names, as they resolve now",
         "[CONTENTS]\nSVRIP=contents.site\n[MSGSVR]\nSVRIP=msg.site\n",
         0,
         1,
         {"  contents        contents.site  line 2 (a host name, 10.9.9.9 now)",
          file + ":4: warning: the message server host name msg.site does not resolve now "
                 "(Name or service not known): nothing is sent to it until it does (a start "
                 "looks it up, and every minute after)"}},
        {"UTF-16 without its byte order mark",
         std::string("[\0M\0S\0G\0S\0V\0R\0]\0", 16),
         1,
         0,
         {file + ": error: cannot be read (UTF-16 text without a byte order mark): a start uses "
                 "the defaults",
          "  message server  127.0.0.1  default"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no file, and the nullopt case leaves it missing.
        fs::remove(ini_);
        if (c.ini) mirant::testing::WriteFile(ini_, *c.ini);
        const ConfigCheck check = Check();
        EXPECT_EQ(check.errors, c.errors) << check.report;
        EXPECT_EQ(check.warnings, c.warnings) << check.report;
        for (const std::string& line : c.said) {
            // Prefixing a line feed lets the report's first line match too, and wrapping the
            // searched line in line feeds stops it from matching part of a longer line.
            EXPECT_NE(("\n" + check.report).find("\n" + line + "\n"), std::string::npos)
                << "no line\n"
                << line << "\nin\n"
                << check.report;
        }
        // Only read: a missing file is not made, an existing one stays as it was.
        if (!c.ini) {
            EXPECT_FALSE(fs::exists(ini_));
            continue;
        }
        EXPECT_EQ(mirant::testing::ReadFile(ini_), *c.ini);
        // The addresses shown are those a start takes.
        relay::PeerAddresses peers;
        std::string problem;
        // LoadServerConfig reads the file the way a start does. Its problem text is not checked
        // here, only the values it takes.
        LoadServerConfig(ini_, peers, problem);
        for (const auto& [role, value] : {std::pair{"contents", peers.ContentsSvrIp},
                                          {"peer relay", peers.OtherUdpSvrIp},
                                          {"message server", peers.MsgSvrIp}}) {
            std::string shown;
            for (const char ch : value) {
                // The report writes byte 0x01 as the four characters \x01, so the expected text is
                // built the same way.
                shown += ch == '\x01' ? std::string("\\x01") : std::string(1, ch);
            }
            std::string row = "\n  " + std::string(role);
            // The row is the line feed plus 18 columns: two spaces, then the role padded to 16.
            // For example, message server is 14 characters followed by two blanks. The value must
            // follow at that column and end at a space, so a value that only shares a prefix does
            // not match.
            row.resize(1 + 18, ' ');  // the line feed, then the role's column
            EXPECT_NE(check.report.find(row + shown + " "), std::string::npos)
                << role << " " << value << " in\n"
                << check.report;
        }
    }
    // Nothing else was made beside it (no lock, no capture).
    std::vector<fs::path> made(fs::directory_iterator(temp_.path()), {});
    // directory_iterator gives no set order, hence the sort. The store's folder must not be in the
    // list.
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<fs::path>{ini_, work_}));
}

// Whatever stands in the file's place, the check says what a start would do
// and waits for nothing.
TEST_F(ConfigCheckTest, SomethingInThePlaceOfTheFileIsAnError) {
    struct Case {
        const char* name;
        // make puts one kind of entry that is not a regular file at the INI's path.
        void (*make)(const fs::path&);
        std::string said;
    };
    const std::vector<Case> cases = {
        {"a folder", [](const fs::path& p) { fs::create_directory(p); },
         "a folder is in its place: a start cannot create the file and uses the defaults"},
        {"a dangling link", [](const fs::path& p) { fs::create_symlink("nowhere.ini", p); },
         "a link to nowhere.ini, which does not exist, is in its place: a start cannot create "
         "the file and uses the defaults"},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "cannot be read (not a regular file): a start uses the defaults"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(ini_);
        c.make(ini_);
        // The check runs on another thread, bounded at 30 seconds, so a check that blocked while
        // opening the FIFO fails the test instead of hanging it.
        auto check = std::async(std::launch::async, [this] { return Check(); });
        ASSERT_EQ(check.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const ConfigCheck result = check.get();
        EXPECT_EQ(result.errors, 1) << result.report;
        EXPECT_NE(result.report.find(ini_.string() + ": error: " + c.said + "\n"),
                  std::string::npos)
            << result.report;
        // Creating the file through the dangling link would make nowhere.ini, and the check must
        // not do that.
        EXPECT_FALSE(fs::exists(temp_.path() / "nowhere.ini"));
    }
}

// A file as large as a start reads holds tens of thousands of lines: the
// check looks at each once and lists the first findings and values only.
TEST_F(ConfigCheckTest, AFileOfManyLinesGetsAShortReport) {
    std::string ini;
    // Each group is 41 bytes, so the loop stops at 24391 groups, the first count past one million
    // bytes.
    int groups = 0;  // of a section and two keys
    for (; ini.size() < 1000 * 1000; ++groups) {
        ini += "[CONTENTS]\nSVRIP=10.0.0.5\nsvrip=10.0.0.6\n";
    }
    mirant::testing::WriteFile(ini_, ini);
    std::string xml = "<OPTREK>";
    // The file holds 100000 TRAN elements, and each one after the first is a repeat, which gives
    // 99999 warnings.
    for (int i = 0; i < 100000; ++i) xml += "<TRAN>" + std::to_string(i) + "</TRAN>";
    mirant::testing::WriteFile(work_ / "Optrek.cfg", xml + "</OPTREK>");

    const ConfigCheck check = Check();
    // Each group's first SVRIP repeats the counting one (a warning) but the
    // first group's; each svrip has another value (an error).
    EXPECT_EQ(check.errors, groups) << "every svrip";
    EXPECT_EQ(check.warnings, (groups - 1) * 2 + 99999)
        << "every [CONTENTS] and SVRIP but the first, every TRAN but the first";
    // The report stays bounded however many findings there are. A summary line starting with the
    // INI's path stands for the findings that are not listed.
    EXPECT_LT(check.report.size(), 40000u);
    EXPECT_NE(check.report.find(ini_.string() + ": and "), std::string::npos);
    // 50 values are listed: 100000 minus the 99950 that are summarised.
    EXPECT_NE(check.report.find("  and 99950 more values\n"), std::string::npos);
}

TEST_F(ConfigCheckTest, OptrekCfgShowsTheValuesAStartWouldStore) {
    struct Case {
        // errors and warnings are exact counts.
        const char* name;
        const char* path;  // in the working directory
        std::string xml;
        int errors;
        int warnings;
        std::vector<std::string> said;  // whole lines; <cfg> stands for the file
    };
    const std::string store = store_.string();
    const std::vector<Case> cases = {
        {"values with their lines",
         "Optrek.cfg",
         "<OPTREK>\n  <TRAN>0.25</TRAN>\n  <Hght>1.2</Hght>\n  <TRANX>9</TRANX>\n</OPTREK>\n",
         0,
         0,
         {"<cfg>", "  TRAN   0.25  line 2", "  Hght   1.2  line 3", "  values go to " + store}},
        {"in the Optrek folder",
         "Optrek/Optrek.cfg",
         "<OPTREK><ROTX>-1.5</ROTX></OPTREK>",
         0,
         0,
         {"<cfg>", "  ROTX   -1.5  line 1"}},
        {"a value given twice: the later counts",
         "Optrek.cfg",
         "<OPTREK>\n<TRAN>1</TRAN>\n<tran>2</tran>\n</OPTREK>",
         0,
         1,
         {"<cfg>:3: warning: tran again (line 2): a start stores both in turn, so this value "
          "counts"}},
        {"another document element",
         "Optrek.cfg",
         "<optrek><TRAN>1</TRAN></optrek>",
         1,
         0,
         {"<cfg>: error: its document element is optrek, not OPTREK: a start imports no "
          "calibration value"}},
        {"no XML", "Optrek.cfg", "<OPTREK><TRAN>1</OPTREK>", 1, 0, {}},
        {"no value",
         "Optrek.cfg",
         "<OPTREK><OTHER>1</OTHER></OPTREK>",
         1,
         0,
         {"<cfg>: error: OPTREK holds none of TRAN, HGHT, ROTX, ROTY and ROTZ: a start imports "
          "no calibration value"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The test leaves work_ before deleting it, rebuilds it with an empty Optrek subfolder,
        // and enters it again, so each case sees only its own file.
        fs::current_path(temp_.path());
        fs::remove_all(work_);
        fs::create_directories(work_ / "Optrek");
        fs::current_path(work_);
        mirant::testing::WriteFile(work_ / c.path, c.xml);
        const std::string cfg = (work_ / c.path).string();
        const ConfigCheck check = Check();
        // The missing VortanSvr.ini adds nothing to count.
        EXPECT_EQ(check.errors, c.errors) << check.report;
        EXPECT_EQ(check.warnings, c.warnings) << check.report;
        for (std::string line : c.said) {
            // The five characters of <cfg> are replaced by the file's full path.
            if (line.starts_with("<cfg>")) line.replace(0, 5, cfg);
            EXPECT_NE(("\n" + check.report).find("\n" + line + "\n"), std::string::npos)
                << "no line\n"
                << line << "\nin\n"
                << check.report;
        }
        // Every failing case must name the file in an error line.
        if (c.errors != 0) {
            EXPECT_NE(check.report.find(cfg + ": error: "), std::string::npos) << check.report;
        }
        EXPECT_FALSE(fs::exists(store_.parent_path())) << "the store must not be touched";
    }

    // With no Optrek.cfg in either place, the report names both folders it searched and counts no
    // error.
    fs::current_path(temp_.path());
    fs::remove_all(work_);
    fs::create_directories(work_);
    fs::current_path(work_);
    const ConfigCheck none = Check();
    EXPECT_EQ(none.errors, 0);
    EXPECT_NE(none.report.find("Optrek.cfg: none in " + work_.string() + " or " +
                               (work_ / "Optrek").string() +
                               " (the working directory): nothing to import\n"),
              std::string::npos)
        << none.report;
}

}  // namespace
}  // namespace mirant::host
