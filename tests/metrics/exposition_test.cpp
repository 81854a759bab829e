// The exposition text: every family with its HELP and TYPE, the exact
// names and labels dashboards rely on, and the values of the counters.
#include "metrics/exposition.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace mirant::metrics {
namespace {

// Five input ports, all up, five output ports and an echo endpoint; the cases change this
// baseline.
MetricsSnapshot Sample() {
    MetricsSnapshot m;
    m.version = "1.7.0.14";
    const std::array<std::uint16_t, 5> inputs = {7500, 7499, 7502, 7498, 7497};
    // 7499 and 7497 are both inputs and outputs, so per-port families must not repeat a key across
    // them.
    const std::array<std::uint16_t, 5> outputs = {8090, 8091, 8092, 7499, 7497};
    for (std::size_t i = 0; i < 5; ++i) {
        m.traffic.inputs[i].port = inputs[i];
        m.traffic.inputs[i].up = true;
        m.traffic.outputs[i].port = outputs[i];
    }
    m.traffic.echo.port = 7512;
    return m;
}

// Sample lines by "name{labels}", checking the form of every line and that
// each family's samples follow its HELP and TYPE.
std::map<std::string, std::string> Samples(const std::string& text) {
    // A name, optional labels whose values hold no quote, one space, then the value.
    static const std::regex kSample(R"(([a-z_]+)(\{[a-z_]+="[^"]*"(,[a-z_]+="[^"]*")*\})? (\S+))");
    static const std::regex kComment(R"(# (HELP|TYPE) ([a-z_]+) (.+))");
    std::map<std::string, std::string> samples;
    std::set<std::string> typed;
    std::istringstream in(text);
    std::string line;
    std::string family;
    while (std::getline(in, line)) {
        std::smatch m;
        // HELP and TYPE lines both set the current family; every following sample must carry
        // exactly that name.
        if (std::regex_match(line, m, kComment)) {
            if (m[1] == "TYPE") {
                EXPECT_TRUE(m[3] == "counter" || m[3] == "gauge") << line;
                // A family typed twice fails, as does any type other than counter or gauge.
                EXPECT_TRUE(typed.insert(m[2]).second) << "family twice: " << line;
            }
            family = m[2];
            continue;
        }
        EXPECT_TRUE(std::regex_match(line, m, kSample)) << line;
        EXPECT_EQ(m[1].str(), family) << "outside its family: " << line;
        // The key is the name plus the label text as written, e.g.
        // mirant_endpoint_up{port="7512"}; a repeated key fails.
        EXPECT_TRUE(samples.emplace(m[1].str() + m[2].str(), m[4].str()).second)
            << "twice: " << line;
    }
    // The exposition must end with a newline.
    EXPECT_EQ(text.back(), '\n');
    return samples;
}

TEST(Exposition, NamesLabelsAndValues) {
    struct Case {
        const char* name;
        std::function<void(MetricsSnapshot&)> change;
        std::map<std::string, std::string> expected;
    };
    // Only the listed keys are checked per case; all others just have to be well formed.
    const std::vector<Case> cases = {
        {"nothing yet",
         [](MetricsSnapshot&) {},
         {{R"(mirant_datagrams_received_total{port="7500"})", "0"},
          {R"(mirant_last_datagram_timestamp_seconds{port="7500"})", "0.000"},
          {R"(mirant_datagrams_rejected_total{port="7497",reason="oversize"})", "0"},
          {R"(mirant_endpoint_up{port="7512"})", "0"},
          {R"(mirant_build_info{version="1.7.0.14"})", "1"},
          {R"(mirant_log_lines_dropped_total)", "0"}}},
        {"traffic",
         [](MetricsSnapshot& m) {
             auto& skeleton = m.traffic.inputs[0];
             // 2^64 − 1, the largest uint64, must print in full.
             skeleton.received = 18'446'744'073'709'551'615u;
             skeleton.relayed = 600;
             skeleton.skipped = 1200;
             // The four reasons in the order length, checksum, no_body, oversize, as the expected
             // keys show.
             skeleton.rejected = {1, 2, 3, 4};
             // Milliseconds become seconds with three decimals: 1'700'000'000'123 gives
             // "1700000000.123", and zero gives "0.000".
             skeleton.lastDatagramMs = 1'700'000'000'123;
             // Input port 7499 goes down, so its endpoint_up reads 0.
             m.traffic.inputs[1].up = false;
             // Port, sent and failures: sent 590, failed 10 on 7499.
             m.traffic.outputs[3] = {7499, 590, 10};
             m.traffic.outputs[4] = {7497, 5, 1};
             // Port, up, connections, evicted and refused, matching the echo expectations 3, 2 and
             // 1.
             m.traffic.echo = {7512, true, 3, 2, 1};
             // Service, message and haptic line counts, then folded and dropped.
             m.log = {{12, 4, 1}, 40, 5};
         },
         {{R"(mirant_datagrams_received_total{port="7500"})", "18446744073709551615"},
          {R"(mirant_datagrams_relayed_total{port="7500"})", "600"},
          {R"(mirant_datagrams_skipped_total{port="7500"})", "1200"},
          {R"(mirant_datagrams_rejected_total{port="7500",reason="length"})", "1"},
          {R"(mirant_datagrams_rejected_total{port="7500",reason="checksum"})", "2"},
          {R"(mirant_datagrams_rejected_total{port="7500",reason="no_body"})", "3"},
          {R"(mirant_datagrams_rejected_total{port="7500",reason="oversize"})", "4"},
          {R"(mirant_last_datagram_timestamp_seconds{port="7500"})", "1700000000.123"},
          {R"(mirant_endpoint_up{port="7499"})", "0"},
          {R"(mirant_endpoint_up{port="7500"})", "1"},
          {R"(mirant_endpoint_up{port="7512"})", "1"},
          {R"(mirant_datagrams_sent_total{port="7499"})", "590"},
          {R"(mirant_send_failures_total{port="7499"})", "10"},
          {R"(mirant_datagrams_sent_total{port="7497"})", "5"},
          {R"(mirant_send_failures_total{port="7497"})", "1"},
          {R"(mirant_echo_connections)", "3"},
          {R"(mirant_echo_connections_evicted_total)", "2"},
          {R"(mirant_echo_connections_refused_total)", "1"},
          {R"(mirant_log_lines_total{channel="service"})", "12"},
          {R"(mirant_log_lines_total{channel="message"})", "4"},
          {R"(mirant_log_lines_total{channel="haptic"})", "1"},
          {R"(mirant_log_lines_folded_total)", "40"},
          {R"(mirant_log_lines_dropped_total)", "5"}}},
        {"a version that needs escaping",
         [](MetricsSnapshot& m) { m.version = "1.7\"x\\y\n"; },
         {{R"(mirant_build_info{version="1.7\"x\\y\n"})", "1"}}},
        {"process figures",
         [](MetricsSnapshot& m) {
             // CPU seconds, start time, resident bytes, open and maximum descriptors, and known,
             // which makes the process_* samples appear.
             m.process = {1.5, 1'700'000'000.25, 24'000'000, 30, 1024, true};
         },
         {{"process_cpu_seconds_total", "1.500"},
          {"process_start_time_seconds", "1700000000.250"},
          {"process_resident_memory_bytes", "24000000"},
          {"process_open_fds", "30"},
          {"process_max_fds", "1024"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MetricsSnapshot m = Sample();
        c.change(m);
        const std::string text = FormatExposition(m);
        // The escaped quote cannot match the label pattern's [^"]*, so this case skips Samples.
        if (std::string(c.name) == "a version that needs escaping") {
            // The escaped label holds a quote: checked as text, not by the
            // line pattern.
            EXPECT_NE(text.find("mirant_build_info{version=\"1.7\\\"x\\\\y\\n\"} 1\n"),
                      std::string::npos);
            continue;
        }
        const auto samples = Samples(text);
        // Every port of every family, whatever the traffic: received,
        // relayed, skipped and the last datagram's time per input port, a
        // rejected count per port and reason, sent and failed per output,
        // and whether each endpoint is up.
        std::size_t perPort = 0;
        for (const auto& [key, value] : samples) {
            if (key.find("{port=") != std::string::npos) ++perPort;
        }
        // 4 input families × 5 = 20, 4 reasons × 5 = 20, sent and failed × 5 = 10, and 6 up flags:
        // 56 whatever the traffic.
        EXPECT_EQ(perPort, 5u * 4 + 5u * 4 + 5u * 2 + 6u);
        // process_open_fds appears exactly when the figures are known.
        EXPECT_EQ(samples.count("process_open_fds"), m.process.known ? 1u : 0u);
        for (const auto& [key, value] : c.expected) {
            const auto found = samples.find(key);
            ASSERT_NE(found, samples.end()) << key;
            EXPECT_EQ(found->second, value) << key;
        }
    }
}

TEST(Exposition, ProcessFiguresComeFromThisProcess) {
    // Read from the test process itself.
    const ProcessFigures p = ReadProcessFigures();
    ASSERT_TRUE(p.known);
    EXPECT_GT(p.residentBytes, 0u);
    EXPECT_GE(p.openFds, 3u);  // standard input, output and error at least
    EXPECT_GE(p.maxFds, p.openFds);
    // A loose lower bound: the start time must be in Unix seconds, not zero or ticks.
    EXPECT_GT(p.startTimeSeconds, 1'600'000'000.0);
    // The extra second allows for the time read here being truncated.
    EXPECT_LE(p.startTimeSeconds, static_cast<double>(std::time(nullptr)) + 1);
    EXPECT_GE(p.cpuSeconds, 0.0);
}

}  // namespace
}  // namespace mirant::metrics
