// The process search, termination of one copy, and the detached launch.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/process_list.h"
#include "host/process_termination.h"
#include "host/program_launch.h"
#include "sibling_fixture.h"

namespace mirant::testing {
namespace {

using host::IsProcessRunning;
using host::KillOptrekProcess;
using host::KillTelvoProcess;
using host::ProcessMatches;
using host::RunProgram;

char StateOf(pid_t pid) {
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// Runs `body` in a child process that has dropped to user and group
// "nobody"; its exit code, or -1 when it did not end in time.
int RunAsNobody(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(100);
        }
        ::_exit(body());
    }
    int status = 0;
    if (!WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 30s)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ProcessControlTest : public SiblingFixture {};

TEST_F(ProcessControlTest, WhatCountsAsTheExecutableName) {
    StartCopy("Optrek.EXE");
    StartCopy("télvo.exe");
    StartCopy("optrek-capture-service.exe");  // longer than the 15-byte command name
    // A script that stays a shell: its image and argv[0] are the interpreter.
    WriteScript("scripts/Script.Exe", "while :; do sleep 1; done\n");
    ASSERT_TRUE(RunProgram(folder_ / "scripts/Script.Exe", {}));
    ASSERT_TRUE(WaitUntil([] { return IsProcessRunning("script.exe"); }));

    const struct {
        const char* target;
        bool running;
    } cases[] = {
        {"optrek.exe", true},
        {"OPTREK.EXE", true},
        {" \t optrek.exe\r\n", true},  // blanks and control characters around are dropped
        {"optrek", false},
        {"optrek.exe.", false},
        {"copies/Optrek.EXE", false},  // the file name alone is compared
        {"TéLVO.EXE", true},           // only a-z change case...
        {"TÉLVO.EXE", false},          // ...so é is not É
        {"OPTREK-CAPTURE-SERVICE.EXE", true},
        {"SCRIPT.EXE", true},
        {"", false},
        {"   ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsProcessRunning(c.target), c.running) << c.target;
}

TEST_F(ProcessControlTest, AnEndedProcessIsNotRunningBeforeItIsCollected) {
    const pid_t pid = StartCopy("telvo.exe");
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return StateOf(pid) == 'Z'; }));

    EXPECT_FALSE(IsProcessRunning("telvo.exe"));
    EXPECT_FALSE(KillTelvoProcess());
}

TEST_F(ProcessControlTest, TerminatesOneCopyPerCallAndNeverItself) {
    // This process answers to the name too, and must survive.
    struct OwnName {
        OwnName() {
            ::prctl(PR_GET_NAME, saved);
            ::prctl(PR_SET_NAME, "TELVO.exe");
        }
        ~OwnName() { ::prctl(PR_SET_NAME, saved); }
        char saved[16] = {};
    } ownName;
    const pid_t copies[] = {StartCopy("telvo.exe"), StartCopy("Telvo.exe")};
    const auto running = [&] {
        return std::count_if(std::begin(copies), std::end(copies),
                             [](pid_t pid) { return ProcessMatches(pid, "telvo.exe"); });
    };

    EXPECT_TRUE(KillTelvoProcess());
    EXPECT_TRUE(WaitUntil([&] { return running() == 1; }));
    EXPECT_TRUE(KillTelvoProcess());
    EXPECT_TRUE(WaitUntil([&] { return running() == 0; }));

    EXPECT_FALSE(KillTelvoProcess());
    EXPECT_FALSE(KillOptrekProcess());
    EXPECT_TRUE(IsProcessRunning("telvo.exe"));  // this process itself
}

// Only our own user's processes count: another user's of the same name is
// neither found nor terminated, also when we are root and could.
TEST_F(ProcessControlTest, AnotherUsersProcessIsNeitherSeenNorTerminated) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const pid_t pid = StartCopy("optrek.exe");
    const int seen = RunAsNobody(
        [] { return (IsProcessRunning("optrek.exe") ? 1 : 0) | (KillOptrekProcess() ? 2 : 0); });
    EXPECT_EQ(seen, 0);
    EXPECT_TRUE(ProcessMatches(pid, "optrek.exe"));

