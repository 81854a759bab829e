// The program: one instance per machine, the command line, then the relay
// with its console until the final close.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "app/app_version.h"
#include "app/command_line.h"
#include "app/face.h"
#include "app/run_program.h"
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
#include "host/single_instance.h"

namespace {

using namespace mirant;

int RunHeadless(int argc, char** argv, const app::CommandLine& options, int controlFd) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QString::fromStdString(app::ApplicationTitle()));
    console::HeadlessConsole console;
    return app::RunProgram(console, options, controlFd);
}

int RunWindow(int argc, char** argv, const app::CommandLine& options, int controlFd) {
    console::WindowApplication application(argc, argv);
    const QString title = QString::fromStdString(app::ApplicationTitle());
    QCoreApplication::setApplicationName(title);
    QGuiApplication::setWindowIcon(console::ProgramIcon());
    console::TMirantMain window(title);
    application.SetExceptionHandler(
        [&window](std::exception_ptr failure) { console::AppException(window, failure); });
    const int code = app::RunProgram(window, options, controlFd, [&window](app::MainForm& form) {
        app::ConnectWindow(window, form);
    });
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

    if (parsed.run->send) {
        std::string error;
        if (host::SendRequest(*parsed.run->send, error)) return 0;
        std::fprintf(stderr, "mirant: %s\n", error.c_str());
        return 1;
    }

    // A second instance ends at once, silently, with exit code 0. A name
    // held by another user is no instance of ours: this copy cannot run.
    host::InstanceAttempt attempt = host::SingleInstance::TryAcquire();
    switch (attempt.outcome) {
        case host::InstanceAttempt::Outcome::Acquired:
            break;
        case host::InstanceAttempt::Outcome::Running:
            return 0;
        case host::InstanceAttempt::Outcome::OtherUser:
            std::fprintf(stderr,
                         "mirant: The instance name %s is held by another user (uid %u): "
                         "this copy does not run\n",
                         std::string(host::kInstanceName).c_str(),
                         static_cast<unsigned>(attempt.holder));
            return 1;
        case host::InstanceAttempt::Outcome::Failed:
            return 0;
    }
    const auto& instance = attempt.lock;
    host::EnableSenderCredentials(instance->fd());

    RaiseDescriptorLimit();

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
    try {
        return face.face == app::Face::Window ? RunWindow(argc, argv, *parsed.run, instance->fd())
                                              : RunHeadless(argc, argv, *parsed.run, instance->fd());
    } catch (const std::exception& e) {
        // Nothing is left to show the failure in but standard error.
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        std::fputs("Unknown error\n", stderr);
    }
    return 0;
}
