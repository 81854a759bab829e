// The one-line summary the service manager shows for the running relay
// (systemd's STATUS=, read with `systemctl status mirant`):
//
//   7500: 30/s, 1800 received, 0 rejected; 7499 out: 10/s; 7502: 0/s; messages: 0/s;
//   peer forward ok
//
// Rates are taken over the time between two samples of the counters, so they
// fall to 0 as soon as traffic stops. The samples are read from the relay's
// traffic counters (the same that --status and the metrics show) on the UI
// thread; the line is formatted apart from that.
#pragma once

#include <cstdint>
#include <string>

#include "relay/relay.h"

namespace mirant::app {

struct RelayFigures {
    bool running = false;             // the 7500 endpoint is active
    std::int64_t received = 0;        // datagrams on 7500, rejected ones included
    std::int64_t rejected = 0;        // of those, rejected
    std::int64_t forwarded = 0;       // 7500 datagrams forwarded to the peer relay (7499 out)
    std::int64_t rawReceived = 0;     // datagrams on 7502, relayed to 8091
    std::int64_t messages = 0;        // messages received both ways (7498 and 7497)
    bool peerForwardOn = false;       // a peer relay is configured (not 0.0.0.0)
    bool peerForwardFailing = false;  // the last forward to it failed
};

// The relay's figures now. UI thread; reads atomics only.
RelayFigures ReadRelayFigures(relay::Relay& relay);

// The summary from two samples `milliseconds` apart (`before` first). A
// counter that went back (CLEAR) counts from zero.
std::string ServiceStatusLine(const RelayFigures& before, const RelayFigures& now,
                              std::int64_t milliseconds);

}  // namespace mirant::app
