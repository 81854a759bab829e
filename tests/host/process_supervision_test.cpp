// Restarting Optrek, launching Telvo on demand, and stopping every copy.
#include "host/process_supervision.h"

#include <gmock/gmock.h>
#include <grp.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

#include "host/process_list.h"
#include "sibling_fixture.h"

namespace mirant::testing {
namespace {

using host::IsProcessRunning;
using host::ProcessMatches;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// host_ is declared before supervisor_, so it is built first, and supervisor_ receives a reference
// to a host that already exists, together with the fixture's folder_.
class SupervisionTest : public SiblingFixture {
protected:
    FakeHost host_;
    host::ProcessSupervisor supervisor_{host_, folder_};
};

// The restart looks first for optrek.exe beside the relay and then in an optrek subfolder; in the
// third case both exist and the top one wins. The launched program must start in its own file's
// folder.
TEST_F(SupervisionTest, RestartLaunchesOptrekInItsOwnFolder) {
    const struct {
        std::vector<std::string> installed;
        std::string launched;  // the stand-in expected to report its folder
        std::string folder;
    } cases[] = {
        {{"optrek.exe"}, "optrek.exe", ""},
        {{"optrek/optrek.exe"}, "optrek/optrek.exe", "optrek"},
        {{"optrek.exe", "optrek/optrek.exe"}, "optrek.exe", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.launched);
        for (const auto& relative : c.installed) InstallStandIn(relative);
        // A fresh host and supervisor for each case, so lines, delays and button states from
        // earlier cases do not pile up.
        FakeHost host;
        host::ProcessSupervisor supervisor(host, folder_);
        // Set beforehand to show that a restart clears it.
        supervisor.TelvoLaunched = true;

        // The button handler goes through the same restart; the buttons are disabled during the
        // work and enabled again afterwards.
        supervisor.OptrekBtnClick();

        EXPECT_THAT(host.Lines(), ElementsAre("▷ Check", "▷ Execute OPTREK"));
        EXPECT_THAT(host.Delays(), ElementsAre(1000));
        EXPECT_THAT(host.Buttons(), ElementsAre(false, true));
        EXPECT_FALSE(supervisor.TelvoLaunched);
        // An empty expected folder means folder_ itself.
        EXPECT_EQ(ReportedFolder(c.launched), c.folder.empty() ? folder_ : folder_ / c.folder);
        EXPECT_TRUE(IsProcessRunning("optrek.exe"));

        // Ends the launched copy and removes the files and the reported folder, so the next case
        // finds nothing left over.
        KillLeftovers();
        for (const auto& relative : c.installed) fs::remove(folder_ / (relative + ".cwd"));
        for (const auto& relative : c.installed) fs::remove(folder_ / relative);
    }
}

// Copies named in any letter case are terminated before the check, and the log uses the fixed
// names Optrek.exe and Telvo.exe whatever case the process used.
TEST_F(SupervisionTest, RestartTerminatesRunningCopiesFirst) {
    InstallStandIn("optrek.exe");
    const pid_t optrek = StartCopy("Optrek.exe");
    const pid_t telvo = StartCopy("TELVO.EXE");
    // The pause before the launch outlasts both terminated copies.
    host_.WhileWaiting([&] {
        // The callback runs inside the supervisor's pause and holds it until both copies are gone,
        // so the launch after the pause cannot count them.
        EXPECT_TRUE(WaitUntil([&] {
            return !ProcessMatches(optrek, "optrek.exe") && !ProcessMatches(telvo, "telvo.exe");
        }));
    });

    supervisor_.RestartOptrek();

    EXPECT_THAT(host_.Lines(), ElementsAre("▷ Terminated : Optrek.exe", "▷ Terminated : Telvo.exe",
                                           "▷ Check", "▷ Execute OPTREK"));
    EXPECT_THAT(host_.Delays(), ElementsAre(1000));
    EXPECT_FALSE(ProcessMatches(optrek, "optrek.exe"));
    EXPECT_FALSE(ProcessMatches(telvo, "telvo.exe"));
    EXPECT_EQ(ReportedFolder("optrek.exe"), folder_.string());
}

// Each termination pass ends one copy. If another copy is still running after the pause, the
// restart logs its pid and gives up: no launch and no button changes.
TEST_F(SupervisionTest, WithTwoCopiesOneIsTerminatedAndNothingLaunched) {
    InstallStandIn("optrek.exe");
    const pid_t copies[] = {StartCopy("optrek.exe"), StartCopy("optrek.exe")};
    const auto running = [&] {
        return std::count_if(std::begin(copies), std::end(copies),
                             [](pid_t pid) { return ProcessMatches(pid, "optrek.exe"); });
    };
    // The pause outlasts the copy that was terminated.
    host_.WhileWaiting([&] { EXPECT_TRUE(WaitUntil([&] { return running() <= 1; })); });

    supervisor_.RestartOptrek();

    const auto left = std::find_if(std::begin(copies), std::end(copies),
                                   [](pid_t pid) { return ProcessMatches(pid, "optrek.exe"); });
    ASSERT_NE(left, std::end(copies));
    EXPECT_THAT(host_.Lines(),
                ElementsAre("▷ Terminated : Optrek.exe",
                            "▷ Still running : Optrek.exe (pid " + std::to_string(*left) + ")"));
    EXPECT_THAT(host_.Delays(), ElementsAre(1000));
    EXPECT_THAT(host_.Buttons(), IsEmpty());
    EXPECT_EQ(running(), 1);
    // No .cwd file means nothing was launched.
    EXPECT_FALSE(fs::exists(folder_ / "optrek.exe.cwd"));
}

// A directory named optrek.exe fails the file check, which comes before any termination, so no
// copy is stopped and no pause is taken.
TEST_F(SupervisionTest, WithoutOptrekNothingIsStopped) {
    fs::create_directories(folder_ / "optrek.exe");  // a folder is not the program
    const pid_t optrek = StartCopy("optrek.exe");
    const pid_t telvo = StartCopy("telvo.exe");

    supervisor_.RestartOptrek();

    EXPECT_THAT(host_.Lines(), ElementsAre("▷ No File : Optrek.exe"));
    EXPECT_THAT(host_.Delays(), IsEmpty());
    EXPECT_TRUE(ProcessMatches(optrek, "optrek.exe"));
    EXPECT_TRUE(ProcessMatches(telvo, "telvo.exe"));
}

TEST_F(SupervisionTest, AnOptrekThatCannotBeExecutedSaysWhy) {
    const fs::path optrek = folder_ / "optrek.exe";
    std::ofstream(optrek) << "#!/bin/sh\nexit 0\n";
    // Owner read and write only: no other user can change the file, so the safety check passes and
    // the failure comes from the launch itself.
    fs::permissions(optrek, fs::perms::owner_read | fs::perms::owner_write);  // no execute bit

    supervisor_.RestartOptrek();

    EXPECT_THAT(host_.Lines(), ElementsAre("▷ Check", "▷ Optrek Execution Failed : " +
                                                          std::string(std::strerror(EACCES))));
    EXPECT_THAT(host_.Buttons(), ElementsAre(false, true));
}

// A program file that another user could change is never executed (the
// relay often runs as root): not the file, nor any folder above it.
TEST_F(SupervisionTest, OnlyAProgramNoOtherUserControlsIsExecuted) {
    constexpr uid_t kOther = 65534;
    const struct {
        const char* label;
        const char* relative;  // the program, in a folder of the case's own
        mode_t fileMode;
        uid_t fileOwner;  // 0: the test's user
        mode_t folderMode;
        uid_t folderOwner;
        std::string why;  // empty: executed; "<folder>" stands for the case's folder
    } cases[] = {
        {"private", "optrek.exe", 0755, 0, 0755, 0, ""},
        {"file writable by all", "optrek.exe", 0777, 0, 0755, 0, "it is writable by others"},
        {"file writable by its group", "optrek.exe", 0775, 0, 0755, 0,
         "it is writable by its group"},
        {"file of another user", "optrek.exe", 0755, kOther, 0755, 0, "it belongs to user 65534"},
        {"folder of another user", "optrek.exe", 0755, 0, 0755, kOther,
         "the folder <folder> belongs to user 65534"},
        {"folder writable by all", "optrek.exe", 0755, 0, 0777, 0,
         "the folder <folder> is writable by others"},
        {"sticky folder, own file", "optrek.exe", 0755, 0, 01777, 0, ""},
        {"subfolder of another user", "optrek/optrek.exe", 0755, 0, 0755, kOther,
         "the folder <folder>/optrek belongs to user 65534"},
    };
    // Cases that hand the file or folder to another user need chown, so outside root they are
    // skipped at the continue below.
    const bool root = ::geteuid() == 0;
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if ((c.fileOwner != 0 || c.folderOwner != 0) && !root) continue;
        // Each case runs in its own folder, numbered only by the cases that run, so one case's
        // files and permissions cannot affect the next.
        const std::string caseFolder = "case" + std::to_string(++number);
        // For the subfolder case, folder below is caseN/optrek, so the chmod and chown apply to
        // that subfolder rather than to the case folder.
        const fs::path program = InstallStandIn(caseFolder + "/" + c.relative);
        const fs::path folder = program.parent_path();
        ASSERT_EQ(::chmod(program.c_str(), c.fileMode), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        if (c.fileOwner != 0) {
            ASSERT_EQ(::chown(program.c_str(), c.fileOwner, -1), 0);
        }
        if (c.folderOwner != 0) {
            ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, -1), 0);
        }
        // A running copy shows that a refused program is rejected before any termination: it must
        // still be running afterwards.
        const pid_t running = StartCopy("optrek.exe");
        FakeHost host;
        host.WhileWaiting([&] {
            EXPECT_TRUE(WaitUntil([&] { return !ProcessMatches(running, "optrek.exe"); }));
        });
        host::ProcessSupervisor supervisor(host, folder_ / caseFolder);

