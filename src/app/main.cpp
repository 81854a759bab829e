// mirant: the relay with its operator window, or headless where no display
// can be opened.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>
#include <exception>

#include "app/app_version.h"
#include "app/program_main.h"
#include "app/window_face.h"
#include "app/window_wiring.h"
#include "console/app_exception.h"
#include "console/mirant_main.h"
#include "console/program_icon.h"
#include "console/window_application.h"

namespace {

using namespace mirant;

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

}  // namespace

int main(int argc, char** argv) {
    const app::WindowFace window{app::PlatformPluginLoads, RunWindow};
    return app::ProgramMain(argc, argv, &window);
}
