// What the main window does apart from drawing: it sets up the relay's
// run-time state when it is created, presses START once about a second later,
// and performs the final close. It runs with whichever console it is given:
// the window, or the text console of the headless program.
#pragma once

#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "app/service_status.h"
#include "app/status_report.h"
#include "console/form_console.h"
#include "host/counter_block.h"
#include "host/process_supervision.h"
#include "metrics/metrics_server.h"
#include "relay/relay.h"

namespace mirant::app {

struct MainFormSettings {
    // The program's folder: Log.dat, log.txt, optrek.exe, telvo.exe, and
    // VortanSvr.ini unless iniFileName names it elsewhere.
    std::filesystem::path exeFolder;
    std::filesystem::path iniFileName;  // empty: VortanSvr.ini in exeFolder
    CommandLine options;                // starting state of the switches
    relay::RelayOptions relay;
    int sysTimerInterval = 1000;  // ms; SysTimer's first tick presses START
    // The shared counter block's name (tests use their own).
    std::string counterBlockName = "MySharedMemory";
    // Whether the window handle is published in "SvcHandle" (tests leave it).
    bool publishSvcHandle = true;
    // Whether Optrek and Telvo are started and stopped. They are found by
    // name machine-wide, so tests outside a process namespace of their own
    // leave them alone.
    bool superviseSiblings = true;
    // Tells the service manager how the program is doing ("READY=1", ...;
    // service_notify.h): false with the reason when that fails. Empty:
    // nobody to tell.
    std::function<bool(std::string_view state, std::string& error)> notifyService;
    // The service manager's watchdog timeout (service_notify.h): while it
    // is set, every SysTimer tick says "WATCHDOG=1", so a UI thread that no
    // longer runs its timers gets the program restarted. Zero: no watchdog.
    std::chrono::microseconds watchdog{0};
    // How often, once ready, the manager's status line is brought up to
    // date with the relay's figures (service_status.h).
    int serviceStatusInterval = 5000;  // ms
    // Whether an automatic START that cannot bind a datagram endpoint ends
    // the program (headless: nobody is there to press START again). The
    // window stays, showing the failure, for the operator to try again.
    bool endIfStartFails = false;
};

// The supervisor's view of the window: the console's wait and log lines,
// and the Optrek button.
class SiblingHost final : public host::SupervisorHost {
public:
    explicit SiblingHost(console::FormConsole& console) : console_(console) {}
    void Delay(int milliseconds) override { console_.Delay(milliseconds); }
    void ServiceLog(std::string_view line) override { console_.ServiceLog(line); }
    void SetOptrekButtonEnabled(bool enabled) override { console_.SetOptrekEnabled(enabled); }

private:
    console::FormConsole& console_;
};

class MainForm {
public:
    // UI thread, after the QCoreApplication. The switches take their starting
    // state here; FormCreate does the rest.
    MainForm(console::FormConsole& console, MainFormSettings settings);
    ~MainForm();
    MainForm(const MainForm&) = delete;
    MainForm& operator=(const MainForm&) = delete;

    // The creation sequence: peer addresses, local address, the published
    // handle, the counter block, counters; the timers start (the capture
    // files' places are fixed from construction on). A VortanSvr.ini that
    // cannot be made costs the file only: one service-log line, the default
    // addresses, and every later step runs. Another failing step ends the
    // form's sequence there, as one service-log line; the program goes on
    // with what it has, and the console still finishes its own set-up
    // (placement, tray icon).
    void FormCreate();

    // Every second: the first tick clears AutoStart and presses START, then
    // the Optrek button; every tick looks after Telvo when a skeleton
    // datagram asked for it, and refreshes the status bar with the shared
    // counter.
    void SysTimerTimer();

    // One second after creation, then every ten seconds. There is no idle
    // work for it to start: it only keeps that rhythm.
    void ProcessTimerTimer();
    int ProcessTimerInterval() const { return ProcessTimer_.interval(); }

    // The buttons the window forwards. START and STOP run the relay's own
    // handlers; CLEAR zeroes the received count and clears the view;
    // IP-Noti broadcasts the address.
    void StartBtnClick();
    void StopBtnClick();
    void ClearBtnClick();
    void IpNotiBtnClick();

