/*
 * Presents virtual HID devices as hidraw nodes in a umockdev testbed. plug() builds the sysfs
 * chain from USB device to hidraw and puts a FIFO with request handlers at the node's path.
 * Reports from a device go into its node's queue, with one byte in the FIFO for poll(), and a task
 * on the requests thread hands them to waiting reads; host writes and feature requests go straight
 * to the device. unplug() marks a node as gone but keeps it allocated, because handlers and queued
 * tasks hold plain pointers to it until the bed has stopped.
 */
#include "platform/tests/support/umockdev_hid.h"

#include "platform/tests/support/umockdev_bed.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/ioctl.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>

namespace orvik::testing {

namespace {

// Keeps the low 16 bits as four lowercase digits: 0x46d gives "046d".
std::string hex4(unsigned value) {
    char text[9];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
    return text;
}

// One plugged device: its sysfs devices, its node and what waits on it. Fields under `mutex`; the
// umockdev clients are only touched on the GLib thread.
struct Node {
    std::shared_ptr<hid::VirtualDevice> device;
    std::string devnode;                // /dev/hidrawN
    std::string path;                   // the FIFO in the testbed
    std::vector<std::string> syspaths;  // parents first
    std::string product;
    std::string phys;
    UMockdevIoctlBase* handler = nullptr;
    int fifo = -1;  // our end: one byte per report waiting
    std::mutex mutex;
    std::deque<std::vector<std::uint8_t>> reports;
    // Reads not yet answered, oldest first. Each holds a reference taken in onRead() and dropped
    // in serveReads().
    std::deque<UMockdevIoctlClient*> pendingReads;
    // Set once by unplug() and never cleared; plugging the same device again makes a new node.
    bool gone = false;

    // May be called from any thread. The report and its byte are added under one lock, so the FIFO
    // is readable while reports wait. The caller still has to schedule serveReads().
    void queue(std::vector<std::uint8_t> report) {
        std::lock_guard lock(mutex);
        if (gone)
            return;
        reports.push_back(std::move(report));
        const char byte = 1;
        [[maybe_unused]] auto n = ::write(fifo, &byte, 1);
    }

    // Answers the reads waiting, as far as reports are there (GLib thread).
    void serveReads() {
        std::lock_guard lock(mutex);
        // While the device is there, one read takes one report and the rest keep waiting. Once it
        // is gone, all waiting reads fail with EIO, reports or not.
        while (!pendingReads.empty() && (gone || !reports.empty())) {
            UMockdevIoctlClient* client = pendingReads.front();
            pendingReads.pop_front();
            if (gone) {
                umockdev_ioctl_client_complete(client, -1, EIO);
            } else {
                std::vector<std::uint8_t> report = std::move(reports.front());
                reports.pop_front();
                char byte;
                // Takes back the byte queue() wrote for this report, so poll() stops signalling
                // when the last one is taken.
                [[maybe_unused]] auto drained = ::read(fifo, &byte, 1);
                UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg(client);
                // A short buffer cuts the report: a 16-byte read of a 64-byte report gets 16 bytes
                // and the other 48 are lost, not kept for the next read.
                const std::size_t n = std::min<std::size_t>(buffer->data_len, report.size());
                std::memcpy(buffer->data, report.data(), n);
                umockdev_ioctl_client_complete(client, glong(n), 0);
            }
            g_object_unref(client);
        }
    }

