#include "app/status_report.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace mirant::app {
namespace {

StatusSnapshot Fresh() {
    StatusSnapshot s;
    s.title = "Mirant v1.7.0.14";
    s.pid = 4321;
    s.endpoints = {{{"UDP", 7500, false},
                    {"UDP", 7502, false},
                    {"UDP", 7499, false},
                    {"UDP", 7498, false},
                    {"UDP", 7497, false},
                    {"TCP", 7512, false}}};
    return s;
}

// The text as lines, checking the form every script relies on: the title,
// then "name: value" lines, each name once, every line ended by a line feed.
std::map<std::string, std::string> Lines(const std::string& text) {
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "Mirant v1.7.0.14");
    std::map<std::string, std::string> lines;
    while (std::getline(in, line)) {
        const auto colon = line.find(": ");
        EXPECT_NE(colon, std::string::npos) << line;
        if (colon == std::string::npos) continue;
        const bool fresh = lines.emplace(line.substr(0, colon), line.substr(colon + 2)).second;
        EXPECT_TRUE(fresh) << "twice: " << line;
    }
    return lines;
}

TEST(StatusReport, EveryStateHasItsLines) {
    const std::vector<std::string> kNames = {
        "pid",       "uptime",        "endpoints",       "received",      "per second",
        "forwarded", "7502 received", "7502 per second", "messages sent", "messages received",
        "contents",  "peer relay",    "message server",  "save",          "skip",
        "view all",  "Log.dat"};
    struct Case {
        const char* name;
        std::function<void(StatusSnapshot&)> change;
        std::map<std::string, std::string> expected;
    };
    const std::vector<Case> cases = {
        {"before START",
         [](StatusSnapshot&) {},
         {{"pid", "4321"},
          {"uptime", "0 s (0d 00:00:00)"},
          {"endpoints",
           "UDP 7500 down, UDP 7502 down, UDP 7499 down, UDP 7498 down, UDP 7497 down, "
           "TCP 7512 down"},
          {"received", "0"},
          {"per second", "0"},
          {"forwarded", "0"},
          {"7502 received", "0"},
          {"7502 per second", "0"},
          {"messages sent", "0"},
          {"messages received", "0"},
          {"contents", ""},
          {"peer relay", ""},
          {"message server", ""},
          {"save", "off"},
          {"skip", "on"},
          {"view all", "off"},
          {"Log.dat", "none"}}},
        {"running with traffic, the echo port held",
         [](StatusSnapshot& s) {
             for (auto& e : s.endpoints) e.up = e.port != 7512;
             s.uptimeSeconds = 90061;
             s.received = 120;
             s.perSecond = 30;
             s.forwarded = 40;
             s.rawReceived = 5;
             s.rawPerSecond = 2;
             s.messagesSent = 7;
             s.messagesReceived = 8;
             s.peers = {"127.0.0.1", "0.0.0.0", "msg.example"};
             s.save = true;
             s.skip = false;
             s.viewAll = true;
             s.logDatSize = 2 * 2480 + 1;
         },
         {{"uptime", "90061 s (1d 01:01:01)"},
          {"endpoints",
           "UDP 7500 up, UDP 7502 up, UDP 7499 up, UDP 7498 up, UDP 7497 up, TCP 7512 down"},
          {"received", "120"},
          {"per second", "30"},
          {"forwarded", "40"},
          {"7502 received", "5"},
          {"7502 per second", "2"},
          {"messages sent", "7"},
          {"messages received", "8"},
          {"contents", "127.0.0.1"},
          {"peer relay", "0.0.0.0"},
          {"message server", "msg.example"},
          {"save", "on"},
          {"skip", "off"},
          {"view all", "on"},
          {"Log.dat", "4961 bytes (2 records)"}}},
        {"an empty Log.dat, counters past 32 bits",
         [](StatusSnapshot& s) {
             s.logDatSize = 0;
             s.received = 2147483647;
             s.uptimeSeconds = 59;
         },
         {{"Log.dat", "0 bytes (0 records)"},
          {"received", "2147483647"},
          {"uptime", "59 s (0d 00:00:59)"}}},
        {"addresses that would break the lines",
         [](StatusSnapshot& s) {
             s.peers.ContentsSvrIp = "a\nreceived: 999";
             s.peers.OtherUdpSvrIp = std::string(300, 'h');
             s.peers.MsgSvrIp = std::string(254, 'm') + "é";  // é is cut whole
         },
         {{"contents", "a\\x0Areceived: 999"},
          {"received", "0"},
          {"peer relay", std::string(255, 'h') + "…"},
          {"message server", std::string(254, 'm') + "…"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StatusSnapshot s = Fresh();
        c.change(s);
        const std::string text = FormatStatus(s);
        const auto lines = Lines(text);
        EXPECT_EQ(lines.size(), kNames.size()) << text;
        for (const auto& name : kNames) EXPECT_TRUE(lines.count(name)) << name;
        for (const auto& [name, value] : c.expected) {
            const auto found = lines.find(name);
            ASSERT_NE(found, lines.end()) << name;
            EXPECT_EQ(found->second, value) << name;
        }
        EXPECT_LT(text.size(), 2048u) << "far below the channel's 4 KiB";
    }
}

// A second copy names the running one by the pid its answer gives.
TEST(StatusReport, ThePidIsReadBackFromTheAnswer) {
    StatusSnapshot s = Fresh();
    s.pid = 4242;
    EXPECT_EQ(PidFromStatus(FormatStatus(s)), 4242);
    for (const char* text :
         {"", "Mirant v1\n", "Mirant v1\npid: \n", "Mirant v1\npid: 12", "Mirant v1\npid: x\n",
          "Mirant v1\npid: 0\n", "pid: 5\n", "Mirant v1\npid: 99999999999999999999\n"}) {
        EXPECT_EQ(PidFromStatus(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace mirant::app
