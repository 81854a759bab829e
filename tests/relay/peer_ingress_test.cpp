/*
 * Drives the relay's peer ingress (OtherUDPServerUDPRead) through the RelayTest fixture and checks
 * what it sends to port 8091, what it prints and what it captures into Log.dat and the frame log.
 * SetUp points Log.dat into a temporary folder for each test. Each test then sets switches or
 * relay options, feeds datagrams with Peer and reads the recording sender, the console and the
 * capture files. The disk-floor test builds its own Relay with fake free-space and clock hooks, so
 * its State() calls must come after that construction.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "../fakes/temp_folder.h"
#include "codec/capture_files.h"
#include "relay_fixture.h"

namespace mirant::testing {
namespace {

namespace fs = std::filesystem;

class PeerIngress : public RelayTest {
protected:
    void SetUp() override {
        RelayTest::SetUp();
        // Set after the base SetUp, which builds the relay whose state this changes.
        State().LogDatName = dir_ / "Log.dat";
    }
    std::string LogDat() const { return ReadFile(dir_ / "Log.dat"); }
    // Declared before dir_ so that it is built first, because dir_ is initialised from its path.
    TempFolder temp_{"peer"};
    fs::path dir_ = temp_.path();
};

TEST_F(PeerIngress, LengthErrors) {
    // Lengths of 0, 309 (one byte short of a 310-byte packet) and 2790 (nine whole packets) are
    // each rejected.
    for (std::size_t length : {0u, 309u, 2790u}) Peer(std::vector<std::uint8_t>(length));
    EXPECT_EQ(console.ServiceLines(), std::vector<std::string>(3, "▶ OTHER-PACKET LENGTH 오류"));
    EXPECT_EQ(console.RejectLines(), console.ServiceLines()) << "kept within their own budget";
    EXPECT_TRUE(sender.sent.empty());
}

TEST_F(PeerIngress, FrameGoesToTheSecondContentsPortAndIsCapturedWithSave) {
    State().switches.save = true;
    const auto datagram = WithTrailing(Packets(1), 90);  // 400 bytes
    Peer(datagram);
    const auto frames = sender.To(8091);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].host, "127.0.0.1");
    EXPECT_EQ(frames[0].Text(), PacketsFrame(1));
    EXPECT_EQ(State().FrameLog.Size(), 1u);

    // Each Log.dat record is 2480 bytes: the datagram's 400 bytes, trailing ones included, then
    // zero bytes up to the end.
    std::string expected(2480, '\0');
    std::memcpy(expected.data(), datagram.data(), datagram.size());
    EXPECT_EQ(LogDat(), expected);
    EXPECT_TRUE(sender.To(7499).empty()) << "the peer ingress never forwards";
}

TEST_F(PeerIngress, NothingCapturedWithSaveOffOrAChecksumError) {
    Peer(Packets(2));
    EXPECT_FALSE(fs::exists(dir_ / "Log.dat"));

    State().switches.save = true;
    auto datagram = Packets(5);
    // Flips a bit at byte 9 of the third 310-byte packet, which the test expects to fail the
    // checksum.
    datagram[2 * 310 + 9] ^= 0x40;
    Peer(datagram);
    EXPECT_EQ(console.ServiceLines(), std::vector<std::string>{"▶ CRC 오류"});
    EXPECT_EQ(console.RejectLines(), console.ServiceLines());
    EXPECT_FALSE(fs::exists(dir_ / "Log.dat"));
    // The one frame came from the first datagram, sent with save off; the damaged datagram sends
    // nothing.
    EXPECT_EQ(sender.To(8091).size(), 1u);
}

TEST_F(PeerIngress, EmptyFrameIsStillSent) {
    auto p = MakePacket(1);
    // A sealed packet with no joint body still yields a frame, sent with empty text.
    Peer(Bytes(Seal(p)));
    const auto frames = sender.To(8091);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].bytes.empty());
}

TEST_F(PeerIngress, DroppedSilentlyWhileStopping) {
    State().ServerStopping = true;
    Peer(Packets(1));
    // A 5-byte datagram would otherwise be a length error, but while stopping it prints nothing
    // either.
    Peer(std::vector<std::uint8_t>(5));
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_TRUE(console.ServiceLines().empty());
}

TEST_F(PeerIngress, CaptureFailureIsRaisedAfterTheFrameWasSent) {
    State().switches.save = true;
    State().LogDatName = dir_ / "no-such-folder" / "Log.dat";
    // The missing folder makes the Log.dat write throw, and by then the frame to 8091 has already
    // gone out.
    EXPECT_THROW(Peer(Packets(1)), std::runtime_error);
    EXPECT_EQ(sender.To(8091).size(), 1u);
}

// Below the disk's floor nothing more is captured, the frames still go out,
// and STOP says what was left out.
TEST_F(PeerIngress, CaptureWaitsForRoomOnTheDisk) {
    std::uint64_t available = 0;
    relay::RelayOptions options;
    options.tick = FakeTick;
    options.captureFloor = {std::uint64_t{1} << 30, 5};
    // Reports `available` bytes free on a 100 GiB disk, so the test moves the disk across the 1
    // GiB floor by changing one variable.
    options.freeSpace = [&](const fs::path&, codec::FreeSpace& space) {
        space = {available, std::uint64_t{100} << 30};
        return true;
    };
    std::int64_t now = 0;
    // A clock the test advances by hand; the second batch of datagrams comes 1000 ms after the
    // first.
    options.captureClockMs = [&] { return now; };
    // Replaces the fixture's relay, so the state set below belongs to this new one.
    relay = std::make_unique<relay::Relay>(console, options);
    State().peers.ContentsSvrIp = "127.0.0.1";
    State().LogDatName = dir_ / "Log.dat";
    State().FrameLog.SetFolder(dir_);
    State().logDatFloor.SetFile(dir_ / "Log.dat");
    State().switches.save = true;

    Peer(Packets(1));
    Peer(Packets(2));
    EXPECT_EQ(sender.To(8091).size(), 2u) << "the frames go out all the same";
    EXPECT_FALSE(fs::exists(dir_ / "Log.dat"));
    EXPECT_EQ(State().FrameLog.Size(), 0u);
    // Each capture file reports its pause once, even though two datagrams arrived below the floor.
    EXPECT_EQ(
        console.ServiceLines(),
        (std::vector<std::string>{
            "Capture to log.txt paused: 0 bytes free on its disk, below the floor of 1.0 GiB",
            "Capture to Log.dat paused: 0 bytes free on its disk, below the floor of 1.0 GiB"}));

    // 2 GiB is above the floor, so the next datagram is captured as a full 2480-byte record.
    available = std::uint64_t{2} << 30;
    now += 1000;
    console.ClearLines();
    Peer(Packets(1));
    EXPECT_EQ(LogDat().size(), 2480u);
    EXPECT_EQ(State().FrameLog.Size(), 1u);
    EXPECT_EQ(console.ServiceLines(),
              (std::vector<std::string>{"Capture to log.txt resumed: 2.0 GiB free on its disk",
                                        "Capture to Log.dat resumed: 2.0 GiB free on its disk"}));

    State().logTxtName = dir_ / "log.txt";
    console.ClearLines();
    // The stop report counts the two datagrams of the first batch, once as frames and once as
    // Log.dat records.
    relay->ServerStop();
    EXPECT_EQ(
        console.ServiceLines(),
        (std::vector<std::string>{
            "Save Log.txt",
            "Left out while the disk was low: 2 frames of log.txt, 2 records of Log.dat", "Stop"}));
}

// The capture files are opened as root in a folder others may reach: a
// symbolic link another user planted under a capture file's name is never
// followed.
TEST_F(PeerIngress, CaptureFilesNeverFollowAnotherUsersLink) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
    const fs::path victimDat = dir_ / "victim.dat";
    const fs::path victimTxt = dir_ / "victim.txt";
    WriteFile(victimDat, "precious");
    WriteFile(victimTxt, "precious");
    // Log.dat and the temporary name log.txt.tmp are planted as links to files that must stay
    // untouched.
    fs::create_symlink(victimDat, dir_ / "Log.dat");
    fs::create_symlink(victimTxt, dir_ / "log.txt.tmp");
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::lchown((dir_ / "Log.dat").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::lchown((dir_ / "log.txt.tmp").c_str(), kNobody, kNobody), 0);
    fs::permissions(dir_, fs::perms::all);
    State().logTxtName = dir_ / "log.txt";
    State().switches.save = true;

    // Opening Log.dat through the planted link fails with CaptureFileError.
    EXPECT_THROW(Peer(Packets(1)), codec::CaptureFileError);
    relay->ServerStop();

    EXPECT_EQ(ReadFile(victimDat), "precious");
    EXPECT_EQ(ReadFile(victimTxt), "precious");
    // log.txt ends up as a regular file holding the one frame line with CRLF, while the link at
    // log.txt.tmp is left as it was.
    EXPECT_TRUE(fs::is_symlink(dir_ / "log.txt.tmp"));
    ASSERT_FALSE(fs::is_symlink(dir_ / "log.txt"));
    EXPECT_EQ(ReadFile(dir_ / "log.txt"), State().FrameLog.Snapshot().at(0) + "\r\n");
}

}  // namespace
}  // namespace mirant::testing