        supervisor.RestartOptrek();

        if (c.why.empty()) {
            EXPECT_THAT(host.Lines(),
                        ElementsAre("▷ Terminated : Optrek.exe", "▷ Check", "▷ Execute OPTREK"));
        } else {
            std::string why = c.why;
            // 8 is the length of "<folder>", the token replaced with this case's folder.
            if (const auto at = why.find("<folder>"); at != std::string::npos) {
                why.replace(at, 8, (folder_ / caseFolder).string());
            }
            EXPECT_THAT(host.Lines(),
                        ElementsAre("▷ Not Executed : " + program.string() + ": " + why));
            EXPECT_TRUE(ProcessMatches(running, "optrek.exe")) << "stopped for nothing";
        }
        KillLeftovers();
    }
}

// EnsureTelvoRunning applies the same ownership and permission check as the restart: it refuses,
// leaves TelvoLaunched false and starts nothing.
TEST_F(SupervisionTest, ATelvoOthersMayChangeIsNotExecuted) {
    const fs::path telvo = InstallStandIn("telvo.exe");
    ASSERT_EQ(::chmod(telvo.c_str(), 0777), 0);
    supervisor_.EnsureTelvoRunning();
    EXPECT_THAT(host_.Lines(),
                ElementsAre("▷ Not Executed : " + telvo.string() + ": it is writable by others"));
    EXPECT_FALSE(supervisor_.TelvoLaunched);
    EXPECT_FALSE(IsProcessRunning("telvo.exe"));
}

