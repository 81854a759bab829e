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
//   in 7500: received 1800, relayed 600, skipped 1200, rejected 2 (checksum 2), 30.0/s, last
//   datagram 0 s ago in 7499: received 0, relayed 0, skipped 0, rejected 0, 0.0/s, last datagram
//   never
//   ... (7502, 7498, 7497)
//   out 8090: sent 600, failed 0, 10.0/s
//   ... (8091, 8092, 7499 the peer relay, 7497 the message server)
//   echo 7512: open 1, evicted 0, refused 0
//   log: service 12, message 3, haptic 0, folded 40, dropped 0
//
// "per second" and "7502 per second" are the datagrams received per second
// over the last few seconds (0 once traffic stops), the "in" and "out"
// lines count since the program started (START and CLEAR reset "received",
// never these); a rejected count names its non-zero reasons.
//
// The names stay as they are: scripts grep for them. `--status --json`
// gives the same as one JSON object (FormatStatusJson), read back from this
// text by the asking copy (ParseStatus).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/log_queue.h"
#include "relay/relay.h"

namespace mirant::app {

// The counters every report reads (the status request, the metrics, the
// service status): taken at one moment on the UI thread.
struct TrafficReport {
    relay::TrafficSnapshot counters;
    relay::TrafficRates::Figures rates;  // per second over the last few seconds
    console::LogCounts log;
    std::int64_t wallClockMs = 0;  // when taken (relay::WallClockMs)
};

// One input port as the status shows it.
struct InputStatus {
    std::uint16_t port = 0;
    std::uint64_t received = 0;
    std::uint64_t relayed = 0;
    std::uint64_t skipped = 0;
    std::array<std::uint64_t, relay::kRejectCount> rejected{};
    double perSecond = 0;                        // to a tenth
    std::optional<std::int64_t> lastSecondsAgo;  // empty: none yet
    bool operator==(const InputStatus&) const = default;
};

struct OutputStatus {
    std::uint16_t port = 0;
    std::uint64_t sent = 0;
    std::uint64_t failures = 0;
    double perSecond = 0;  // to a tenth
    bool operator==(const OutputStatus&) const = default;
};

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
    // The traffic counters (AddTraffic).
    std::array<InputStatus, relay::kInputCount> inputs{};
    std::array<OutputStatus, relay::kOutputCount> outputs{};
    relay::EchoFigures echo;
    console::LogCounts log;
};

// Fills the traffic part of `status` from `report`, and the rates of the
// "per second" lines.
void AddTraffic(StatusSnapshot& status, const TrafficReport& report);

// The text of the answer, one line feed after each line. Addresses are
// written as the configuration gave them, control characters as \xNN and cut
// after 255 bytes, so the text stays far below the channel's limit.
std::string FormatStatus(const StatusSnapshot& status);

// The pid an answer names on its "pid" line, if it names one.
std::optional<long> PidFromStatus(std::string_view text);

// The status read back from FormatStatus's text; empty when the text is not
// such a status (an older or newer relay may answer with fewer lines: those
// keep their defaults).
std::optional<StatusSnapshot> ParseStatus(std::string_view text);

// The same as one JSON object, with these names (see README "Status"):
// version, pid, uptime_seconds, endpoints [{kind, port, up}], window
// {received, per_second, forwarded, raw_received, raw_per_second,
// messages_sent, messages_received}, inputs [{port, received, relayed,
// skipped, rejected {length, checksum, no_body, oversize}, per_second,
// last_datagram_seconds_ago (null: none yet)}], outputs [{port, name, sent,
// failures, per_second}], echo {port, open, evicted, refused}, log
// {service, message, haptic, folded, dropped}, contents, peer_relay,
// message_server, save, skip, view_all, log_dat_bytes (null: none).
std::string FormatStatusJson(const StatusSnapshot& status);

}  // namespace mirant::app
