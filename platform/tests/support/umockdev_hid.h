#pragma once
// Virtual HID devices behind real /dev/hidraw nodes, for tests of the hidraw backend and libudev as
// they run on a user's machine. A umockdev testbed holds, for each plugged device, the sysfs tree of a
// USB device, its HID interface and hidraw child (ids, report_descriptor, HID_ID/HID_NAME/HID_PHYS,
// busnum/devnum/serial) and sends their "add" and "remove" uevents; the node's ioctls
// (HIDIOCGRDESCSIZE, HIDIOCGRDESC, HIDIOCGRAWINFO, HIDIOCGRAWNAME, HIDIOCGRAWPHYS, HIDIOCSFEATURE,
// HIDIOCGFEATURE), reads and writes are answered by the virtual device itself.
//
// The node is a FIFO holding one byte per report waiting, so poll() on it wakes as a hidraw node's does;
// after an unplug it stays readable and reads fail with EIO, ioctls and writes with ENODEV.
//
// Needs the process to run under umockdev's preload (`umockdev-wrapper <test>`), and under ASan
// `verify_asan_link_order=0` in ASAN_OPTIONS; available() says whether it does.
// Threads: node requests are answered on the testbed's one requests thread (umockdev_bed.h); plug(), unplug() and
// sendRaw() are called from the test's thread. The testbed and its temporary tree go with the object.
//
//     UmockdevHid bed;
//     bed.plug(headset);  // HidrawBackend now finds it, opens /dev/hidraw0 and reads its reports

#include "platform/hid/simulated/virtual_device.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvik::testing {

class UmockdevBed;

class UmockdevHid {
public:
    // True inside umockdev's preload.
    static bool available();

    UmockdevHid();
    // On a testbed shared with another layer, which must outlive this one: a program that runs another
    // inside the testbed shows it HID and USB nodes of the one testbed its UMOCKDEV_DIR names (each new
    // testbed takes that variable).
    explicit UmockdevHid(UmockdevBed& bed);
    ~UmockdevHid();
    UmockdevHid(const UmockdevHid&) = delete;
    UmockdevHid& operator=(const UmockdevHid&) = delete;

    struct Placement {
        std::uint8_t bus = 1;
        std::vector<std::uint8_t> ports{2};
        std::string serial = "0123456789";
        bool withNode = true;  // false: sysfs only, the /dev node is missing
        // The sysfs device of a USB device of the same testbed (UmockdevUsb::syspath()) whose HID interface this
        // is, as a composite device's (ports then unused); empty: a USB device of its own, with no usbfs node.
        std::string usbDevice{};
    };
    // Plugs the device; returns its node (/dev/hidrawN).
    std::string plug(const std::shared_ptr<hid::VirtualDevice>& device, const Placement& placement);
    std::string plug(const std::shared_ptr<hid::VirtualDevice>& device) { return plug(device, Placement{}); }
    // Pulls it out: reads waiting on the node and those after fail, then its sysfs devices leave.
    void unplug(const std::shared_ptr<hid::VirtualDevice>& device);
    // Queues bytes as the node's next read, whatever the descriptor says (a short or malformed report).
    void sendRaw(const std::shared_ptr<hid::VirtualDevice>& device, std::vector<std::uint8_t> bytes);
    // Makes the node refuse to open (EACCES), as without a udev rule granting access.
    void refuseOpen(const std::shared_ptr<hid::VirtualDevice>& device);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvik::testing