// Another user's program of the same name is none of ours: it is neither
// stopped nor does it hold the launch back, whichever side root is on.
TEST_F(SupervisionTest, AnotherUsersCopyIsNeitherCountedNorEnded) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    InstallStandIn("optrek.exe");
    // Runs under uid 65534, so its owner differs from the supervisor's root.
    const pid_t theirs = StartCopyAs("optrek.exe", 65534);
    const pid_t theirTelvo = StartCopyAs("telvo.exe", 65534);
    // The pause before the launch waits for nothing: nothing was stopped.
    supervisor_.RestartOptrek();
    // No Terminated line: the other user's copy was not stopped, and the launch still went ahead.
    EXPECT_THAT(host_.Lines(), ElementsAre("▷ Check", "▷ Execute OPTREK"));
    // Copies is expected to list only our own copy, the one just launched, while the other user's
    // copy keeps running.
    EXPECT_TRUE(WaitUntil([&] { return Copies("optrek.exe").size() == 1; })) << "our own copy runs";
    // No telvo.exe is installed, so the other user's running Telvo does not stop the launch
    // attempt, which then fails once.
    supervisor_.EnsureTelvoRunning();  // no telvo.exe: the launch is tried
    EXPECT_EQ(host_.Count("▷ Telvo Execution Failed"), 1);

    // Holds each pause until our own Optrek copies are gone.
    host_.WhileWaiting([] { EXPECT_TRUE(WaitUntil([] { return Copies("optrek.exe").empty(); })); });
    supervisor_.KillAllOptrek();
    supervisor_.KillAllTelvo();
    // ProcessMatchesAnyone checks the process whatever its owner, unlike ProcessMatches.
    EXPECT_TRUE(ProcessMatchesAnyone(theirs, "optrek.exe")) << "another user's copy was ended";
    EXPECT_TRUE(ProcessMatchesAnyone(theirTelvo, "telvo.exe"));
    // No Still running line: the remaining copy belongs to another user and is not counted.
    EXPECT_EQ(host_.Count("▷ Still running : Optrek.exe"), 0);
}

