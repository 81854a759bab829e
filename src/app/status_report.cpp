/*
 * Turns the relay's status into the text answer of a status request, reads that text back, and
 * renders it as JSON. AddTraffic fills a StatusSnapshot from traffic counters and rates.
 * FormatStatus writes a title line and then "name: value" lines. ParseStatus reads those lines
 * back with Cursor and ParseInput, so the two sides must agree on every name and on the layout of
 * every value. FormatStatusJson writes the same snapshot as one JSON object, and PidFromStatus
 * extracts only the pid from the text.
 */
#include "app/status_report.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <string_view>

#include "app/app_version.h"
#include "codec/packet.h"
#include "sys/printable_text.h"

namespace mirant::app {
namespace {

// Host names are at most 253 bytes; an address longer than this is no
// address, and the answer must stay one bounded datagram.
constexpr std::size_t kMaxAddressBytes = 255;

// Peer addresses pass through sys::PrintableText with the 255-byte bound and "…" before they enter
// the status text.
std::string Printable(std::string_view text) {
    return sys::PrintableText(text, kMaxAddressBytes, "…");
}

// Negative uptimes show as 0. 90061 s becomes "90061 s (1d 01:01:01)": 1 day, 25 h % 24 = 1, 1501
// min % 60 = 1, and 1 s.
std::string Uptime(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    char text[64];
    std::snprintf(text, sizeof text, "%lld s (%lldd %02lld:%02lld:%02lld)",
                  static_cast<long long>(seconds), static_cast<long long>(seconds / 86400),
                  static_cast<long long>(seconds / 3600 % 24),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

const char* OnOff(bool on) { return on ? "on" : "off"; }

// One decimal place, so 12.34 shows as "12.3". ParseInput and the out lines read this form back as
// a double.
std::string Rate(double perSecond) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", perSecond);
    return text;
}

// The output names of the JSON object, in the order of relay::Output.
constexpr std::array<std::string_view, relay::kOutputCount> kOutputNames = {
    "contents_frame", "contents_peer", "contents_message", "peer_relay", "message_server"};

// The rejected total is the sum over all reasons, while only the reasons with a nonzero count are
// listed in parentheses. ParseInput expects exactly this order: received, relayed, skipped,
// rejected, optional reasons, rate, last datagram.
std::string InputLine(const InputStatus& in) {
    std::uint64_t rejected = 0;
    std::string reasons;
    for (std::size_t r = 0; r < relay::kRejectCount; ++r) {
        rejected += in.rejected[r];
        if (in.rejected[r] == 0) continue;
        if (!reasons.empty()) reasons += ", ";
        reasons.append(relay::kRejectNames[r]).append(" ").append(std::to_string(in.rejected[r]));
    }
    std::string out = "received " + std::to_string(in.received) + ", relayed " +
                      std::to_string(in.relayed) + ", skipped " + std::to_string(in.skipped) +
                      ", rejected " + std::to_string(rejected);
    if (!reasons.empty()) out += " (" + reasons + ")";
    out += ", " + Rate(in.perSecond) + "/s, last datagram ";
    // An input that has never had a datagram shows "never" instead of an age.
    out += in.lastSecondsAgo ? std::to_string(*in.lastSecondsAgo) + " s ago" : "never";
    return out;
}

// Reads a line's value from left to right; any mismatch leaves it failed.
class Cursor {
public:
    // Starts in the ok state with the whole value unread.
    explicit Cursor(std::string_view text) : rest_(text) {}
    bool ok() const { return ok_; }
    // A failed cursor is never at its end, so a mismatch anywhere makes a parse that ends with
    // AtEnd fail.
    bool AtEnd() const { return ok_ && rest_.empty(); }
    // Consumes the literal only on a match. A mismatch leaves both the text and the ok state
    // unchanged, so Take can test for optional parts.
    bool Take(std::string_view literal) {
        if (!ok_ || rest_.substr(0, literal.size()) != literal) return false;
        rest_.remove_prefix(literal.size());
        return true;
    }
    // Like Take, but a mismatch fails the cursor, and every later Take, Expect and Number on it
    // then fails or returns zero.
    void Expect(std::string_view literal) {
        if (!Take(literal)) ok_ = false;
    }
    template <typename T>
    T Number() {
        T value{};
        if (!ok_) return value;
        const auto [end, error] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), value);
        if (error != std::errc()) {
            ok_ = false;
            return value;
        }
        rest_.remove_prefix(static_cast<std::size_t>(end - rest_.data()));
        return value;
    }
    // Reads up to the next space, comma or closing parenthesis, or to the end of the text. It does
    // not check the ok state, and a delimiter at the front yields an empty word.
    std::string_view Word() {
        const auto end = rest_.find_first_of(" ,)");
        const std::string_view word = rest_.substr(0, end);
        rest_.remove_prefix(word.size());
        return word;
    }

private:
    std::string_view rest_;
    bool ok_ = true;
};

// Parses one InputLine value back into `in`. It returns true only when the whole value matched
// with nothing left over.
bool ParseInput(std::string_view value, InputStatus& in) {
    Cursor c(value);
    c.Expect("received ");
    in.received = c.Number<std::uint64_t>();
    c.Expect(", relayed ");
    in.relayed = c.Number<std::uint64_t>();
    c.Expect(", skipped ");
    in.skipped = c.Number<std::uint64_t>();
    c.Expect(", rejected ");
    // The rejected total is read and discarded because the per-reason counts carry it.
    c.Number<std::uint64_t>();
    if (c.Take(" (")) {
        do {
            const std::string_view name = c.Word();
            c.Expect(" ");
            const auto count = c.Number<std::uint64_t>();
            // A reason name not found in relay::kRejectNames is skipped. Reasons missing from the
            // list keep whatever `in.rejected` held before.
            for (std::size_t r = 0; r < relay::kRejectCount; ++r) {
                if (relay::kRejectNames[r] == name) in.rejected[r] = count;
            }
        } while (c.Take(", "));
        c.Expect(")");
    }
    c.Expect(", ");
    in.perSecond = c.Number<double>();
    c.Expect("/s, last datagram ");
    // After "never", lastSecondsAgo is left as it was.
    if (!c.Take("never")) {
        in.lastSecondsAgo = c.Number<std::int64_t>();
        c.Expect(" s ago");
    }
    return c.AtEnd();
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

const char* JsonBool(bool value) { return value ? "true" : "false"; }

}  // namespace

// Copies each input's and output's counters into the slot with the same index and rounds their
// rates to tenths: 12.36 becomes 12.4.
void AddTraffic(StatusSnapshot& status, const TrafficReport& report) {
    auto tenth = [](double rate) { return std::round(rate * 10.0) / 10.0; };
    for (std::size_t i = 0; i < relay::kInputCount; ++i) {
        const relay::InputFigures& f = report.counters.inputs[i];
        InputStatus& in = status.inputs[i];
        in.port = f.port;
        in.received = f.received;
        in.relayed = f.relayed;
        in.skipped = f.skipped;
        in.rejected = f.rejected;
        in.perSecond = tenth(report.rates.received[i]);
        in.lastSecondsAgo.reset();
        // A last-datagram time of 0 means no datagram yet, so the age stays empty and prints as
        // "never". Otherwise the age is whole seconds of wall clock: 10500 ms now and 7000 ms last
        // gives 3. A last time ahead of the clock gives 0.
        if (f.lastDatagramMs != 0) {
            in.lastSecondsAgo =
                std::max<std::int64_t>(0, (report.wallClockMs - f.lastDatagramMs) / 1000);
        }
    }
    for (std::size_t i = 0; i < relay::kOutputCount; ++i) {
        const relay::OutputFigures& f = report.counters.outputs[i];
        status.outputs[i] = {f.port, f.sent, f.failures, tenth(report.rates.sent[i])};
    }
    status.echo = report.counters.echo;
    status.log = report.log;
    // The summary rates for the 7500 and 7502 inputs are rounded to whole numbers, unlike the
    // per-input rates.
    status.perSecond =
        std::llround(report.rates.received[static_cast<std::size_t>(relay::Input::Skeleton)]);
    status.rawPerSecond =
        std::llround(report.rates.received[static_cast<std::size_t>(relay::Input::Raw)]);
}

// ParseStatus finds lines by name, but it fills the in and out slots in the order their lines
// appear, so these loops fix which slot each line lands in.
std::string FormatStatus(const StatusSnapshot& s) {
    std::string out = s.title + "\n";
    auto line = [&out](std::string_view name, const std::string& value) {
        out.append(name).append(": ").append(value).append("\n");
    };
    line("pid", std::to_string(s.pid));
    line("uptime", Uptime(s.uptimeSeconds));
    std::string endpoints;
    for (const auto& e : s.endpoints) {
        if (!endpoints.empty()) endpoints += ", ";
        // Each endpoint is written as kind, port and state, for example "UDP 7500 up". The
        // endpoints parser accepts only the kinds TCP and UDP.
        endpoints += std::string(e.kind) + " " + std::to_string(e.port) + (e.up ? " up" : " down");
    }
    line("endpoints", endpoints);
    line("received", std::to_string(s.received));
    line("per second", std::to_string(s.perSecond));
    line("forwarded", std::to_string(s.forwarded));
    line("7502 received", std::to_string(s.rawReceived));
    line("7502 per second", std::to_string(s.rawPerSecond));
    line("messages sent", std::to_string(s.messagesSent));
    line("messages received", std::to_string(s.messagesReceived));
    line("contents", Printable(s.peers.ContentsSvrIp));
    line("peer relay", Printable(s.peers.OtherUdpSvrIp));
    line("message server", Printable(s.peers.MsgSvrIp));
    line("save", OnOff(s.save));
    line("skip", OnOff(s.skip));
    line("view all", OnOff(s.viewAll));
    // The record count is the file size divided by codec::kRecordSize, rounded down.
    if (s.logDatSize) {
        line("Log.dat", std::to_string(*s.logDatSize) + " bytes (" +
                            std::to_string(*s.logDatSize / codec::kRecordSize) + " records)");
    } else {
        line("Log.dat", "none");
    }
    for (const auto& in : s.inputs) line("in " + std::to_string(in.port), InputLine(in));
    for (const auto& o : s.outputs) {
        line("out " + std::to_string(o.port), "sent " + std::to_string(o.sent) + ", failed " +
                                                  std::to_string(o.failures) + ", " +
                                                  Rate(o.perSecond) + "/s");
    }
    line("echo " + std::to_string(s.echo.port), "open " + std::to_string(s.echo.open) +
                                                    ", evicted " + std::to_string(s.echo.evicted) +
                                                    ", refused " + std::to_string(s.echo.refused));
    // The written counters at indices 0, 1 and 2 are labelled service, message and haptic, here
    // and in the JSON.
    line("log", "service " + std::to_string(s.log.written[0]) + ", message " +
                    std::to_string(s.log.written[1]) + ", haptic " +
                    std::to_string(s.log.written[2]) + ", folded " + std::to_string(s.log.folded) +
                    ", dropped " + std::to_string(s.log.dropped));
    return out;
}

// Looks for the first line that starts with "pid: " after some earlier line, so the title is never
// taken for it. "Mirant …\npid: 42\nuptime: …" gives 42. A pid of 0 or below, or digits without a
// newline after them, gives nothing.
std::optional<long> PidFromStatus(std::string_view text) {
    constexpr std::string_view kPidLine = "\npid: ";
    const std::size_t at = text.find(kPidLine);
    if (at == std::string_view::npos) return std::nullopt;
    text.remove_prefix(at + kPidLine.size());
    long pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc() || pid <= 0 || end == text.data() + text.size() || *end != '\n') {
        return std::nullopt;
    }
    return pid;
}

