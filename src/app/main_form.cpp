#include "app/main_form.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QString>
#include <exception>
#include <utility>
#include <vector>

#include "app/app_version.h"
#include "console/app_exception.h"
#include "console/ui_wait.h"
#include "host/server_config.h"
#include "host/shared_memory.h"
#include "host/window_messages.h"
#include "metrics/exposition.h"
#include "sys/monotonic_clock.h"
#include "sys/site_link.h"

namespace mirant::app {

MainForm::MainForm(console::FormConsole& console, MainFormSettings settings)
    : console_(console),
      settings_(std::move(settings)),
      siblingHost_(console),
      supervisor_(siblingHost_, settings_.exeFolder),
      relay_(console, RelayOptionsWithSupervision()) {
    ApplySwitches(settings_.options, relay_.State().switches);
    // The capture files have fixed places beside the program, like the other
    // files, whatever the creation steps below get to.
    relay_.State().logTxtName = settings_.exeFolder / "log.txt";
    relay_.State().LogDatName = settings_.exeFolder / "Log.dat";
    SysTimer_.setInterval(settings_.sysTimerInterval);
    QObject::connect(&SysTimer_, &QTimer::timeout, [this] { SysTimerTimer(); });
    ProcessTimer_.setInterval(1000);
    QObject::connect(&ProcessTimer_, &QTimer::timeout, [this] { ProcessTimerTimer(); });
}

MainForm::~MainForm() = default;

relay::RelayOptions MainForm::RelayOptionsWithSupervision() {
    relay::RelayOptions options = settings_.relay;
    options.captureFloor = settings_.options.minFree;
    if (settings_.superviseSiblings) {
        options.ensureTelvoRunning = [this] { supervisor_.RequestTelvo(); };
    }
    return options;
}

void MainForm::OptrekBtnClick() {
    console::RunUiHandler(console_, [this] {
        if (settings_.superviseSiblings) supervisor_.OptrekBtnClick();
    });
}

void MainForm::FormCreate() {
    // The timers belong to the window, not to the steps below: they run
    // however far the creation gets.
    SysTimer_.start();
    ProcessTimer_.start();
    console::RunUiHandler(console_, [this] { console_.BeginCreate(); });
    CreateRunTimeState();
    StartMetrics();
    // A window that was never placed, or a tray icon never put in place,
    // would leave the operator no way back to the program.
    console::RunUiHandler(console_, [this] { console_.EndCreate(); });
}

void MainForm::CreateRunTimeState() {
    auto& state = relay_.State();
    // Before the exception hook exists a failure would reach the platform's
    // own report; headless, that report is the service log as well.
    console::RunUiHandler(console_, [&] {
        state.SkipCount = 0;
        state.SkipLedCnt = 0;
        state.PpsTick = -1;
        state.FrameLog.Clear();
    });
    // A VortanSvr.ini that cannot be made (a folder or a dangling link in its
    // place, a full disk) costs the file only: the relay runs on the
    // defaults, which LoadServerConfig has set, and every later step runs.
    console::RunUiHandler(console_, [&] {
        IniFileName_ = settings_.iniFileName.empty() ? host::IniFileName(settings_.exeFolder)
                                                     : settings_.iniFileName;
        std::string iniProblem;
        try {
            console_.ShowPeerRelay(host::LoadServerConfig(IniFileName_, state.peers, iniProblem));
        } catch (const host::ServerConfigError& e) {
            console_.ShowPeerRelay(state.peers.OtherUdpSvrIp + ":7499");
            iniProblem = std::string(e.what()) +
                         "; using the defaults for CONTENTS, OTHERSVR and " +
                         "MSGSVR: " + host::kDefaultSvrIp;
        }
        if (!iniProblem.empty()) console_.ServiceLog(iniProblem);
    });
    const bool created = console::RunUiHandler(console_, [&] {
        console_.ShowLocalIp(relay::LocalIpAddress());
        // The "window handle" siblings find us by is our process id; the
        // requests themselves travel over the control channel. It is
        // written into the block in place and the block stays at the close:
        // a sibling that keeps it open sees the next run's handle.
        if (settings_.publishSvcHandle) {
            host::PublishSvcHandle(static_cast<std::uint32_t>(::getpid()));
        }
    });
    if (!created) return;  // a failing step ends the sequence there
    // A counter block we cannot have costs the counter display only: it is
    // reported, and the steps below still run.
    console::RunUiHandler(console_, [&] {
        CounterBlock_ = std::make_unique<host::CounterBlock>(settings_.counterBlockName);
    });
    console::RunUiHandler(console_, [&] {
        state.mCnt = 0;
        state.mpCnt = 0;
    });
}

void MainForm::SysTimerTimer() {
    console::RunUiHandler(console_, [&] {
        if (AutoStart_) {
            // Cleared before the press: START serves events while it runs, and
            // a tick served then must not press it again.
            AutoStart_ = false;
            relay_.StartBtnClick();
            // Ready once the datagram endpoints are bound; an echo port held
            // elsewhere costs the echo only, and the status says so.
            if (DatagramEndpointsUp()) {
                const std::string& failure = relay_.StartFailure();
                NotifyService("READY=1\nSTATUS=" +
                              (failure.empty() ? std::string("Relaying") : "Relaying; " + failure) +
                              "\n");
                ready_ = true;
                statusSample_ = ReadRelayFigures(relay_);
                statusSampledAt_ = std::chrono::steady_clock::now();
            } else if (settings_.endIfStartFails) {
                EndForFailedStart();
                return;
            }
            OptrekBtnClick();
        }
        // What the 7500 listener asked for: the scan and the launch happen
        // here, never on the listener thread. Only while the relay runs: a
        // request left from before a stop (this tick may run inside the
        // stop's or the close's waits) is dropped.
        if (settings_.superviseSiblings) {
            if (relay_.IsRunning() && !closing_ &&
                !relay_.State().ServerStopping.load(std::memory_order_relaxed)) {
                supervisor_.ServeTelvoRequest();
            } else {
                supervisor_.DropTelvoRequest();
            }
        }
        rates_.Sample(relay_.Traffic(), sys::MonotonicMs());
        std::optional<std::int32_t> counter;
        if (CounterBlock_) counter = CounterBlock_->ReadFirstCounter();
        console_.StatusTick(counter);
        ServiceTick();
    });
}

void MainForm::ServiceTick() {
    if (!settings_.notifyService) return;
    std::string state;
    // Every tick, whatever the timeout: the tick is what the watchdog is
    // there to see, and one datagram a second costs nothing.
    if (settings_.watchdog.count() > 0) state += "WATCHDOG=1\n";
    const auto now = std::chrono::steady_clock::now();
    const auto since =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - statusSampledAt_).count();
    if (ready_ && !stoppingNotified_ && since >= settings_.serviceStatusInterval) {
        const RelayFigures figures = ReadRelayFigures(relay_);
        state += "STATUS=" + ServiceStatusLine(statusSample_, figures, since) + "\n";
        statusSample_ = figures;
        statusSampledAt_ = now;
    }
    if (!state.empty()) NotifyService(state);
}

