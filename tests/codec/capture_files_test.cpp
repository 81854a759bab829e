#include "codec/capture_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>

#include "../fakes/temp_folder.h"
#include "codec/frame_log.h"
#include "packet_fixtures.h"
#include "sys/site_link.h"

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

// Only a regular file is ever appended to: whatever else stands under the
// name (or behind a link the site made) is refused at once, naming the file,
// and is neither written nor waited on.
TEST_F(CaptureFiles, LogDatThatIsNoRegularFileIsRefusedWithoutWaiting) {
    UdpPckRec rec;
    CopyDatagram(Bytes(TagOneBodyPacket()), rec);
    const fs::path path = dir_ / "Log.dat";
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A reader is open, so an open for writing would succeed at once and the
    // record would vanish into the pipe.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"a FIFO with a reader", [&] { fs::rename(fifo, path); }},
        {"a FIFO without a reader", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a link to a FIFO",
         [&] {
             ASSERT_EQ(::mkfifo((dir_ / "fifo2").c_str(), 0600), 0);
             fs::create_symlink(dir_ / "fifo2", path);
         }},
        {"a link to a device", [&] { fs::create_symlink("/dev/null", path); }},
        {"a folder", [&] { fs::create_directory(path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path);
        c.make();
        try {
            AppendPacketLog(path, rec);
            ADD_FAILURE() << "no error raised";
        } catch (const CaptureFileError& e) {
            EXPECT_NE(std::string(e.what()).find("Cannot open " + path.string() + ": "),
                      std::string::npos)
                << e.what();
        }
    }
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing went into the FIFO";
    ::close(reader);
}

// The session file is renamed to log.txt only while its name still is the
// file the frames were written to. Whatever was done to the name, log.txt
// gets the frames from the open file, a line says so, and what now stands
// under the name is neither moved, written nor removed.
TEST_F(CaptureFiles, SessionFileMeddledWithBeforeTheSave) {
    struct Case {
        const char* name;
        // Does it to the session file; gives what should stand under its
        // name afterwards ("" for nothing).
        std::function<std::string(const fs::path& session)> meddle;
    };
    const fs::path victim = dir_ / "victim";
    const Case cases[] = {
        {"renamed away",
         [&](const fs::path& session) {
             fs::rename(session, dir_ / "elsewhere");
             return std::string();
         }},
        {"removed",
         [&](const fs::path& session) {
             fs::remove(session);
             return std::string();
         }},
        {"replaced by a link",
         [&](const fs::path& session) {
             std::ofstream(victim, std::ios::binary) << "precious";
             fs::remove(session);
             fs::create_symlink(victim, session);
             return std::string("precious");
         }},
        {"replaced by another file",
         [&](const fs::path& session) {
             fs::rename(dir_ / "other", session);
             return std::string("other's");
         }},
        {"replaced by a FIFO",
         [&](const fs::path& session) {
             fs::remove(session);
             EXPECT_EQ(::mkfifo(session.c_str(), 0600), 0);
             return std::string("fifo");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
        std::ofstream(dir_ / "other", std::ios::binary) << "other's";
        fs::path session;
        std::string left;
        std::vector<std::string> notes;
        {
            FrameLogStore log;
            log.SetFolder(dir_);
            log.Append("1,0.5");
            log.Append("2,0.25");
            for (const auto& entry : fs::directory_iterator(dir_)) {
                if (entry.path().filename().string().rfind("log.txt.", 0) == 0) {
                    session = entry.path();
                }
            }
            ASSERT_FALSE(session.empty());
            left = c.meddle(session);
            notes = log.Save(dir_ / "log.txt");
            log.Clear();
        }
        EXPECT_EQ(Read(dir_ / "log.txt"), "1,0.5\r\n2,0.25\r\n");
        EXPECT_FALSE(fs::is_symlink(dir_ / "log.txt"));
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find(session.string()), std::string::npos) << notes[0];
        if (left.empty()) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(session)));
        } else if (left == "fifo") {
            EXPECT_TRUE(fs::is_fifo(fs::symlink_status(session)));
        } else {
            EXPECT_EQ(Read(session), left) << "what stands under the name is left alone";
        }
        if (fs::exists(victim)) {
            EXPECT_TRUE(fs::is_symlink(session));
            EXPECT_EQ(Read(victim), "precious");
        }
    }
}

