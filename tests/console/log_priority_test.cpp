/*
 * Checks two helpers for journal output. LinePriority gives a log line a level (Error, Warning or
 * Info). A "… repeated N times: X" count takes the level of the line X it names. Lines the table
 * does not know, and the empty line, are Info. PriorityPrefix turns a level into the syslog-style
 * "<n>" prefix. IsJournalStream tells whether a descriptor is the stream named by a "device:inode"
 * text, the form of systemd's JOURNAL_STREAM. It compares that text with the descriptor's fstat
 * device and inode numbers.
 */
#include "console/log_priority.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "sys/unique_fd.h"

namespace mirant::console {
namespace {

TEST(LogPriority, KnownLinesHaveTheirLevelAndTheRestAreInformation) {
    using P = LogPriority;
    // Each case pairs a whole line with the level it must get. Several pairs differ only in a
    // detail, such as "Cannot resolve host" giving Warning while "Cannot send to" gives Error.
    // This shows the match goes by the line's form and not by a shared word like "Cannot".
    const struct {
        const char* line;
        LogPriority priority;
    } cases[] = {
        {"Could not bind socket 0.0.0.0:7500: Address already in use", P::Error},
        {"▶ CRC 오류", P::Error},
        {"▶ PACKET LENGTH 오류", P::Error},
        {"▶ OTHER-PACKET LENGTH 오류", P::Error},
        {"Cannot send to 10.0.0.9:8090: Network is unreachable", P::Error},
        {"Cannot forward to the peer relay 10.0.0.9:7499: No route to host", P::Error},
        {"Other : Cannot send to 10.0.0.9:8091: Network is unreachable", P::Error},
        {"Msg : boom", P::Error},
        {"Msg-Relay : boom", P::Error},
        {"▷ Optrek Execution Failed : Permission denied", P::Error},
        {"▷ Telvo Execution Failed", P::Error},
        {"Cannot write /var/lib/mirant/log.txt: No space left on device (12 frames lost)",
         P::Error},
        {"Cannot write /var/lib/mirant/log.txt.x1: No space left on device (3 frames missing from "
         "log.txt)",
         P::Error},
        {"Cannot resolve host peer.example: Name or service not known", P::Warning},
        {"Cannot read /var/lib/mirant/VortanSvr.ini (not UTF-8); using the defaults for CONTENTS, "
         "OTHERSVR and MSGSVR: 127.0.0.1",
         P::Warning},
        {"Cannot create /var/lib/mirant/VortanSvr.ini: Permission denied", P::Warning},
        {"/var/lib/mirant/VortanSvr.ini line 3 cannot be read (no '='); every address was read",
         P::Warning},
        {"Cannot notify the service manager: @x: Connection refused", P::Warning},
        {"Frames kept in /var/lib/mirant/log.txt.a1b2", P::Warning},
        {"▷ Still running : Optrek (pid 42)", P::Warning},
        {"> Sevice IP not valid : x", P::Warning},
        {"Shared memory /MySharedMemory is owned by another user: not used", P::Warning},
        {"… 12 log lines dropped", P::Warning},
        {"Receive buffers: 4 MiB, not 32 MiB: net.core.rmem_max limits them", P::Warning},
        {"Capture to log.txt paused: 900 MiB free on its disk, below the floor of 1 GiB",
         P::Warning},
        {"Left out while the disk was low: 3 frames of log.txt, 0 records of Log.dat", P::Error},
        {"Cannot keep the previous /srv/log.txt as /srv/log-20261213-101010.txt: x", P::Warning},
        {"Session file of an earlier run kept: /srv/log.txt.0a1b2c3d4e5f (3 frames)", P::Warning},
        {"▷ Not Executed : /srv/optrek.exe: the folder /srv belongs to user 1000", P::Error},
        {"Cannot open /srv/Log.dat: not a regular file", P::Error},
        // A count has the level of the line it names.
        {"… repeated 4 times: ▶ CRC 오류", P::Error},
        {"… repeated 4 times: Cannot resolve host peer.example: x", P::Warning},
        {"… repeated 4 times: Stop", P::Info},
        {"▶ UDP (7500) Bind Ok", P::Info},
        {"Host peer.example resolves again to 10.0.0.9", P::Info},
        {"Forwarding to the peer relay 10.0.0.9:7499 works again", P::Info},
        {"Wait.. UDP Server Closing..", P::Info},
        {"Stop", P::Info},
        {"Receive buffers: 32 MiB", P::Info},
        {"Capture to log.txt resumed: 2 GiB free on its disk", P::Info},
        {"Previous log.txt kept as /srv/log-20261213-101010.txt", P::Info},
        {"▷ Already running : Telvo.exe (pid 42)", P::Info},
        {"▷ No File : Optrek.exe", P::Info},
        {"> Sevice IP Received : 10.0.0.2", P::Info},
        {"", P::Info},
    };
    for (const auto& c : cases) {
        // Streaming the line into the failure message makes a failing case name its text, since
        // the table alone gives no index.
        EXPECT_EQ(LinePriority(c.line), c.priority) << c.line;
    }
    // 3, 4 and 6 are the syslog numbers for err, warning and info, so the journal files each line
    // at its level.
    EXPECT_EQ(PriorityPrefix(P::Error), "<3>");
    EXPECT_EQ(PriorityPrefix(P::Warning), "<4>");
    EXPECT_EQ(PriorityPrefix(P::Info), "<6>");
}

TEST(LogPriority, TheJournalIsTheStreamJournalStreamNamesAndNoOther) {
    // The pipe gives this test a stream with its own device and inode. The write end's numbers,
    // printed in decimal and joined by ':', are the text that must match.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const sys::UniqueFd in(ends[0]);
    const sys::UniqueFd out(ends[1]);
    struct stat st {};
    ASSERT_EQ(::fstat(out.get(), &st), 0);
    const std::string device = std::to_string(st.st_dev);
    const std::string inode = std::to_string(st.st_ino);
    // /dev/null is a different file, so the same text must not match it.
    const sys::UniqueFd other(::open("/dev/null", O_WRONLY | O_CLOEXEC));

    EXPECT_TRUE(IsJournalStream(out.get(), (device + ":" + inode).c_str()));
    EXPECT_FALSE(IsJournalStream(other.get(), (device + ":" + inode).c_str()))
        << "a terminal or another pipe is not the journal";
    // Each wrong text breaks the form in one way: a neighbouring inode or device, an empty part, a
    // missing colon, trailing or leading characters, or a third field. The parse must take exactly
    // two decimal numbers filling the whole text.
    const std::string wrong[] = {device + ":" + std::to_string(st.st_ino + 1),
                                 std::to_string(st.st_dev + 1) + ":" + inode,
                                 "",
                                 ":",
                                 device,
                                 device + ":",
                                 ":" + inode,
                                 device + ":" + inode + "x",
                                 " " + device + ":" + inode,
                                 device + ":" + inode + ":1"};
    for (const std::string& text : wrong) {
        EXPECT_FALSE(IsJournalStream(out.get(), text.c_str())) << text;
    }
    // An absent text, as when the variable is unset, and an invalid descriptor both answer false
    // rather than failing.
    EXPECT_FALSE(IsJournalStream(out.get(), nullptr));
    EXPECT_FALSE(IsJournalStream(-1, (device + ":" + inode).c_str()));
}

}  // namespace
}  // namespace mirant::console
