// Starting and stopping the real endpoints on loopback, and traffic through them.
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "../fakes/loopback.h"
#include "relay/udp_endpoint.h"
#include "relay_fixture.h"

namespace mirant::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The lines a successful START logs, in bind order; tests compare the whole ServiceLines list to
// this vector, so any extra line, such as an earlier-session note, breaks the equality. The lines
// name the ports 7500 to 7497 whatever block PortBlock gives the test.
const std::vector<std::string> kBindLines = {"▶ UDP (7500) Bind Ok", "▶ Bind (7499) Other UDP Ok",
                                             "▶ Msg (7498) Bind Ok", "▶ Msg-Relay (7497) Bind Ok"};

// Each test gets its own block of ports. In a network namespace of the tests'
// own (relay_test_main.cpp) nothing else holds them; without one, the blocks
// let the tests run side by side in the machine's namespace.
relay::Ports PortBlock(std::uint16_t base) {
    // Ten consecutive ports from base. For example, base 27100 gives skeleton 27100, rawRelay
    // 27101 and so on up to announce 27109; the tests below rely on base + i being the i-th of
    // skeleton, rawRelay, peer, strMsg, msgRelay, haptic.
    relay::Ports p;
    p.skeleton = base;
    p.rawRelay = base + 1;
    p.peer = base + 2;
    p.strMsg = base + 3;
    p.msgRelay = base + 4;
    p.haptic = base + 5;
    p.contentsFrame = base + 6;
    p.contentsPeer = base + 7;
    p.contentsMsg = base + 8;
    p.announce = base + 9;
    return p;
}

// Lets a test act at the moment a line is logged, e.g. between two binds.
class HookedConsole : public RecordingConsole {
public:
    // The line is recorded before the hook runs, so the hook already sees it in ServiceLines. The
    // hook runs on the logging thread, so blocking in it holds START at that point.
    void ServiceLog(std::string_view line) override {
        RecordingConsole::ServiceLog(line);
        if (onServiceLine) onServiceLine(line);
    }
    // Empty unless a test sets it; an empty function is skipped.
    std::function<void(std::string_view)> onServiceLine;
};

// Each test must call Make before using relay or ports(); ports() dereferences relay and would
// fail on a null pointer.
class Lifecycle : public ::testing::Test {
protected:
    // Peers point at loopback so forwarded datagrams reach the test's own sockets. Log files go
    // into a directory named by process id and base, e.g. mirant-life-4242-27100, so two runs or
    // two tests do not share files.
    void Make(std::uint16_t base) {
        relay::RelayOptions options;
        options.ports = PortBlock(base);
        relay = std::make_unique<relay::Relay>(console, options);
        auto& peers = relay->State().peers;
        peers.ContentsSvrIp = peers.OtherUdpSvrIp = peers.MsgSvrIp = "127.0.0.1";
        dir = fs::temp_directory_path() /
              ("mirant-life-" + std::to_string(::getpid()) + "-" + std::to_string(base));
        fs::create_directories(dir);
        relay->State().logTxtName = dir / "log.txt";
        relay->State().LogDatName = dir / "Log.dat";
    }
    // The relay is destroyed first so it stops and lets go of its files before the directory
    // holding them is removed.
    void TearDown() override {
        relay.reset();
        if (!dir.empty()) fs::remove_all(dir);
    }
    const relay::Ports& ports() const { return relay->GetPorts(); }

    HookedConsole console;
    std::unique_ptr<relay::Relay> relay;
    fs::path dir;
};

