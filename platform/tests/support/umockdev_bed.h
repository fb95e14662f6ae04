#pragma once
// What the umockdev test layers (umockdev_hid.h, umockdev_usb.h) share: one testbed with a GLib thread
// of its own that answers the node requests, and a way to let a node's file mode refuse an open even to
// a test running as root.
//
// Ownership: the bed owns its testbed, GLib context, loop and thread. The owner unplugs its devices and
// calls stop() before it frees what the handlers use; the testbed goes with the object.
// Threads: the handlers attached on the GLib thread answer there; onGlibThread() and soonOnGlibThread()
// may be called from any thread; refuseOpen() and restoreAccess() act on the calling thread.
// Failure: the constructor throws std::runtime_error outside umockdev's preload.
//
//     UmockdevBed bed;
//     bed.onGlibThread([&] { umockdev_testbed_attach_ioctl(bed.testbed(), "/dev/hidraw0", handler, nullptr); });

#include <umockdev.h>

#include <functional>
#include <string>
#include <thread>

namespace orvik::testing {

class UmockdevBed {
public:
    // True inside umockdev's preload. umockdev_in_mock_environment() answers false under
    // umockdev-wrapper: this looks for the preload itself.
    static bool available();

    UmockdevBed();
    ~UmockdevBed();
    UmockdevBed(const UmockdevBed&) = delete;
    UmockdevBed& operator=(const UmockdevBed&) = delete;

    UMockdevTestbed* testbed() const { return testbed_; }
    GMainContext* context() const { return context_; }
    bool onGlibThreadNow() const;

    // Runs the task on the GLib thread and returns once it ran (at once when called there).
    void onGlibThread(const std::function<void()>& task);
    // Runs the task on the GLib thread before it answers the next request, never inside the current one.
    void soonOnGlibThread(std::function<void()> task);
    // Ends the GLib thread; later tasks never run. Called again, does nothing.
    void stop();

    // The testbed's file for a path of the system ("/dev/hidraw0" -> "<root>/dev/hidraw0"), its folder made.
    std::string pathInBed(const std::string& systemPath) const;

    // Makes the node's file refuse to open (EACCES), as without a udev rule granting access: its mode
    // goes to 0 and the calling thread, even as root, loses its override of file modes.
    void refuseOpen(const std::string& path);
    // Gives the calling thread its override back, if refuseOpen() took it.
    void restoreAccess();

private:
    UMockdevTestbed* testbed_ = nullptr;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    bool accessDropped_ = false;
};

}  // namespace orvik::testing
