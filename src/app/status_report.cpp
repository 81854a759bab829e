#include "app/status_report.h"

#include <charconv>
#include <cstdio>
#include <string_view>

#include "codec/packet.h"

namespace mirant::app {
namespace {

// Host names are at most 253 bytes; an address longer than this is no
// address, and the answer must stay one bounded datagram.
constexpr std::size_t kMaxAddressBytes = 255;

std::string Printable(std::string_view text) {
    bool cut = false;
    if (text.size() > kMaxAddressBytes) {
        std::size_t end = kMaxAddressBytes;
        // Not inside a UTF-8 sequence.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text = text.substr(0, end);
        cut = true;
    }
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    if (cut) out += "…";
    return out;
}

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

}  // namespace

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
    if (s.logDatSize) {
        line("Log.dat", std::to_string(*s.logDatSize) + " bytes (" +
                            std::to_string(*s.logDatSize / codec::kRecordSize) + " records)");
    } else {
        line("Log.dat", "none");
    }
    return out;
}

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

}  // namespace mirant::app
