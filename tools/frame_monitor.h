// What mirant-frames knows about the traffic it receives: per port counts
// and rates, the last frame decoded, the last few messages and the last
// malformed frame, and the two ways of showing them (the live view and the
// summary line). No sockets here: the main loop hands each datagram in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "frame_check.h"

namespace mirant::tools {

// What a port carries, by its place in --ports: frames (8090), the peer
// relay's frames mixed with the raw relay's bytes (8091), messages (8092).
enum class PortRole { kFrames = 0, kPeerFrames = 1, kMessages = 2 };
inline constexpr int kPortRoles = 3;

// How a datagram was taken.
enum class Verdict { kFrame, kMalformed, kRaw, kMessage };

class FrameMonitor {
public:
    static constexpr std::size_t kMessageLines = 6;
    // Longest datagram taken as a frame; a longer one is malformed.
    static constexpr std::size_t kMaxFrame = codec::kMaxPackets * codec::kJointsPerPacket * 80;

    explicit FrameMonitor(std::uint64_t startNs);

    void SetPort(PortRole role, std::uint16_t port) { ports_[Index(role)].port = port; }

    // One datagram of `size` bytes of which `bytes` were received (fewer when
    // it did not fit the receive buffer). The result says how it counted;
    // LastCheck explains a malformed frame.
    Verdict Take(PortRole role, std::string_view bytes, std::size_t size, std::uint64_t nowNs);
    const FrameCheck& LastCheck() const { return lastCheck_; }

    std::uint64_t WellFormed() const { return wellFormed_; }
    std::uint64_t Malformed() const { return malformed_; }

    // The live view, one screen of lines with their ANSI line ends.
    std::string View(const std::string& bindAddress, std::uint64_t nowNs);
    // One line: counts of every port and their rates (over the last second,
    // or with `wholeRun` over the whole run), the malformed count.
    std::string SummaryLine(std::uint64_t nowNs, bool wholeRun = false);

private:
    struct PortStats {
        std::uint16_t port = 0;
        std::uint64_t datagrams = 0;
        std::uint64_t frames = 0;
        std::uint64_t malformed = 0;
        std::uint64_t raw = 0;
        std::uint64_t windowStartNs = 0;
        std::uint64_t windowCount = 0;
        double rate = 0;  // datagrams per second over the last window
    };
    static std::size_t Index(PortRole role) { return static_cast<std::size_t>(role); }
    void UpdateRates(std::uint64_t nowNs);

    std::uint64_t startNs_;
    std::array<PortStats, kPortRoles> ports_{};
    std::uint64_t wellFormed_ = 0;
    std::uint64_t malformed_ = 0;
    std::uint64_t bodiesTotal_ = 0;
    FrameCheck lastFrame_;
    PortRole lastFramePort_ = PortRole::kFrames;
    FrameCheck lastCheck_;
    std::string lastMalformed_;  // an excerpt around where it breaks
    std::string lastMalformedReason_;
    PortRole lastMalformedPort_ = PortRole::kFrames;
    std::array<std::string, kMessageLines> messages_{};  // a ring, newest at messageNext_ - 1
    std::size_t messageNext_ = 0;
};

// A datagram as printable text: bytes outside printable ASCII as \xNN,
// cut to `limit` characters with "..." after.
std::string Printable(std::string_view bytes, std::size_t limit);

}  // namespace mirant::tools
