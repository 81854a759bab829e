#include "console/ui_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <utility>
#include <vector>

namespace mirant::console {
namespace {

// Both touched only on the UI thread.
int waitDepth = 0;
std::vector<std::function<void()>> heldBack;

void Post(std::function<void()> step);

void RunOrHold(std::function<void()> step) {
    if (waitDepth > 0) {
        heldBack.push_back(std::move(step));
    } else {
        step();
    }
}

void Post(std::function<void()> step) {
    QObject* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app, [step = std::move(step)]() mutable { RunOrHold(std::move(step)); },
        Qt::QueuedConnection);
}

// Posting again (rather than running here) lets the handler that made the
// outermost wait finish first: the step comes up only when control is back in
// the event loop. If that handler waits once more, the step is held again.
void ReleaseHeldBack() {
    auto steps = std::exchange(heldBack, {});
    for (auto& step : steps) Post(std::move(step));
}

}  // namespace

void ServeEventsFor(int milliseconds) {
    if (milliseconds <= 0) return;
    QElapsedTimer clock;
    clock.start();
    ++waitDepth;
    {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(milliseconds);
        loop.exec();
        // The loop ends early only when the application is already quitting;
        // the wait still lasts its full time, serving events as it goes.
        while (clock.elapsed() < milliseconds) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QThread::msleep(1);
        }
    }
    if (--waitDepth == 0) ReleaseHeldBack();
}

bool InsideUiWait() { return waitDepth > 0; }

void RunFromEventLoop(std::function<void()> step) { Post(std::move(step)); }

}  // namespace mirant::console