    // Takes the mutex itself, so it must not be called with the mutex held.
    bool isGone() {
        std::lock_guard lock(mutex);
        return gone;
    }
};

// The host's report as the virtual device takes it: hidraw puts a report number first, 0 when the
// device does not number its reports.
std::span<const std::uint8_t> withoutUnusedNumber(const Node& node, std::span<const std::uint8_t> report) {
    // Without report numbers, {0, 0x11, 0x22} reaches the device as {0x11, 0x22}; with them, the
    // first byte is part of the report and stays.
    if (!node.device->descriptor().usesReportIds() && !report.empty())
        return report.subspan(1);
    return report;
}

// Ends the request with the success value, or with -1 and an errno: ENODEV for a missing device,
// EIO for other failures.
void complete(UMockdevIoctlClient* client, hid::Result result, glong success) {
    if (result == hid::Result::success)
        umockdev_ioctl_client_complete(client, success, 0);
    else
        umockdev_ioctl_client_complete(client, -1, result == hid::Result::noDevice ? ENODEV : EIO);
}

// Resolves the ioctl's argument as `size` bytes of the client's memory.
UMockdevIoctlData* argument(UMockdevIoctlClient* client, std::size_t size) {
    // The caller owns the returned reference; null means the memory could not be resolved.
    return umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, nullptr);
}

// Answers the hidraw ioctls on the requests thread. Whichever path is taken must complete the
// client exactly once, since the caller stays blocked until then; TRUE tells umockdev that the
// request was handled.
gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    Node& node = *static_cast<Node*>(data);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    if (_IOC_TYPE(request) != 'H') {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }
    if (node.isGone()) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    // The size is encoded in the request by the caller, so HIDIOCGRAWNAME(256) resolves 256 bytes
    // here.
    const std::size_t size = _IOC_SIZE(request);
    UMockdevIoctlData* arg = argument(client, size);
    if (!arg) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
    }
    const auto& descriptor = node.device->descriptorBytes();
    // Copies the text with its terminator as far as it fits and returns the count: "Pad" into 256
    // bytes returns 4, into 2 bytes it leaves "Pa" with no terminator.
    auto copyText = [&](const std::string& text) {
        const std::size_t n = std::min(size, text.size() + 1);
        std::memcpy(arg->data, text.c_str(), n);
        umockdev_ioctl_client_complete(client, glong(n), 0);
    };
    // Compares the request number alone. Requests such as HIDIOCGRAWNAME(len) carry the caller's
    // length in their size bits, so the (0) forms below match whatever the length.
    switch (_IOC_NR(request)) {
        case _IOC_NR(HIDIOCGRDESCSIZE): {
            const int length = int(descriptor.size());
            std::memcpy(arg->data, &length, sizeof length);
            umockdev_ioctl_client_complete(client, 0, 0);
            break;
        }
        case _IOC_NR(HIDIOCGRDESC): {
            auto* out = reinterpret_cast<hidraw_report_descriptor*>(arg->data);
            // The caller sets size before the call to say how much it wants. The limit keeps the
            // copy below inside the value array.
            if (out->size > HID_MAX_DESCRIPTOR_SIZE) {
                umockdev_ioctl_client_complete(client, -1, EINVAL);
                break;
            }
            std::memcpy(out->value, descriptor.data(), std::min<std::size_t>(out->size, descriptor.size()));
            umockdev_ioctl_client_complete(client, 0, 0);
            break;
        }
        case _IOC_NR(HIDIOCGRAWINFO): {
            auto* out = reinterpret_cast<hidraw_devinfo*>(arg->data);
            out->bustype = 3;  // BUS_USB
            // The fields are signed 16-bit: 0xC52B is stored as -15061, with the same bits.
            out->vendor = std::int16_t(node.device->properties().vendorId);
            out->product = std::int16_t(node.device->properties().productId);
            umockdev_ioctl_client_complete(client, 0, 0);
            break;
        }
        case _IOC_NR(HIDIOCGRAWNAME(0)):
            copyText(node.product);
            break;
        case _IOC_NR(HIDIOCGRAWPHYS(0)):
            copyText(node.phys);
            break;
        case _IOC_NR(HIDIOCSFEATURE(0)): {
            std::span<const std::uint8_t> report(arg->data, size);
            // The success value is the full size, including a number byte that was stripped for
            // the device, because the host counts what it passed in.
            complete(client, node.device->hostWrote(hid::ReportType::feature, withoutUnusedNumber(node, report)),
                     glong(size));
            break;
        }
        case _IOC_NR(HIDIOCGFEATURE(0)): {
            std::vector<std::uint8_t> report;
            // The first byte of the buffer is an input here, the number of the report wanted, and
            // is overwritten by the answer.
            const hid::Result result = node.device->hostReads(arg->data[0], report);
            // hidraw's answer starts with a number even when the device uses none: {0xAA, 0xBB}
            // becomes {0, 0xAA, 0xBB} and the call returns 3.
            if (result == hid::Result::success && !node.device->descriptor().usesReportIds())
                report.insert(report.begin(), 0);
            const std::size_t n = std::min(size, report.size());
            std::memcpy(arg->data, report.data(), n);
            complete(client, result, glong(n));
            break;
        }
        default:
            umockdev_ioctl_client_complete(client, -1, EINVAL);
    }
    // Drops the reference from argument(); the cases above leave the switch by break so that they
    // pass here.
    g_object_unref(arg);
    return TRUE;
}