// The title must start with "Mirant " and end with a newline. After that, every line must contain
// ": ". A line without one rejects the whole text, while lines with unknown names are skipped.
std::optional<StatusSnapshot> ParseStatus(std::string_view text) {
    StatusSnapshot s;
    const auto titleEnd = text.find('\n');
    if (titleEnd == std::string_view::npos || text.substr(0, 7) != "Mirant ") return std::nullopt;
    s.title = std::string(text.substr(0, titleEnd));
    text.remove_prefix(titleEnd + 1);
    std::size_t inputs = 0;
    std::size_t outputs = 0;
    bool sawPid = false;
    bool ok = true;
    while (!text.empty() && ok) {
        const auto end = text.find('\n');
        const std::string_view row = text.substr(0, end);
        // A last line without a trailing newline is still read.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const auto colon = row.find(": ");
        if (colon == std::string_view::npos) return std::nullopt;
        const std::string_view name = row.substr(0, colon);
        const std::string_view value = row.substr(colon + 2);
        Cursor c(value);
        auto number = [&c]() { return c.Number<std::int64_t>(); };
        if (name == "pid") {
            s.pid = static_cast<long>(number());
            sawPid = true;
        } else if (name == "uptime") {
            s.uptimeSeconds = number();
        } else if (name == "endpoints") {
            // Fills at most as many slots as the snapshot has and stops early when the value runs
            // out. Any kind other than TCP must then be UDP.
            for (std::size_t i = 0; i < s.endpoints.size() && !c.AtEnd(); ++i) {
                if (i > 0) c.Expect(", ");
                auto& e = s.endpoints[i];
                if (c.Take("TCP ")) {
                    e.kind = "TCP";
                } else {
                    c.Expect("UDP ");
                    e.kind = "UDP";
                }
                e.port = c.Number<std::uint16_t>();
                e.up = c.Take(" up");
                if (!e.up) c.Expect(" down");
            }
        } else if (name == "received") {
            s.received = number();
        } else if (name == "per second") {
            s.perSecond = number();
        } else if (name == "forwarded") {
            s.forwarded = number();
        } else if (name == "7502 received") {
            s.rawReceived = number();
        } else if (name == "7502 per second") {
            s.rawPerSecond = number();
        } else if (name == "messages sent") {
            s.messagesSent = number();
        } else if (name == "messages received") {
            s.messagesReceived = number();
        } else if (name == "contents") {
            s.peers.ContentsSvrIp = std::string(value);
        } else if (name == "peer relay") {
            s.peers.OtherUdpSvrIp = std::string(value);
        } else if (name == "message server") {
            s.peers.MsgSvrIp = std::string(value);
        } else if (name == "save") {
            s.save = value == "on";
        } else if (name == "skip") {
            s.skip = value == "on";
        } else if (name == "view all") {
            s.viewAll = value == "on";
        } else if (name == "Log.dat") {
            if (!c.Take("none")) s.logDatSize = c.Number<std::uintmax_t>();
        } else if (name.substr(0, 3) == "in " && inputs < s.inputs.size()) {
            Cursor port(name.substr(3));
            s.inputs[inputs].port = port.Number<std::uint16_t>();
            // The port part of the name must be a number and nothing else, and the value must
            // parse completely.
            ok = port.AtEnd() && ParseInput(value, s.inputs[inputs++]);
        } else if (name.substr(0, 4) == "out " && outputs < s.outputs.size()) {
            Cursor port(name.substr(4));
            OutputStatus& o = s.outputs[outputs++];
            o.port = port.Number<std::uint16_t>();
            c.Expect("sent ");
            o.sent = c.Number<std::uint64_t>();
            c.Expect(", failed ");
            o.failures = c.Number<std::uint64_t>();
            c.Expect(", ");
            o.perSecond = c.Number<double>();
            c.Expect("/s");
            ok = port.AtEnd() && c.AtEnd();
        } else if (name.substr(0, 5) == "echo ") {
            Cursor port(name.substr(5));
            s.echo.port = port.Number<std::uint16_t>();
            c.Expect("open ");
            s.echo.open = c.Number<std::uint64_t>();
            c.Expect(", evicted ");
            s.echo.evicted = c.Number<std::uint64_t>();
            c.Expect(", refused ");
            s.echo.refused = c.Number<std::uint64_t>();
            ok = port.AtEnd() && c.AtEnd();
        } else if (name == "log") {
            c.Expect("service ");
            s.log.written[0] = c.Number<std::uint64_t>();
            c.Expect(", message ");
            s.log.written[1] = c.Number<std::uint64_t>();
            c.Expect(", haptic ");
            s.log.written[2] = c.Number<std::uint64_t>();
            c.Expect(", folded ");
            s.log.folded = c.Number<std::uint64_t>();
            c.Expect(", dropped ");
            s.log.dropped = c.Number<std::uint64_t>();
            ok = c.AtEnd();
        }
        // Lines of a newer relay that this copy does not know are left out.
        ok = ok && c.ok();
    }
    // The echo's up flag is copied from the last endpoint slot. This happens before the check, so
    // it is set even on a failed parse.
    s.echo.up = s.endpoints.back().up;
    // A text without a pid line is rejected even when every line parsed.
    if (!ok || !sawPid) return std::nullopt;
    return s;
}

