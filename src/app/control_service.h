// The relay's end of the control channel (host/control_channel.h), on the UI
// thread: it takes each connection, reads its one request, has it handled
// and answers it, one request at a time. Nothing here waits on a client: a
// client that has not sent its request yet is watched, at most
// kMaxWaitingClients of them for kRequestWaitMs each, and an answer nobody
// reads is left in that client's own connection.
#pragma once

#include <QSocketNotifier>
#include <QTimer>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sys/unique_fd.h"

namespace mirant::app {

// The connections of close requests (1224), answered only once the program
// has closed: after the final close, with the instance lock released.
struct CloseRequests {
    std::vector<sys::UniqueFd> waiting;
    std::string answer;  // set when the program knows how its close went
};

class ControlService {
public:
    // Handles request `number` (host::kStatusRequest for the status) and
    // returns its answer; empty for a request answered at the program's end
    // (its connection then joins `closeRequests.waiting`).
    using Handler = std::function<std::optional<std::string>(int number)>;

    // Construct after the QCoreApplication, on the UI thread.
    ControlService(int listenFd, Handler handler, CloseRequests& closeRequests);
    ~ControlService();
    ControlService(const ControlService&) = delete;
    ControlService& operator=(const ControlService&) = delete;

    // Clients that connected and have not sent their request yet, at most.
    static constexpr std::size_t kMaxWaitingClients = 16;
    // How long such a client may take to send it.
    static constexpr int kRequestWaitMs = 5000;

private:
    struct Waiting {
        sys::UniqueFd client;
        std::unique_ptr<QSocketNotifier> readable;
        std::unique_ptr<QTimer> deadline;
    };

    void AcceptAll();
    void Serve(sys::UniqueFd client);
    // Serves the waiting client `at`, whose request may have come.
    void ServeWaiting(std::list<Waiting>::iterator at, bool timedOut);
    void Drop(std::list<Waiting>::iterator at);

    Handler handler_;
    CloseRequests& closeRequests_;
    QSocketNotifier listening_;
    std::list<Waiting> waiting_;
};

}  // namespace mirant::app
