#pragma once
// How device callbacks (HID and USB) reach the program's main loop without tying the platform layer to an
// event-loop library.
//
// Every callback of a HID Manager or a USB watch is queued here from whatever thread noticed the event (a
// device's reader thread, the udev or libusb event thread, a simulated device) and runs only when the main
// loop calls dispatchMainLoop(), one at a time, on that thread. A program with an event loop installs a
// wake handler once, at start, that schedules dispatchMainLoop() on its loop, e.g.
//     orvik::setMainLoopWakeHandler([] {
//         QMetaObject::invokeMethod(qApp, [] { orvik::dispatchMainLoop(); }, Qt::QueuedConnection);
//     });
// Tests call dispatchMainLoop() themselves. While the main thread sleeps (a 1 s protocol wait), nothing
// is dispatched, but device queues keep filling.

#include <cstddef>
#include <functional>

namespace orvik {

// Queues a task for the main loop; callable from any thread.
void postToMainLoop(std::function<void()> task);

// Runs the tasks queued so far (and those they queue in turn) on the calling thread; returns how many ran.
std::size_t dispatchMainLoop();

// Called from the posting thread whenever a task is queued onto an empty queue. Empty to remove.
void setMainLoopWakeHandler(std::function<void()> wake);

}  // namespace orvik