    // The Optrek button: restarts Optrek.
    void OptrekBtnClick();

    // CLOSE: the final close. It runs from the event loop, never inside a
    // wait, and ends the event loop with exit code 0, or 1 when frames of a
    // session could be neither saved to log.txt nor kept in a file of their
    // own (the stop completes either way) or the start failed (StartFailure).
    // Callable at any time on the UI thread.
    void CloseBtnClick();

    // CLOSE in the tray menu: ends the event loop without the final close.
    // Nothing is stopped or saved, and Optrek and Telvo keep running.
    void TrayCloseClick();

    // A request from a sibling program (control_channel.h), UI thread.
    void HandleRequest(int number);

    // Whether the final close ran to its end, and what it had to give up on
    // the way: frames that reached no file, a sibling program that would not
    // end ("; " between them; empty when nothing).
    bool ClosedForGood() const { return closedForGood_; }
    const std::string& CloseProblems() const { return closeProblems_; }
    // Called with the reason when a final close could not run to its end
    // (the program goes on; the next close request tries again).
    void SetCloseFailedHandler(std::function<void(const std::string& reason)> handler) {
        closeFailed_ = std::move(handler);
    }

    // The state the status request reports, read from the relay's atomics
    // and the labels' latest values. UI thread; never waits for a listener.
    StatusSnapshot Status();

    // The traffic and log counters with their rates over the last few
    // seconds, as every report shows them. UI thread.
    TrafficReport Traffic() const;

    relay::Relay& Relay() { return relay_; }
    // The port the metrics are served on; 0 when they are not.
    std::uint16_t MetricsPort() const { return metrics_ ? metrics_->Port() : 0; }
    relay::RelayState& State() { return relay_.State(); }
    bool AutoStart() const { return AutoStart_; }
    bool CloseForReal() const { return CloseForReal_; }
    // Why the automatic START ended the program (endIfStartFails); empty
    // when it did not.
    const std::string& StartFailure() const { return startFailure_; }
    const std::filesystem::path& IniFileName() const { return IniFileName_; }

private:
    void CreateRunTimeState();  // the form's own creation steps
    void FormClose();
    // The automatic START left a datagram endpoint down, headless: the
    // final close, ending with exit code 1.
    void EndForFailedStart();
    // Whether the five UDP endpoints are bound: the relay's datagram paths.
    bool DatagramEndpointsUp() const;
    // A failure to notify is logged once; the program goes on regardless.
    void NotifyService(std::string_view state);
    // Each SysTimer tick: the watchdog's ping and, when due, the status line.
    void ServiceTick();
    // Serves the metrics when the command line asks for them; a failure is
    // one service-log line, and the relay runs on without them.
    void StartMetrics();

    relay::RelayOptions RelayOptionsWithSupervision();

    console::FormConsole& console_;
    MainFormSettings settings_;
    // Before the relay: its 7500 listener asks the supervisor for Telvo until
    // the relay is gone.
    SiblingHost siblingHost_;
    host::ProcessSupervisor supervisor_;
    relay::Relay relay_;
    relay::TrafficRates rates_;  // sampled every SysTimer tick
    QTimer SysTimer_;
    QTimer ProcessTimer_;
    bool AutoStart_ = true;
    bool CloseForReal_ = false;
    bool closing_ = false;  // a final close is under way (it waits inside ServerStop)
    bool stoppingNotified_ = false;
    bool notifyFailureLogged_ = false;
    bool ready_ = false;  // READY=1 was sent
    RelayFigures statusSample_;
    std::chrono::steady_clock::time_point statusSampledAt_;
    std::string startFailure_;
    bool closedForGood_ = false;
    std::string closeProblems_;
    std::function<void(const std::string&)> closeFailed_;
    std::filesystem::path IniFileName_;
    std::unique_ptr<host::CounterBlock> CounterBlock_;  // open for the life of the program
    std::chrono::steady_clock::time_point created_ = std::chrono::steady_clock::now();
    // Last: it reads the relay and the console from its own thread, and
    // stops before either goes.
    std::unique_ptr<metrics::MetricsServer> metrics_;
};

}  // namespace mirant::app
