#include "host/process_supervision.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "host/process_list.h"
#include "host/process_termination.h"
#include "host/program_launch.h"
#include "host/program_trust.h"
#include "sys/monotonic_clock.h"
#include "sys/regular_file.h"

namespace mirant::host {
std::int64_t SupervisorHost::MonotonicMs() { return sys::MonotonicMs(); }

ProcessSupervisor::ProcessSupervisor(SupervisorHost& host, std::filesystem::path executableFolder)
    : host_(host),
      optrekPath_(executableFolder / "optrek.exe"),
      optrekFolderPath_(executableFolder / "optrek" / "optrek.exe"),
      telvoPath_(executableFolder / "telvo.exe") {}

void ProcessSupervisor::StopForRestart(std::string_view exeName, bool (*kill)(),
                                       std::string_view terminated) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (!IsProcessRunning(exeName)) return;
        if (kill()) {
            host_.ServiceLog(terminated);
            return;
        }
        host_.Delay(1000);
    }
}

void ProcessSupervisor::RestartOptrek() {
    // Its waits serve the UI thread's events, a tick among them; a nested
    // restart from a click meanwhile keeps the flag until the outer one ends.
    struct Restarting {
        explicit Restarting(bool& flag) : flag(flag), outer(flag) { flag = true; }
        ~Restarting() { flag = outer; }
        bool& flag;
        const bool outer;
    } restarting(restarting_);
    RestartOptrekSteps();
}

void ProcessSupervisor::RestartOptrekSteps() {
    const std::filesystem::path* path = &optrekPath_;
    if (!sys::IsRegularFile(*path)) {
        path = &optrekFolderPath_;
        if (!sys::IsRegularFile(*path)) {
            host_.ServiceLog("▷ No File : Optrek.exe");
            return;
        }
    }

    // Checked before anything is stopped: a refused file leaves the running
    // copies as they are.
    if (!Trusted(*path)) return;

    StopForRestart("optrek.exe", KillOptrekProcess, "▷ Terminated : Optrek.exe");
    StopForRestart("telvo.exe", KillTelvoProcess, "▷ Terminated : Telvo.exe");
    host_.Delay(1000);
    // A copy that would not go away keeps running alone rather than beside
    // a second capture program.
    if (const auto left = FindProcess("optrek.exe", ::getpid())) {
        host_.ServiceLog("▷ Still running : Optrek.exe (pid " + std::to_string(*left) + ")");
        return;
    }

    host_.ServiceLog("▷ Check");
    host_.SetOptrekButtonEnabled(false);
    int error = 0;
    if (RunProgram(*path, {}, error)) {
        host_.ServiceLog("▷ Execute OPTREK");
        TelvoLaunched.store(false);
    } else {
        host_.ServiceLog(std::string("▷ Optrek Execution Failed : ") + std::strerror(error));
    }
    host_.SetOptrekButtonEnabled(true);
}

bool ProcessSupervisor::Trusted(const std::filesystem::path& file) {
    const std::string why = WhyNotTrusted(file);
    if (why.empty()) return true;
    host_.ServiceLog("▷ Not Executed : " + file.string() + ": " + why);
    return false;
}

std::optional<pid_t> ProcessSupervisor::KillAll(std::string_view exeName, bool (*kill)(),
                                                std::string_view label) {
    // Something outside may start a new copy for every one we end; the close
    // must not wait on that for ever.
    for (int killed = 0; killed < kMaxKillsAtClose && kill(); ++killed) host_.Delay(300);
    const auto left = FindProcess(exeName, ::getpid());
    if (left) {
        host_.ServiceLog("▷ Still running : " + std::string(label) + " (pid " +
                         std::to_string(*left) + ")");
    }
    return left;
}

std::optional<pid_t> ProcessSupervisor::KillAllOptrek() {
    return KillAll("optrek.exe", KillOptrekProcess, "Optrek.exe");
}

std::optional<pid_t> ProcessSupervisor::KillAllTelvo() {
    return KillAll("telvo.exe", KillTelvoProcess, "Telvo.exe");
}

void ProcessSupervisor::RequestTelvo() {
    if (TelvoLaunched.load(std::memory_order_relaxed)) return;
    if (!telvoRequested_.load(std::memory_order_relaxed)) {
        telvoRequested_.store(true, std::memory_order_relaxed);
    }
}

void ProcessSupervisor::ServeTelvoRequest() {
    if (!telvoRequested_.exchange(false) || restarting_) return;
    if (!EnsureTelvoRunning()) telvoRequested_.store(true);
}

bool ProcessSupervisor::EnsureTelvoRunning() {
    if (TelvoLaunched.load()) return true;

    const std::int64_t now = host_.MonotonicMs();
    const std::int64_t lookedAt = telvoLookedAt_.load(std::memory_order_relaxed);
    if (lookedAt != kNeverLooked && now - lookedAt < kTelvoRetryMs) return false;
    telvoLookedAt_.store(now, std::memory_order_relaxed);

    if (const auto running = FindProcess("telvo.exe", ::getpid())) {
        // Started elsewhere: left alone, and said once per copy.
        if (*running != telvoReported_) {
            telvoReported_ = *running;
            host_.ServiceLog("▷ Already running : Telvo.exe (pid " + std::to_string(*running) +
                             ")");
        }
        return true;
    }
    // A missing file is left to fail the launch; one that is there must be
    // safe to run.
    if (sys::IsRegularFile(telvoPath_) && !Trusted(telvoPath_)) return true;
    if (RunProgram(telvoPath_, {})) {
        host_.ServiceLog("▷ Execute Telvo");
        TelvoLaunched.store(true);
    } else {
        host_.ServiceLog("▷ Telvo Execution Failed");
    }
    return true;
}

}  // namespace mirant::host
