#pragma once
// The real USB bus through libusb 1.0. One context per process, made on first use together with one
// hot-plug callback and one thread for libusb's events, all kept for the life of the process (the thread
// sleeps in libusb until one of its descriptors or time-outs is due); each watch takes the
// events of its vendor from there. Descriptors come from libusb's cache (no request reaches the device to read them);
// the product name from sysfs.
//
// Failure: without libusb or without a USB bus (no /dev/bus/usb) every call answers a Result (noDevice,
// unsupported or the mapped libusb error) and lists no devices; nothing throws.

#include "platform/usb/backend.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <libusb.h>

namespace orvik::usb {

class LibusbBackend : public Backend {
public:
    static LibusbBackend& instance();
    ~LibusbBackend() override;

    Result devices(std::uint16_t vendorId, std::vector<DevicePtr>& out) override;
    Result watch(std::uint16_t vendorId, WatchCallback callback, std::unique_ptr<Watch>& out) override;

    // Why the context could not be made; success when it was.
    Result initResult() const { return initResult_; }
    // The process's one libusb context (none when it could not be made), for the layers that open
    // devices through libusb themselves (the interrupt link of interrupt_device.h).
    libusb_context* context() const { return context_; }

    // The Device of a libusb device: the same one for as long as it stays attached.
    DevicePtr deviceFor(libusb_device* device);
    void forget(libusb_device* device);

private:
    LibusbBackend();
    // Registers the hot-plug callback and starts the event thread, once.
    void listen();
    static int LIBUSB_CALL onHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event, void*);

    libusb_context* context_ = nullptr;
    Result initResult_ = Result::success;
    std::mutex mutex_;
    std::map<libusb_device*, DevicePtr> known_;
    std::uint64_t nextIdentity_ = 1;
    // Each watch with the devices it has announced: a departure goes only to the watches that saw the
    // arrival, and an arrival heard both in the first listing and from hot-plug goes out once.
    struct Watcher {
        std::shared_ptr<WatchRelay> relay;
        std::set<std::uint64_t> announced;
    };
    std::vector<Watcher> watchers_;
    std::once_flag hotplugOnce_;
    Result hotplugResult_ = Result::success;
    std::atomic<bool> running_{true};
    std::thread events_;
};

}  // namespace orvik::usb
