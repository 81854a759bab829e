/*
 * Tests the UI-thread wait helpers. ServeEventsFor blocks for at least the given milliseconds
 * while it still runs timers and queued calls. InsideUiWait is true only while such a wait is
 * running. RunFromEventLoop defers a request until the whole handler sequence around the waits has
 * returned, and runs requests from other threads on the UI thread.
 */
#include "console/ui_wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <string>
#include <thread>
#include <vector>

#include "run_loop_until.h"

namespace mirant::console {
namespace {

using mirant::testing::RunLoopUntil;

TEST(UiWaitTest, ServesTimersAndQueuedCallsWhileWaiting) {
    std::vector<std::string> seen;
    QTimer::singleShot(10, [&] { seen.push_back("timer"); });
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { seen.push_back("queued"); }, Qt::QueuedConnection);
    std::thread other([&] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { seen.push_back("from thread"); },
            Qt::QueuedConnection);
    });
    // The join makes sure both calls are posted before the wait starts. The timer fires at 10 ms,
    // after both queued calls.
    other.join();

    EXPECT_FALSE(InsideUiWait());
    QElapsedTimer clock;
    clock.start();
    // The wait serves all three events and returns no sooner than 60 ms.
    ServeEventsFor(60);
    EXPECT_GE(clock.elapsed(), 60) << "returned before its time";
    EXPECT_FALSE(InsideUiWait());
    EXPECT_EQ(seen, (std::vector<std::string>{"queued", "from thread", "timer"}));
}

// A close requested while a handler waits must not cut into that handler:
// it runs after the whole sequence, including its later waits, is done.
TEST(UiWaitTest, RequestMadeInsideAWaitRunsAfterTheSequenceUnwinds) {
    std::vector<std::string> seen;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            seen.push_back("begin");
            // Posted before the first wait, so that wait serves it: the
            // request is made inside a wait however late the wait begins.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [&] {
                    EXPECT_TRUE(InsideUiWait());
                    seen.push_back("request");
                    // This request is made while a wait is running, so it must not run until the
                    // outer handler has finished.
                    RunFromEventLoop([&] {
                        EXPECT_FALSE(InsideUiWait());
                        seen.push_back("close");
                    });
                },
                Qt::QueuedConnection);
            // The first wait serves the inner call posted above. The second wait must not serve
            // the deferred close.
            ServeEventsFor(30);
            seen.push_back("between waits");
            ServeEventsFor(30);
            seen.push_back("end");
        },
        Qt::QueuedConnection);
    // The sequence has five entries once the deferred close has run.
    RunLoopUntil([&] { return seen.size() == 5; });
    EXPECT_EQ(seen,
              (std::vector<std::string>{"begin", "request", "between waits", "end", "close"}));
}

TEST(UiWaitTest, RequestFromAnotherThreadRunsOnTheUiThread) {
    const auto uiThread = std::this_thread::get_id();
    std::thread::id ranOn;
    bool ran = false;
    std::thread other([&] {
        RunFromEventLoop([&] {
            ranOn = std::this_thread::get_id();
            ran = true;
        });
    });
    other.join();
    // The posting thread has already returned, so only the event loop can run the request here.
    RunLoopUntil([&] { return ran; });
    ASSERT_TRUE(ran);
    EXPECT_EQ(ranOn, uiThread);
}

}  // namespace
}  // namespace mirant::console
