// State shared by the listener threads and the UI thread.
//
// Counters, flags and switches are atomics read and written with relaxed
// order: each is an independent value, and a datagram handled during a change
// may see either the old or the new state. The peer addresses are set before
// the endpoints start and only read afterwards.
//
// Names: the fields in PascalCase or with an m prefix (ContentsSvrIp, mCnt,
// mpCnt, RelayCnt, SkipCount, PpsTick, ServerStopping, FrameLog, LogDatName
// and the like) are the relay's own vocabulary, the names its operators and
// the window use for these values; search for them verbatim. Fields added for
// this program (peers, switches, framesLost, logTxtName, logDatFloor) are in
// camelCase.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "codec/capture_floor.h"
#include "codec/frame_log.h"
#include "relay/traffic_counters.h"

namespace mirant::relay {

// The operator's switches (check boxes of the window, or command-line flags).
struct Switches {
    std::atomic<bool> skip{true};      // "Skip": only every third skeleton datagram
    std::atomic<bool> view{false};     // "View": feed the skeleton preview
    std::atomic<bool> disp{false};     // "Disp": feed the packet grid
    std::atomic<bool> save{false};     // "Save": FrameLog, log.txt and Log.dat
    std::atomic<bool> viewAll{false};  // "A": ViewAllFlag, include packets without a body
};

struct PeerAddresses {
    std::string ContentsSvrIp;  // contents application: 8090, 8091, 8092
    std::string OtherUdpSvrIp;  // peer relay: 7499
    std::string MsgSvrIp;       // message server: 7497
};

struct RelayState {
    PeerAddresses peers;
    Switches switches;

    std::atomic<std::int32_t> mCnt{0};
    std::atomic<std::int32_t> mpCnt{0};
    std::atomic<std::int32_t> mMsgCnt{0};
    std::atomic<std::int32_t> mOthCnt{0};
    std::atomic<std::int32_t> mMsgRcvCnt{0};
    std::atomic<std::int32_t> RelayCnt{0};

    // Owned by the 7500 listener thread; reset only at creation.
    std::int32_t SkipCount = 0;
    std::int32_t SkipLedCnt = 0;

    std::atomic<bool> ServerStopping{false};
    std::atomic<std::int32_t> PpsTick{-1};
    std::atomic<std::int32_t> PpsLastCnt{0};
    std::atomic<std::int32_t> RelayPpsTick{0};
    std::atomic<std::int32_t> RelayPpsLastCnt{0};

    // Since the program started, never reset (traffic_counters.h).
    TrafficCounters traffic;

    codec::FrameLogStore FrameLog;
    // Set, and never cleared, when frames of a session could be neither
    // saved to log.txt nor kept in a file: the program then ends with a
    // failure status.
    std::atomic<bool> framesLost{false};
    std::filesystem::path LogDatName;  // Log.dat in the executable's folder
    // The free-space floor of Log.dat's disk, admitted on the 7499 listener.
    codec::CaptureFloor logDatFloor{"Log.dat"};
    std::filesystem::path logTxtName;  // log.txt in the executable's folder
};

}  // namespace mirant::relay
