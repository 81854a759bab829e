// What the program's form shows, beyond what the relay reports: the console
// a form runs with. The window implements it with controls; the headless
// console keeps the values so that tests and the status request can read them.
// Every call here comes from the UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "console/log_queue.h"
#include "relay/console.h"

namespace mirant::console {

class FormConsole : public relay::RelayConsole {
public:
    // The creation sequence's own steps: first the view's set-up (caption,
    // pages, empty logs), at the end its placement, the tray icon and the
    // Disp/View layout. The end runs however far the form's steps got, so
    // the operator can always reach the window.
    virtual void BeginCreate() = 0;
    virtual void EndCreate() = 0;

    virtual void ShowLocalIp(std::string_view address) = 0;  // IpPanel
    virtual void ShowPeerRelay(std::string_view text) = 0;   // Panel5: "<peer>:7499"
    virtual void SetOptrekEnabled(bool enabled) = 0;         // the Optrek button

    // The status bar's once-a-second refresh: the clock stamp, the shared
    // counter (kept as it was when the counter is not mapped), a repaint.
    virtual void StatusTick(std::optional<std::int32_t> sharedCounter) = 0;

    // CLEAR's part in the view: the received count shows "-", the service log
    // and the packet grid are emptied. The message log stays.
    virtual void ClearView() = 0;

    // The latest value handed to a display (0 before the first): what its
    // label shows, or is about to. Any thread.
    virtual std::int64_t DisplayValue(relay::Display display) const = 0;

    // What became of the log lines so far (none for a console without a
    // queue). Any thread.
    virtual LogCounts LogCounters() const { return {}; }
};

}  // namespace mirant::console