// When log.txt cannot be written either, the frames are kept in a new file
// made from the open one, never under a name that no longer holds them.
TEST_F(CaptureFiles, SessionFileRenamedAwayIsKeptFromTheOpenFile) {
    FrameLogStore log;
    log.SetFolder(dir_);
    log.Append("1,0.5");
    fs::path session;
    for (const auto& entry : fs::directory_iterator(dir_)) session = entry.path();
    fs::rename(session, dir_ / "elsewhere");
    fs::create_directory(dir_ / "log.txt");  // in the way of the save
    EXPECT_THROW(log.Save(dir_ / "log.txt"), CaptureFileError);
    const fs::path kept = log.Keep();
    EXPECT_NE(kept, session);
    EXPECT_EQ(Read(kept), "1,0.5\r\n");
}

// The name a previous log.txt written at `when` is kept under.
std::string DatedName(std::time_t when, const char* suffix = "") {
    std::tm local{};
    ::localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "log-%Y%m%d-%H%M%S", &local);
    return std::string(stamp) + suffix + ".txt";
}

// A save replaces log.txt (the last session), but a non-empty one written
// before is kept under the time it was written, the last few of them.
TEST_F(CaptureFiles, SaveKeepsTheLastFewPreviousLogTxt) {
    const fs::path path = dir_ / "log.txt";
    const std::time_t base = 1'780'000'000;
    struct Step {
        std::string previous;  // log.txt before the save
        std::time_t written;
        std::vector<std::string> session;
        std::vector<std::string> dated;  // the dated files after the save, newest last
    };
    const std::vector<Step> steps = {
        {"capture 0\r\n", base, {}, {DatedName(base)}},
        {"", base + 60, {"a"}, {DatedName(base)}},  // an empty log.txt is no capture
        {"capture 2\r\n", base + 120, {}, {DatedName(base), DatedName(base + 120)}},
        {"capture 3\r\n",
         base + 180,
         {"b"},
         {DatedName(base), DatedName(base + 120), DatedName(base + 180)}},
        // The fourth pushes out the oldest.
        {"capture 4\r\n",
         base + 240,
         {},
         {DatedName(base + 120), DatedName(base + 180), DatedName(base + 240)}},
        // Written in the same second as one kept already.
        {"capture 5\r\n",
         base + 240,
         {},
         {DatedName(base + 180), DatedName(base + 240), DatedName(base + 240, "-2")}},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE(i);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << step.previous;
        const timespec times[2] = {{step.written, 0}, {step.written, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        FrameLogStore log;
        log.SetFolder(dir_);
        for (const auto& line : step.session) log.Append(line);
        const std::vector<std::string> notes = log.Save(path);
        std::string expected;
        for (const auto& line : step.session) expected += line + "\r\n";
        EXPECT_EQ(Read(path), expected) << "log.txt is the session just ended";
        std::vector<std::string> dated;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            if (entry.path().filename() != "log.txt") dated.push_back(entry.path().filename());
        }
        std::vector<std::string> expectedDated = step.dated;
        std::sort(dated.begin(), dated.end());
        std::sort(expectedDated.begin(), expectedDated.end());
        EXPECT_EQ(dated, expectedDated);
        if (step.previous.empty()) {
            EXPECT_TRUE(notes.empty());
        } else {
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_EQ(notes[0].rfind(
                          "Previous log.txt kept as " + (dir_ / step.dated.back()).string(), 0),
                      0u)
                << notes[0];
            EXPECT_EQ(Read(dir_ / step.dated.back()), step.previous);
        }
        // A second save of the same session keeps nothing more.
        if (!step.session.empty()) {
            EXPECT_TRUE(log.Save(path).empty());
            EXPECT_EQ(Read(path), expected);
        }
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

// A user other than the one running the tests ("nobody").
constexpr uid_t kOtherUser = 65534;

TEST(SiteLinkRule, FollowedWhereOnlyTheOwnerWritesOrTheOwnerMadeIt) {
    struct Case {
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool followed;
    };
    const Case cases[] = {
        {0755, 1000, 1000, true},   // a private folder, the owner's link
        {0755, 1000, 2000, true},   // a private folder: only its owner could put it there
        {0700, 0, 2000, true},      //
        {0775, 1000, 2000, false},  // the group may write: someone else's link
        {0777, 1000, 2000, false},  // anyone may write
        {01777, 0, 2000, false},    // /tmp-like, a user's link
        {01777, 0, 0, true},        // /tmp-like, the owner's (root's) link
        {0777, 1000, 1000, true},   // anyone may write, but the owner made it
    };
    for (const Case& c : cases) {
        struct stat folder {};
        struct stat link {};
        folder.st_mode = S_IFDIR | c.folderMode;
        folder.st_uid = c.folderOwner;
        link.st_mode = S_IFLNK | 0777;
        link.st_uid = c.linkOwner;
        EXPECT_EQ(sys::LinkMayBeFollowed(folder, link), c.followed)
            << std::oct << c.folderMode << std::dec << " folder of " << c.folderOwner
            << ", link of " << c.linkOwner;
    }
}

// Log.dat and log.txt pointed at another disk by a link: followed when the
// link is the site's (the folder's owner made it, or only the owner can write
// the folder), refused with the file's name otherwise.
TEST_F(CaptureFiles, CaptureFilesBehindALink) {
    struct Case {
        const char* name;
        mode_t folderMode;
        bool linkOfAnotherUser;  // lchown'ed to another user (needs root)
        bool dangling;
        bool followed;
        const char* refusal;  // in the error, when refused
    };
    const Case cases[] = {
        {"private", 0755, false, false, true, ""},
        {"private, another user's link", 0755, true, false, true, ""},
        {"world-writable, the owner's link", 0777, false, false, true, ""},
        {"world-writable, another user's link", 0777, true, false, false,
         "not made by the folder's owner"},
        {"sticky, another user's link", 01777, true, false, false,
         "not made by the folder's owner"},
        {"dangling", 0755, false, true, false, "a link to nothing"},
    };
    UdpPckRec rec;
    CopyDatagram(Bytes(TagOneBodyPacket()), rec);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.linkOfAnotherUser && ::geteuid() != 0) {
            std::cout << "skipped (needs root to give a link away): " << c.name << "\n";
            continue;
        }
        const fs::path program = dir_ / "program";
        const fs::path disk = dir_ / "disk";
        fs::remove_all(program);
        fs::remove_all(disk);
        fs::create_directories(program);
        fs::create_directories(disk);
        const fs::path datTarget = disk / "Log.dat";
        const fs::path txtTarget = disk / "log.txt";
        if (!c.dangling) {
            std::ofstream(datTarget, std::ios::binary) << "earlier";
            std::ofstream(txtTarget, std::ios::binary) << "last session\r\n";
        }
        fs::create_symlink(datTarget, program / "Log.dat");
        fs::create_symlink(txtTarget, program / "log.txt");
        if (c.linkOfAnotherUser) {
            ASSERT_EQ(::lchown((program / "Log.dat").c_str(), kOtherUser, kOtherUser), 0);
            ASSERT_EQ(::lchown((program / "log.txt").c_str(), kOtherUser, kOtherUser), 0);
        }
        ASSERT_EQ(::chmod(program.c_str(), c.folderMode), 0);

        std::string datError;
        try {
            AppendPacketLog(program / "Log.dat", rec);
        } catch (const CaptureFileError& e) {
            datError = e.what();
        }
        const sys::SiteLink txt = sys::ResolveSiteLink(program / "log.txt");
        std::string txtError;
        {
            FrameLogStore log;
            log.SetFolder((txt.refusal.empty() ? txt.file : program / "log.txt").parent_path());
            log.Append("frame");
            try {
                log.Save(program / "log.txt");
            } catch (const CaptureFileError& e) {
                txtError = e.what();
            }
        }
        EXPECT_TRUE(fs::is_symlink(program / "Log.dat"));
        EXPECT_TRUE(fs::is_symlink(program / "log.txt")) << "the link stays";
        if (c.followed) {
            EXPECT_EQ(datError, "");
            EXPECT_EQ(txtError, "");
            EXPECT_EQ(fs::file_size(datTarget), 7u + 2480);
            EXPECT_EQ(Read(txtTarget), "frame\r\n");
            EXPECT_EQ(std::distance(fs::directory_iterator(program), fs::directory_iterator()), 2)
                << "nothing is left beside the links";
        } else {
            EXPECT_NE(datError.find((program / "Log.dat").string() + ": "), std::string::npos)
                << datError;
            EXPECT_NE(datError.find(c.refusal), std::string::npos) << datError;
            EXPECT_NE(txtError.find((program / "log.txt").string() + ": "), std::string::npos)
                << txtError;
            EXPECT_NE(txtError.find(c.refusal), std::string::npos) << txtError;
            if (c.dangling) {
                EXPECT_FALSE(fs::exists(datTarget)) << "no file is made where a link points";
                EXPECT_FALSE(fs::exists(txtTarget));
            } else {
                EXPECT_EQ(Read(datTarget), "earlier");
                EXPECT_EQ(Read(txtTarget), "last session\r\n");
            }
        }
        ::chmod(program.c_str(), 0755);
    }
}

}  // namespace
}  // namespace mirant::codec
