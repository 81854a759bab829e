// The program: one instance per machine, the command line, then the relay
// with its console until the final close.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "app/app_version.h"
#include "app/command_line.h"
#include "app/face.h"
#include "app/program_exit.h"
#include "app/run_program.h"
#include "app/status_report.h"
#include "app/termination_signals.h"
#include "app/window_wiring.h"
#include "console/app_exception.h"
#include "console/headless_console.h"
#include "console/mirant_main.h"
#include "console/program_icon.h"
#include "console/window_application.h"
#include "host/calibration_import.h"
#include "host/calibration_store.h"
#include "host/control_channel.h"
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

int RunWindow(int argc, char** argv, const app::CommandLine& options, app::ProgramSetup setup) {
    console::WindowApplication application(argc, argv);
    const QString title = QString::fromStdString(app::ApplicationTitle());
    QCoreApplication::setApplicationName(title);
    QGuiApplication::setWindowIcon(console::ProgramIcon());
    console::TMirantMain window(title);
    application.SetExceptionHandler(
        [&window](std::exception_ptr failure) { console::AppException(window, failure); });
    setup.attach = [&window](app::MainForm& form) { app::ConnectWindow(window, form); };
    const int code = app::RunProgram(window, options, setup);
    application.SetExceptionHandler({});
    return code;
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

int main(int argc, char** argv) {
    // --help, --version and usage errors answer even while another copy runs.
    const app::ParsedCommandLine parsed = app::ParseCommandLine(argc, argv);
    if (!parsed.run) {
        std::fputs(parsed.out.c_str(), stdout);
        std::fputs(parsed.err.c_str(), stderr);
        return parsed.exitCode;
    }

    if (parsed.run->status) {
        std::string status;
        std::string error;
        if (host::QueryStatus(status, error)) {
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
        if (host::SendRequest(*parsed.run->send, error)) return 0;
        std::fprintf(stderr, "mirant: %s\n", error.c_str());
        return 1;
    }

    // Read before anything is launched, and taken out of the environment so
    // that no sibling inherits it.
    app::ProgramSetup setup;
    setup.serviceManager = host::ServiceNotifier::FromEnvironment();

    // A second instance ends at once, silently, with exit code 0. A name
    // held by another user is no instance of ours, and a lock that cannot be
    // taken is no second copy: this copy cannot run, and says why.
    RaiseDescriptorLimit();
    host::InstanceAttempt attempt = host::SingleInstance::TryAcquire();
    if (const auto end = app::EndForInstance(attempt)) {
        if (!end->message.empty()) std::fprintf(stderr, "%s\n", end->message.c_str());
        return end->exitCode;
    }
    const auto& instance = attempt.lock;
    setup.controlFd = instance->fd();
    if (!host::EnableSenderCredentials(instance->fd())) {
        // Without the senders' credentials every request is refused.
        std::fprintf(stderr,
                     "Requests from sibling programs cannot be checked (%s): they are ignored\n",
                     std::strerror(errno));
    }

    // The one place that chooses between the window and the headless console,
    // while the program is still a single thread (the display is tried in a
    // child process).
    const app::FaceChoice face = app::ChooseFace(parsed.run->headless);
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
            return face.face == app::Face::Window ? RunWindow(argc, argv, *parsed.run, setup)
                                                  : RunHeadless(argc, argv, *parsed.run, setup);
        },
        failure);
    if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
    return code;
}
