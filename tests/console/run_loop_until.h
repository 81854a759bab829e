// Runs a plain event loop, as the program's main loop does, until `done()` or
// a generous bound; the bound only keeps a broken build from hanging.
#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>

namespace mirant::testing {

template <class Done>
void RunLoopUntil(Done done) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done()) loop.quit();
    });
    poll.start(2);
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace mirant::testing
