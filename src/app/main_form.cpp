#include "app/main_form.h"

#include <QCoreApplication>

#include "console/app_exception.h"
#include "console/ui_wait.h"
#include "host/server_config.h"

namespace mirant::app {

MainForm::MainForm(relay::RelayConsole& console, MainFormSettings settings)
    : console_(console), settings_(std::move(settings)), relay_(console, settings_.relay) {
    ApplySwitches(settings_.options, relay_.State().switches);
    // log.txt has a fixed place: beside the program, like the other files.
    relay_.State().LogTxtName = settings_.exeFolder / "log.txt";
    SysTimer_.setInterval(settings_.sysTimerInterval);
    QObject::connect(&SysTimer_, &QTimer::timeout, [this] { SysTimerTimer(); });
}

void MainForm::FormCreate() {
    // The timers belong to the window, not to the steps below: they run
    // however far the creation gets.
    SysTimer_.start();

    auto& state = relay_.State();
    // Before the exception hook exists a failure would reach the platform's
    // own report; headless, that report is the service log as well.
    console::RunUiHandler(console_, [&] {
        state.SkipCount = 0;
        state.SkipLedCnt = 0;
        state.PpsTick = -1;
        state.FrameLog.Clear();

        IniFileName_ = host::IniFileName(settings_.exeFolder);
        panel5_ = host::LoadServerConfig(IniFileName_, state.peers);
        ipPanel_ = relay::LocalIpAddress();
        // The window handle and the shared counter block are published here.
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
        }
    });
}

void MainForm::CloseBtnClick() {
    CloseForReal_ = true;
    console::RunFromEventLoop([this] { FormClose(); });
}

void MainForm::FormClose() {
    if (!CloseForReal_ || closing_) return;
    closing_ = true;
    bool stopped = false;
    console::RunUiHandler(console_, [&] {
        console_.SetMenuEnabled(false);
        relay_.ServerStop();
        console_.SetMenuEnabled(true);
        stopped = true;
    });
    closing_ = false;
    // A failed stop (log.txt could not be saved) leaves everything as it was,
    // endpoints included; the operator can fix the cause and close again.
    if (!stopped) return;
    closing_ = true;  // closed for good: later requests have nothing to do
    SysTimer_.stop();
    QCoreApplication::exit(0);
}

}  // namespace mirant::app
