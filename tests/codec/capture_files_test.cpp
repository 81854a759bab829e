#include "codec/capture_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "../fakes/temp_folder.h"
#include "packet_fixtures.h"

namespace mirant::codec {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// While it lives, writes beyond `bytes` fail with EFBIG instead of raising
// SIGXFSZ: a disk that fills up, for any user.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { Lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    void Lift() {
        if (lifted_) return;
        lifted_ = true;
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
    bool lifted_ = false;
};

class CaptureFiles : public ::testing::Test {
protected:
    static std::string Read(const fs::path& path) { return mirant::testing::ReadFile(path); }
    mirant::testing::TempFolder temp_{"capture"};
    fs::path dir_ = temp_.path();
};

TEST_F(CaptureFiles, LogDatRecordsAreTheWholeBufferInCaptureOrder) {
    const fs::path path = dir_ / "Log.dat";
    // 310 bytes: the packet, then 2170 zeros.
    UdpPckRec first;
    CopyDatagram(Bytes(TagOneBodyPacket()), first);
    AppendPacketLog(path, first);
    // 400 bytes: the packet in slot 0, 90 trailing bytes at the start of slot 1.
    std::vector<std::uint8_t> datagram = Bytes(TagOneBodyPacket());
    for (int i = 0; i < 90; ++i) datagram.push_back(static_cast<std::uint8_t>(0xA0 + i % 16));
    UdpPckRec second;
    CopyDatagram(datagram, second);
    AppendPacketLog(path, second);

    const std::string content = Read(path);
    ASSERT_EQ(content.size(), 2u * 2480);
    std::string expected1(2480, '\0');
    std::memcpy(expected1.data(), Bytes(TagOneBodyPacket()).data(), 310);
    std::string expected2(2480, '\0');
    std::memcpy(expected2.data(), datagram.data(), datagram.size());
    EXPECT_EQ(content.substr(0, 2480), expected1);
    EXPECT_EQ(content.substr(2480), expected2);
}

TEST_F(CaptureFiles, LogDatKeepsWhatAnEarlierRunWrote) {
    const fs::path path = dir_ / "Log.dat";
    std::ofstream(path, std::ios::binary) << "earlier";
    UdpPckRec rec;
    CopyDatagram(Bytes(TagOneBodyPacket()), rec);
    AppendPacketLog(path, rec);
    const std::string content = Read(path);
    EXPECT_EQ(content.size(), 7u + 2480);
    EXPECT_EQ(content.substr(0, 7), "earlier");
}

TEST_F(CaptureFiles, LogDatHoldsOnlyWholeRecordsAfterAFullDisk) {
    const fs::path path = dir_ / "Log.dat";
    UdpPckRec first;
    CopyDatagram(Bytes(TagOneBodyPacket()), first);
    UdpPckRec second = first;
    reinterpret_cast<std::uint8_t*>(&second)[0] ^= 0xFF;
    AppendPacketLog(path, first);
    {
        // Room for 100 more bytes only: the record cannot be written whole.
        FileSizeLimit limit(2480 + 100);
        EXPECT_THROW(AppendPacketLog(path, second), CaptureFileError);
    }
    EXPECT_EQ(fs::file_size(path), 2480u) << "no partial record is left behind";
    // Space is back: the next record follows the last whole one.
    AppendPacketLog(path, second);
    const std::string content = Read(path);
    ASSERT_EQ(content.size(), 2u * 2480);
    const auto bytes = AsBytes(second);
    EXPECT_EQ(content.substr(2480), std::string(bytes.begin(), bytes.end()));
}

TEST_F(CaptureFiles, LogDatFailureNamesTheFile) {
    UdpPckRec rec{};
    const fs::path path = dir_ / "missing-folder" / "Log.dat";
    try {
        AppendPacketLog(path, rec);
        FAIL() << "no error raised";
    } catch (const CaptureFileError& e) {
        EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
    }
}

TEST_F(CaptureFiles, LogTxtLinesEndInCrLfAndReplaceTheFile) {
    const fs::path path = dir_ / "log.txt";
    std::ofstream(path, std::ios::binary) << std::string(5000, 'x');
    SaveFrameLog(path, {"1,0.5", "", std::string("\x80?", 2)});
    EXPECT_EQ(Read(path), std::string("1,0.5\r\n\r\n\x80?\r\n"));

    SaveFrameLog(path, {});
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
        << "no temporary file is left beside log.txt";
}

TEST_F(CaptureFiles, FailedSaveLeavesTheOldLogTxtWhole) {
    const fs::path path = dir_ / "log.txt";
    SaveFrameLog(path, {"kept"});
    // A file size limit makes the write fail, even for root.
    FileSizeLimit limit(2);
    EXPECT_THROW(SaveFrameLog(path, {"new"}), CaptureFileError);
    limit.Lift();
    EXPECT_EQ(Read(path), "kept\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
        << "the temporary file is removed";
}

TEST_F(CaptureFiles, SaveIntoAFolderThatIsAFileFails) {
    // Works as root too: a path below a regular file cannot be created.
    const fs::path file = dir_ / "VortanSvr.ini";
    std::ofstream(file) << "[CONTENTS]\n";
    EXPECT_THROW(SaveFrameLog(file / "log.txt", {"line"}), CaptureFileError);
    EXPECT_EQ(Read(file), "[CONTENTS]\n");
}

}  // namespace
}  // namespace mirant::codec
