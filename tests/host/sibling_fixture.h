// A temporary folder that stands in for the executable's folder, with
// stand-ins for the sibling programs, and a SupervisorHost that records.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/process_list.h"
#include "host/process_supervision.h"

extern char** environ;

namespace mirant::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls `done` every 10 ms for at most `limit`; true once it held.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

inline std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Records what the supervisor reports. Its wait moves the fake monotonic
// clock by the full amount and lets no real time pass: what happens in the
// world meanwhile (a terminated copy ends, a new one is started) the test
// says with WhileWaiting, which every wait runs once before it returns.
class FakeHost : public host::SupervisorHost {
public:
    void Delay(int milliseconds) override {
        std::function<void()> meanwhile;
        {
            std::lock_guard lock(mutex_);
            delays_.push_back(milliseconds);
            meanwhile = meanwhile_;
        }
        clock_ += milliseconds;
        if (meanwhile) meanwhile();
    }
    void ServiceLog(std::string_view line) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    }
    void SetOptrekButtonEnabled(bool enabled) override {
        std::lock_guard lock(mutex_);
        buttons_.push_back(enabled);
    }
    std::int64_t MonotonicMs() override { return clock_; }

    void Advance(std::int64_t milliseconds) { clock_ += milliseconds; }
    void WhileWaiting(std::function<void()> meanwhile) {
        std::lock_guard lock(mutex_);
        meanwhile_ = std::move(meanwhile);
    }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<int> Delays() const {
        std::lock_guard lock(mutex_);
        return delays_;
    }
    std::vector<bool> Buttons() const {
        std::lock_guard lock(mutex_);
        return buttons_;
    }
    int Count(std::string_view line) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<int> delays_;
    std::vector<bool> buttons_;
    std::function<void()> meanwhile_;
    std::atomic<std::int64_t> clock_{5'000'000};
};

class SiblingFixture : public ::testing::Test {
protected:
    // The folder exists from construction on, so that members of derived
    // fixtures can be given it.
    SiblingFixture() {
        char pattern[] = "/tmp/mirant-siblings-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder");
        folder_ = pattern;
        // Readable by everyone: some tests look at it as another user.
        fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    }

    void TearDown() override {
        KillLeftovers();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // A copy of sleep(1) called `name`: one process that runs for 30 s under
    // that name, and ends at once when terminated.
    fs::path Sleeper(const std::string& name) {
        const fs::path path = folder_ / "copies" / name;
        fs::create_directories(path.parent_path());
        if (!fs::exists(path)) {
            fs::copy_file(fs::exists("/usr/bin/sleep") ? "/usr/bin/sleep" : "/bin/sleep", path);
        }
        return path;
    }

    // An executable file at `relative` in the folder.
    fs::path WriteExecutable(const std::string& relative, const std::string& text) {
        const fs::path path = folder_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        return path;
    }

    fs::path WriteScript(const std::string& relative, const std::string& body) {
        return WriteExecutable(relative, "#!/bin/sh\n" + body);
    }

    // A sibling stand-in at `relative`: it writes its working folder into
    // "<itself>.cwd", then becomes a sleeper of the same file name.
    fs::path InstallStandIn(const std::string& relative) {
        const std::string name = fs::path(relative).filename();
        return WriteScript(relative,
                           "pwd > \"$0.cwd\"\nexec '" + Sleeper(name).string() + "' 30\n");
    }

    // The working folder a stand-in reported, once it did.
    std::string ReportedFolder(const std::string& relative) {
        const fs::path report = folder_ / (relative + ".cwd");
        WaitUntil([&] { return ReadText(report).ends_with('\n'); });
        std::string text = ReadText(report);
        if (!text.empty()) text.pop_back();
        return text;
    }

    // Starts a sleeper called `name` as a child of the test; returns once it
    // runs under that name.
    pid_t StartCopy(std::string name) {
        const fs::path path = Sleeper(name);
        char seconds[] = "30";
        char* argv[] = {name.data(), seconds, nullptr};
        pid_t pid = -1;
        EXPECT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
        children_.push_back(pid);
        EXPECT_TRUE(WaitUntil([&] { return host::ProcessMatches(pid, name); })) << name;
        return pid;
    }

    // The same, run as user `uid` (the test runs as root).
    pid_t StartCopyAs(std::string name, uid_t uid) {
        const fs::path path = Sleeper(name);
        const pid_t pid = ::fork();
        if (pid == 0) {
            char seconds[] = "30";
            char* argv[] = {name.data(), seconds, nullptr};
            if (::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0) {
                ::execv(path.c_str(), argv);
            }
            ::_exit(127);
        }
        children_.push_back(pid);
        EXPECT_TRUE(WaitUntil([&] { return ProcessMatchesAnyone(pid, name); })) << name;
        return pid;
    }

    // Whether `pid` is alive and called `name`, whoever it belongs to (the
    // relay's own search sees only its user's).
    static bool ProcessMatchesAnyone(pid_t pid, const std::string& name) {
        const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(')');
        return close != std::string::npos && stat.compare(close, 3, ") Z") != 0 &&
               stat.find("(" + name + ")") != std::string::npos;
    }

    // Ends every process started from the folder and waits until they are
    // gone, so that the next case starts from a clean slate; collects the
    // test's own children.
    void KillLeftovers() {
        for (const pid_t child : children_) ::kill(child, SIGKILL);
        EXPECT_TRUE(WaitUntil([&] { return KillStartedFromFolder() == 0; }));
        for (const pid_t child : children_) ::waitpid(child, nullptr, 0);
        children_.clear();
    }

    // The live processes called `name`, in /proc order.
    static std::vector<pid_t> Copies(std::string_view name) {
        std::vector<pid_t> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc", error)) {
            const std::string id = entry.path().filename();
            if (id.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t pid = std::stoi(id);
            if (host::ProcessMatches(pid, name)) found.push_back(pid);
        }
        return found;
    }

    fs::path folder_;
    std::vector<pid_t> children_;

private:
    // Sends SIGKILL to every live process whose image or command line is in
    // the folder; returns how many there were.
    int KillStartedFromFolder() {
        const std::string mark = folder_.string();
        int found = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t pid = std::stoi(name);
            const std::string stat = ReadText(entry.path() / "stat");
            const auto close = stat.rfind(')');
            if (close == std::string::npos || stat.compare(close, 3, ") Z") == 0) continue;
            const std::string image = fs::read_symlink(entry.path() / "exe", error).string();
            const std::string args = ReadText(entry.path() / "cmdline");
            if (image.starts_with(mark) || args.find(mark) != std::string::npos) {
                ::kill(pid, SIGKILL);
                ++found;
            }
        }
        return found;
    }
};

}  // namespace mirant::testing
