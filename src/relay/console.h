// The one seam between the relay core and whatever shows it: the operator
// window, the headless console, or a test's recording console.
//
// Calls marked "any thread" come from listener threads at datagram rate and
// must return at once: an implementation queues or stores, never waits for
// the UI thread. Text is UTF-8.
#pragma once

#include <cstdint>
#include <string_view>

#include "codec/packet.h"

namespace mirant::relay {

// The labels and lamps the handlers update. For each only the latest value
// matters, so a console may coalesce: keep the last value, show it when the
// UI thread gets to it.
enum class Display : int {
    RecvLed,         // receive lamp: value is a colour 0xRRGGBB (white or blue)
    ppsPanel,        // 7500 datagrams per window of a little over a second
    rCntPanel,       // mCnt, shown as "%.8d"
    OtherCntPanel,   // mOthCnt
    ProcessTime,     // status bar panel 7: ms spent on the last 7500 datagram
    SkeRecvLabel,    // RelayCnt
    mppsLabel,       // 7502 forwards per window
    MsgCntPanel,     // mMsgCnt
    MsgRcvCntPanel,  // mMsgRcvCnt
    kCount
};

inline constexpr std::uint32_t kLedWhite = 0xFFFFFF;
inline constexpr std::uint32_t kLedBlue = 0x0000FF;

class RelayConsole {
public:
    virtual ~RelayConsole() = default;

    // A line for the service log. Any thread.
    virtual void ServiceLog(std::string_view line) = 0;
    // A service-log line about a rejected datagram. A sender decides how
    // many of these come and in what mix, so a console keeps them within a
    // budget of their own, apart from the other lines. Any thread.
    virtual void RejectLog(std::string_view line) { ServiceLog(line); }
    // A line for the message log (its view keeps at most 51 lines). Any thread.
    virtual void MessageLog(std::string_view line) = 0;
    // A line for the announcement log of the Haptic page. UI thread.
    virtual void HapticLog(std::string_view line) = 0;
    // The latest value of a display. Any thread.
    virtual void Show(Display display, std::int64_t value) = 0;

    // Live views, only called while Disp / View are on. Any thread; the
    // arguments are copied by the callee if it keeps them.
    virtual void PacketGrid(int count, const codec::TCrcArr& crcs, const codec::UdpPckRec& rec) = 0;
    virtual void SkeletonPreview(int count, const codec::UdpPckRec& rec) = 0;

    // UI-thread state of the window: status bar panel 1 ("UDP:7500",
    // "UDP:Stop", "UDP:Fail"), START/STOP enabled, the menu bar enabled.
    virtual void StatusText(std::string_view text) = 0;
    virtual void SetButtons(bool startEnabled, bool stopEnabled) = 0;
    virtual void SetMenuEnabled(bool enabled) = 0;

    // The UI thread's busy wait: returns after `milliseconds`, having served
    // the UI thread's events (timers, requests, queued lines) meanwhile.
    virtual void Delay(int milliseconds) = 0;
};

}  // namespace mirant::relay
