#include "capture_reading.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/capture_files.h"
#include "codec/packet.h"

namespace mirant::tools {
namespace {

namespace fs = std::filesystem;

class CaptureReading : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("mirant-tools-test-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path Path(const char* name) const { return folder_ / name; }

    fs::path folder_;
};

// A packet with a body, sealed; `fill` varies its joint bytes.
codec::KPacket Packet(std::uint8_t tag, std::uint8_t fill) {
    codec::KPacket p{};
    p.stx = 2;
    p.head[5] = tag;
    p.data[0] = {0.5f, -0.25f, 2.0f, 2};
    p.data[3].state = fill;
    p.etx = 3;
    p.crc = codec::KPacketCrc(p);
    return p;
}

std::vector<std::uint8_t> Join(std::initializer_list<codec::KPacket> packets,
                               std::vector<std::uint8_t> tail = {}) {
    std::vector<std::uint8_t> d;
    for (const auto& p : packets) {
        const auto b = codec::AsBytes(p);
        d.insert(d.end(), b.begin(), b.end());
    }
    d.insert(d.end(), tail.begin(), tail.end());
    return d;
}

// Datagrams captured by the relay's own writer come back as they were sent
// (up to the zeros that end a trailing partial packet), and the bytes after
// the last whole record are left alone.
TEST_F(CaptureReading, LogDatRecordsComeBackAsTheirDatagrams) {
    const codec::KPacket zero{};
    const std::vector<std::vector<std::uint8_t>> datagrams = {
        Join({Packet(1, 1)}),
        Join({Packet(1, 2), Packet(2, 3), Packet(3, 4)}),
        Join({Packet(1, 5)}, std::vector<std::uint8_t>(90, 0x11)),  // a trailing partial packet
        Join({Packet(1, 6), zero, Packet(3, 7)}),  // a packet of zeros between two bodies
        Join({Packet(1, 1), Packet(2, 2), Packet(3, 3), Packet(4, 4), Packet(5, 5), Packet(6, 6),
              Packet(7, 7), Packet(8, 8)}),
        Join({zero}),
    };
    const fs::path log = Path("Log.dat");
    codec::UdpPckRec rec;
    for (const auto& d : datagrams) {
        codec::CopyDatagram(d, rec);
        codec::AppendPacketLog(log, rec);
    }
    {
        std::ofstream out(log, std::ios::binary | std::ios::app);
        out << std::string(1000, '\x7F');  // a record cut short
    }

    PacketLogReader reader(log);
    EXPECT_EQ(reader.Records(), datagrams.size());
    EXPECT_EQ(reader.TrailingBytes(), 1000u);
    for (int pass = 0; pass < 2; ++pass) {  // and again after a rewind, as --loop reads it
        for (std::size_t i = 0; i < datagrams.size(); ++i) {
            ASSERT_TRUE(reader.Next(rec)) << "record " << i;
            const auto bytes = codec::AsBytes(rec);
            const std::vector<std::uint8_t> sent(
                bytes.begin(),
                bytes.begin() + static_cast<std::ptrdiff_t>(CapturedDatagramLength(rec)));
            EXPECT_EQ(sent, datagrams[i]) << "record " << i << ", pass " << pass;
        }
        EXPECT_FALSE(reader.Next(rec));
        reader.Rewind();
    }
}

TEST_F(CaptureReading, LogTxtLinesAreTheFramesWithoutTheirLineEnds) {
    const std::vector<std::string> frames = {"1,0.5,-0.25,2,2", "", "2,0,0,0,0^", "\xE9,1,2,3,4"};
    const fs::path log = Path("log.txt");
    codec::SaveFrameLog(log, frames);

    FrameLineReader reader(log, 100);
    std::string line;
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::string> read;
        while (reader.Next(line)) read.push_back(line);
        EXPECT_EQ(read, frames) << "pass " << pass;
        reader.RewindLines();
    }

    // A lone LF ends a line too; a last line without an end still counts.
    std::ofstream(Path("lf.txt"), std::ios::binary) << "a,1\nb,2\r\nc,3";
    FrameLineReader lf(Path("lf.txt"), 100);
    std::vector<std::string> read;
    while (lf.Next(line)) read.push_back(line);
    EXPECT_EQ(read, (std::vector<std::string>{"a,1", "b,2", "c,3"}));
}

TEST_F(CaptureReading, RefusesWhatCannotBeSent) {
    std::ofstream(Path("long.txt"), std::ios::binary) << "short\r\n" << std::string(101, 'x');
    FrameLineReader reader(Path("long.txt"), 100);
    std::string line;
    EXPECT_TRUE(reader.Next(line));
    try {
        reader.Next(line);
        FAIL() << "a line longer than a datagram was read";
    } catch (const CaptureReadError& e) {
        EXPECT_NE(std::string(e.what()).find("line 2 is longer than 100 bytes"), std::string::npos)
            << e.what();
    }
    try {
        PacketLogReader missing(Path("missing.dat"));
        FAIL() << "a missing file was opened";
    } catch (const CaptureReadError& e) {
        EXPECT_NE(std::string(e.what()).find("missing.dat: No such file"), std::string::npos)
            << e.what();
    }
    EXPECT_THROW(PacketLogReader{folder_}, CaptureReadError);  // a folder is not a capture
}

// A FIFO has no end to read to, and opening one waits for a writer: it is
// refused at once, as anything else that is not a regular file.
TEST_F(CaptureReading, RefusesAFifoWithoutWaitingForAWriter) {
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    for (const bool frames : {false, true}) {
        SCOPED_TRACE(frames ? "log.txt" : "Log.dat");
        try {
            if (frames) {
                FrameLineReader reader(Path("fifo"), 100);
            } else {
                PacketLogReader reader(Path("fifo"));
            }
            FAIL() << "a FIFO was opened as a capture";
        } catch (const CaptureReadError& e) {
            EXPECT_NE(std::string(e.what()).find("fifo: not a regular file"), std::string::npos)
                << e.what();
        }
    }
}

}  // namespace
}  // namespace mirant::tools
