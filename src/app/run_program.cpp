#include "app/run_program.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include "app/status_report.h"
#include "app/termination_signals.h"
#include "console/app_exception.h"
#include "host/control_channel.h"
#include "host/executable_folder.h"

namespace mirant::app {

int RunProgram(console::FormConsole& console, const CommandLine& options, int controlFd,
               const std::function<void(MainForm&)>& attach) {
    MainFormSettings settings;
    settings.exeFolder = host::ExecutableFolder();
    settings.options = options;
    // Destroyed before the console, which still shows what the shutdown logs.
    MainForm form(console, std::move(settings));
    TerminationRequests requests([&form] { form.CloseBtnClick(); });
    // Requests from sibling programs, one datagram at a time, on this thread.
    QSocketNotifier control(controlFd, QSocketNotifier::Read);
    QObject::connect(&control, &QSocketNotifier::activated, [&console, &form, controlFd] {
        const auto request = host::ReceiveRequest(controlFd);
        if (!request) return;
        if (request->number == host::kStatusRequest) {
            console::RunUiHandler(console, [&] {
                host::AnswerRequest(controlFd, *request, FormatStatus(form.Status()));
            });
            return;
        }
        form.HandleRequest(request->number);
        host::AcknowledgeRequest(controlFd, *request);
    });
    if (attach) attach(form);
    form.FormCreate();
    return QCoreApplication::exec();
}

}  // namespace mirant::app
