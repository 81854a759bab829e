// Supervision of the sibling programs Optrek (the capture program that feeds
// UDP 7500) and Telvo (its companion): restarting Optrek from the operator's
// button, launching Telvo once per Optrek launch when skeleton data flows, and
// stopping every copy of both when the program closes for real.
//
// Both are looked for in the executable's folder: optrek.exe there, else
// optrek/optrek.exe; telvo.exe there. A file that another user could change
// (program_trust.h) is never executed: "▷ Not Executed : <file>: <why>".
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace mirant::host {

// What the supervisor needs from the program around it.
class SupervisorHost {
public:
    virtual ~SupervisorHost() = default;

    // The UI thread's wait: returns after `milliseconds`, having served the
    // UI thread's events meanwhile (a button click may start a nested
    // restart inside it). UI thread.
    virtual void Delay(int milliseconds) = 0;
    // Adds a line to the service log. Any thread; never waits.
    virtual void ServiceLog(std::string_view line) = 0;
    // Enables or disables the Optrek button. UI thread.
    virtual void SetOptrekButtonEnabled(bool enabled) = 0;
    // Milliseconds of a monotonic clock. Any thread.
    virtual std::int64_t MonotonicMs();
};

class ProcessSupervisor {
public:
    // `executableFolder` holds optrek.exe / optrek/optrek.exe and telvo.exe.
    ProcessSupervisor(SupervisorHost& host, std::filesystem::path executableFolder);

    // UI thread.
    void OptrekBtnClick() { RestartOptrek(); }
    // Stops the running copies of Optrek and Telvo and launches Optrek again;
    // reports each step in the service log, and why a launch failed. A copy
    // that could not be stopped keeps running alone and is named ("▷ Still
    // running : Optrek.exe (pid N)"). Only copies of this user's count
    // (process_list.h).
    void RestartOptrek();
    // Terminate every copy, pausing 300 ms after each; they stop at the first
    // copy that cannot be terminated, and after kMaxKillsAtClose copies (a
    // copy that something outside starts again must not hold the close).
    // A copy still running then is named in the service log, and its pid
    // returned.
    std::optional<pid_t> KillAllOptrek();
    std::optional<pid_t> KillAllTelvo();
    static constexpr int kMaxKillsAtClose = 10;

    // The 7500 listener thread, after every datagram that passed the
    // checksum: asks for Telvo unless this supervisor launched it since the
    // last Optrek launch. One atomic load and at most one store: the
    // listener never scans processes or forks.
    void RequestTelvo();
    // UI thread, once a second while the relay runs: serves what the
    // listener asked for with EnsureTelvoRunning. A request the
    // once-a-second limit holds back waits for the next call. A request met
    // inside RestartOptrek's waits is dropped: it came from the copy being
    // replaced, and the new copy's datagrams ask again.
    void ServeTelvoRequest();
    // UI thread: forgets a pending request. At STOP and on every tick while
    // the relay is stopped or closing, so that data from before the stop
    // never starts a Telvo afterwards (one the close would kill again).
    void DropTelvoRequest() { telvoRequested_.store(false); }

    // UI thread: launches Telvo unless it runs or was launched since the
    // last Optrek launch. A copy of ours started elsewhere is left alone,
    // with one line per copy ("▷ Already running : Telvo.exe (pid N)"). It looks (process scan,
    // launch, log line) at most once a second, so a site without telvo.exe gets at most one failure
    // line a second. False when the limit held the look back.
    bool EnsureTelvoRunning();

    // Set when this supervisor launched Telvo, cleared when it launched
    // Optrek; both on the UI thread. The listener only reads it.
    std::atomic<bool> TelvoLaunched{false};

private:
    // One stop phase of RestartOptrek: up to 4 attempts, pausing 1000 ms
    // after each failed termination.
    void RestartOptrekSteps();
    // Whether `file` may be executed (program_trust.h); when not, one
    // service-log line names it and says why.
    bool Trusted(const std::filesystem::path& file);
    void StopForRestart(std::string_view exeName, bool (*kill)(), std::string_view terminated);
    std::optional<pid_t> KillAll(std::string_view exeName, bool (*kill)(), std::string_view label);

    SupervisorHost& host_;
    const std::filesystem::path optrekPath_;
    const std::filesystem::path optrekFolderPath_;
    const std::filesystem::path telvoPath_;

    static constexpr std::int64_t kNeverLooked = INT64_MIN;
    static constexpr std::int64_t kTelvoRetryMs = 1000;
    std::atomic<std::int64_t> telvoLookedAt_{kNeverLooked};
    std::atomic<bool> telvoRequested_{false};
    bool restarting_ = false;  // RestartOptrek is under way (UI thread only)
    pid_t telvoReported_ = 0;  // the Telvo started elsewhere last named (UI thread only)
};

}  // namespace mirant::host
