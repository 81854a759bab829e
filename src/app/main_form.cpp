#include "app/main_form.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QString>

#include "app/app_version.h"
#include "console/app_exception.h"
#include "console/ui_wait.h"
#include "host/server_config.h"
#include "host/shared_memory.h"
#include "host/window_messages.h"
#include "metrics/exposition.h"

namespace mirant::app {
namespace {

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

MainForm::MainForm(console::FormConsole& console, MainFormSettings settings)
    : console_(console),
      settings_(std::move(settings)),
      siblingHost_(console),
      supervisor_(siblingHost_, settings_.exeFolder),
      relay_(console, RelayOptionsWithSupervision()) {
    ApplySwitches(settings_.options, relay_.State().switches);
    // log.txt has a fixed place: beside the program, like the other files.
    relay_.State().logTxtName = settings_.exeFolder / "log.txt";
    SysTimer_.setInterval(settings_.sysTimerInterval);
    QObject::connect(&SysTimer_, &QTimer::timeout, [this] { SysTimerTimer(); });
    ProcessTimer_.setInterval(1000);
    QObject::connect(&ProcessTimer_, &QTimer::timeout, [this] { ProcessTimerTimer(); });
}

MainForm::~MainForm() {
    if (svcHandlePublished_) host::WithdrawSvcHandle();
}

relay::RelayOptions MainForm::RelayOptionsWithSupervision() {
    relay::RelayOptions options = settings_.relay;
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
    const bool created = console::RunUiHandler(console_, [&] {
        state.SkipCount = 0;
        state.SkipLedCnt = 0;
        state.PpsTick = -1;
        state.FrameLog.Clear();

        IniFileName_ = host::IniFileName(settings_.exeFolder);
        std::string iniProblem;
        console_.ShowPeerRelay(host::LoadServerConfig(IniFileName_, state.peers, iniProblem));
        if (!iniProblem.empty()) console_.ServiceLog(iniProblem);
        console_.ShowLocalIp(relay::LocalIpAddress());
        // The "window handle" siblings find us by is our process id; the
        // requests themselves travel over the control channel.
        if (settings_.publishSvcHandle) {
            host::PublishSvcHandle(static_cast<std::uint32_t>(::getpid()));
            svcHandlePublished_ = true;
        }
    });
    if (!created) return;  // a failing step ends the sequence there
    // A counter block we cannot have costs the counter display only: it is
    // reported, and the capture files still get their place below.
    console::RunUiHandler(console_, [&] {
        CounterBlock_ = std::make_unique<host::CounterBlock>(settings_.counterBlockName);
    });
    console::RunUiHandler(console_, [&] {
        state.LogDatName = settings_.exeFolder / "Log.dat";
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
            } else if (settings_.endIfStartFails) {
                EndForFailedStart();
                return;
            }
            OptrekBtnClick();
        }
        // What the 7500 listener asked for: the scan and the launch happen
        // here, never on the listener thread.
        if (settings_.superviseSiblings) supervisor_.ServeTelvoRequest();
        rates_.Sample(relay_.Traffic(), SteadyMs());
        std::optional<std::int32_t> counter;
        if (CounterBlock_) counter = CounterBlock_->ReadFirstCounter();
        console_.StatusTick(counter);
    });
}

void MainForm::ProcessTimerTimer() {
    // The idle worker it would start does nothing here; what remains is the
    // timer's own rhythm.
    ProcessTimer_.setInterval(10'000);
}

void MainForm::StartBtnClick() {
    console::RunUiHandler(console_, [this] { relay_.StartBtnClick(); });
}

void MainForm::StopBtnClick() {
    console::RunUiHandler(console_, [this] { relay_.StopBtnClick(); });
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
    // Log.dat is never written through a link, so a link is no Log.dat.
    std::error_code error;
    if (!s.LogDatName.empty() &&
        std::filesystem::is_regular_file(std::filesystem::symlink_status(s.LogDatName, error))) {
        const std::uintmax_t size = std::filesystem::file_size(s.LogDatName, error);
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
    report.rates = rates_.Rates(report.counters, SteadyMs());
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
    console::RunUiHandler(console_, [&] {
        console_.SetMenuEnabled(false);
        // The first thing released; the counter stays readable for late ticks.
        if (CounterBlock_) CounterBlock_->CloseHandle();
        relay_.ServerStop();
        console_.SetMenuEnabled(true);
        stopped = true;
    });
    closing_ = false;
    // ServerStop completes even when log.txt cannot be saved (the frames are
    // then kept in a file of their own, or reported lost). Only a failure
    // escaping it leaves the program running; the next request tries again.
    if (!stopped) return;
    closing_ = true;  // closed for good: later requests have nothing to do
    if (settings_.superviseSiblings) {
        console::RunUiHandler(console_, [this] {
            supervisor_.KillAllOptrek();
            supervisor_.KillAllTelvo();
        });
    }
    SysTimer_.stop();
    ProcessTimer_.stop();
    // Frames that no file could hold make the close a failure, and so does a
    // start that could not run.
    const bool failed =
        relay_.State().framesLost.load(std::memory_order_relaxed) || !startFailure_.empty();
    QCoreApplication::exit(failed ? 1 : 0);
}

}  // namespace mirant::app