// The reverse case: a supervisor running as another user must neither count nor stop root's copy.
TEST_F(SupervisionTest, RootsCopyIsNoneOfAnotherUsersRelay) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    InstallStandIn("optrek.exe");
    const pid_t optrek = StartCopy("optrek.exe");

    // The restart runs as another user, to whom root's copy is none of theirs.
    int report[2];
    // The child sends its log lines and delays back through the pipe as text, because its FakeHost
    // lives in a separate process.
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Groups first, then gid, then uid: once the uid is dropped, the process can no longer
        // change its groups or gid. On failure the child exits, the parent reads nothing, and the
        // text check fails.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(1);
        }
        FakeHost host;
        host::ProcessSupervisor supervisor(host, folder_);
        supervisor.RestartOptrek();
        std::string text;
        for (const auto& line : host.Lines()) text += line + "\n";
        // Each delay is written followed by a space, which is why the expected text ends in "1000
        // ".
        for (const int delay : host.Delays()) text += std::to_string(delay) + " ";
        // _exit skips atexit handlers and stdio flushing, so the child does not run the test
        // framework's shutdown a second time.
        [[maybe_unused]] auto written = ::write(report[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string text;
    char buffer[256];
    // A 30-second poll limit keeps a stuck child from hanging the test.
    pollfd ready{report[0], POLLIN, 0};
    while (::poll(&ready, 1, 30'000) == 1) {
        const ssize_t n = ::read(report[0], buffer, sizeof buffer);
        // The read returns 0 once the child has exited, because the parent already closed its own
        // write end.
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    // The pause before the launch is taken even though nothing was terminated.
    EXPECT_EQ(text, "▷ Check\n▷ Execute OPTREK\n1000 ");
    EXPECT_TRUE(ProcessMatches(optrek, "optrek.exe"));
}

// After each restart the first EnsureTelvoRunning launches Telvo and sets TelvoLaunched. The later
// calls in that round add no lines, so one Execute Telvo appears per Optrek launch.
TEST_F(SupervisionTest, TelvoIsLaunchedOncePerOptrekLaunch) {
    InstallStandIn("optrek.exe");
    InstallStandIn("telvo.exe");
    // The pause before each launch outlasts the copies the restart terminated.
    host_.WhileWaiting([] {
        EXPECT_TRUE(WaitUntil(
            [] { return !IsProcessRunning("optrek.exe") && !IsProcessRunning("telvo.exe"); }));
    });
    // Twenty calls 250 ms apart cover 5 seconds of host time, standing in for the datagrams that
    // trigger the check.
    const auto datagrams = [&] {
        for (int i = 0; i < 20; ++i) {
            supervisor_.EnsureTelvoRunning();
            host_.Advance(250);
        }
    };

    supervisor_.RestartOptrek();
    datagrams();
    EXPECT_EQ(host_.Count("▷ Execute Telvo"), 1);
    EXPECT_TRUE(supervisor_.TelvoLaunched);
    EXPECT_TRUE(WaitUntil([] { return IsProcessRunning("telvo.exe"); }));

    supervisor_.RestartOptrek();
    // The restart clears the flag, so the next round of datagrams launches Telvo again.
    EXPECT_FALSE(supervisor_.TelvoLaunched);
    datagrams();

    EXPECT_THAT(host_.Lines(), ElementsAre("▷ Check", "▷ Execute OPTREK", "▷ Execute Telvo",
                                           "▷ Terminated : Optrek.exe", "▷ Terminated : Telvo.exe",
                                           "▷ Check", "▷ Execute OPTREK", "▷ Execute Telvo"));
}

// A request raised by the copy being replaced is not served inside the
// restart's pause (the tick runs there); the new copy's datagrams ask again.
TEST_F(SupervisionTest, ATelvoRequestMetInsideARestartIsDropped) {
    // A request raised before the restart.
    InstallStandIn("optrek.exe");
    supervisor_.RequestTelvo();
    // The pause callback serves the pending request as the tick would, but the expected lines show
    // it is not acted on there.
    host_.WhileWaiting([&] { supervisor_.ServeTelvoRequest(); });

    supervisor_.RestartOptrek();
    EXPECT_THAT(host_.Lines(), ElementsAre("▷ Check", "▷ Execute OPTREK"));
    // Serving again after the restart still does nothing: the request was dropped, not deferred.
    supervisor_.ServeTelvoRequest();
    EXPECT_THAT(host_.Lines(), ElementsAre("▷ Check", "▷ Execute OPTREK"));

    supervisor_.RequestTelvo();
    // A new request is served; it fails only because telvo.exe is not installed.
    supervisor_.ServeTelvoRequest();
    EXPECT_THAT(host_.Lines(),
                ElementsAre("▷ Check", "▷ Execute OPTREK", "▷ Telvo Execution Failed"));
}

// A Telvo started by someone else is reported once with its pid. It is neither launched again nor
// marked as ours, across five checks a second apart.
TEST_F(SupervisionTest, ATelvoStartedElsewhereIsLeftAlone) {
    InstallStandIn("telvo.exe");
    const pid_t telvo = StartCopy("Telvo.exe");
    for (int i = 0; i < 5; ++i) {
        supervisor_.EnsureTelvoRunning();
        host_.Advance(1000);
    }
    EXPECT_THAT(host_.Lines(),
                ElementsAre("▷ Already running : Telvo.exe (pid " + std::to_string(telvo) + ")"));
    EXPECT_FALSE(supervisor_.TelvoLaunched);
    EXPECT_TRUE(ProcessMatches(telvo, "telvo.exe"));
}

TEST_F(SupervisionTest, AMissingTelvoIsRetriedAtMostOnceASecond) {
    // Datagrams every 100 ms for three seconds.
    for (int i = 0; i < 30; ++i) {
        // Thirty calls 100 ms apart: tries happen at 0, 1000 and 2000 ms, giving three failures,
        // and the calls between them are skipped.
        supervisor_.EnsureTelvoRunning();
        host_.Advance(100);
    }
    EXPECT_THAT(host_.Lines(), ElementsAre("▷ Telvo Execution Failed", "▷ Telvo Execution Failed",
                                           "▷ Telvo Execution Failed"));

    // Once it is there, the next look (a second after the last) starts it.
    InstallStandIn("telvo.exe");
    host_.Advance(-100);  // 2900 ms after the first look, 900 after the last
    supervisor_.EnsureTelvoRunning();
    EXPECT_EQ(host_.Count("▷ Execute Telvo"), 0);
    host_.Advance(100);
    // At 3000 ms, a full 1000 ms after the try at 2000, the next try launches the newly installed
    // Telvo.
    supervisor_.EnsureTelvoRunning();
    EXPECT_EQ(host_.Count("▷ Execute Telvo"), 1);
    EXPECT_TRUE(supervisor_.TelvoLaunched);
}

// Each termination is followed by a 300 ms pause, one per copy, and successful terminations log
// nothing.
TEST_F(SupervisionTest, KillAllEndsEveryCopy) {
    std::vector<pid_t> copies;
    for (int i = 0; i < 3; ++i) copies.push_back(StartCopy("telvo.exe"));
    const pid_t optrek = StartCopy("optrek.exe");
    copies.push_back(optrek);
    // Each pause outlasts the copy terminated just before it.
    int waits = 0;
    host_.WhileWaiting([&] {
        // Counts the pauses; each one waits until at least as many copies have ended as pauses
        // taken so far.
        ++waits;
        EXPECT_TRUE(WaitUntil([&] {
            return std::count_if(copies.begin(), copies.end(), [](pid_t pid) {
                       return !ProcessMatches(pid, "telvo.exe") &&
                              !ProcessMatches(pid, "optrek.exe");
                   }) >= waits;
        }));
    });

    supervisor_.KillAllTelvo();

    EXPECT_THAT(host_.Delays(), ElementsAre(300, 300, 300));
    EXPECT_FALSE(IsProcessRunning("telvo.exe"));
    // KillAllTelvo leaves Optrek running.
    EXPECT_TRUE(ProcessMatches(optrek, "optrek.exe"));

    supervisor_.KillAllOptrek();
    EXPECT_THAT(host_.Delays(), ElementsAre(300, 300, 300, 300));
    EXPECT_FALSE(IsProcessRunning("optrek.exe"));
    EXPECT_THAT(host_.Lines(), IsEmpty());
}

// KillAllOptrek must give up on a copy that an outside loop keeps restarting.
TEST_F(SupervisionTest, KillAllGivesUpOnACopyThatKeepsComingBack) {
    // An outside loop that starts Optrek again whenever it ends (a bounded
    // number of times, so that the test ends whatever happens).
    const fs::path sleeper = Sleeper("optrek.exe");
    // The loop runs the program up to 60 times, 30 seconds each, with stderr silenced, so the test
    // ends even if the supervisor never stops.
    const fs::path loop =
        WriteScript("respawn.sh", "exec 2>/dev/null\ni=0\nwhile [ $i -lt 60 ]; do '" +
                                      sleeper.string() + "' 30; i=$((i+1)); done\n");
    char* argv[] = {const_cast<char*>("respawn.sh"), nullptr};
    pid_t respawner = -1;
    ASSERT_EQ(::posix_spawn(&respawner, loop.c_str(), nullptr, nullptr, argv, environ), 0);
    children_.push_back(respawner);
    ASSERT_TRUE(WaitUntil([] { return IsProcessRunning("optrek.exe"); }));
    // Each pause lasts until the loop has started the next copy (it starts
    // one only after the last has ended).
    std::vector<pid_t> seen = Copies("optrek.exe");
    // Each pause waits until a pid not seen before appears, then records every current pid, so the
    // next pause waits for yet another new copy.
    host_.WhileWaiting([&] {
        EXPECT_TRUE(WaitUntil([&] {
            const auto now = Copies("optrek.exe");
            return std::any_of(now.begin(), now.end(), [&](pid_t pid) {
                return std::find(seen.begin(), seen.end(), pid) == seen.end();
            });
        }));
        const auto now = Copies("optrek.exe");
        seen.insert(seen.end(), now.begin(), now.end());
    });

    supervisor_.KillAllOptrek();

    // It stopped long before the outside loop ran out, and said what is left.
    EXPECT_TRUE(WaitUntil([] { return IsProcessRunning("optrek.exe"); }));
    const auto lines = host_.Lines();
    // Giving up logs exactly one line, naming the copy still running.
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_THAT(lines[0], ::testing::StartsWith("▷ Still running : Optrek.exe (pid "));
    // Fewer than 60 pauses shows the supervisor gave up before the outside loop ran out.
    EXPECT_LT(host_.Delays().size(), 60u);
}

}  // namespace
}  // namespace mirant::testing