    const pid_t theirs = StartCopyAs("telvo.exe", 65534);
    EXPECT_FALSE(IsProcessRunning("telvo.exe"));
    EXPECT_FALSE(ProcessMatches(theirs, "telvo.exe"));
    EXPECT_FALSE(KillTelvoProcess());
    EXPECT_TRUE(ProcessMatchesAnyone(theirs, "telvo.exe"));
}

TEST_F(ProcessControlTest, RunProgramRefusesWhatCannotRun) {
    fs::create_directories(folder_ / "folder.exe");
    std::ofstream(folder_ / "plain.exe") << "#!/bin/sh\n";  // not executable
    WriteExecutable("nointerpreter.exe", "#!/nonexistent/shell\n");

    for (const char* name : {"missing.exe", "folder.exe", "plain.exe", "nointerpreter.exe"}) {
        EXPECT_FALSE(RunProgram(folder_ / name, {})) << name;
    }
}

TEST_F(ProcessControlTest, RunProgramStartsDetachedInTheFilesFolder) {
    // What the program around the launcher may hold: a descriptor without
    // close-on-exec, an ignored and a blocked signal.
    const int opened = ::open("/dev/null", O_RDONLY);
    const int leak = ::fcntl(opened, F_DUPFD, 40);  // clear of the shell's own descriptors
    ::close(opened);
    ASSERT_GE(leak, 40);
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    sigset_t blocked, saved;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &blocked, &saved);

    // The probe reads its signal state first, with shell builtins only: the
    // shell blocks signals for a while around each command it starts.
    const fs::path report = folder_ / "report.txt";
    const fs::path probe = WriteScript(
        "sub/probe.exe",
        "{ while read -r line; do case $line in Sig[BI]*) printf '%s\\n' \"$line\";; esac\n"
        "  done < /proc/$$/status\n"
        "  pwd; readlink /proc/$$/fd/0; set -- $(cat /proc/$$/stat); echo $6\n"
        "  [ -e /proc/$$/fd/" +
            std::to_string(leak) +
            " ] && echo inherited || echo closed\n"
            "} > '" +
            report.string() +
            ".part'\n"
            "mv '" +
            report.string() + ".part' '" + report.string() + "'\n");

    const bool started = RunProgram(probe, {});

    ::sigprocmask(SIG_SETMASK, &saved, nullptr);
    ::sigaction(SIGPIPE, &previous, nullptr);
    ::close(leak);
    ASSERT_TRUE(started);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(report); }));

    std::istringstream lines(ReadText(report));
    std::string blockedLine, ignoredLine, cwd, input, session, fd;
    for (auto* line : {&blockedLine, &ignoredLine, &cwd, &input, &session, &fd}) {
        std::getline(lines, *line);
    }
    EXPECT_EQ(blockedLine, "SigBlk:\t0000000000000000");
    EXPECT_EQ(ignoredLine, "SigIgn:\t0000000000000000");
    EXPECT_EQ(cwd, (folder_ / "sub").string());
    EXPECT_EQ(input, "/dev/null");
    EXPECT_NE(session, std::to_string(::getsid(0)));
    EXPECT_EQ(fd, "closed");
}

TEST_F(ProcessControlTest, ALaunchedProgramThatEndedLeavesNoChildOfOurs) {
    const fs::path script = WriteScript("telvo.exe", "echo $$ > \"$0.pid\"\n");
    ASSERT_TRUE(RunProgram(script, {}));
    ASSERT_TRUE(WaitUntil([&] { return ReadText(folder_ / "telvo.exe.pid").ends_with('\n'); }));
    const pid_t pid = std::stoi(ReadText(folder_ / "telvo.exe.pid"));

    ASSERT_TRUE(WaitUntil([] { return !IsProcessRunning("telvo.exe"); }));
    // Neither the program nor the process that started it waits on us.
    errno = 0;
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace mirant::testing
