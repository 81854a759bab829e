#include "app/run_program.h"

#include <QCoreApplication>
#include <stdexcept>
#include <string>

#include "app/control_service.h"
#include "app/status_report.h"
#include "app/termination_signals.h"
#include "console/app_exception.h"
#include "host/control_channel.h"
#include "host/executable_folder.h"

namespace mirant::app {

int RunProgram(console::FormConsole& console, const CommandLine& options,
               const ProgramSetup& setup) {
    MainFormSettings settings;
    settings.exeFolder = host::ExecutableFolder();
    settings.options = options;
    settings.endIfStartFails = setup.endIfStartFails;
    if (setup.serviceManager.Enabled()) {
        settings.notifyService = [&setup](std::string_view state, std::string& error) {
            return setup.serviceManager.Notify(state, error);
        };
    }
    // Destroyed before the console, which still shows what the shutdown logs.
    MainForm form(console, std::move(settings));
    TerminationRequests requests([&form] { form.CloseBtnClick(); });
    // Requests from sibling programs, one at a time, on this thread.
    ControlService control(setup.controlFd, [&console, &form](int number) {
        if (number == host::kStatusRequest) {
            std::string status;
            console::RunUiHandler(console, [&] { status = FormatStatus(form.Status()); });
            return status;
        }
        form.HandleRequest(number);
        return std::string(host::kDoneAnswer);
    });
    if (setup.attach) setup.attach(form);
    form.FormCreate();
    const int code = QCoreApplication::exec();
    if (!form.StartFailure().empty()) {
        throw std::runtime_error("mirant: The endpoints could not be started: " +
                                 form.StartFailure());
    }
    return code;
}

}  // namespace mirant::app