void MainForm::ProcessTimerTimer() {
    // There is no idle work to start; what remains is the timer's own rhythm.
    ProcessTimer_.setInterval(10'000);
}

void MainForm::StartBtnClick() {
    console::RunUiHandler(console_, [this] { relay_.StartBtnClick(); });
}

void MainForm::StopBtnClick() {
    console::RunUiHandler(console_, [this] {
        relay_.StopBtnClick();
        supervisor_.DropTelvoRequest();
    });
}

void MainForm::ClearBtnClick() {
    console::RunUiHandler(console_, [this] {
        relay_.State().mCnt.store(0, std::memory_order_relaxed);
        relay_.State().mpCnt.store(0, std::memory_order_relaxed);
        console_.ClearView();
    });
}

void MainForm::IpNotiBtnClick() {
    console::RunUiHandler(console_, [this] { relay_.IpNotiBtnClick(); });
}

void MainForm::TrayCloseClick() { QCoreApplication::exit(0); }

void MainForm::CloseBtnClick() {
    CloseForReal_ = true;
    console::RunFromEventLoop([this] { FormClose(); });
}

void MainForm::HandleRequest(int number) {
    switch (number) {
        case host::kRecvDataRequest:
            console::RunUiHandler(console_, [this] {
                auto readIpBlock = [] {
                    const std::u16string text = host::TNamedShareMemory::Read(host::kIpBlockName);
                    return QString::fromStdU16String(text).toStdString();
                };
                // The address handed over is only logged.
                host::WMRecvData(readIpBlock,
                                 [this](const std::string& line) { console_.ServiceLog(line); });
            });
            break;
        case host::kRecvCloseRequest:
            CloseBtnClick();
            break;
        default:
            break;  // 1226 is accepted and does nothing
    }
}

StatusSnapshot MainForm::Status() {
    using relay::Display;
    constexpr auto kRelaxed = std::memory_order_relaxed;
    const relay::RelayState& s = relay_.State();
    StatusSnapshot status;
    status.title = ApplicationTitle();
    status.pid = static_cast<long>(::getpid());
    status.uptimeSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now() - created_)
                               .count();
    status.endpoints = relay_.EndpointStates();
    status.received = s.mCnt.load(kRelaxed);
    status.forwarded = s.mOthCnt.load(kRelaxed);
    status.rawReceived = s.RelayCnt.load(kRelaxed);
    status.messagesSent = s.mMsgCnt.load(kRelaxed);
    status.messagesReceived = s.mMsgRcvCnt.load(kRelaxed);
    status.peers = s.peers;
    status.save = s.switches.save.load(kRelaxed);
    status.skip = s.switches.skip.load(kRelaxed);
    status.viewAll = s.switches.viewAll.load(kRelaxed);
    // Log.dat is written through a link only when the link may be followed;
    // any other link is no Log.dat.
    std::error_code error;
    const sys::SiteLink logDat =
        s.LogDatName.empty() ? sys::SiteLink{} : sys::ResolveSiteLink(s.LogDatName);
    if (!s.LogDatName.empty() && logDat.refusal.empty() &&
        std::filesystem::is_regular_file(std::filesystem::symlink_status(logDat.file, error))) {
        const std::uintmax_t size = std::filesystem::file_size(logDat.file, error);
        if (!error) status.logDatSize = size;
    }
    AddTraffic(status, Traffic());
    return status;
}

