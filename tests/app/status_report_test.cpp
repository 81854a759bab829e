/*
 * Tests the relay's status report. FormatStatus writes a StatusSnapshot as a title line followed
 * by "name: value" lines, and AddTraffic copies per-port counters and rates from a TrafficReport
 * into a snapshot. ParseStatus reads that text back into a snapshot, PidFromStatus takes out only
 * the pid, and FormatStatusJson writes the same state as one JSON line. Each test starts from
 * Fresh (and Counters for traffic), changes some fields, formats the result, and checks it through
 * Lines or ExpectSame.
 */
#include "app/status_report.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace mirant::app {
namespace {

// The baseline is pid 4321 with all six endpoints down. The inputs are listed in the order 7500,
// 7499, 7502, and the lines are named by port, as "in 7499", not by position. Ports 7499 and 7497
// are both inputs and outputs, and the "in" and "out" prefixes keep their names distinct.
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
    const std::array<std::uint16_t, 5> inputs = {7500, 7499, 7502, 7498, 7497};
    const std::array<std::uint16_t, 5> outputs = {8090, 8091, 8092, 7499, 7497};
    for (std::size_t i = 0; i < 5; ++i) {
        s.inputs[i].port = inputs[i];
        s.outputs[i].port = outputs[i];
    }
    s.echo.port = 7512;
    return s;
}

// The text as lines, checking the form every script relies on: the title,
// then "name: value" lines, each name once, every line ended by a line feed.
std::map<std::string, std::string> Lines(const std::string& text) {
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::istringstream in(text);
    std::string line;
    // The first line is read before the loop, so the title is never taken as a "name: value" line.
    std::getline(in, line);
    EXPECT_EQ(line, "Mirant v1.7.0.14");
    std::map<std::string, std::string> lines;
    while (std::getline(in, line)) {
        // The split is at the first ": ", so a value may itself hold ": ", as the peer address in
        // the read-back test does.
        const auto colon = line.find(": ");
        EXPECT_NE(colon, std::string::npos) << line;
        // A line with no separator is reported and then skipped, so the lines after it are still
        // checked.
        if (colon == std::string::npos) continue;
        // emplace gives false for a name already seen, and the first value is kept.
        const bool fresh = lines.emplace(line.substr(0, colon), line.substr(colon + 2)).second;
        EXPECT_TRUE(fresh) << "twice: " << line;
    }
    return lines;
}

