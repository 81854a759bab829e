#include "app/run_program.h"

#include <QCoreApplication>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/status_report.h"
#include "app/termination_signals.h"
#include "console/app_exception.h"
#include "host/control_channel.h"
#include "host/executable_folder.h"
#include "host/window_messages.h"
#include "relay/udp_endpoint.h"

namespace mirant::app {

int RunProgram(console::FormConsole& console, const CommandLine& options,
               const ProgramSetup& setup) {
    MainFormSettings settings;
    const host::ProgramFolders folders = host::ChooseProgramFolders(
        host::ExecutableFolder(), options.folder, options.iniFile, host::BuildInstalledLayout());
    settings.exeFolder = folders.folder;
    settings.iniFileName = folders.iniFile;
    settings.options = options;
    settings.endIfStartFails = setup.endIfStartFails;
    if (setup.serviceManager.Enabled()) {
        settings.notifyService = [&setup](std::string_view state, std::string& error) {
            return setup.serviceManager.Notify(state, error);
        };
        settings.watchdog = setup.serviceManager.Watchdog();
    }
    // Destroyed before the console, which still shows what the shutdown logs.
    MainForm form(console, std::move(settings));
    TerminationRequests requests([&form] { form.CloseBtnClick(); });
    // Requests from sibling programs, one at a time, on this thread.
    CloseRequests unused;
    CloseRequests& closeRequests = setup.closeRequests ? *setup.closeRequests : unused;
    ControlService control(
        setup.controlFd,
        [&console, &form](int number) -> std::optional<std::string> {
            if (number == host::kStatusRequest) {
                std::string status;
                console::RunUiHandler(console, [&] { status = FormatStatus(form.Status()); });
                return status;
            }
            form.HandleRequest(number);
            // A close request is answered once the program has closed.
            if (number == host::kRecvCloseRequest) return std::nullopt;
            return std::string(host::kDoneAnswer);
        },
        closeRequests);
    // A close that could not run to its end leaves the program running: the
    // requests that asked for it learn so now.
    form.SetCloseFailedHandler([&closeRequests](const std::string& reason) {
        const std::string answer = host::FailedAnswer("The close did not complete: " + reason);
        for (const auto& client : closeRequests.waiting) host::SendAnswer(client.get(), answer);
        closeRequests.waiting.clear();
    });
    if (setup.attach) setup.attach(form);
    form.FormCreate();
    // Said once: every endpoint is granted the same, whatever START does.
    if (const int granted = relay::ReceiveBufferGranted(); granted > 0) {
        console.ServiceLog(relay::ReceiveBufferReport(granted));
    }
    const int code = QCoreApplication::exec();
    if (!form.ClosedForGood()) {
        closeRequests.answer = host::FailedAnswer("Mirant ended without its final close");
    } else if (form.CloseProblems().empty()) {
        closeRequests.answer = host::kDoneAnswer;
    } else {
        closeRequests.answer = host::FailedAnswer(form.CloseProblems());
    }
    if (!form.StartFailure().empty()) {
        throw std::runtime_error("mirant: The endpoints could not be started: " +
                                 form.StartFailure());
    }
    return code;
}

}  // namespace mirant::app
