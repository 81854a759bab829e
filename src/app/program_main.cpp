#include "app/program_main.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "app/app_version.h"
#include "app/command_line.h"
#include "app/program_exit.h"
#include "app/run_program.h"
#include "app/status_report.h"
#include "app/termination_signals.h"
#include "console/app_exception.h"
#include "console/headless_console.h"
#include "host/calibration_import.h"
#include "host/calibration_store.h"
#include "host/config_check.h"
#include "host/control_channel.h"
#include "host/control_folder.h"
#include "host/executable_folder.h"
#include "host/port_holders.h"
#include "host/service_notify.h"
#include "host/single_instance.h"

namespace {

using namespace mirant;

int RunHeadless(int argc, char** argv, const app::CommandLine& options,
                const app::ProgramSetup& setup) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QString::fromStdString(app::ApplicationTitle()));
    console::HeadlessConsole console;
    // Nobody can press START again: a start that cannot bind ends the
    // program, for a service manager to start it anew.
    app::ProgramSetup headless = setup;
    headless.endIfStartFails = true;
    return app::RunProgram(console, options, headless);
}

// The relay's fixed UDP ports, as another user's relay would hold them.
constexpr unsigned kUdpPortNumbers[] = {7500, 7502, 7499, 7498, 7497};
constexpr std::span<const unsigned> kUdpPorts(kUdpPortNumbers);

// The running copy's pid as it tells it, or nothing within a second.
std::optional<long> RunningPid(const std::filesystem::path& controlFolder) {
    std::string status;
    std::string error;
    if (!host::QueryStatus(status, error, controlFolder, 1000)) return std::nullopt;
    return app::PidFromStatus(status);
}

// --check-config: the files a start would read (the same folders, --folder
// and --config included), read the same way; nothing is written, locked or
// bound, so it answers while a copy runs.
int CheckConfiguration(const app::CommandLine& options) {
    host::ProgramFolders folders;
    try {
        folders = host::ChooseProgramFolders(host::ExecutableFolder(), options.folder,
                                             options.iniFile, host::BuildInstalledLayout());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mirant: Cannot find the program's folder: %s\n", e.what());
        return 1;
    }
    const host::ConfigCheck check =
        host::CheckConfig(folders.iniFile, host::CalibrationStorePath());
    std::fputs(check.report.c_str(), stdout);
    if (std::fflush(stdout) != 0) return 1;
    return check.errors == 0 ? 0 : 1;
}

// Every descriptor the system allows us: the echo server keeps its
// connections to half of them, and the rest stays for files and sockets.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        std::fprintf(stderr, "Cannot raise the descriptor limit: %s\n", std::strerror(errno));
    }
}

}  // namespace

namespace mirant::app {

int ProgramMain(int argc, char** argv, const WindowFace* window) {
    // --help, --version and usage errors answer even while another copy runs.
    const app::ParsedCommandLine parsed = app::ParseCommandLine(argc, argv);
    if (!parsed.run) {
        std::fputs(parsed.out.c_str(), stdout);
        std::fputs(parsed.err.c_str(), stderr);
        return parsed.exitCode;
    }

    if (parsed.run->checkConfig) return CheckConfiguration(*parsed.run);

    const std::filesystem::path controlFolder = host::ControlFolder();
    if (parsed.run->status) {
        std::string status;
        std::string error;
        if (host::QueryStatus(status, error, controlFolder)) {
            if (parsed.run->json) {
                const auto read = app::ParseStatus(status);
                if (!read) {
                    std::fputs("mirant: The running instance's state could not be read\n", stderr);
                    return 1;
                }
                status = app::FormatStatusJson(*read);
            }
            std::fputs(status.c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        std::fprintf(stderr, "mirant: %s\n", error.c_str());
        return 1;
    }

    if (parsed.run->send) {
        std::string error;
        if (host::SendRequest(*parsed.run->send, error, controlFolder)) return 0;
        std::fprintf(stderr, "mirant: %s\n", error.c_str());
        return 1;
    }

    // Read before anything is launched, and taken out of the environment so
    // that no sibling inherits it.
    app::ProgramSetup setup;
    setup.serviceManager = host::ServiceNotifier::FromEnvironment();

    // A second instance ends at once with exit code 0 (saying so only to an
    // operator at a terminal), and a lock that cannot be taken is no second
    // copy: this copy cannot run, and says why.
    RaiseDescriptorLimit();
    host::InstanceAttempt attempt = host::SingleInstance::TryAcquire(controlFolder);
    const bool toTerminal = ::isatty(STDERR_FILENO) == 1;
    std::optional<long> runningPid;
    if (attempt.outcome == host::InstanceAttempt::Outcome::Running && toTerminal) {
        runningPid = RunningPid(controlFolder);
    }
    if (const auto end = app::EndForInstance(attempt, toTerminal, runningPid)) {
        if (!end->message.empty()) std::fprintf(stderr, "%s\n", end->message.c_str());
        return end->exitCode;
    }
    // Another user's relay holds the lock of its own user: the fixed ports
    // tell it, and two relays must not share them.
    if (const auto holder = host::ForeignUdpPortHolder(kUdpPorts)) {
        std::fprintf(stderr, "%s\n", app::EndForForeignPort(*holder).message.c_str());
        return 1;
    }
    app::CloseRequests closeRequests;
    setup.controlFd = attempt.lock->fd();
    setup.closeRequests = &closeRequests;

    // The one place that chooses between the window and the headless console,
    // while the program is still a single thread (the display is tried in a
    // child process).
    const app::FaceChoice face =
        app::ChooseFace(parsed.run->headless, window ? window->displayOpens : app::DisplayProbe{});
    if (!face.fallbackReason.empty()) std::fprintf(stderr, "%s\n", face.fallbackReason.c_str());

    // Optrek's calibration values, before anything else runs.
    {
        host::CalibrationFile store;
        host::ImportOptrekConfigAtStart(store);
    }

    app::InstallTerminationHandlers();
    // A failure that ends the program fails it, so a service manager
    // restarts the relay; nothing is left to show it in but standard error.
    std::string failure;
    const int code = app::RunReportingFailure(
        [&] {
            return face.face == app::Face::Window ? window->run(argc, argv, *parsed.run, setup)
                                                  : RunHeadless(argc, argv, *parsed.run, setup);
        },
        failure);
    if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
    // Everything is closed: free the instance, then tell those who asked for
    // the close, so that a copy they start next finds the way clear.
    attempt.lock->Release();
    for (const auto& client : closeRequests.waiting) {
        host::SendAnswer(client.get(), closeRequests.answer);
    }
    return code;
}

}  // namespace mirant::app
