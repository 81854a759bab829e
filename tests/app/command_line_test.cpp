/*
 * Tests ParseCommandLine and ApplySwitches by parsing argument lists placed after a program name.
 * A parse gives either `run`, the settings to go on with, or no run and an exit code: 0 with text
 * in `out` for --help and --version, and 2 with text in `err` for usage errors. Most tests loop
 * over tables of cases under SCOPED_TRACE, so a failure names its arguments.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace mirant::app {
namespace {

// Puts "mirant" first as argv[0], so each case lists only its flags; the vector is taken by value,
// so the caller's list is left unchanged.
ParsedCommandLine Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "mirant");
    return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

// Each row gives the flags, the expected headless value and then the skip, save, disp, view and
// viewAll switches; the empty row shows the defaults, with skip on and all the others off.
TEST(CommandLineTest, FlagsSetTheSwitchesStartingState) {
    struct Case {
        std::vector<const char*> args;
        bool headless, skip, save, disp, view, viewAll;
    };
    const std::vector<Case> cases = {
        {{}, false, true, false, false, false, false},
        {{"--headless"}, true, true, false, false, false, false},
        {{"--no-skip", "--save"}, false, false, true, false, false, false},
        {{"--disp", "--view", "--view-all"}, false, true, false, true, true, true},
        {{"--headless", "--save", "--no-skip", "--disp", "--view", "--view-all"},
         true,
         false,
         true,
         true,
         true,
         true},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const char* a : c.args) joined += std::string(a) + " ";
        // Joins the flags with spaces, so a failing row is reported by its whole argument list.
        SCOPED_TRACE(joined);
        const ParsedCommandLine parsed = Parse(c.args);
        // An ASSERT returns from the whole test, so a row that fails to parse leaves the later
        // rows unchecked; `err` says why.
        ASSERT_TRUE(parsed.run.has_value()) << parsed.err;
        EXPECT_EQ(parsed.run->headless, c.headless);
        relay::Switches switches;
        switches.skip = !c.skip;  // start from the opposite to see each one set
        switches.save = !c.save;
        switches.disp = !c.disp;
        switches.view = !c.view;
        switches.viewAll = !c.viewAll;
        // Copies the parsed flags onto switches the caller owns: --no-skip turns skip off, and
        // each of the other flags turns its own switch on.
        ApplySwitches(*parsed.run, switches);
        EXPECT_EQ(switches.skip, c.skip);
        EXPECT_EQ(switches.save, c.save);
        EXPECT_EQ(switches.disp, c.disp);
        EXPECT_EQ(switches.view, c.view);
        EXPECT_EQ(switches.viewAll, c.viewAll);
    }
}

// --send takes a number, while --status and --check-config take none; each row checks that its
// request is set and that the other two keep their defaults.
TEST(CommandLineTest, RequestsForTheRunningInstance) {
    struct Case {
        std::vector<const char*> args;
        std::optional<int> send;
        bool status;
        // Defaults to false, so the rows without --check-config can leave it out.
        bool checkConfig = false;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt, false},
        {{"--send", "1224"}, 1224, false},
        {{"--status"}, std::nullopt, true},
        {{"--check-config"}, std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
        const ParsedCommandLine parsed = Parse(c.args);
        ASSERT_TRUE(parsed.run.has_value()) << parsed.err;
        EXPECT_EQ(parsed.run->send, c.send);
        EXPECT_EQ(parsed.run->status, c.status);
        EXPECT_EQ(parsed.run->checkConfig, c.checkConfig);
    }
    // --json only qualifies --status: it is true with it, false without it, and a usage error on
    // its own.
    const ParsedCommandLine json = Parse({"--status", "--json"});
    ASSERT_TRUE(json.run.has_value()) << json.err;
    EXPECT_TRUE(json.run->json);
    EXPECT_FALSE(Parse({"--status"}).run->json);
    EXPECT_EQ(Parse({"--json"}).exitCode, 2) << "--json is a form of --status";
}

// Metrics stay unset unless --metrics is followed by a numeric address and a port, which are kept
// as given.
TEST(CommandLineTest, MetricsAreOffUnlessAnAddressIsGiven) {
    EXPECT_FALSE(Parse({"--headless"}).run->metrics.has_value());
    const ParsedCommandLine on = Parse({"--headless", "--metrics", "127.0.0.1:9513"});
    ASSERT_TRUE(on.run.has_value()) << on.err;
    EXPECT_EQ(on.run->metrics, "127.0.0.1:9513");
    // A host name, an address without a port, a missing value and --metrics together with --status
    // each end in exit code 2.
    for (const std::vector<const char*>& wrong :
         {std::vector<const char*>{"--metrics", "localhost:9513"},
          {"--metrics", "127.0.0.1"},
          {"--metrics"},
          {"--status", "--metrics", "127.0.0.1:9513"}}) {
        SCOPED_TRACE(wrong.back());
        EXPECT_EQ(Parse(wrong).exitCode, 2);
    }
}

// With no flag the floor is 1 GiB and 5 percent together; a --min-free value replaces both halves,
// so a size sets percent to 0 and a percentage sets bytes to 0.
TEST(CommandLineTest, MinFreeSetsTheCaptureFloor) {
    struct Case {
        std::vector<const char*> args;
        std::optional<codec::SpaceFloor> floor;  // nullopt: a usage error
    };
    // 2G is 2 << 30 = 2147483648 bytes, 500M is 500 << 20 = 524288000, and a bare number counts
    // bytes; 100%, a fraction, a suffix alone, a negative number and 99999999T are refused.
    const std::vector<Case> cases = {
        {{}, codec::SpaceFloor{std::uint64_t{1} << 30, 5}},
        {{"--min-free", "2G"}, codec::SpaceFloor{std::uint64_t{2} << 30, 0}},
        {{"--min-free=500M"}, codec::SpaceFloor{std::uint64_t{500} << 20, 0}},
        {{"--min-free", "4096"}, codec::SpaceFloor{4096, 0}},
        {{"--min-free", "10%"}, codec::SpaceFloor{0, 10}},
        {{"--min-free", "0"}, codec::SpaceFloor{0, 0}},
        {{"--min-free", "100%"}, std::nullopt},
        {{"--min-free", "1.5G"}, std::nullopt},
        {{"--min-free", "G"}, std::nullopt},
        {{"--min-free", "-1"}, std::nullopt},
        {{"--min-free", "99999999T"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "default" : c.args.back());
        const ParsedCommandLine parsed = Parse(c.args);
        // Whether a run came back must match whether the row expects a floor, so a refused row
        // then checks only its exit code.
        ASSERT_EQ(parsed.run.has_value(), c.floor.has_value()) << parsed.err;
        if (!c.floor) {
            EXPECT_EQ(parsed.exitCode, 2);
            continue;
        }
        EXPECT_EQ(parsed.run->minFree.bytes, c.floor->bytes);
        EXPECT_EQ(parsed.run->minFree.percent, c.floor->percent);
    }
}

// --folder and --config take a path either as the next argument or after '='; the text after '='
// is kept whole, spaces included, and a flag not given stays unset.
TEST(CommandLineTest, FolderAndConfigurationNamedExplicitly) {
    struct Case {
        std::vector<const char*> args;
        std::optional<std::filesystem::path> folder, iniFile;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt, std::nullopt},
        {{"--folder", "/var/lib/mirant"}, "/var/lib/mirant", std::nullopt},
        {{"--config", "/etc/mirant/VortanSvr.ini"}, std::nullopt, "/etc/mirant/VortanSvr.ini"},
        {{"--folder=/srv/a b", "--config=/srv/a b/x.ini"}, "/srv/a b", "/srv/a b/x.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
        const ParsedCommandLine parsed = Parse(c.args);
        ASSERT_TRUE(parsed.run.has_value()) << parsed.err;
        EXPECT_EQ(parsed.run->folder, c.folder);
        EXPECT_EQ(parsed.run->iniFile, c.iniFile);
    }
    // A folder named without its path is a usage error, not the current one.
    EXPECT_EQ(Parse({"--folder"}).exitCode, 2);
}

// --version and --help print to `out` and end with code 0 and no run; the version line is compared
// whole.
TEST(CommandLineTest, HelpVersionAndMistakesEndTheProgram) {
    const ParsedCommandLine version = Parse({"--version"});
    EXPECT_FALSE(version.run.has_value());
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "Mirant v1.7.0.14\n");

    const ParsedCommandLine help = Parse({"--help"});
    EXPECT_FALSE(help.run.has_value());
    EXPECT_EQ(help.exitCode, 0);
    // Checks only that each flag appears somewhere in the help text.
    for (const char* flag :
         {"--headless", "--save", "--no-skip", "--disp", "--view", "--view-all", "--version",
          "--send", "--status", "--check-config", "--folder", "--config"}) {
        EXPECT_NE(help.out.find(flag), std::string::npos) << flag;
    }

    // An unknown flag, a value on a flag that takes none, a stray word, --send 1225, and --status
    // or --check-config combined with another request are all usage errors.
    for (const std::vector<const char*>& wrong : {std::vector<const char*>{"--bogus"},
                                                  {"--save=maybe"},
                                                  {"stray"},
                                                  {"--send", "1225"},
                                                  {"--status", "--send", "1224"},
                                                  {"--check-config", "--status"},
                                                  {"--check-config", "--send", "1226"}}) {
        SCOPED_TRACE(wrong.front());
        const ParsedCommandLine parsed = Parse(wrong);
        EXPECT_FALSE(parsed.run.has_value());
        EXPECT_EQ(parsed.exitCode, 2);
        EXPECT_FALSE(parsed.err.empty());
        // A mistake writes only to `err`.
        EXPECT_TRUE(parsed.out.empty());
    }
}

}  // namespace
}  // namespace mirant::app