TEST_F(Lifecycle, StartBindsInOrderStartAgainOnlyResetsStopClosesWithItsLines) {
    Make(27100);
    relay->StartBtnClick();
    EXPECT_EQ(console.ServiceLines(), kBindLines);
    EXPECT_TRUE(relay->IsRunning());
    EXPECT_EQ(console.Status(), "UDP:7500");
    EXPECT_FALSE(console.StartEnabled());
    EXPECT_TRUE(console.StopEnabled());
    EXPECT_TRUE(console.MenuEnabled());

    // A reference into the relay's state: the test's writes are what the relay reads.
    auto& s = relay->State();
    s.FrameLog.Append("frame");
    s.RelayCnt = 5;
    s.mOthCnt = 6;
    s.mCnt = 7;
    // A START while running binds nothing and logs nothing. It clears FrameLog, RelayCnt and
    // mOthCnt, but leaves mCnt at 7.
    relay->StartBtnClick();
    EXPECT_EQ(console.ServiceLines(), kBindLines) << "no bind lines when already running";
    EXPECT_EQ(s.FrameLog.Size(), 0u);
    EXPECT_EQ(s.RelayCnt + s.mOthCnt, 0);
    EXPECT_EQ(s.mCnt, 7);

    console.ClearLines();
    s.switches.save = true;
    s.FrameLog.Append("1,0.5");
    s.FrameLog.Append("");
    // With save on, STOP writes log.txt before closing the endpoints, and logs its four lines in
    // that order.
    relay->StopBtnClick();
    EXPECT_EQ(console.ServiceLines(),
              (std::vector<std::string>{"Save Log.txt", "Wait.. UDP Server Closing..",
                                        "Server Closed", "Stop"}));
    EXPECT_FALSE(relay->IsRunning());
    EXPECT_EQ(console.Status(), "UDP:Stop");
    EXPECT_TRUE(console.StartEnabled());
    EXPECT_FALSE(console.StopEnabled());
    EXPECT_TRUE(s.ServerStopping);
    std::ifstream in(dir / "log.txt", std::ios::binary);
    // Each frame is written followed by CRLF, so the frames "1,0.5" and "" give the ten bytes
    // "1,0.5\r\n\r\n".
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "1,0.5\r\n\r\n");
    EXPECT_EQ(s.FrameLog.Size(), 2u) << "saving keeps the lines";

    // The ports are free again.
    console.ClearLines();
    // Binding the same ports again proves STOP released them; a successful START also clears
    // ServerStopping.
    relay->StartBtnClick();
    EXPECT_EQ(console.ServiceLines(), kBindLines);
    EXPECT_FALSE(s.ServerStopping);
}

TEST_F(Lifecycle, StopWithoutStartLogsStopAlone) {
    Make(27120);
    relay->ServerStop();
    EXPECT_EQ(console.ServiceLines(), std::vector<std::string>{"Stop"});
}

// The held port is haptic, the TCP endpoint bound after the four UDP ones. START therefore logs
// the four bind lines and then a fifth carrying the error. Since some endpoints bound, the relay
// counts as running.
TEST_F(Lifecycle, TakenTcpPortFailsTheStartAfterTheUdpBinds) {
    Make(27140);
    Socket holder(SOCK_STREAM);
    holder.Bind(ports().haptic, "0.0.0.0");
    ASSERT_EQ(::listen(holder.fd(), 1), 0);

    auto& s = relay->State();
    // Set beforehand so the test can see that an incomplete START does not clear it.
    s.ServerStopping = true;
    s.mCnt = 3;
    relay->StartBtnClick();
    auto lines = console.ServiceLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4), kBindLines);
    EXPECT_NE(lines[4].find("Address already in use"), std::string::npos) << lines[4];
    EXPECT_TRUE(relay->IsRunning());
    EXPECT_FALSE(console.StartEnabled());
    EXPECT_TRUE(s.ServerStopping) << "an incomplete start leaves the stop flag";
    EXPECT_EQ(s.mCnt, 3);
}

// A datagram that reaches 7500 as soon as it is bound, while the other
// endpoints are still being bound, is the session's first: it is passed on,
// after a STOP too.
TEST_F(Lifecycle, TheFirstDatagramAfterABindIsPassedOn) {
    // The hook sends one packet as soon as the first bind line is logged. It then blocks START at
    // the second bind line until the frame arrives, so the listener must handle the datagram while
    // START is still in progress.
    Make(27300);
    UdpSocket frames;
    frames.Bind(ports().contentsFrame);
    relay->State().switches.skip = false;
    relay->State().peers.OtherUdpSvrIp = "0.0.0.0";
    UdpSocket client;
    std::optional<std::vector<std::uint8_t>> frame;
    // Sent once 7500 is bound; its frame is awaited while START is held at
    // the next bind, so the listener handles it in the middle of the START.
    console.onServiceLine = [&](std::string_view line) {
        if (line == kBindLines[0]) client.SendTo(ports().skeleton, Packets(1));
        if (line == kBindLines[1]) frame = frames.Receive();
    };
    // The second round shows that STOP leaves the relay ready to treat the next session's first
    // datagram the same way.
    for (const char* round : {"first START", "START after a STOP"}) {
        SCOPED_TRACE(round);
        frame.reset();
        relay->StartBtnClick();
        ASSERT_TRUE(frame.has_value());
        // The size of the frame made from one packet, as in the traffic test below.
        EXPECT_EQ(frame->size(), 235u);
        relay->StopBtnClick();
        EXPECT_TRUE(relay->State().ServerStopping);
    }
}

