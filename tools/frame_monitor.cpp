/*
 * Tallies each datagram the main loop hands in and renders the tallies two ways. Take sorts a
 * datagram by its port role. Message text goes into a ring of recent lines. Peer-port bytes that
 * do not look like frames count as raw. Everything else is length-checked and run through
 * CheckFrame: a malformed result is kept as a reason plus an excerpt, and a well-formed one
 * becomes the last frame shown. Take, View and SummaryLine each call UpdateRates first, so a
 * port's rate advances on whichever call comes once its window has reached a second. View builds a
 * full ANSI screen; SummaryLine builds one plain line.
 */
#include "frame_monitor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "walking_bodies.h"

namespace mirant::tools {
namespace {

// Indexed by the PortRole value, so this order must match the enumerators: frames, peer frames,
// messages.
constexpr const char* kRoleNames[] = {"frames", "peer frames", "messages"};
// Counted in output characters, so an escaped byte uses four of them.
constexpr std::size_t kExcerpt = 70;

// A line longer than 255 characters is cut by snprintf rather than overflowing; the result is
// always the terminated prefix.
std::string Format(const char* format, auto... values) {
    char line[256];
    std::snprintf(line, sizeof line, format, values...);
    return line;
}

// Three decimals for metres, whole numbers for millimetres: a tracker sends
// one or the other, and a joint of a body beyond 50 units is in millimetres.
std::string Joint(const char* name, const JointValues& j) {
    const double x = j.x, y = j.y, z = j.z;
    // Decided per joint from its own largest magnitude. A joint at 812, -30, 940 prints "pelvis
    // 812,-30,940"; one at 0.81, -0.03, 0.94 prints "pelvis 0.810,-0.030,0.940".
    const bool millimetres = std::max({std::fabs(x), std::fabs(y), std::fabs(z)}) >= 50;
    return Format(millimetres ? "%s %.0f,%.0f,%.0f" : "%s %.3f,%.3f,%.3f", name, x, y, z);
}

// A limit of 4 fits a whole \xNN escape, so a tag never gets "...".
std::string TagText(unsigned char tag) {
    return Printable(std::string_view(reinterpret_cast<const char*>(&tag), 1), 4);
}

}  // namespace

// The limit is tested before each byte against the output length, so a final escape can leave the
// output up to three characters past it. "..." is added only when bytes remain: "abc" with limit 2
// gives "ab...", while "ab" gives "ab".
std::string Printable(std::string_view bytes, std::size_t limit) {
    std::string out;
    for (const char ch : bytes) {
        if (out.size() >= limit) {
            out += "...";
            break;
        }
        const auto c = static_cast<unsigned char>(ch);
        // Printable means space through tilde; DEL and every byte with the high bit set are
        // escaped.
        if (c >= 0x20 && c < 0x7F) {
            out += ch;
        } else {
            out += Format("\\x%02X", c);
        }
    }
    return out;
}

// Every rate window starts at the monitor's start, so the first rates appear one second in.
FrameMonitor::FrameMonitor(std::uint64_t startNs) : startNs_(startNs) {
    for (auto& p : ports_) p.windowStartNs = startNs;
}

Verdict FrameMonitor::Take(PortRole role, std::string_view bytes, std::size_t size,
                           std::uint64_t nowNs) {
    PortStats& port = ports_[Index(role)];
    // Counted before any early return, so the total and the rate include raw, message and
    // malformed datagrams alike.
    ++port.datagrams;
    UpdateRates(nowNs);
    if (role == PortRole::kMessages) {
        // Once the ring is full, the newest message overwrites the oldest. Messages are never
        // checked against the frame grammar.
        messages_[messageNext_] = Printable(bytes, kExcerpt);
        messageNext_ = (messageNext_ + 1) % kMessageLines;
        return Verdict::kMessage;
    }
    // Only the peer port mixes in raw relay bytes. On the frame port, anything that is not a valid
    // frame counts as malformed.
    if (role == PortRole::kPeerFrames && !LooksLikeFrame(bytes)) {
        ++port.raw;
        return Verdict::kRaw;
    }
    // A datagram cut by the receive buffer (size above the bytes received) or longer than
    // kMaxFrame is refused without parsing. Setting the position to kMaxFrame points the excerpt
    // below at the bytes just before that limit.
    if (size > kMaxFrame || size != bytes.size()) {
        lastCheck_ = FrameCheck{};
        lastCheck_.ok = false;
        lastCheck_.position = kMaxFrame;
        lastCheck_.where = "length";
        lastCheck_.expected = "at most " + std::to_string(kMaxFrame) + " bytes";
        lastCheck_.found = std::to_string(size) + " bytes";
    } else {
        lastCheck_ = CheckFrame(bytes);
    }
    if (!lastCheck_.ok) {
        ++port.malformed;
        ++malformed_;
        lastMalformedPort_ = role;
        lastMalformedReason_ = lastCheck_.Describe();
        // The excerpt begins 30 bytes before the break; a break at byte 52 shows bytes from 22 on,
        // after "...". The min keeps substr from throwing when the position lies past the received
        // bytes.
        const std::size_t from = lastCheck_.position > 30 ? lastCheck_.position - 30 : 0;
        lastMalformed_ = (from > 0 ? "..." : "") +
                         Printable(bytes.substr(std::min(from, bytes.size())), kExcerpt);
        return Verdict::kMalformed;
    }
    ++port.frames;
    ++wellFormed_;
    // Divided by wellFormed_ in View to give the average number of bodies per frame.
    bodiesTotal_ += static_cast<std::uint64_t>(lastCheck_.bodies);
    // Changed only by a well-formed frame, so View keeps showing the last good frame while
    // malformed ones arrive.
    lastFrame_ = lastCheck_;
    lastFramePort_ = role;
    return Verdict::kFrame;
}

// A rate is the datagrams counted in a window divided by the window's length; it is recomputed
// only once the window reaches a second. For example, 45 datagrams over 1.5 s give 30/s. Between
// updates the previous rate stands.
void FrameMonitor::UpdateRates(std::uint64_t nowNs) {
    for (auto& p : ports_) {
        const std::uint64_t elapsed = nowNs - p.windowStartNs;
        if (elapsed >= 1'000'000'000u) {
            p.rate = static_cast<double>(p.datagrams - p.windowCount) * 1e9 /
                     static_cast<double>(elapsed);
            p.windowStartNs = nowNs;
            p.windowCount = p.datagrams;
        }
    }
}

// Every line ends with erase-to-end-of-line and the screen ends with erase-below. Redrawing over
// the previous screen therefore leaves no stale text without a full clear.
std::string FrameMonitor::View(const std::string& bindAddress, std::uint64_t nowNs) {
    UpdateRates(nowNs);
    // Home, then each line clears what an earlier, longer one left behind.
    std::string out = "\x1b[H";
    auto line = [&out](const std::string& text) { out += text + "\x1b[K\n"; };
    const double seconds = static_cast<double>(nowNs - startNs_) / 1e9;
    line(Format("mirant-frames on %s, %.0f s (Ctrl-C ends)", bindAddress.c_str(), seconds));
    line("");
    line("port   carries        per s      total   malformed    raw");
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        const PortStats& p = ports_[i];
        // Port 0 means the port was never set, so roles left closed by a short --ports list get no
        // row.
        if (p.port == 0) continue;
        const bool frames = i != Index(PortRole::kMessages);
        const bool mixed = i == Index(PortRole::kPeerFrames);
        // The c_str pointers of the temporary strings stay valid until Format returns, because
        // temporaries live to the end of the full expression.
        line(Format("%-6u %-12s %7.1f %10llu %11s %6s", p.port, kRoleNames[i], p.rate,
                    static_cast<unsigned long long>(p.datagrams),
                    frames ? std::to_string(p.malformed).c_str() : "",
                    mixed ? std::to_string(p.raw).c_str() : ""));
    }
    line("");
    // With no well-formed frame yet, the average shows 0.00 instead of dividing by zero.
    const double average =
        wellFormed_ > 0 ? static_cast<double>(bodiesTotal_) / static_cast<double>(wellFormed_)
                        : 0.0;
    std::string tags;
    for (int b = 0; b < lastFrame_.bodies; ++b) {
        // Appended in two steps: GCC 12 at -O3 mistakes " " + a temporary
        // for an overlapping copy (-Wrestrict).
        tags += ' ';
        tags += TagText(lastFrame_.body[static_cast<std::size_t>(b)].tag);
    }
    line(Format("bodies per frame: last %d, average %.2f   tags:%s", lastFrame_.bodies, average,
                tags.empty() ? " -" : tags.c_str()));
    if (wellFormed_ > 0) {
        line(Format("last frame (port %u), x,y,z:", ports_[Index(lastFramePort_)].port));
        for (int b = 0; b < lastFrame_.bodies; ++b) {
            const FrameBody& body = lastFrame_.body[static_cast<std::size_t>(b)];
            line("  tag " + TagText(body.tag) + "  " + Joint("pelvis", body.joints[kPelvis]) +
                 "  " + Joint("head", body.joints[kHead]) + "  " +
                 Joint("right hand", body.joints[kRightHand]));
        }
    }
    line("");
    if (ports_[Index(PortRole::kMessages)].port != 0) {
        line(Format("messages (port %u):", ports_[Index(PortRole::kMessages)].port));
        for (std::size_t i = 0; i < kMessageLines; ++i) {
            // Starting at messageNext_ walks the ring oldest first; slots never filled are empty
            // and skipped.
            const std::string& m = messages_[(messageNext_ + i) % kMessageLines];
            if (!m.empty()) line("  " + m);
        }
        line("");
    }
    line(Format("malformed frames: %llu", static_cast<unsigned long long>(malformed_)));
    if (malformed_ > 0) {
        line(Format("  last, on port %u: %s", ports_[Index(lastMalformedPort_)].port,
                    lastMalformedReason_.c_str()));
        line("  " + lastMalformed_);
    }
    out += "\x1b[J";
    return out;
}

// Frame ports report well-formed frames, the message port reports datagrams, and each port ends
// with a comma, e.g. "8091 peer frames 0 (0.0/s) raw 0, malformed 0". With wholeRun the rate is
// every datagram over the whole run.
std::string FrameMonitor::SummaryLine(std::uint64_t nowNs, bool wholeRun) {
    UpdateRates(nowNs);
    const double seconds = static_cast<double>(nowNs - startNs_) / 1e9;
    std::string out = Format("%.1f s:", seconds);
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        const PortStats& p = ports_[i];
        if (p.port == 0) continue;
        out +=
            Format(" %u %s %llu (%.1f/s)", p.port, kRoleNames[i],
                   static_cast<unsigned long long>(i == Index(PortRole::kMessages) ? p.datagrams
                                                                                   : p.frames),
                   wholeRun && seconds > 0 ? static_cast<double>(p.datagrams) / seconds : p.rate);
        if (i == Index(PortRole::kPeerFrames)) {
            out += Format(" raw %llu", static_cast<unsigned long long>(p.raw));
        }
        out += ",";
    }
    out += Format(" malformed %llu", static_cast<unsigned long long>(malformed_));
    return out;
}

}  // namespace mirant::tools