std::string FormatStatusJson(const StatusSnapshot& s) {
    auto u = [](std::uint64_t v) { return std::to_string(v); };
    auto rate = [](double v) { return Rate(v); };
    std::string out = "{";
    std::string version = s.title;
    // The version is the text after the last " v" in the title. A title without " v" is used
    // whole.
    if (const auto v = version.rfind(" v"); v != std::string::npos) version = version.substr(v + 2);
    out += "\"version\":" + JsonString(version);
    out += ",\"pid\":" + std::to_string(s.pid);
    out += ",\"uptime_seconds\":" + std::to_string(s.uptimeSeconds);
    out += ",\"endpoints\":[";
    for (std::size_t i = 0; i < s.endpoints.size(); ++i) {
        const auto& e = s.endpoints[i];
        if (i > 0) out += ",";
        out += "{\"kind\":" + JsonString(e.kind) + ",\"port\":" + std::to_string(e.port) +
               ",\"up\":" + JsonBool(e.up) + "}";
    }
    // The summary figures go into their own "window" object, separate from the per-input and
    // per-output arrays.
    out += "],\"window\":{\"received\":" + std::to_string(s.received) +
           ",\"per_second\":" + std::to_string(s.perSecond) +
           ",\"forwarded\":" + std::to_string(s.forwarded) +
           ",\"raw_received\":" + std::to_string(s.rawReceived) +
           ",\"raw_per_second\":" + std::to_string(s.rawPerSecond) +
           ",\"messages_sent\":" + std::to_string(s.messagesSent) +
           ",\"messages_received\":" + std::to_string(s.messagesReceived) + "}";
    out += ",\"inputs\":[";
    for (std::size_t i = 0; i < s.inputs.size(); ++i) {
        const auto& in = s.inputs[i];
        if (i > 0) out += ",";
        out += "{\"port\":" + std::to_string(in.port) + ",\"received\":" + u(in.received) +
               ",\"relayed\":" + u(in.relayed) + ",\"skipped\":" + u(in.skipped) +
               ",\"rejected\":{";
        for (std::size_t r = 0; r < relay::kRejectCount; ++r) {
            if (r > 0) out += ",";
            out += JsonString(relay::kRejectNames[r]) + ":" + u(in.rejected[r]);
        }
        out += "},\"per_second\":" + rate(in.perSecond) + ",\"last_datagram_seconds_ago\":" +
               (in.lastSecondsAgo ? std::to_string(*in.lastSecondsAgo) : "null") + "}";
    }
    out += "],\"outputs\":[";
    for (std::size_t i = 0; i < s.outputs.size(); ++i) {
        const auto& o = s.outputs[i];
        if (i > 0) out += ",";
        // Each output's name comes from kOutputNames at the same index, so the outputs array must
        // stay in relay::Output order.
        out += "{\"port\":" + std::to_string(o.port) + ",\"name\":" + JsonString(kOutputNames[i]) +
               ",\"sent\":" + u(o.sent) + ",\"failures\":" + u(o.failures) +
               ",\"per_second\":" + rate(o.perSecond) + "}";
    }
    out += "],\"echo\":{\"port\":" + std::to_string(s.echo.port) + ",\"open\":" + u(s.echo.open) +
           ",\"evicted\":" + u(s.echo.evicted) + ",\"refused\":" + u(s.echo.refused) + "}";
    out += ",\"log\":{\"service\":" + u(s.log.written[0]) + ",\"message\":" + u(s.log.written[1]) +
           ",\"haptic\":" + u(s.log.written[2]) + ",\"folded\":" + u(s.log.folded) +
           ",\"dropped\":" + u(s.log.dropped) + "}";
    out += ",\"contents\":" + JsonString(s.peers.ContentsSvrIp);
    out += ",\"peer_relay\":" + JsonString(s.peers.OtherUdpSvrIp);
    out += ",\"message_server\":" + JsonString(s.peers.MsgSvrIp);
    out += std::string(",\"save\":") + JsonBool(s.save) + ",\"skip\":" + JsonBool(s.skip) +
           ",\"view_all\":" + JsonBool(s.viewAll);
    out += ",\"log_dat_bytes\":" + (s.logDatSize ? std::to_string(*s.logDatSize) : "null");
    return out + "}\n";
}

}  // namespace mirant::app
