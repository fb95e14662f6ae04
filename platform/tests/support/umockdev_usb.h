#pragma once
// Virtual USB devices behind real /dev/bus/usb nodes, for tests of the libusb backend as it runs on a
// user's machine. A umockdev testbed holds, for each plugged device, the sysfs device libusb enumerates
// (busnum, devnum, speed, bConfigurationValue and the `descriptors` file: device descriptor followed by
// every configuration) with its "add" and "remove" uevents; the node's usbdevfs ioctls are answered
// as the kernel answers them: capabilities, connection info, the kernel driver of an interface and its
// detach and re-attach, claim and release, set configuration and interface, port reset, and URBs
// (control and interrupt) submitted, reaped and discarded.
//
// Two kinds of device sit behind a node, each kept as it is: a VirtualUsbDevice (the virtual DFU and
// DfuSe devices) answers the default pipe, claims and resets, and re-enumerates on this bed as it asks
// (leaving, and coming back after its delay on platform/time's clock under a new device number); a
// SimulatedInterruptDevice (the virtual DECT base) answers interface 0's interrupt endpoints, its
// interface held by the kernel's HID driver until the host detaches it.
//
// How a URB completes: libusb polls the node for POLLOUT and then reaps. The node is a FIFO that this
// layer keeps full while nothing waits to be reaped and empty while something does, so poll() wakes
// exactly as on usbfs. A request the device leaves unanswered (a time-out) stays pending until libusb
// discards it. After an unplug every URB in flight completes with ENODEV, reaping hands those back and
// then fails with ENODEV, and every other ioctl fails with ENODEV, as usbfs does.
//
// Needs the process to run under umockdev's preload (`umockdev-wrapper <test>`), and under ASan
// `verify_asan_link_order=0` in ASAN_OPTIONS; available() says whether it does. libusb keeps one
// context, and its hot-plug monitor, for the whole process: use the one bed of shared() for all tests
// of a program.
// Threads: ioctls are answered on the testbed's one requests thread (umockdev_bed.h), which also carries
// out plugging and unplugging; the public calls may come from any thread.
//
//     auto& bed = UmockdevUsb::shared();
//     bed.plug(dfuDevice);  // LibusbBackend finds it at 1-2, opens /dev/bus/usb/001/00N, and so on

#include "platform/usb/simulated/simulated_interrupt_backend.h"
#include "platform/usb/simulated/virtual_usb_device.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvik::testing {

class UmockdevBed;

class UmockdevUsb {
public:
    // True inside umockdev's preload.
    static bool available();
    // The process's bed, made on first use (before libusb starts, so that its monitor hears the bed).
    static UmockdevUsb& shared();

    UmockdevUsb();
    // On a testbed shared with another layer, which must outlive this one: a program that runs another
    // inside the testbed shows it HID and USB nodes of the one testbed its UMOCKDEV_DIR names (each new
    // testbed takes that variable).
    explicit UmockdevUsb(UmockdevBed& bed);
    ~UmockdevUsb();
    UmockdevUsb(const UmockdevUsb&) = delete;
    UmockdevUsb& operator=(const UmockdevUsb&) = delete;

    struct Placement {
        std::uint8_t bus = 1;
        std::uint8_t port = 2;  // on the root hub: the sysfs device "<bus>-<port>"
        bool withNode = true;   // false: sysfs only, the /dev node is missing
    };
    // Plugs the device; returns its node (/dev/bus/usb/BBB/DDD).
    std::string plug(const std::shared_ptr<usb::VirtualUsbDevice>& device, const Placement& placement);
    std::string plug(const std::shared_ptr<usb::SimulatedInterruptDevice>& device, const Placement& placement);
    template <typename VirtualDevice>
    std::string plug(const std::shared_ptr<VirtualDevice>& device) {
        return plug(device, Placement{});
    }
    // Pulls it out: URBs in flight end with ENODEV, then its node and sysfs device leave. A device that
    // is not plugged (now) is left alone; one that is re-enumerating does not come back.
    void unplug(const void* device);
    // Makes the node refuse to open (EACCES), as without a udev rule granting access, to the calling
    // thread even as root; the next unplug on that thread gives it its access back.
    void refuseOpen(const void* device);
    // The node of the device while plugged, else empty.
    std::string node(const void* device) const;
    // Its sysfs device while plugged, else empty: where a composite device's HID interface hangs
    // (UmockdevHid::Placement::usbDevice).
    std::string syspath(const void* device) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvik::testing
