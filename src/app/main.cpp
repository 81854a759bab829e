// The program: one instance per machine, the command line, then the relay
// with its console until the final close.
#include <QCoreApplication>
#include <QString>
#include <cstdio>
#include <exception>
#include <utility>

#include "app/app_version.h"
#include "app/command_line.h"
#include "app/main_form.h"
#include "app/termination_signals.h"
#include "console/headless_console.h"
#include "host/executable_folder.h"
#include "host/single_instance.h"

namespace {

using namespace mirant;

int RunHeadless(int argc, char** argv, const app::CommandLine& options) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QString::fromStdString(app::ApplicationTitle()));

    // Destroyed in reverse: the form (and the relay it owns) before the
    // console, so the console writes whatever the shutdown still logged.
    console::HeadlessConsole console;
    app::MainFormSettings settings;
    settings.exeFolder = host::ExecutableFolder();
    settings.options = options;
    app::MainForm form(console, std::move(settings));
    app::TerminationRequests requests([&form] { form.CloseBtnClick(); });
    form.FormCreate();
    QCoreApplication::exec();
    return 0;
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

    // A second instance ends at once, silently, with exit code 0.
    const auto instance = host::SingleInstance::Acquire();
    if (!instance) return 0;

    app::InstallTerminationHandlers();
    try {
        // The one place that chooses between the window and the headless
        // console. The window is not built yet, so every run is headless,
        // whether --headless was given or not.
        return RunHeadless(argc, argv, *parsed.run);
    } catch (const std::exception& e) {
        // Nothing is left to show the failure in but standard error.
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        std::fputs("Unknown error\n", stderr);
    }
    return 0;
}