// Queues the read and answers it at once if a report is there or the device is gone. Otherwise the
// client stays blocked until a later serveReads().
gboolean onRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    Node& node = *static_cast<Node*>(data);
    {
        // The lock ends with this block because serveReads() takes the same mutex, which is not
        // recursive.
        std::lock_guard lock(node.mutex);
        // The client outlives this handler while it waits, hence the extra reference.
        node.pendingReads.push_back(UMOCKDEV_IOCTL_CLIENT(g_object_ref(client)));
    }
    node.serveReads();
    return TRUE;
}

gboolean onWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    Node& node = *static_cast<Node*>(data);
    if (node.isGone()) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    // For a write, the client's argument is the data buffer itself, so nothing has to be resolved.
    UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg(client);
    std::span<const std::uint8_t> report(buffer->data, buffer->data_len);
    complete(client, node.device->hostWrote(hid::ReportType::output, withoutUnusedNumber(node, report)),
             glong(buffer->data_len));
    return TRUE;
}

}  // namespace

struct UmockdevHid::Impl {
    std::vector<std::unique_ptr<Node>> nodes;  // kept until the end: clients may still hold them
    // After the nodes, so it goes first: no request is answered for a node already freed.
    std::unique_ptr<UmockdevBed> ownBed;
    // Refers to the caller's bed or to ownBed. It must stay declared after ownBed, because members
    // are initialised in that order and this one may dereference it.
    UmockdevBed& bed;
    // Numbers are not reused, so a device plugged again appears under a new hidraw name.
    int nextHidraw = 0;

    explicit Impl(UmockdevBed* shared)
        : ownBed(shared ? nullptr : std::make_unique<UmockdevBed>()), bed(shared ? *shared : *ownBed) {}

    // Matches by identity and skips nodes that are gone, since the list may still hold an earlier
    // node of the same device.
    Node* find(const std::shared_ptr<hid::VirtualDevice>& device) {
        for (auto& node : nodes)
            if (node->device == device && !node->isGone())
                return node.get();
        throw std::logic_error("umockdev: the device is not plugged");
    }

    std::string add(const char* subsystem, const std::string& name, const std::string& parent,
                    std::vector<std::pair<std::string, std::string>> attributes,
                    std::vector<std::pair<std::string, std::string>> properties) {
        // umockdev takes flat, null-terminated lists of alternating names and values: {"DEVTYPE",
        // "usb_device"} becomes "DEVTYPE", "usb_device", nullptr. The pointers borrow from the
        // parameters, which outlive the call.
        std::vector<const char*> a, p;
        for (const auto& [k, v] : attributes) {
            a.push_back(k.c_str());
            a.push_back(v.c_str());
        }
        for (const auto& [k, v] : properties) {
            p.push_back(k.c_str());
            p.push_back(v.c_str());
        }
        a.push_back(nullptr);
        p.push_back(nullptr);
        gchar* syspath = umockdev_testbed_add_devicev(bed.testbed(), subsystem, name.c_str(),
                                                      parent.empty() ? nullptr : parent.c_str(),
                                                      const_cast<gchar**>(a.data()), const_cast<gchar**>(p.data()));
        if (!syspath)
            throw std::runtime_error("umockdev: cannot add " + name);
        std::string path = syspath;
        g_free(syspath);
        return path;
    }
};

bool UmockdevHid::available() {
    return UmockdevBed::available();
}

UmockdevHid::UmockdevHid() : impl_(std::make_unique<Impl>(nullptr)) {}

UmockdevHid::UmockdevHid(UmockdevBed& bed) : impl_(std::make_unique<Impl>(&bed)) {}

// Unplugs what is left, stops the bed and then frees handlers and FIFOs, since tasks still use
// them until the stop. The tasks unplug() posts have a higher priority than the one stop() posts,
// so blocked reads get their EIO first.
UmockdevHid::~UmockdevHid() {
    impl_->bed.restoreAccess();
    for (auto& node : impl_->nodes)
        if (!node->isGone())
            unplug(node->device);
    impl_->bed.stop();
    releaseNodes(impl_->nodes);
}