TEST(StatusReport, EveryStateHasItsLines) {
    // The 29 names that every state must produce. Together with the count check in the loop, no
    // name may be missing and no other name may appear.
    const std::vector<std::string> kNames = {"pid",
                                             "uptime",
                                             "endpoints",
                                             "received",
                                             "per second",
                                             "forwarded",
                                             "7502 received",
                                             "7502 per second",
                                             "messages sent",
                                             "messages received",
                                             "contents",
                                             "peer relay",
                                             "message server",
                                             "save",
                                             "skip",
                                             "view all",
                                             "Log.dat",
                                             "in 7500",
                                             "in 7499",
                                             "in 7502",
                                             "in 7498",
                                             "in 7497",
                                             "out 8090",
                                             "out 8091",
                                             "out 8092",
                                             "out 7499",
                                             "out 7497",
                                             "echo 7512",
                                             "log"};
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
          {"Log.dat", "none"},
          {"in 7500", "received 0, relayed 0, skipped 0, rejected 0, 0.0/s, last datagram never"},
          {"out 7499", "sent 0, failed 0, 0.0/s"},
          {"echo 7512", "open 0, evicted 0, refused 0"},
          {"log", "service 0, message 0, haptic 0, folded 0, dropped 0"}}},
        {"running with traffic, the echo port held",
         [](StatusSnapshot& s) {
             // Every endpoint is up except the TCP echo port 7512, which the case name calls held.
             for (auto& e : s.endpoints) e.up = e.port != 7512;
             // 90061 s is 86400 (one day) plus 3661, which is 1 h 1 min 1 s, giving "1d 01:01:01".
             s.uptimeSeconds = 90061;
             s.received = 120;
             s.perSecond = 30;
             s.forwarded = 40;
             s.rawReceived = 5;
             s.rawPerSecond = 2;
             s.messagesSent = 7;
             s.messagesReceived = 8;
             // The three addresses fill the contents, peer relay and message server lines, in that
             // order.
             s.peers = {"127.0.0.1", "0.0.0.0", "msg.example"};
             s.save = true;
             s.skip = false;
             s.viewAll = true;
             // The record count is the size divided by 2480, rounded down: 4961 / 2480 is 2, with
             // 1 byte left over.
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
             // An explicit size of 0 reads "0 bytes (0 records)", which differs from the "none" of
             // the untouched snapshot.
             s.logDatSize = 0;
             // 2147483647 is the largest signed 32-bit value, and it must print in full.
             s.received = 2147483647;
             s.uptimeSeconds = 59;
         },
         {{"Log.dat", "0 bytes (0 records)"},
          {"received", "2147483647"},
          {"uptime", "59 s (0d 00:00:59)"}}},
        {"addresses that would break the lines",
         [](StatusSnapshot& s) {
             // A line feed is written as \x0A, so the text after it cannot become a second
             // "received" line. The check that "received" stays 0 proves this.
             s.peers.ContentsSvrIp = "a\nreceived: 999";
             // 300 bytes are cut to 255, and "…" is added.
             s.peers.OtherUdpSvrIp = std::string(300, 'h');
             // 254 bytes plus the two-byte é make 256. The cut would fall inside é, so the whole
             // character goes, leaving 254 'm' and then "…".
             s.peers.MsgSvrIp = std::string(254, 'm') + "é";  // é is cut whole
         },
         {{"contents", "a\\x0Areceived: 999"},
          {"received", "0"},
          {"peer relay", std::string(255, 'h') + "…"},
          {"message server", std::string(254, 'm') + "…"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a new baseline, so one case's changes never reach the next.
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
        // The whole report must stay under 2048 bytes even with the longest addresses from the
        // case above.
        EXPECT_LT(text.size(), 2048u) << "far below the channel's 4 KiB";
    }
}

// A second copy names the running one by the pid its answer gives.
TEST(StatusReport, ThePidIsReadBackFromTheAnswer) {
    StatusSnapshot s = Fresh();
    s.pid = 4242;
    // The pid must survive a full format and read.
    EXPECT_EQ(PidFromStatus(FormatStatus(s)), 4242);
    // Each of these gives no pid: no text at all, no pid line, an empty value, no final line feed,
    // a value that is not a number, zero, a pid on the first line (read as the title), and a
    // number too large to hold.
    for (const char* text :
         {"", "Mirant v1\n", "Mirant v1\npid: \n", "Mirant v1\npid: 12", "Mirant v1\npid: x\n",
          "Mirant v1\npid: 0\n", "pid: 5\n", "Mirant v1\npid: 99999999999999999999\n"}) {
        EXPECT_EQ(PidFromStatus(text), std::nullopt) << text;
    }
}

// The same port layout as Fresh, with every count zero, so a test sets only the counters it
// checks.
relay::TrafficSnapshot Counters() {
    relay::TrafficSnapshot t;
    const std::array<std::uint16_t, 5> inputs = {7500, 7499, 7502, 7498, 7497};
    const std::array<std::uint16_t, 5> outputs = {8090, 8091, 8092, 7499, 7497};
    for (std::size_t i = 0; i < 5; ++i) {
        t.inputs[i].port = inputs[i];
        t.outputs[i].port = outputs[i];
    }
    t.echo.port = 7512;
    return t;
}

// The traffic lines as the counters and rates make them, each port alone.
TEST(StatusReport, TrafficLinesSayWhatCameWhenAndHowFast) {
    TrafficReport report;
    report.counters = Counters();
    // The wall clock in milliseconds. The "seconds ago" figures are measured against it.
    report.wallClockMs = 1'700'000'100'000;
    auto& skeleton = report.counters.inputs[0];
    skeleton.received = 1800;
    skeleton.relayed = 597;
    skeleton.skipped = 1200;
    // The rejection kinds are length, checksum, no body and oversize, in that order (see the JSON
    // names). The line shows their total, 3, and then only the kinds that are not zero.
    skeleton.rejected = {1, 2, 0, 0};
    skeleton.lastDatagramMs = report.wallClockMs - 2999;  // whole seconds, rounded down
    // 29.96 is shown as "30.0/s" on the port line and rounds to "30" on the integer "per second"
    // line. 2.4 for input 7502 gives "2.4/s" and "2".
    report.rates.received[0] = 29.96;
    report.rates.received[2] = 2.4;
    auto& raw = report.counters.inputs[2];
    raw.received = 7;
    raw.relayed = 7;
    // One oversize datagram gives "rejected 1 (oversize 1)".
    raw.rejected = {0, 0, 0, 1};
    raw.lastDatagramMs = report.wallClockMs + 500;  // a clock set back: not "in the future"
    // The values are port, sent and failed, which give "sent 590, failed 7".
    report.counters.outputs[3] = {7499, 590, 7};
    report.rates.sent[3] = 10;
    // The last three values are shown as open, evicted and refused.
    report.counters.echo = {7512, true, 3, 2, 1};
    // The values are service, message and haptic counts, then folded, then dropped, in the order
    // of the "log" line.
    report.log = {{12, 4, 1}, 40, 5};

    StatusSnapshot s = Fresh();
    AddTraffic(s, report);
    const auto lines = Lines(FormatStatus(s));
    const std::map<std::string, std::string> expected = {
        {"per second", "30"},
        {"7502 per second", "2"},
        {"in 7500",
         "received 1800, relayed 597, skipped 1200, rejected 3 (length 1, checksum 2), 30.0/s, "
         "last datagram 2 s ago"},
        {"in 7499", "received 0, relayed 0, skipped 0, rejected 0, 0.0/s, last datagram never"},
        {"in 7502",
         "received 7, relayed 7, skipped 0, rejected 1 (oversize 1), 2.4/s, last datagram 0 s ago"},
        {"out 8090", "sent 0, failed 0, 0.0/s"},
        {"out 7499", "sent 590, failed 7, 10.0/s"},
        {"echo 7512", "open 3, evicted 2, refused 1"},
        {"log", "service 12, message 4, haptic 1, folded 40, dropped 5"},
    };
    for (const auto& [name, value] : expected) {
        const auto found = lines.find(name);
        ASSERT_NE(found, lines.end()) << name;
        EXPECT_EQ(found->second, value) << name;
    }
}

// Compares every field that the text carries, so a field lost or changed in a format and read
// round trip fails here.
void ExpectSame(const StatusSnapshot& a, const StatusSnapshot& b) {
    EXPECT_EQ(a.title, b.title);
    EXPECT_EQ(a.pid, b.pid);
    EXPECT_EQ(a.uptimeSeconds, b.uptimeSeconds);
    for (std::size_t i = 0; i < a.endpoints.size(); ++i) {
        // kind is turned into std::string so that the text is compared, not where it is stored.
        EXPECT_EQ(std::string(a.endpoints[i].kind), std::string(b.endpoints[i].kind)) << i;
        EXPECT_EQ(a.endpoints[i].port, b.endpoints[i].port) << i;
        EXPECT_EQ(a.endpoints[i].up, b.endpoints[i].up) << i;
    }
    EXPECT_EQ(a.received, b.received);
    EXPECT_EQ(a.perSecond, b.perSecond);
    EXPECT_EQ(a.forwarded, b.forwarded);
    EXPECT_EQ(a.rawReceived, b.rawReceived);
    EXPECT_EQ(a.rawPerSecond, b.rawPerSecond);
    EXPECT_EQ(a.messagesSent, b.messagesSent);
    EXPECT_EQ(a.messagesReceived, b.messagesReceived);
    EXPECT_EQ(a.peers.ContentsSvrIp, b.peers.ContentsSvrIp);
    EXPECT_EQ(a.peers.OtherUdpSvrIp, b.peers.OtherUdpSvrIp);
    EXPECT_EQ(a.peers.MsgSvrIp, b.peers.MsgSvrIp);
    EXPECT_EQ(a.save, b.save);
    EXPECT_EQ(a.skip, b.skip);
    EXPECT_EQ(a.viewAll, b.viewAll);
    EXPECT_EQ(a.logDatSize, b.logDatSize);
    EXPECT_EQ(a.inputs, b.inputs);
    EXPECT_EQ(a.outputs, b.outputs);
    EXPECT_EQ(a.echo, b.echo);
    EXPECT_EQ(a.log, b.log);
}

// What --status --json reads back is what the relay wrote, field for field.
TEST(StatusReport, TheTextReadsBackAsTheSameState) {
    StatusSnapshot s = Fresh();
    // Every endpoint is up except 7502, so the read-back must keep each up/down state in its
    // place.
    for (auto& e : s.endpoints) e.up = e.port != 7502;
    s.uptimeSeconds = 90061;
    s.received = 120;
    s.forwarded = 40;
    s.rawReceived = 5;
    s.messagesSent = 7;
    s.messagesReceived = 8;
    // The peer relay address holds both ", " and ": ", and it must read back unchanged.
    s.peers = {"127.0.0.1", "peer, with: colons", "msg.example"};
    s.skip = false;
    s.logDatSize = 4961;
    TrafficReport report;
    report.counters = Counters();
    // The largest 64-bit value must come back exactly, with nothing cut down to a smaller type.
    report.counters.inputs[0].received = 18'446'744'073'709'551'615u;  // counters are 64-bit
    report.counters.inputs[0].rejected = {1, 2, 3, 4};
    report.counters.inputs[0].lastDatagramMs = 1;
    report.counters.inputs[4].relayed = 9;
    report.counters.outputs[1] = {8091, 5, 6};
    // These rates have fractions, and they must read back equal to what AddTraffic stored.
    report.rates.received[0] = 12.25;
    report.rates.sent[1] = 0.05;
    report.counters.echo = {7512, true, 1, 2, 3};
    report.log = {{1, 2, 3}, 4, 5};
    report.wallClockMs = 90'001;
    AddTraffic(s, report);

    const auto read = ParseStatus(FormatStatus(s));
    ASSERT_TRUE(read.has_value());
    ExpectSame(*read, s);
    // The untouched snapshot, with its "none" and "never" values, must also read back as the same
    // state.
    const auto fresh = ParseStatus(FormatStatus(Fresh()));
    ASSERT_TRUE(fresh.has_value());
    ExpectSame(*fresh, Fresh());

    // Not a status, or a line that does not read: no state at all.
    EXPECT_FALSE(ParseStatus("OK\n").has_value());
    EXPECT_FALSE(ParseStatus("").has_value());
    std::string broken = FormatStatus(s);
    // The first "relayed 0" is on the "in 7500" line. One unreadable number rejects the whole
    // text, and no part of the state is returned.
    broken.replace(broken.find("relayed 0"), 9, "relayed x");
    EXPECT_FALSE(ParseStatus(broken).has_value());
    // Lines a newer relay may add are left out.
    const auto newer = ParseStatus(FormatStatus(s) + "something new: 1\n");
    ASSERT_TRUE(newer.has_value());
    ExpectSame(*newer, s);
}

TEST(StatusReport, JsonHasTheDocumentedNames) {
    StatusSnapshot s = Fresh();
    s.endpoints[0].up = true;
    s.peers = {"127.0.0.1", "a\"b", "x\\y"};
    TrafficReport report;
    report.counters = Counters();
    report.counters.inputs[0].received = 30;
    report.counters.inputs[0].relayed = 10;
    report.counters.inputs[0].skipped = 19;
    report.counters.inputs[0].rejected = {0, 1, 0, 0};
    // 9000 - 5000 = 4000 ms, which gives "last_datagram_seconds_ago":4. Inputs that have never
    // received anything give null.
    report.counters.inputs[0].lastDatagramMs = 5000;
    report.wallClockMs = 9000;
    report.rates.received[0] = 30;
    report.counters.outputs[0].sent = 10;
    AddTraffic(s, report);
    s.logDatSize = 2480;
    // The version is the title without "Mirant v". The window per_second of 30 comes from
    // AddTraffic, and the per-input rates always carry one decimal. Each output gets a fixed name
    // from its place in the list.
    const std::string json = FormatStatusJson(s);
    const std::string expected =
        R"({"version":"1.7.0.14","pid":4321,"uptime_seconds":0,)"
        R"("endpoints":[{"kind":"UDP","port":7500,"up":true},{"kind":"UDP","port":7502,"up":false},)"
        R"({"kind":"UDP","port":7499,"up":false},{"kind":"UDP","port":7498,"up":false},)"
        R"({"kind":"UDP","port":7497,"up":false},{"kind":"TCP","port":7512,"up":false}],)"
        R"("window":{"received":0,"per_second":30,"forwarded":0,"raw_received":0,)"
        R"("raw_per_second":0,"messages_sent":0,"messages_received":0},)"
        R"("inputs":[{"port":7500,"received":30,"relayed":10,"skipped":19,)"
        R"("rejected":{"length":0,"checksum":1,"no_body":0,"oversize":0},"per_second":30.0,)"
        R"("last_datagram_seconds_ago":4},)"
        R"({"port":7499,"received":0,"relayed":0,"skipped":0,)"
        R"("rejected":{"length":0,"checksum":0,"no_body":0,"oversize":0},"per_second":0.0,)"
        R"("last_datagram_seconds_ago":null},)"
        R"({"port":7502,"received":0,"relayed":0,"skipped":0,)"
        R"("rejected":{"length":0,"checksum":0,"no_body":0,"oversize":0},"per_second":0.0,)"
        R"("last_datagram_seconds_ago":null},)"
        R"({"port":7498,"received":0,"relayed":0,"skipped":0,)"
        R"("rejected":{"length":0,"checksum":0,"no_body":0,"oversize":0},"per_second":0.0,)"
        R"("last_datagram_seconds_ago":null},)"
        R"({"port":7497,"received":0,"relayed":0,"skipped":0,)"
        R"("rejected":{"length":0,"checksum":0,"no_body":0,"oversize":0},"per_second":0.0,)"
        R"("last_datagram_seconds_ago":null}],)"
        R"("outputs":[{"port":8090,"name":"contents_frame","sent":10,"failures":0,"per_second":0.0},)"
        R"({"port":8091,"name":"contents_peer","sent":0,"failures":0,"per_second":0.0},)"
        R"({"port":8092,"name":"contents_message","sent":0,"failures":0,"per_second":0.0},)"
        R"({"port":7499,"name":"peer_relay","sent":0,"failures":0,"per_second":0.0},)"
        R"({"port":7497,"name":"message_server","sent":0,"failures":0,"per_second":0.0}],)"
        R"("echo":{"port":7512,"open":0,"evicted":0,"refused":0},)"
        R"("log":{"service":0,"message":0,"haptic":0,"folded":0,"dropped":0},)"
        R"("contents":"127.0.0.1","peer_relay":"a\"b","message_server":"x\\y",)"
        R"("save":false,"skip":true,"view_all":false,"log_dat_bytes":2480})"
        "\n";
    // The whole string is compared, so the order of the keys, the absence of spaces, and the final
    // line feed are all checked.
    EXPECT_EQ(json, expected);
}

}  // namespace
}  // namespace mirant::app