// A start that binds nothing leaves the relay stopped as it was.
TEST_F(Lifecycle, AStartThatBindsNothingLeavesTheStopFlag) {
    // A START then STOP leaves ServerStopping true. Holding the skeleton port then makes the very
    // first bind fail, so nothing binds. The relay stays stopped, keeps the failure text and the
    // flag, and re-enables Start.
    Make(27320);
    relay->StartBtnClick();
    relay->StopBtnClick();
    Socket holder(SOCK_DGRAM);
    holder.Bind(ports().skeleton, "0.0.0.0");
    relay->StartBtnClick();
    EXPECT_FALSE(relay->IsRunning());
    EXPECT_NE(relay->StartFailure().find("Address already in use"), std::string::npos);
    EXPECT_TRUE(relay->State().ServerStopping);
    EXPECT_TRUE(console.StartEnabled());
}

// A port held by another socket (without address reuse, so the relay's own
// reuse does not share it): the endpoints before it are up, it and those
// after it are down, and the failure is kept as it was logged.
TEST_F(Lifecycle, EndpointStatesShowHowFarAStartGot) {
    struct Case {
        int type;
        int heldIndex;  // in START's order: 7500, 7502, 7499, 7498, 7497, 7512
        std::uint16_t base;
    };
    // Holding offset 0 fails the first bind, 2 the third and 5 the TCP bind. The case with type -1
    // holds nothing, and its index 6 lies past all six endpoints, so every one is expected up.
    for (const Case c : {Case{SOCK_DGRAM, 0, 27160}, Case{SOCK_DGRAM, 2, 27180},
                         Case{SOCK_STREAM, 5, 27200}, Case{-1, 6, 27220}}) {
        SCOPED_TRACE(c.heldIndex);
        console.ClearLines();
        Make(c.base);
        // Because expected[i] is base + i, holding base + heldIndex makes exactly the endpoints
        // with index below heldIndex come up.
        const std::uint16_t held = static_cast<std::uint16_t>(c.base + c.heldIndex);
        std::optional<Socket> holder;
        if (c.type >= 0) {
            holder.emplace(c.type);
            holder->Bind(held, "0.0.0.0");
            // As in the haptic test, the TCP holder listens as well as binds before START.
            if (c.type == SOCK_STREAM) {
                ASSERT_EQ(::listen(holder->fd(), 1), 0);
            }
        }
        relay->StartBtnClick();
        const auto states = relay->EndpointStates();
        const std::uint16_t expected[] = {ports().skeleton, ports().rawRelay, ports().peer,
                                          ports().strMsg,   ports().msgRelay, ports().haptic};
        for (int i = 0; i < 6; ++i) {
            EXPECT_STREQ(states[i].kind, i == 5 ? "TCP" : "UDP");
            EXPECT_EQ(states[i].port, expected[i]);
            EXPECT_EQ(states[i].up, i < c.heldIndex) << i;
        }
        const auto lines = console.ServiceLines();
        if (c.type >= 0) {
            ASSERT_FALSE(lines.empty());
            // The kept failure equals the last logged line, character for character.
            EXPECT_EQ(relay->StartFailure(), lines.back());
            EXPECT_NE(relay->StartFailure().find("Address already in use"), std::string::npos);
        } else {
            EXPECT_EQ(relay->StartFailure(), "");
        }
        // Running means at least one endpoint bound, so only a hold on the first endpoint leaves
        // the relay stopped.
        EXPECT_EQ(relay->IsRunning(), c.heldIndex > 0);
        relay->StopBtnClick();
        // After STOP every endpoint reads down, however far START got.
        for (const auto& state : relay->EndpointStates()) EXPECT_FALSE(state.up);
        // Each case calls Make again, so its relay and directory are cleaned up here; TearDown
        // only handles the last case.
        relay.reset();
        fs::remove_all(dir);
    }
}