// Adds the device from parent to child and returns the path of its node. Without
// placement.withNode the sysfs devices are still made, but nothing can be opened at that path.
std::string UmockdevHid::plug(const std::shared_ptr<hid::VirtualDevice>& device, const Placement& placement) {
    auto node = std::make_unique<Node>();
    node->device = device;
    const auto& properties = device->properties();
    const int number = impl_->nextHidraw++;
    node->devnode = "/dev/hidraw" + std::to_string(number);
    node->product = properties.product;

    // Bus 1 with ports {2, 3} gives "1-2.3", the kernel's way of naming a USB device. A given
    // usbDevice replaces this with the last part of its path.
    std::string usbName = std::to_string(placement.bus) + "-";
    for (std::size_t i = 0; i < placement.ports.size(); ++i)
        usbName += (i ? "." : "") + std::to_string(placement.ports[i]);
    if (!placement.usbDevice.empty())
        usbName = placement.usbDevice.substr(placement.usbDevice.rfind('/') + 1);
    // What follows the dash is the port path, so "1-2.3" gives "usb-0000:00:14.0-2.3/input0".
    node->phys = "usb-0000:00:14.0-" + usbName.substr(usbName.find('-') + 1) + "/input0";
    const std::string devnum = std::to_string(number + 2);
    const std::string vendor = hex4(properties.vendorId), product = hex4(properties.productId);

    const std::string usb =
        !placement.usbDevice.empty()
            ? placement.usbDevice
            : impl_->add("usb", usbName, "",
                         {{"idVendor", vendor},
                          {"idProduct", product},
                          {"bcdDevice", hex4(properties.versionNumber)},
                          {"product", properties.product},
                          {"serial", placement.serial},
                          {"busnum", std::to_string(placement.bus)},
                          {"devnum", devnum}},
                         {{"DEVTYPE", "usb_device"}, {"BUSNUM", std::to_string(placement.bus)}, {"DEVNUM", devnum}});
    // Interface 0 of configuration 1, such as "1-2.3:1.0", with class 03 for HID.
    const std::string interface =
        impl_->add("usb", usbName + ":1.0", usb, {{"bInterfaceNumber", "00"}, {"bInterfaceClass", "03"}},
                   {{"DEVTYPE", "usb_interface"}, {"INTERFACE", "3/0/0"}});
    char hidName[32];
    // Vendor 046d and product c52b as the first device give "0003:046D:C52B.0001" here and
    // "0003:0000046D:0000C52B" for HID_ID, after the loops below turn hex4()'s lowercase digits
    // into capitals.
    std::snprintf(hidName, sizeof hidName, "0003:%s:%s.%04X", vendor.c_str(), product.c_str(), number + 1);
    char hidId[32];
    std::snprintf(hidId, sizeof hidId, "0003:0000%s:0000%s", vendor.c_str(), product.c_str());
    for (char* c = hidName; *c; ++c)
        *c = char(std::toupper(*c));
    for (char* c = hidId; *c; ++c)
        *c = char(std::toupper(*c));
    const std::string hid = impl_->add("hid", hidName, interface, {},
                                       {{"HID_ID", hidId},
                                        {"HID_NAME", properties.product},
                                        {"HID_PHYS", node->phys},
                                        {"HID_UNIQ", placement.serial}});
    const auto& descriptor = device->descriptorBytes();
    // Set as binary with an explicit length, because a descriptor may contain zero bytes that
    // would end a string.
    umockdev_testbed_set_attribute_binary(impl_->bed.testbed(), hid.c_str(), "report_descriptor",
                                          const_cast<guint8*>(descriptor.data()), gssize(descriptor.size()));

    // The node and its handler before the hidraw device: its "add" uevent may be acted on at once.
    node->path = impl_->bed.pathInBed(node->devnode);
    if (placement.withNode) {
        if (::mkfifo(node->path.c_str(), 0666) != 0)
            throw std::runtime_error("umockdev: cannot make " + node->path);
        // Opening a FIFO for both reading and writing does not wait for a peer on Linux, and lets
        // queue() write and serveReads() drain through one descriptor. O_NONBLOCK keeps both from
        // stalling while they hold the mutex.
        node->fifo = ::open(node->path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        node->handler = umockdev_ioctl_base_new();
        // The handlers get the node's address, which stays the same when the unique_ptr moves into
        // the list below.
        g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(onIoctl), node.get());
        g_signal_connect(node->handler, "handle-read", G_CALLBACK(onRead), node.get());
        g_signal_connect(node->handler, "handle-write", G_CALLBACK(onWrite), node.get());
        // The handler answers on the thread-default context of the thread that attaches it: ours.
        bool attached = false;
        // onGlibThread() waits for the task, so capturing locals by reference works and attached
        // is set when it returns.
        impl_->bed.onGlibThread([&] {
            attached =
                umockdev_testbed_attach_ioctl(impl_->bed.testbed(), node->devnode.c_str(), node->handler, nullptr);
        });
        if (!attached)
            throw std::runtime_error("umockdev: cannot attach to " + node->devnode);
    }
    Node* raw = node.get();
    UmockdevBed* bed = &impl_->bed;
    // The device may report from whatever thread it likes: the report is queued there, and the
    // reads are answered on the requests thread. Without a node there is no reader, and the report
    // is dropped.
    device->pluggedInto([raw, bed](const std::vector<std::uint8_t>& report) {
        if (raw->fifo < 0)
            return;
        raw->queue(report);
        bed->soonOnGlibThread([raw] { raw->serveReads(); });
    });
    // A USB device of the testbed's USB layer stays its own.
    node->syspaths = {interface, hid};
    // Leaving a given USB device out of the list is what keeps unplug() from removing it.
    if (placement.usbDevice.empty())
        node->syspaths.insert(node->syspaths.begin(), usb);
    // Listed before the hidraw device is announced, so find() already knows the device when a
    // listener reacts to the uevent.
    impl_->nodes.push_back(std::move(node));
    // The dev attribute and the MAJOR and MINOR properties have to name the same number; for
    // hidraw3 that is 241:3.
    const std::string hidraw =
        impl_->add("hidraw", "hidraw" + std::to_string(number), hid, {{"dev", "241:" + std::to_string(number)}},
                   {{"DEVNAME", raw->devnode}, {"MAJOR", "241"}, {"MINOR", std::to_string(number)}});
    raw->syspaths.push_back(hidraw);
    return raw->devnode;
}

