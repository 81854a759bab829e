// The answer to the status request: the relay's state as plain text, one
// "name: value" per line under the title, for operators and scripts alike.
//
//   Mirant v1.7.0.14
//   pid: 1234
//   uptime: 754 s (0d 00:12:34)
//   endpoints: UDP 7500 up, UDP 7502 up, UDP 7499 up, UDP 7498 up, UDP 7497 up, TCP 7512 up
//   received: 120
//   per second: 30
//   forwarded: 40
//   7502 received: 5
//   7502 per second: 2
//   messages sent: 0
//   messages received: 0
//   contents: 127.0.0.1
//   peer relay: 127.0.0.1
//   message server: 127.0.0.1
//   save: off
//   skip: on
//   view all: off
//   Log.dat: none
//
// The names stay as they are: scripts grep for them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "relay/relay.h"

namespace mirant::app {

struct StatusSnapshot {
    std::string title;  // "Mirant v1.7.0.14"
    long pid = 0;
    std::int64_t uptimeSeconds = 0;
    std::array<relay::EndpointState, 6> endpoints{};
    // The counters and rates as the window's labels show them.
    std::int64_t received = 0;          // RcvCount: datagrams on 7500
    std::int64_t perSecond = 0;         // PPS: 7500 datagrams in the last closed window
    std::int64_t forwarded = 0;         // SND: datagrams forwarded to the peer relay
    std::int64_t rawReceived = 0;       // datagrams on 7502
    std::int64_t rawPerSecond = 0;      // 7502 forwards in the last closed window
    std::int64_t messagesSent = 0;      // MSG-SND
    std::int64_t messagesReceived = 0;  // MSG-RCV
    relay::PeerAddresses peers;
    bool save = false;
    bool skip = true;
    bool viewAll = false;
    std::optional<std::uintmax_t> logDatSize;  // empty: no Log.dat
};

// The text of the answer, one line feed after each line. Addresses are
// written as the configuration gave them, control characters as \xNN and cut
// after 255 bytes, so the text stays far below the channel's limit.
std::string FormatStatus(const StatusSnapshot& status);

// The pid an answer names on its "pid" line, if it names one.
std::optional<long> PidFromStatus(std::string_view text);

}  // namespace mirant::app