TEST_F(Lifecycle, FailedLogTxtSaveIsReportedAndTheStopStillCompletes) {
    Make(27160);
    // The parent directory "missing" does not exist, so writing log.txt fails. The stop still logs
    // its closing lines and ends with "Stop", five lines in all.
    relay->State().logTxtName = dir / "missing" / "log.txt";
    relay->State().switches.save = true;
    relay->StartBtnClick();
    console.ClearLines();
    relay->StopBtnClick();
    const auto lines = console.ServiceLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Save Log.txt");
    EXPECT_NE(lines[1].find("log.txt"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[4], "Stop");
    EXPECT_FALSE(relay->IsRunning());
}

// What a run that ended without its close left beside log.txt is named once,
// with its frames, and left as it was.
TEST_F(Lifecycle, StartNamesSessionFilesAnEarlierRunLeft) {
    Make(27200);
    // A name of the form log.txt followed by twelve hex digits. The text holds three CRLF
    // terminators and is cut off after them, and the report expects 3 frames.
    const fs::path left = dir / "log.txt.00a1b2c3d4e5";
    const std::string leftText = "1,0.5\r\n\r\n2,0.25\r\n3,0.1";  // cut off mid-frame
    std::ofstream(left, std::ios::binary) << leftText;
    std::ofstream(dir / "log.txt.bak", std::ios::binary) << "a\r\n";  // not a session file
    // A symbolic link with a session-like name pointing at the real file; only the real file is
    // expected in the report.
    fs::create_symlink(left, dir / "log.txt.0000000000ff");           // a link is none
    relay->State().switches.save = true;

    relay->StartBtnClick();
    auto lines = console.ServiceLines();
    // Exactly one extra line: the .bak file and the link are not reported.
    ASSERT_EQ(lines.size(), kBindLines.size() + 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "Session file of an earlier run kept: " + left.string() + " (3 frames)");

    relay->State().FrameLog.Append("new");
    relay->StopBtnClick();
    console.ClearLines();
    relay->StartBtnClick();
    // A second START in the same run adds no note, although the file is still there.
    EXPECT_EQ(console.ServiceLines(), kBindLines) << "named once a run";
    relay->StopBtnClick();
    std::ifstream in(left, std::ios::binary);
    // The file is neither renamed nor merged into log.txt.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), leftText) << "left as it was";
}

// The resident memory of this process, in bytes.
std::size_t ResidentBytes() {
    // The second field of /proc/self/statm is resident pages, multiplied here by the page size;
    // for example, 5000 pages of 4096 bytes are 20,480,000 bytes. If the file cannot be read, the
    // result is 0.
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// With Save on, a session's frames are on disk beside log.txt as they come,
// whatever the traffic, and STOP turns that file into log.txt.
TEST_F(Lifecycle, SaveKeepsTheFramesOnDiskAsTheyArrive) {
    Make(27180);
    relay->StartBtnClick();
    auto& s = relay->State();
    s.switches.save = true;
    // 8000 frames the size of eight packets' text: about 100 MB.
    constexpr int kFrames = 8000;
    std::string frame(13000, 'x');
    const std::size_t before = ResidentBytes();
    for (int i = 0; i < kFrames; ++i) {
        // Puts the frame index into its first bytes, so every frame differs and the order can be
        // checked later.
        std::memcpy(frame.data(), &i, sizeof i);
        s.FrameLog.Append(frame);
    }
    const std::size_t after = ResidentBytes();
    // Resident size can also fall, so a drop counts as zero instead of wrapping the unsigned
    // difference.
    EXPECT_LT(after > before ? after - before : 0, std::size_t{32} << 20)
        << "the frames stayed in memory";

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
    // While running, the only file is the session file; log.txt does not exist yet.
    ASSERT_EQ(files.size(), 1u) << "one session file beside log.txt";
    EXPECT_EQ(files[0].filename().string().rfind("log.txt.", 0), 0u) << files[0];
    // Each frame is written with CRLF: 8000 × 13002 = 104,016,000 bytes.
    EXPECT_EQ(fs::file_size(files[0]), kFrames * (frame.size() + 2));

    relay->StopBtnClick();
    ASSERT_TRUE(fs::exists(dir / "log.txt"));
    EXPECT_FALSE(fs::exists(files[0])) << "the session file became log.txt";
    std::ifstream in(dir / "log.txt", std::ios::binary);
    std::string line(frame.size() + 2, '\0');
    int lines = 0;
    // Reads fixed-size records and stops at the first one that differs, so lines counts the
    // matching prefix.
    for (; in.read(line.data(), static_cast<std::streamsize>(line.size())); ++lines) {
        std::memcpy(frame.data(), &lines, sizeof lines);
        if (line != frame + "\r\n") break;
    }
    EXPECT_EQ(lines, kFrames) << "log.txt holds every frame, in order";
    EXPECT_EQ(fs::file_size(dir / "log.txt"), kFrames * (frame.size() + 2));
    // After STOP, log.txt is the only file left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(Lifecycle, TrafficFlowsThroughRealSocketsAndOversizeDatagramsAreReported) {
    Make(27180);
    UdpSocket frames, raw, messages;
    frames.Bind(ports().contentsFrame);
    raw.Bind(ports().contentsPeer);
    messages.Bind(ports().contentsMsg);
    relay->State().switches.skip = false;
    relay->State().peers.OtherUdpSvrIp = "0.0.0.0";
    relay->StartBtnClick();

    UdpSocket client;
    // An 8193-byte datagram is reported in a service line giving its size. The well-formed packet
    // sent next is still relayed as a 235-byte frame.
    client.SendTo(ports().skeleton, std::vector<std::uint8_t>(8193, 0));
    client.SendTo(ports().skeleton, Packets(1));
    const auto frame = frames.Receive();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->size(), 235u);
    // Four bind lines plus the oversize report, which is therefore at index 4.
    ASSERT_TRUE(console.WaitForServiceLines(5));
    EXPECT_NE(console.ServiceLines()[4].find("8193"), std::string::npos);

    // The raw relay and message relay ports pass the bytes on unchanged to the contents peer and
    // message ports.
    client.SendTo(ports().rawRelay, {9, 8, 7});
    EXPECT_EQ(raw.Receive(), (std::vector<std::uint8_t>{9, 8, 7}));
    client.SendTo(ports().msgRelay, {'h', 'i'});
    EXPECT_EQ(messages.Receive(), (std::vector<std::uint8_t>{'h', 'i'}));
}

// Waits, a bounded number of times, until the counters satisfy `done`.
relay::TrafficSnapshot TrafficWhen(const relay::Relay& relay,
                                   const std::function<bool(const relay::TrafficSnapshot&)>& done) {
    // Polls every 10 ms, at most 500 times (about 5 s). It returns the last snapshot even when
    // done never held, so the checks that follow show what differed.
    relay::TrafficSnapshot t = relay.Traffic();
    for (int i = 0; i < 500 && !done(t); ++i) {
        std::this_thread::sleep_for(10ms);
        t = relay.Traffic();
    }
    return t;
}

TEST_F(Lifecycle, TrafficCountersCountWhatTheSocketsSawAndSurviveARestart) {
    using relay::Input;
    using relay::Output;
    Make(27220);
    UdpSocket frames, peerFrames, messages;
    frames.Bind(ports().contentsFrame);
    peerFrames.Bind(ports().contentsPeer);
    messages.Bind(ports().contentsMsg);
    relay->State().switches.skip = false;
    relay->State().peers.OtherUdpSvrIp = "0.0.0.0";
    const std::int64_t before = relay::WallClockMs();
    EXPECT_EQ(relay->Traffic().inputs[0].up, false);
    relay->StartBtnClick();

    UdpSocket client;
    client.SendTo(ports().skeleton, std::vector<std::uint8_t>(8193, 0));  // oversize
    // Three bytes is too short to be relayed; it is rejected as the second rejection.
    client.SendTo(ports().skeleton, {1, 2, 3});                           // length
    client.SendTo(ports().skeleton, Packets(1));
    ASSERT_TRUE(frames.Receive().has_value());
    client.SendTo(ports().rawRelay, {9});
    ASSERT_TRUE(peerFrames.Receive().has_value());
    client.SendTo(ports().msgRelay, {'h', 'i'});
    ASSERT_TRUE(messages.Receive().has_value());
    // No message server address: the send fails, and is counted so.
    relay->State().peers.MsgSvrIp = "";
    client.SendTo(ports().strMsg, {'x'});

    // A datagram can reach its receiver before the sender has counted it.
    auto t = TrafficWhen(*relay, [](const relay::TrafficSnapshot& s) {
        const auto out = [&](Output o) { return s.outputs[static_cast<std::size_t>(o)]; };
        return out(Output::MsgServer).failures == 1 && out(Output::ContentsFrame).sent == 1 &&
               out(Output::ContentsPeer).sent == 1 && out(Output::ContentsMsg).sent == 1;
    });
    const auto& skeleton = t.inputs[static_cast<std::size_t>(Input::Skeleton)];
    EXPECT_EQ(skeleton.port, ports().skeleton);
    EXPECT_TRUE(skeleton.up);
    // Three received (oversize, short, good), one relayed, and the two rejections counted in the
    // first and last of the four reason slots.
    EXPECT_EQ(skeleton.received, 3u);
    EXPECT_EQ(skeleton.relayed, 1u);
    EXPECT_EQ(skeleton.rejected, (std::array<std::uint64_t, 4>{1, 0, 0, 1}));
    // The wall clock was read before START; the 1 s slack allows for clock steps.
    EXPECT_GE(skeleton.lastDatagramMs, before - 1000);
    EXPECT_EQ(t.inputs[static_cast<std::size_t>(Input::Raw)].received, 1u);
    EXPECT_EQ(t.inputs[static_cast<std::size_t>(Input::MsgRelay)].received, 1u);
    EXPECT_EQ(t.inputs[static_cast<std::size_t>(Input::StrMsg)].received, 1u);
    EXPECT_EQ(t.inputs[static_cast<std::size_t>(Input::Peer)].received, 0u);
    // An input that never received anything keeps lastDatagramMs at 0.
    EXPECT_EQ(t.inputs[static_cast<std::size_t>(Input::Peer)].lastDatagramMs, 0);
    // Per output, in Output order: port, sent, failures.
    const std::array<relay::OutputFigures, relay::kOutputCount> outputs = {{
        {ports().contentsFrame, 1, 0},
        {ports().contentsPeer, 1, 0},
        {ports().contentsMsg, 1, 0},
        {ports().peer, 0, 0},
        {ports().msgRelay, 0, 1},
    }};
    EXPECT_EQ(t.outputs, outputs);
    EXPECT_TRUE(t.echo.up);

    // STOP and START reset the window's counts, never these.
    relay->StopBtnClick();
    EXPECT_FALSE(relay->Traffic().inputs[0].up);
    EXPECT_FALSE(relay->Traffic().echo.up);
    // Counters persist across STOP and START; only the up flags follow the running state.
    relay->StartBtnClick();
    EXPECT_EQ(relay->Traffic().inputs[0].received, 3u);
    EXPECT_EQ(relay->Traffic().outputs, outputs);
}

// Only a completed STOP is checked. The test exercises the operator's writes to switches, mCnt and
// FrameLog while the listener handles a steady stream of two-packet datagrams.
TEST_F(Lifecycle, FlagsAndCountersAreSafeUnderTrafficWhileTheOperatorWorks) {
    Make(27200);
    UdpSocket frames;
    frames.Bind(ports().contentsFrame);
    relay->State().peers.OtherUdpSvrIp = "0.0.0.0";
    relay->StartBtnClick();
    std::atomic<bool> done{false};
    std::thread traffic([&] {
        UdpSocket client;
        const auto d = Packets(2);
        for (int i = 0; i < 3000 && !done; ++i) client.SendTo(ports().skeleton, d);
    });
    // The operator starts once frames flow.
    EXPECT_TRUE(frames.Receive(10'000).has_value());
    auto& s = relay->State();
    for (int i = 0; i < 200; ++i) {
        s.switches.skip = i % 2 == 0;
        s.switches.save = i % 3 == 0;
        s.switches.viewAll = i % 5 == 0;
        s.mCnt = 0;
        // Clears the frame log every 50th round, i.e. four times, while frames are still being
        // appended.
        if (i % 50 == 0) s.FrameLog.Clear();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    done = true;
    traffic.join();
    relay->StopBtnClick();
    EXPECT_FALSE(relay->IsRunning());
}

TEST_F(Lifecycle, AnnouncementSendsTheAddressAndLogsIt) {
    relay::RelayOptions options;
    options.ports = PortBlock(27220);
    // Injected so the announced address and its broadcast address are fixed, whatever the
    // machine's interfaces are.
    options.localIpAddress = [] { return std::string("127.0.0.1"); };
    options.localBroadcastAddress = [] { return std::string("127.0.0.255"); };
    relay = std::make_unique<relay::Relay>(console, options);
    UdpSocket listener;
    listener.Bind(options.ports.announce, "0.0.0.0");
    relay->IpNotiBtnClick();
    const auto got = listener.Receive();
    ASSERT_TRUE(got.has_value());
    // The announcement text is "SVRIP:" followed by the local address.
    EXPECT_EQ(std::string(got->begin(), got->end()), "SVRIP:127.0.0.1");
    EXPECT_EQ(console.HapticLines(), std::vector<std::string>{"[Notify] SVRIP:127.0.0.1"});

    // With no broadcast address the announcement fails. The console is shared, so the haptic count
    // stays at the first relay's one line, and one service line is added.
    options.localBroadcastAddress = [] { return std::string(); };
    relay = std::make_unique<relay::Relay>(console, options);
    relay->IpNotiBtnClick();
    EXPECT_EQ(console.HapticLines().size(), 1u) << "a failed announcement is not logged as sent";
    EXPECT_EQ(console.ServiceLines().size(), 1u);
}

// A peer relay given by name: the name is looked up on the resolver's thread
// (here a stand-in that fails until told an address), each failure and each
// recovery is one line, and the listener forwards to the last good address.
TEST_F(Lifecycle, APeerNameIsResolvedOffTheListenerAndReportedByChange) {
    struct Answers {
        std::mutex mutex;
        // Until an address is set, every lookup fails.
        std::string address;  // empty: "no such host"
        int asked = 0;
    };
    // Shared so the lookup function, which runs on the resolver's thread and is held by the relay,
    // keeps the state alive however long it is called.
    auto answers = std::make_shared<Answers>();
    relay::RelayOptions options;
    options.ports = PortBlock(27240);
    // A 20 ms refresh makes five lookups happen well within waitFor's 5 s.
    options.resolveEvery = std::chrono::milliseconds(20);
    options.lookUpHost = [answers](const std::string& name, std::uint32_t& address,
                                   std::string& error) {
        std::lock_guard lock(answers->mutex);
        ++answers->asked;
        in_addr a{};
        // Only peer.test resolves, and only once the address is valid dotted IPv4 text; inet_pton
        // returns 1 just in that case.
        if (name != "peer.test" || ::inet_pton(AF_INET, answers->address.c_str(), &a) != 1) {
            error = "no such host";
            return false;
        }
        // s_addr is in network byte order, as inet_pton filled it.
        address = a.s_addr;
        return true;
    };
    relay = std::make_unique<relay::Relay>(console, options);
    auto& peers = relay->State().peers;
    peers.ContentsSvrIp = peers.MsgSvrIp = "127.0.0.1";
    peers.OtherUdpSvrIp = "peer.test";
    relay->State().switches.skip = false;
    // What reaches the peer address comes back through the relay's own 7499
    // endpoint as a frame on the contents application's second port.
    UdpSocket frames, peerFrames, client;
    frames.Bind(ports().contentsFrame);
    peerFrames.Bind(ports().contentsPeer);
    relay->StartBtnClick();
    const auto count = [&](const std::string& prefix) {
        const auto lines = console.ServiceLines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.starts_with(prefix); });
    };
    const auto asked = [&] {
        std::lock_guard lock(answers->mutex);
        return answers->asked;
    };
    // Checks up to 500 times, 10 ms apart, then returns the condition's final value.
    const auto waitFor = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
        return done();
    };
    const std::string peer = "peer.test:" + std::to_string(ports().peer);

    // Many lookups have failed by now, yet each of the two failure lines below must appear only
    // once.
    ASSERT_TRUE(waitFor([&] { return asked() >= 5; })) << "looked up again and again";
    for (int i = 0; i < 5; ++i) {
        client.SendTo(ports().skeleton, Packets(1));
        EXPECT_TRUE(frames.Receive().has_value()) << "the frame does not wait for the peer";
    }
    EXPECT_EQ(count("Cannot resolve host peer.test: no such host"), 1);
    EXPECT_EQ(count("Cannot forward to the peer relay " + peer +
                    ": Cannot resolve host peer.test: no such host"),
              1);
    EXPECT_FALSE(peerFrames.Receive(50).has_value());

    {
        std::lock_guard lock(answers->mutex);
        answers->address = "127.0.0.1";
    }
    // Once the address is set, the next refresh logs the recovery once.
    ASSERT_TRUE(waitFor([&] { return count("Host peer.test resolves again to 127.0.0.1") == 1; }));
    client.SendTo(ports().skeleton, Packets(1));
    EXPECT_TRUE(frames.Receive().has_value());
    EXPECT_TRUE(peerFrames.Receive().has_value()) << "forwarded to the address found";
    for (int i = 0; i < 3; ++i) {
        client.SendTo(ports().skeleton, Packets(1));
        EXPECT_TRUE(peerFrames.Receive().has_value());
    }
    EXPECT_EQ(count("Forwarding to the peer relay " + peer + " works again"), 1);
    // The bind lines plus four: the resolve failure, the forward failure, the resolve recovery and
    // the forwarding recovery.
    EXPECT_EQ(console.ServiceLines().size(), kBindLines.size() + 4)
        << ::testing::PrintToString(console.ServiceLines());
}

// A stopped relay looks no name up and says nothing about names: a lookup
// under way at STOP is dropped without its line, and START looks again.
TEST_F(Lifecycle, NamesAreLookedUpOnlyWhileTheRelayRuns) {
    // The relay stops running by a STOP, or never runs: its START binds
    // nothing.
    for (const bool startFails : {false, true}) {
        SCOPED_TRACE(startFails ? "failed START" : "STOP");
        console.ClearLines();
        struct Answers {
            std::mutex mutex;
            std::condition_variable changed;
            bool released = false;
            int asked = 0;
        };
        auto answers = std::make_shared<Answers>();
        relay::RelayOptions options;
        options.ports = PortBlock(27250);
        options.resolveEvery = std::chrono::milliseconds(5);
        // Every lookup fails; the first waits until the test releases it.
        options.lookUpHost = [answers](const std::string&, std::uint32_t&, std::string& error) {
            std::unique_lock lock(answers->mutex);
            ++answers->asked;
            answers->changed.notify_all();
            answers->changed.wait(lock, [&] { return answers->released; });
            error = "no such host";
            return false;
        };
        relay = std::make_unique<relay::Relay>(console, options);
        auto& peers = relay->State().peers;
        peers.ContentsSvrIp = peers.MsgSvrIp = "127.0.0.1";
        peers.OtherUdpSvrIp = "peer.test";
        // Waits up to 5 s for at least atLeast lookups, then returns the count; asked(0) returns
        // at once.
        const auto asked = [&](int atLeast) {
            std::unique_lock lock(answers->mutex);
            answers->changed.wait_for(lock, 5s, [&] { return answers->asked >= atLeast; });
            return answers->asked;
        };
        const auto failures = [&] {
            const auto lines = console.ServiceLines();
            return std::count(lines.begin(), lines.end(),
                              "Cannot resolve host peer.test: no such host");
        };

        {
            std::optional<Socket> holder;
            if (startFails) {
                holder.emplace(SOCK_DGRAM);
                holder->Bind(ports().skeleton, "0.0.0.0");
            }
            relay->StartBtnClick();
            if (startFails) {
                // The lookup START asked for may or may not have begun.
                ASSERT_FALSE(relay->IsRunning());
            } else {
                // With release withheld, exactly one lookup is in progress when STOP runs.
                ASSERT_EQ(asked(1), 1);
                relay->StopBtnClick();
            }
        }
        {
            // Released only after STOP, so the blocked lookup finishes while stopped; its failure
            // must not be logged.
            std::lock_guard lock(answers->mutex);
            answers->released = true;
        }
        answers->changed.notify_all();
        // Some hundred refresh periods while stopped.
        std::this_thread::sleep_for(500ms);
        const int before = asked(0);
        if (!startFails) {
            EXPECT_EQ(before, 1);
        }
        // After a failed START the lookup may or may not have begun, so at most one.
        EXPECT_LE(before, 1) << "looked up while stopped";
        EXPECT_EQ(failures(), 0) << "a line while stopped";

        relay->StartBtnClick();
        // A new START asks again and produces exactly one failure line.
        EXPECT_GE(asked(before + 1), before + 1);
        for (int i = 0; i < 500 && failures() == 0; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(failures(), 1);
        // Both rounds use base 27250, so the relay is destroyed to free its ports before the next
        // round.
        relay.reset();
    }
}

// The receive buffer is asked for, never forced past the machine's limit
// (forcing takes a network-admin capability the service does not have).
TEST(ReceiveBuffer, IsWhatTheMachinesLimitAllows) {
    // The kernel's cap on requested receive buffers; the granted size is the smaller of it and the
    // wanted size.
    std::ifstream limitFile("/proc/sys/net/core/rmem_max");
    int limit = 0;
    ASSERT_TRUE(limitFile >> limit);
    EXPECT_EQ(relay::ReceiveBufferGranted(), std::min(limit, relay::kWantedReceiveBuffer));

    // 32 << 20 bytes is the full 32 MiB, reported without a note. 4 << 20 is 4 MiB, and 212992
    // bytes / 1024 = 208 KiB; both fall short and name rmem_max.
    EXPECT_EQ(relay::ReceiveBufferReport(32 << 20), "Receive buffers: 32 MiB");
    EXPECT_EQ(relay::ReceiveBufferReport(4 << 20),
              "Receive buffers: 4 MiB, not 32 MiB: net.core.rmem_max limits them");
    EXPECT_EQ(relay::ReceiveBufferReport(212992),
              "Receive buffers: 208 KiB, not 32 MiB: net.core.rmem_max limits them");
}

}  // namespace
}  // namespace mirant::testing