// Throws std::logic_error, through find(), when the device is not plugged. The node stays in the
// list, so tasks and handlers that still point to it remain valid.
void UmockdevHid::unplug(const std::shared_ptr<hid::VirtualDevice>& device) {
    Node* node = impl_->find(device);
    device->unplugged();
    {
        std::lock_guard lock(node->mutex);
        // Set under the lock, so a report arriving at the same time is either cleared below or
        // refused by queue().
        node->gone = true;
        node->reports.clear();
        const char byte = 1;
        if (node->fifo >= 0) [[maybe_unused]]
            auto n = ::write(node->fifo, &byte, 1);  // readable for good, as a hung-up node
    }
    // Reads already blocked are failed with EIO on the requests thread, where the clients may be
    // touched.
    impl_->bed.soonOnGlibThread([node] { node->serveReads(); });
    ::unlink(node->path.c_str());
    // The list is parents first, so walking it backwards removes children before their parents.
    for (auto path = node->syspaths.rbegin(); path != node->syspaths.rend(); ++path)
        umockdev_testbed_remove_device(impl_->bed.testbed(), path->c_str());
}

// Takes the same way to the reader as a device's own report but bypasses the virtual device, so
// the bytes arrive exactly as given.
void UmockdevHid::sendRaw(const std::shared_ptr<hid::VirtualDevice>& device, std::vector<std::uint8_t> bytes) {
    Node* node = impl_->find(device);
    node->queue(std::move(bytes));
    impl_->bed.soonOnGlibThread([node] { node->serveReads(); });
}

// Affects later opens; descriptors already open keep working. The calling thread's override stays
// off until the bed's restoreAccess(), which the destructor also calls.
void UmockdevHid::refuseOpen(const std::shared_ptr<hid::VirtualDevice>& device) {
    Node* node = impl_->find(device);
    impl_->bed.refuseOpen(node->path);
}

}  // namespace orvik::testing
