#pragma once
// What the umockdev test layers (umockdev_hid.h, umockdev_usb.h) share: one testbed, its requests
// thread, and a way to let a node's file mode refuse an open even to a test running as root.
//
// umockdev answers every attached node's requests on a thread of the testbed's own, whatever thread
// attached the handler. The layers keep their nodes' state on that thread alone: the bed finds the
// thread's main context when it is made (one request to a probe node) and runs the layers' tasks there,
// so plugging, unplugging and a device's own reports never race a request in progress.
//
// Ownership: the bed owns its testbed. The owner unplugs its devices and calls stop() before it frees
// what its handlers and tasks use; the testbed, and its thread, go with the object.
// Threads: onGlibThread() and soonOnGlibThread() may be called from any thread; refuseOpen() and
// restoreAccess() act on the calling thread.
// Failure: the constructor throws std::runtime_error outside umockdev's preload, or when the probe
// request is not answered.
//
//     UmockdevBed bed;
//     bed.onGlibThread([&] { umockdev_testbed_attach_ioctl(bed.testbed(), "/dev/hidraw0", handler, nullptr); });

#include <umockdev.h>
#include <unistd.h>

#include <functional>
#include <string>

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
    // The context of the thread that answers the nodes' requests.
    GMainContext* context() const { return context_; }
    bool onGlibThreadNow() const;

    // Runs the task on the requests thread and returns once it ran (at once when called there).
    void onGlibThread(const std::function<void()>& task);
    // Runs the task on the requests thread before it answers the next request, never inside the current
    // one; from any thread, a device's own reports included.
    void soonOnGlibThread(std::function<void()> task);
    // Tasks not yet run, and any asked for later, are dropped. Called again, does nothing.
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
    bool stopped_ = false;  // on the requests thread
    bool accessDropped_ = false;
};

// Frees what the nodes of a layer hold (each its ioctl handler and its fifo), once the bed has stopped.
template <class Nodes>
void releaseNodes(Nodes& nodes) {
    for (auto& node : nodes) {
        if (node->handler)
            g_object_unref(node->handler);
        if (node->fifo >= 0)
            ::close(node->fifo);
    }
}

}  // namespace orvik::testing
