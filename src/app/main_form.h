// What the main window does apart from drawing: it sets up the relay's
// run-time state when it is created, presses START once about a second later,
// and performs the final close. The headless program runs it with the text
// console; the window shows the same object's state.
#pragma once

#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/command_line.h"
#include "host/counter_block.h"
#include "host/process_supervision.h"
#include "relay/console.h"
#include "relay/relay.h"

namespace mirant::app {

struct MainFormSettings {
    std::filesystem::path exeFolder;  // where VortanSvr.ini, Log.dat and log.txt live
    CommandLine options;              // starting state of the switches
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
};

// The supervisor's view of the window: the console's wait and log lines,
// and the Optrek button.
class SiblingHost final : public host::SupervisorHost {
public:
    explicit SiblingHost(relay::RelayConsole& console) : console_(console) {}
    void Delay(int milliseconds) override { console_.Delay(milliseconds); }
    void ServiceLog(std::string_view line) override { console_.ServiceLog(line); }
    void SetOptrekButtonEnabled(bool enabled) override { OptrekBtnEnabled = enabled; }
    bool OptrekBtnEnabled = true;

private:
    relay::RelayConsole& console_;
};

class MainForm {
public:
    // UI thread, after the QCoreApplication. The switches take their starting
    // state here; FormCreate does the rest.
    MainForm(relay::RelayConsole& console, MainFormSettings settings);
    MainForm(const MainForm&) = delete;
    MainForm& operator=(const MainForm&) = delete;

    // The creation sequence: peer addresses, local address, Log.dat's path,
    // counters; then the system timer starts. A failing step ends the sequence
    // there, as one service-log line; the program goes on with what it has.
    void FormCreate();

    // Every second: the first tick clears AutoStart and presses START, then
    // the Optrek button; every tick reads the shared counter.
    void SysTimerTimer();

    // The Optrek button: restarts Optrek.
    void OptrekBtnClick();

    // CLOSE: the final close. It runs from the event loop, never inside a
    // wait, and ends the event loop with exit code 0 unless ServerStop fails;
    // then the failure is logged, the program goes on, and the next request
    // tries again. Callable at any time on the UI thread.
    void CloseBtnClick();

    // A request from a sibling program (control_channel.h), UI thread.
    void HandleRequest(int number);

    relay::Relay& Relay() { return relay_; }
    relay::RelayState& State() { return relay_.State(); }
    bool AutoStart() const { return AutoStart_; }
    bool CloseForReal() const { return CloseForReal_; }
    const std::filesystem::path& IniFileName() const { return IniFileName_; }
    const std::string& Panel5Text() const { return panel5_; }  // "<peer>:7499"
    const std::string& IpPanelText() const { return ipPanel_; }
    const std::string& SkeSvrIp() const { return SkeSvrIp_; }
    const std::string& CounterPanelText() const { return counterPanel_; }  // status panel 3

private:
    void FormClose();

    relay::RelayOptions RelayOptionsWithSupervision();

    relay::RelayConsole& console_;
    MainFormSettings settings_;
    // Before the relay: its listener threads call the supervisor until the
    // relay is gone.
    SiblingHost siblingHost_;
    host::ProcessSupervisor supervisor_;
    relay::Relay relay_;
    QTimer SysTimer_;
    bool AutoStart_ = true;
    bool CloseForReal_ = false;
    bool closing_ = false;  // a final close is under way (it waits inside ServerStop)
    std::filesystem::path IniFileName_;
    std::string panel5_ = "999.999.999.999";
    std::string ipPanel_;
    std::string SkeSvrIp_;  // the last service address a sibling handed over
    std::unique_ptr<host::CounterBlock> CounterBlock_;  // mapped for the life of the program
    std::string counterPanel_;
};

}  // namespace mirant::app