void MainForm::StartMetrics() {
    if (!settings_.options.metrics) return;
    console::RunUiHandler(console_, [this] {
        const auto address = metrics::ParseListenAddress(*settings_.options.metrics);
        if (!address)
            throw std::runtime_error("Metrics: not an address: " + *settings_.options.metrics);
        // Runs on the server's thread: reads atomics only.
        auto render = [this] {
            metrics::MetricsSnapshot m;
            m.version = MIRANT_VERSION;
            m.traffic = relay_.Traffic();
            m.log = console_.LogCounters();
            m.process = metrics::ReadProcessFigures();
            return metrics::FormatExposition(m);
        };
        auto server = std::make_unique<metrics::MetricsServer>(*address, std::move(render));
        server->Start();
        metrics_ = std::move(server);
        console_.ServiceLog("Metrics on http://" + address->host + ":" +
                            std::to_string(metrics_->Port()) + "/metrics");
    });
}

TrafficReport MainForm::Traffic() const {
    TrafficReport report;
    report.counters = relay_.Traffic();
    report.rates = rates_.Rates(report.counters, sys::MonotonicMs());
    report.log = console_.LogCounters();
    report.wallClockMs = relay::WallClockMs();
    return report;
}

void MainForm::EndForFailedStart() {
    startFailure_ = relay_.StartFailure();
    if (startFailure_.empty()) startFailure_ = "an endpoint did not come up";
    // A start that never ran has no frames: saving them would replace the
    // last session's log.txt with an empty file, at every restart.
    auto& state = relay_.State();
    if (state.FrameLog.Size() == 0) state.switches.save.store(false, std::memory_order_relaxed);
    CloseBtnClick();
}

bool MainForm::DatagramEndpointsUp() const {
    for (const auto& endpoint : relay_.EndpointStates()) {
        if (std::string_view(endpoint.kind) == "UDP" && !endpoint.up) return false;
    }
    return true;
}

void MainForm::NotifyService(std::string_view state) {
    if (!settings_.notifyService) return;
    std::string error;
    if (settings_.notifyService(state, error) || notifyFailureLogged_) return;
    notifyFailureLogged_ = true;
    console_.ServiceLog("Cannot notify the service manager: " + error);
}

void MainForm::FormClose() {
    if (!CloseForReal_ || closing_) return;
    if (!stoppingNotified_) {
        stoppingNotified_ = true;
        NotifyService("STOPPING=1\n");
    }
    closing_ = true;
    bool stopped = false;
    std::string stopFailure = "the stop failed";
    console::RunUiHandler(console_, [&] {
        console_.SetMenuEnabled(false);
        // The first thing released; the counter stays readable for late ticks.
        if (CounterBlock_) CounterBlock_->CloseHandle();
        try {
            relay_.ServerStop();
        } catch (const std::exception& e) {
            stopFailure = e.what();
            throw;
        }
        supervisor_.DropTelvoRequest();
        console_.SetMenuEnabled(true);
        stopped = true;
    });
    closing_ = false;
    // ServerStop completes even when log.txt cannot be saved (the frames are
    // then kept in a file of their own, or reported lost). Only a failure
    // escaping it leaves the program running; the next request tries again.
    if (!stopped) {
        if (closeFailed_) closeFailed_(stopFailure);
        return;
    }
    closing_ = true;  // closed for good: later requests have nothing to do
    std::vector<std::string> problems;
    const bool framesLost = relay_.State().framesLost.load(std::memory_order_relaxed);
    if (framesLost) problems.push_back("frames of the session were lost (see the service log)");
    if (settings_.superviseSiblings) {
        console::RunUiHandler(console_, [&] {
            const auto optrek = supervisor_.KillAllOptrek();
            const auto telvo = supervisor_.KillAllTelvo();
            for (const auto& [name, pid] :
                 {std::pair{"Optrek.exe", optrek}, {"Telvo.exe", telvo}}) {
                if (pid) {
                    problems.push_back(std::string(name) + " (pid " + std::to_string(*pid) +
                                       ") is still running");
                }
            }
        });
    }
    SysTimer_.stop();
    ProcessTimer_.stop();
    for (const auto& problem : problems) {
        if (!closeProblems_.empty()) closeProblems_ += "; ";
        closeProblems_ += problem;
    }
    closedForGood_ = true;
    // Frames that no file could hold make the close a failure, and so does a
    // start that could not run.
    QCoreApplication::exit(framesLost || !startFailure_.empty() ? 1 : 0);
}

}  // namespace mirant::app
