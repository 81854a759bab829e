// The window connected to the form as the program does it: the operator's
// buttons reach the relay, and the two ways out end the program differently.
#include "app/window_wiring.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "../fakes/temp_folder.h"

namespace mirant::app {
namespace {

class WindowWiringTest : public ::testing::Test {
protected:
    // The window is wired to the form before FormCreate runs, so every button click in the tests
    // reaches the form.
    void SetUp() override {
        ConnectWindow(window_, form_);
        form_.FormCreate();
    }
    // Removes the POSIX shared-memory block the form opened under CounterBlockName, so no block
    // outlives the test.
    void TearDown() override { ::shm_unlink(("/" + CounterBlockName()).c_str()); }

    // The process id keeps each test process on its own counter block, so parallel runs do not
    // share counters.
    static std::string CounterBlockName() {
        return "MirantWiringTest-" + std::to_string(::getpid());
    }

    MainFormSettings Settings() {
        MainFormSettings settings;
        settings.exeFolder = temp_.path();
        settings.counterBlockName = CounterBlockName();
        settings.publishSvcHandle = false;
        settings.superviseSiblings = false;
        settings.sysTimerInterval = 60'000;  // START only when the test presses it
        // Ports the kernel picks, so nothing else on the machine is met.
        auto& ports = settings.relay.ports;
        ports.skeleton = ports.rawRelay = ports.peer = ports.strMsg = ports.msgRelay = 0;
        ports.haptic = 0;
        return settings;
    }

    // Handles pending events first so queued log lines reach LogMemo before it is read; blank
    // lines are dropped.
    QStringList ServiceLog() {
        QCoreApplication::processEvents();
        return window_.LogMemo->toPlainText().split('\n', Qt::SkipEmptyParts);
    }

    // Members are built in declaration order: temp_ and window_ must exist before form_, whose
    // Settings() reads temp_.path() and which takes window_.
    mirant::testing::TempFolder temp_{"wiring"};
    console::TMirantMain window_{"Mirant v1.7.0.14"};
    MainForm form_{window_, Settings()};
};

TEST_F(WindowWiringTest, StartStopAndClearReachTheRelay) {
    window_.StartBtn->click();
    EXPECT_TRUE(form_.Relay().IsRunning());
    EXPECT_FALSE(window_.StartBtn->isEnabled());
    EXPECT_TRUE(window_.StopBtn->isEnabled());
    EXPECT_TRUE(window_.MenuPanel->isEnabled());
    EXPECT_TRUE(ServiceLog().contains("▶ UDP (7500) Bind Ok"));

    // A non-zero count makes the reset to 0 by ClearBtn visible.
    form_.State().mCnt = 41;
    window_.ClearBtn->click();
    EXPECT_EQ(form_.State().mCnt, 0);
    EXPECT_EQ(window_.rCntPanel->text(), "-");
    EXPECT_TRUE(ServiceLog().isEmpty());

    window_.StopBtn->click();
    EXPECT_FALSE(form_.Relay().IsRunning());
    EXPECT_TRUE(window_.StartBtn->isEnabled());
    EXPECT_EQ(ServiceLog(), (QStringList{"Wait.. UDP Server Closing..", "Server Closed", "Stop"}));
}

TEST_F(WindowWiringTest, CloseStopsTheRelayAndEndsTheProgram) {
    window_.StartBtn->click();
    // The click is queued and runs only once exec() starts the event loop; the test passes when
    // that loop ends with code 0.
    QTimer::singleShot(0, window_.CloseBtn, &QPushButton::click);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(form_.CloseForReal());
    EXPECT_FALSE(form_.Relay().IsRunning());
    EXPECT_EQ(ServiceLog().last(), "Stop");
}

TEST_F(WindowWiringTest, TrayCloseEndsTheProgramWithoutTheFinalClose) {
    window_.StartBtn->click();
    // Queued like the Close click above, so the tray menu action runs inside the event loop.
    QTimer::singleShot(0, [this] { window_.SysPopupMenu->actions()[3]->trigger(); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(form_.CloseForReal());
    EXPECT_TRUE(form_.Relay().IsRunning()) << "nothing was stopped on the way out";
    EXPECT_FALSE(ServiceLog().contains("Stop"));
}

}  // namespace
}  // namespace mirant::app
