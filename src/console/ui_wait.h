// Waiting on the UI thread without freezing it, and keeping requests that
// must not run inside such a wait (the final close) out of it.
//
// Start and stop pause on the UI thread (ServerStop waits 100 ms so that the
// listener threads' lines get out first). During the pause the event loop
// keeps running: timers fire, queued log lines are written, requests arrive.
// A request that would end the program must not run in the middle of the
// interrupted sequence, so it is held back until every wait has returned and
// the sequence has gone back to the event loop.
#pragma once

#include <functional>

namespace mirant::console {

// Returns after `milliseconds` (at once when it is not positive), having
// served the UI thread's events meanwhile, in the order they were posted.
// Calls may nest: an event served inside a wait may wait itself. UI thread.
void ServeEventsFor(int milliseconds);

// True while the UI thread is inside ServeEventsFor. UI thread.
bool InsideUiWait();

// Runs `step` on the UI thread from the top of its event loop: never inside a
// wait, never in the middle of the handler that was running when it was
// requested. Callable from any thread; needs the QCoreApplication. A step
// still pending when the application object goes away is dropped.
void RunFromEventLoop(std::function<void()> step);

}  // namespace mirant::console
