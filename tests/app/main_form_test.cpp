#include "app/main_form.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../codec/packet_fixtures.h"
#include "../console/run_loop_until.h"
#include "../fakes/loopback.h"
#include "../fakes/recording_sender.h"
#include "../fakes/temp_folder.h"
#include "console/headless_console.h"

namespace mirant::app {
namespace {

namespace fs = std::filesystem;

class MainFormTest : public ::testing::Test {
protected:
    void TearDown() override { ::shm_unlink(("/" + CounterBlockName()).c_str()); }
    static std::string CounterBlockName() { return "MirantFormTest-" + std::to_string(::getpid()); }

    MainFormSettings Settings(CommandLine options = {}) {
        MainFormSettings settings;
        settings.exeFolder = folder_;
        settings.options = options;
        settings.counterBlockName = CounterBlockName();
        settings.publishSvcHandle = false;
        settings.superviseSiblings = false;
        return settings;
    }

    console::LineWriter Writer() {
        return [this](const std::vector<std::string>& batch) {
            lines_.insert(lines_.end(), batch.begin(), batch.end());
        };
    }

    mirant::testing::TempFolder temp_{"form"};
    fs::path folder_ = temp_.path();
    std::vector<std::string> lines_;
};

TEST_F(MainFormTest, CreationSetsUpTheRunTimeStateBesideTheProgram) {
    console::HeadlessConsole console(Writer());
    CommandLine options;
    options.save = true;
    options.noSkip = true;
    MainForm form(console, Settings(options));
    EXPECT_FALSE(form.State().switches.skip);
    EXPECT_TRUE(form.State().switches.save);
    EXPECT_FALSE(form.State().switches.view);

    form.FormCreate();
    console.Flush();
    EXPECT_TRUE(lines_.empty()) << lines_.front();
    EXPECT_EQ(form.IniFileName(), folder_ / "VortanSvr.ini");
    EXPECT_TRUE(fs::is_regular_file(folder_ / "VortanSvr.ini"));
    EXPECT_EQ(form.State().peers.OtherUdpSvrIp, "127.0.0.1");
    EXPECT_EQ(console.PeerRelay(), "127.0.0.1:7499");
    EXPECT_EQ(console.LocalIp(), relay::LocalIpAddress());
    EXPECT_EQ(form.State().LogDatName, folder_ / "Log.dat");
    EXPECT_EQ(form.State().logTxtName, folder_ / "log.txt");
    EXPECT_EQ(form.State().PpsTick, -1);
    EXPECT_TRUE(form.AutoStart());
    // The process timer: first after a second, then every ten.
    EXPECT_EQ(form.ProcessTimerInterval(), 1000);
    form.ProcessTimerTimer();
    EXPECT_EQ(form.ProcessTimerInterval(), 10'000);
}

// A VortanSvr.ini that cannot be made costs the file only: one service-log
// line naming the file and the real reason, the default addresses, and every
// later step of the creation still runs.
TEST_F(MainFormTest, ConfigurationThatCannotBeCreatedCostsTheFileOnly) {
    struct Case {
        const char* what;
        void (*prepare)(const fs::path& ini);
        const char* reason;
    };
    const Case cases[] = {
        {"a folder in its place", [](const fs::path& ini) { fs::create_directory(ini); },
         "Is a directory"},
        {"a dangling link in its place",
         [](const fs::path& ini) { fs::create_symlink(ini.parent_path() / "gone", ini); },
         "a link to "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path ini = folder_ / "VortanSvr.ini";
        fs::remove_all(ini);
        ::shm_unlink(("/" + CounterBlockName()).c_str());
        lines_.clear();
        c.prepare(ini);

        console::HeadlessConsole console(Writer());
        MainForm form(console, Settings());
        form.FormCreate();
        console.Flush();
        ASSERT_EQ(lines_.size(), 1u);
        EXPECT_NE(lines_[0].find("Cannot create " + ini.string() + ": " + c.reason),
                  std::string::npos)
            << lines_[0];
        EXPECT_NE(lines_[0].find("using the defaults"), std::string::npos) << lines_[0];
        EXPECT_EQ(form.State().peers.ContentsSvrIp, "127.0.0.1");
        EXPECT_EQ(form.State().peers.OtherUdpSvrIp, "127.0.0.1");
        EXPECT_EQ(form.State().peers.MsgSvrIp, "127.0.0.1");
        EXPECT_EQ(console.PeerRelay(), "127.0.0.1:7499");
        // The steps after it ran: the local address, the counter block and
        // the capture files' places.
        EXPECT_EQ(console.LocalIp(), relay::LocalIpAddress());
        EXPECT_TRUE(fs::exists("/dev/shm/" + CounterBlockName()));
        EXPECT_EQ(form.State().LogDatName, folder_ / "Log.dat");
        EXPECT_EQ(form.State().logTxtName, folder_ / "log.txt");
        EXPECT_FALSE(fs::exists(folder_ / "gone"));
    }
}

TEST_F(MainFormTest, EveryTickShowsTheFirstCounterOfABlockASiblingKeeps) {
    // A sibling made the block and keeps its first counter at 7.
    { host::CounterBlock sibling(CounterBlockName()); }
    const int fd = ::shm_open(("/" + CounterBlockName()).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    void* view = ::mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(view, MAP_FAILED);
    static_cast<std::int32_t*>(view)[0] = 7;

    console::HeadlessConsole console(Writer());
    MainFormSettings settings = Settings();
    // The first tick presses START: let the kernel pick free ports.
    settings.relay.ports.skeleton = settings.relay.ports.rawRelay = settings.relay.ports.peer = 0;
    settings.relay.ports.strMsg = settings.relay.ports.msgRelay = settings.relay.ports.haptic = 0;
    MainForm form(console, std::move(settings));
    form.FormCreate();
    form.SysTimerTimer();
    EXPECT_EQ(console.SharedCounterText(), "7") << "an existing block keeps its counter";
    static_cast<std::int32_t*>(view)[0] = -1;
    form.SysTimerTimer();
    EXPECT_EQ(console.SharedCounterText(), "-1");
    ::munmap(view, 8);
}

TEST_F(MainFormTest, FinalCloseStopsTheRelayAndEndsTheEventLoop) {
    console::HeadlessConsole console(Writer());
    MainForm form(console, Settings());
    form.FormCreate();
    form.CloseBtnClick();
    form.CloseBtnClick();  // a second request while the first is pending changes nothing
    EXPECT_EQ(QCoreApplication::exec(), 0);
    console.Flush();
    EXPECT_TRUE(form.CloseForReal());
    EXPECT_EQ(std::count(lines_.begin(), lines_.end(), "Stop"), 1);
    EXPECT_EQ(lines_.back(), "Stop");
}

// The 7500 listener only asks for Telvo; the look (process scan, launch,
// log line) happens on the UI thread's once-a-second tick.
TEST_F(MainFormTest, TelvoIsLookedAfterOnTheUiThreadsTick) {
    console::HeadlessConsole console(Writer());
    MainFormSettings settings = Settings();
    settings.superviseSiblings = true;  // the folder holds neither optrek.exe nor telvo.exe
    settings.relay.ports.skeleton = settings.relay.ports.rawRelay = settings.relay.ports.peer = 0;
    settings.relay.ports.strMsg = settings.relay.ports.msgRelay = settings.relay.ports.haptic = 0;
    MainForm form(console, std::move(settings));
    form.FormCreate();
    form.State().switches.skip = false;

    std::thread listener([&form] {
        mirant::testing::RecordingSender sender;
        const auto datagram = codec::testing::Datagram({codec::testing::TagOneBodyPacket()});
        for (int i = 0; i < 3; ++i) form.Relay().UDPServerUDPRead(datagram, sender);
    });
    listener.join();
    console.Flush();
    EXPECT_EQ(std::count(lines_.begin(), lines_.end(), "▷ Telvo Execution Failed"), 0)
        << "looked for Telvo on the listener thread";

    form.SysTimerTimer();
    console.Flush();
    EXPECT_EQ(std::count(lines_.begin(), lines_.end(), "▷ Telvo Execution Failed"), 1);
    // Served: the next tick has nothing to do until a datagram asks again.
    form.SysTimerTimer();
    console.Flush();
    EXPECT_EQ(std::count(lines_.begin(), lines_.end(), "▷ Telvo Execution Failed"), 1);
}

// Data from before a STOP never starts Telvo afterwards: not on a tick while
// stopped, nor after the next START.
TEST_F(MainFormTest, ATelvoRequestFromBeforeTheStopIsDropped) {
    console::HeadlessConsole console(Writer());
    MainFormSettings settings = Settings();
    settings.superviseSiblings = true;  // the folder holds neither optrek.exe nor telvo.exe
    settings.relay.ports.skeleton = settings.relay.ports.rawRelay = settings.relay.ports.peer = 0;
    settings.relay.ports.strMsg = settings.relay.ports.msgRelay = settings.relay.ports.haptic = 0;
    MainForm form(console, std::move(settings));
    form.FormCreate();
    form.SysTimerTimer();  // the automatic START
    ASSERT_TRUE(form.Relay().IsRunning());
    form.State().switches.skip = false;
    const auto failures = [&] {
        console.Flush();
        return std::count(lines_.begin(), lines_.end(), "▷ Telvo Execution Failed");
    };

    std::thread listener([&form] {
        mirant::testing::RecordingSender sender;
        const auto datagram = codec::testing::Datagram({codec::testing::TagOneBodyPacket()});
        form.Relay().UDPServerUDPRead(datagram, sender);
    });
    listener.join();
    form.StopBtnClick();
    form.SysTimerTimer();
    EXPECT_EQ(failures(), 0) << "served while stopped";
    form.StartBtnClick();
    form.SysTimerTimer();
    EXPECT_EQ(failures(), 0) << "served after the next START";
}

// The status request reads the relay's counters and switches, the
// configured addresses and the size of Log.dat.
TEST_F(MainFormTest, StatusReportsWhatTheWindowShows) {
    {
        std::ofstream ini(folder_ / "VortanSvr.ini");
        ini << "[CONTENTS]\nSVRIP=127.0.0.5\n[OTHERSVR]\nSVRIP=0.0.0.0\n[MSGSVR]\nSVRIP=msg\n";
    }
    console::HeadlessConsole console(Writer());
    CommandLine options;
    options.save = true;
    MainForm form(console, Settings(options));
    form.FormCreate();

    StatusSnapshot status = form.Status();
    EXPECT_EQ(status.title, "Mirant v1.7.0.14");
    EXPECT_EQ(status.pid, ::getpid());
    EXPECT_EQ(status.peers.ContentsSvrIp, "127.0.0.5");
    EXPECT_EQ(status.peers.OtherUdpSvrIp, "0.0.0.0");
    EXPECT_EQ(status.peers.MsgSvrIp, "msg");
    EXPECT_TRUE(status.save);
    EXPECT_TRUE(status.skip);
    EXPECT_FALSE(status.viewAll);
    EXPECT_FALSE(status.logDatSize) << "no Log.dat yet";
    for (const auto& e : status.endpoints) EXPECT_FALSE(e.up) << e.port;

    auto& s = form.State();
    s.mCnt = 11;
    s.mOthCnt = 12;
    s.RelayCnt = 13;
    s.mMsgCnt = 14;
    s.mMsgRcvCnt = 15;
    s.switches.viewAll = true;
    console.Show(relay::Display::ppsPanel, 30);
    console.Show(relay::Display::mppsLabel, 4);
    console.Show(relay::Display::rCntPanel, 999);  // the count itself comes from mCnt
    { std::ofstream(folder_ / "Log.dat", std::ios::binary) << std::string(2480, 'x'); }

    status = form.Status();
    EXPECT_EQ(status.received, 11);
    EXPECT_EQ(status.forwarded, 12);
    EXPECT_EQ(status.rawReceived, 13);
    EXPECT_EQ(status.messagesSent, 14);
    EXPECT_EQ(status.messagesReceived, 15);
    // The labels keep their last window's count; the status tells the rate
    // now, and no datagram came.
    EXPECT_EQ(status.perSecond, 0);
    EXPECT_EQ(status.rawPerSecond, 0);
    EXPECT_EQ(status.inputs[0].port, 7500);
    EXPECT_FALSE(status.inputs[0].lastSecondsAgo) << "no datagram yet";
    EXPECT_TRUE(status.viewAll);
    EXPECT_EQ(status.logDatSize, 2480u);

    // A link the relay follows (its folder is private) leads to Log.dat; a
    // link it refuses (to nothing) is no Log.dat.
    fs::rename(folder_ / "Log.dat", folder_ / "elsewhere.dat");
    fs::create_symlink(folder_ / "elsewhere.dat", folder_ / "Log.dat");
    EXPECT_EQ(form.Status().logDatSize, 2480u);
    fs::remove(folder_ / "elsewhere.dat");
    EXPECT_FALSE(form.Status().logDatSize);
}

// The service manager hears READY once the automatic START has bound the
// endpoints, and STOPPING when the final close begins; a manager that cannot
// be told costs one service-log line, however often it fails.
TEST_F(MainFormTest, TheServiceManagerHearsReadinessAndTheClose) {
    for (const bool managerFails : {false, true}) {
        SCOPED_TRACE(managerFails);
        lines_.clear();
        console::HeadlessConsole console(Writer());
        MainFormSettings settings = Settings();
        settings.relay.ports.skeleton = settings.relay.ports.rawRelay = 0;
        settings.relay.ports.peer = settings.relay.ports.strMsg = 0;
        settings.relay.ports.msgRelay = settings.relay.ports.haptic = 0;
        std::vector<std::string> states;
        MainForm* formSeen = nullptr;
        settings.notifyService = [&](std::string_view state, std::string& error) {
            // What the manager is told matches what has happened by then.
            states.push_back(std::string(state) + (formSeen->Relay().IsRunning() ? "" : "(down)"));
            error = "refused";
            return !managerFails;
        };
        MainForm form(console, std::move(settings));
        formSeen = &form;
        form.FormCreate();
        EXPECT_TRUE(states.empty()) << "not ready before START";
        form.SysTimerTimer();
        form.SysTimerTimer();
        form.CloseBtnClick();
        EXPECT_EQ(QCoreApplication::exec(), 0);
        console.Flush();
        EXPECT_EQ(states, (std::vector<std::string>{"READY=1\nSTATUS=Relaying\n", "STOPPING=1\n"}));
        EXPECT_EQ(
            std::count(lines_.begin(), lines_.end(), "Cannot notify the service manager: refused"),
            managerFails ? 1 : 0);
    }
}

// The watchdog hears from the UI thread's own timer, once a tick, and only
// from that thread; once ready, the manager's status line is brought up to
// date with the relay's figures.
TEST_F(MainFormTest, TheWatchdogHearsEveryTickAndTheStatusLineTheFigures) {
    console::HeadlessConsole console(Writer());
    MainFormSettings settings = Settings();
    settings.relay.ports.skeleton = settings.relay.ports.rawRelay = settings.relay.ports.peer = 0;
    settings.relay.ports.strMsg = settings.relay.ports.msgRelay = settings.relay.ports.haptic = 0;
    settings.sysTimerInterval = 5;
    settings.serviceStatusInterval = 40;
    settings.watchdog = std::chrono::seconds(1);
    std::vector<std::string> states;
    bool offThread = false;
    MainForm* formSeen = nullptr;
    settings.notifyService = [&](std::string_view state, std::string&) {
        offThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
        states.emplace_back(state);
        return true;
    };
    MainForm form(console, std::move(settings));
    formSeen = &form;
    form.FormCreate();
    const auto count = [&](std::string_view prefix) {
        return std::count_if(states.begin(), states.end(),
                             [&](const std::string& s) { return s.find(prefix) != s.npos; });
    };
    mirant::testing::RunLoopUntil([&] { return formSeen->Relay().IsRunning(); });
    std::thread listener([&form] {
        mirant::testing::RecordingSender sender;
        form.State().switches.skip = false;
        const auto datagram = codec::testing::Datagram({codec::testing::TagOneBodyPacket()});
        // The endpoint counts what it reads before its handler runs; the
        // handler is driven directly here, so the read is counted by hand.
        auto& read = form.State().traffic.In(relay::Input::Skeleton).received;
        for (int i = 0; i < 3; ++i) {
            read.fetch_add(1, std::memory_order_relaxed);
            form.Relay().UDPServerUDPRead(datagram, sender);
        }
    });
    listener.join();
    mirant::testing::RunLoopUntil(
        [&] { return count("STATUS=7500") >= 2 && count("WATCHDOG=1") >= 10; });
    form.CloseBtnClick();
    EXPECT_EQ(QCoreApplication::exec(), 0);

    EXPECT_FALSE(offThread);
    // READY keeps its own datagram; the ticks after it say WATCHDOG=1.
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), "READY=1\nSTATUS=Relaying\n");
    EXPECT_EQ(states.at(1), "WATCHDOG=1\n");
    EXPECT_GE(count("WATCHDOG=1"), 10);
    const auto status = std::find_if(states.begin(), states.end(), [](const std::string& s) {
        return s.find("STATUS=7500") != s.npos;
    });
    ASSERT_NE(status, states.end());
    EXPECT_TRUE(status->starts_with("WATCHDOG=1\nSTATUS=7500: ")) << *status;
    EXPECT_NE(status->find(", 3 received, 0 rejected; 7499 out: "), std::string::npos) << *status;
    EXPECT_TRUE(status->ends_with("; peer forward ok\n")) << *status;
}

// The automatic START finds the skeleton port held. Headless, the program
// closes down in order and ends with a failure naming the reason, without
// replacing log.txt; with the window it stays for the operator.
TEST_F(MainFormTest, AStartThatCannotBindEndsTheProgramOnlyWhenAskedTo) {
    for (const bool endIfStartFails : {true, false}) {
        SCOPED_TRACE(endIfStartFails);
        lines_.clear();
        { std::ofstream(folder_ / "log.txt") << "last session\r\n"; }
        mirant::testing::UdpSocket holder;
        holder.Bind(0, "0.0.0.0");
        console::HeadlessConsole console(Writer());
        CommandLine options;
        options.save = true;
        MainFormSettings settings = Settings(options);
        settings.relay.ports.skeleton = holder.Port();
        settings.relay.ports.rawRelay = settings.relay.ports.peer = 0;
        settings.relay.ports.strMsg = settings.relay.ports.msgRelay = 0;
        settings.relay.ports.haptic = 0;
        settings.endIfStartFails = endIfStartFails;
        std::vector<std::string> states;
        settings.notifyService = [&states](std::string_view state, std::string&) {
            states.emplace_back(state);
            return true;
        };
        MainForm form(console, std::move(settings));
        form.FormCreate();
        form.SysTimerTimer();
        if (endIfStartFails) {
            EXPECT_EQ(QCoreApplication::exec(), 1);
            EXPECT_NE(form.StartFailure().find("Address already in use"), std::string::npos)
                << form.StartFailure();
            EXPECT_EQ(states, std::vector<std::string>{"STOPPING=1\n"}) << "never ready";
        } else {
            EXPECT_FALSE(form.CloseForReal()) << "the window waits for the operator";
            EXPECT_EQ(form.StartFailure(), "");
            EXPECT_TRUE(states.empty());
            form.CloseBtnClick();
            EXPECT_EQ(QCoreApplication::exec(), 0);
        }
        console.Flush();
        ASSERT_FALSE(lines_.empty());
        EXPECT_NE(lines_.front().find("Address already in use"), std::string::npos)
            << "the failure is logged as it was: " << lines_.front();
        EXPECT_EQ(lines_.back(), "Stop");
        std::ifstream log(folder_ / "log.txt");
        std::string first;
        std::getline(log, first);
        if (endIfStartFails) {
            EXPECT_EQ(first, "last session\r") << "an empty start saves nothing";
        }
    }
}

}  // namespace
}  // namespace mirant::app
