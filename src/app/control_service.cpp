#include "app/control_service.h"

#include "host/control_channel.h"

namespace mirant::app {
namespace {

// Connections taken per wake-up: a crowd of clients cannot keep the UI
// thread in here; the rest are taken on the next turn of the event loop.
constexpr int kAcceptsPerTurn = 32;

}  // namespace

ControlService::ControlService(int listenFd, Handler handler, CloseRequests& closeRequests)
    : handler_(std::move(handler)),
      closeRequests_(closeRequests),
      listening_(listenFd, QSocketNotifier::Read) {
    QObject::connect(&listening_, &QSocketNotifier::activated, [this] { AcceptAll(); });
}

ControlService::~ControlService() = default;

void ControlService::AcceptAll() {
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
        host::AcceptedClient accepted = host::AcceptClient(listening_.socket());
        if (!accepted.accepted) return;
        if (accepted.client.get() >= 0) Serve(std::move(accepted.client));
    }
}

void ControlService::Serve(sys::UniqueFd client) {
    int number = 0;
    switch (host::ReadRequest(client.get(), number)) {
        case host::RequestRead::Invalid:
            return;  // closed without an answer
        case host::RequestRead::NotYet: {
            // The oldest waiting client makes room for the newest.
            if (waiting_.size() >= kMaxWaitingClients) Drop(waiting_.begin());
            const int fd = client.get();
            waiting_.push_back(Waiting{std::move(client),
                                       std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read),
                                       std::make_unique<QTimer>()});
            const auto at = std::prev(waiting_.end());
            QObject::connect(at->readable.get(), &QSocketNotifier::activated,
                             [this, at] { ServeWaiting(at, false); });
            at->deadline->setSingleShot(true);
            QObject::connect(at->deadline.get(), &QTimer::timeout,
                             [this, at] { ServeWaiting(at, true); });
            at->deadline->start(kRequestWaitMs);
            return;
        }
        case host::RequestRead::Request:
            break;
    }
    std::optional<std::string> answer = handler_(number);
    if (answer) {
        host::SendAnswer(client.get(), *answer);
    } else {
        closeRequests_.waiting.push_back(std::move(client));
    }
}

void ControlService::ServeWaiting(std::list<Waiting>::iterator at, bool timedOut) {
    sys::UniqueFd client = std::move(at->client);
    Drop(at);
    if (!timedOut) Serve(std::move(client));
}

void ControlService::Drop(std::list<Waiting>::iterator at) {
    // Called from the notifier's or the timer's own signal: they go once
    // control is back in the event loop, not under their own feet, and
    // nothing of theirs that is still queued reaches the erased entry.
    at->readable->setEnabled(false);
    at->deadline->stop();
    QObject::disconnect(at->readable.get(), nullptr, nullptr, nullptr);
    QObject::disconnect(at->deadline.get(), nullptr, nullptr, nullptr);
    at->readable.release()->deleteLater();
    at->deadline.release()->deleteLater();
    waiting_.erase(at);
}

}  // namespace mirant::app
