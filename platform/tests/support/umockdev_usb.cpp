/*
 * Lets libusb reach simulated USB devices by its usual Linux route: a plugged device gets a sysfs
 * entry, a descriptors file and, unless its placement says otherwise, a FIFO serving as its usbfs
 * node, within a umockdev testbed. Requests on that node arrive in onIoctl on the requests thread,
 * which passes transfers to the virtual device. A submitted URB goes to `done`, or to `waiting`
 * until a report, a discard or an unplug finishes it, and the client then reaps it. Both queues
 * belong to that thread, so other threads post tasks to it.
 */
#include "platform/tests/support/umockdev_usb.h"

#include "platform/tests/support/umockdev_bed.h"
#include "platform/time/clock.h"

#include <fcntl.h>
#include <libusb.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace orvik::testing {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bit 7 of an endpoint address gives the direction: 0x81 is endpoint 1 IN, 0x02 is endpoint 2 OUT.
// submit() tests the same bit to tell reads from writes.
constexpr std::uint8_t interruptIn = 0x81;
constexpr std::uint8_t interruptOut = 0x02;
// Both the packet size announced in the endpoint descriptors and the size of the reader thread's
// buffer. It must fit in one byte, since the descriptors write the high byte as a literal 0.
constexpr std::size_t reportSize = 64;

// USB descriptors are little-endian: 0x0200 goes out as 00 02.
void put16(Bytes& out, std::uint16_t value) {
    out.push_back(std::uint8_t(value & 0xFF));
    out.push_back(std::uint8_t(value >> 8));
}

// The standard 18-byte device descriptor (type 1). The order matters beyond libusb: Impl::plug()
// reads the vendor id back from bytes 8-9, the product id from 10-11 and bcdDevice from 12-13 for
// the sysfs attributes.
Bytes deviceDescriptorBytes(const usb::DeviceDescriptor& d) {
    Bytes out{18, 1};
    put16(out, d.bcdUSB);
    out.insert(out.end(), {d.deviceClass, d.deviceSubClass, d.deviceProtocol, d.maxPacketSize0});
    put16(out, d.vendorId);
    put16(out, d.productId);
    put16(out, d.bcdDevice);
    out.insert(out.end(), {d.manufacturerIndex, d.productIndex, d.serialNumberIndex, d.numConfigurations});
    return out;
}

// A HID interface 0 with an interrupt endpoint pair of 64-byte reports, as the DECT bases have.
Bytes interruptConfiguration(const usb::SimulatedInterruptConfig& c) {
    const std::uint8_t endpoints = std::uint8_t(c.hasInEndpoint) + std::uint8_t(c.hasOutEndpoint);
    // Bytes 2 and 3 are the total length, filled in at the end. The configuration's value is 1,
    // which has to agree with the 1 that plug() passes for sysfs. The last byte counts in units of
    // 2 mA, so 50 is 100 mA.
    Bytes out{9, 2, 0, 0, 1, 1, 0, 0x80, 50};
    out.insert(out.end(), {9, 4, 0, 0, endpoints, 3, 0, 0, 0});
    // HID descriptor, version 1.11, announcing one report descriptor. The first 0x22 is that
    // descriptor's type, the second the low byte of its length, 34.
    out.insert(out.end(), {9, 0x21, 0x11, 0x01, 0, 1, 0x22, 0x22, 0});
    if (c.hasInEndpoint)
        out.insert(out.end(), {7, 5, interruptIn, 3, std::uint8_t(reportSize), 0, 1});
    if (c.hasOutEndpoint)
        out.insert(out.end(), {7, 5, interruptOut, 3, std::uint8_t(reportSize), 0, 1});
    // With both endpoints the total is 9 + 9 + 9 + 7 + 7 = 41, with none 27. It fits the low byte,
    // so byte 3 stays 0.
    out[2] = std::uint8_t(out.size());
    return out;
}

std::string text(const char* format, unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// One submitted URB: its struct and buffer in the client's memory, as umockdev resolved them.
struct Urb {
    // Both are references held from submit() until release(). Copies of a Urb share them, so
    // release() must be called on one copy only, after the client has reaped it.
    UMockdevIoctlData* urb = nullptr;
    UMockdevIoctlData* buffer = nullptr;
    // Where the client keeps its usbdevfs_urb. USBDEVFS_DISCARDURB names an URB by this address,
    // so it is the key discard() searches by.
    gulong address = 0;
    usbdevfs_urb* fields() const { return reinterpret_cast<usbdevfs_urb*>(urb->data); }
    void finish(int status, std::size_t length) const {
        fields()->status = status;
        fields()->actual_length = int(length);
    }
    void release() const {
        g_object_unref(buffer);
        g_object_unref(urb);
    }
};

// An URB carries its outcome as 0 or a negative errno. An underrun counts as success, because a
// short transfer is reported through actual_length and not as an error.
int urbStatus(usb::Result result) {
    switch (result) {
        case usb::Result::success:
        case usb::Result::underrun:
            return 0;
        case usb::Result::pipeStalled:
            return -EPIPE;
        case usb::Result::noDevice:
            return -ENODEV;
        case usb::Result::overrun:
            return -EOVERFLOW;
        default:
            return -EPROTO;
    }
}

}  // namespace

// One plugged device. GLib thread only, but for `mutex`, which guards what the interrupt reader adds.
struct UsbNode {
    // The virtual device's address, used as its identity. A device that re-enumerated has several
    // nodes with the same key, of which at most one is not gone.
    const void* key = nullptr;
    // The two plug() overloads set either this or `interrupt`, so code that handles both kinds has
    // to check for null.
    std::shared_ptr<usb::VirtualUsbDevice> device;
    std::shared_ptr<usb::SimulatedInterruptDevice> interrupt;
    std::unique_ptr<usb::InterruptDevice> interruptHost;  // the simulated device's host side, which we drive
    UmockdevUsb::Placement placement;
    int devnum = 0;
    std::string devnode;  // /dev/bus/usb/BBB/DDD
    std::string path;     // the FIFO in the testbed
    std::string syspath;
    UMockdevIoctlBase* handler = nullptr;
    // Stays -1, and `handler` null, when the placement asks for no node.
    int fifo = -1;
    bool gone = false;
    // Left the bus in the middle of a request (a reset or a detach that makes it re-enumerate): every
    // later request fails as on a gone node, though the node itself goes only after the request ends.
    bool leaving = false;
    bool driverAttached = false;  // the kernel's HID driver holds interface 0
    // Interfaces claimed through usbfs. The kernel driver cannot be attached again to interface 0
    // while it is in here.
    std::set<unsigned> claimed;
    std::deque<Urb> done;     // waiting to be reaped
    std::deque<Urb> waiting;  // interrupt IN without a report yet, or a request the device let time out
    std::mutex mutex;
    std::deque<Bytes> reports;  // interrupt IN reports not yet read
    std::atomic<bool> stopReading{false};
    std::thread reader;

    // Writable to poll(POLLOUT) exactly while a URB waits to be reaped.
    void signal() {
        // libusb polls a usbfs node for POLLOUT to learn that an URB can be reaped. An emptied
        // FIFO is writable and a full one is not, so the bytes themselves mean nothing. Call this
        // after each change to `done`.
        char chunk[4096];
        if (!done.empty()) {
            while (::read(fifo, chunk, sizeof chunk) > 0) {
            }
        } else {
            // A non-blocking write of 4096 bytes to a pipe is all or nothing, so it fails on a
            // partly filled FIFO. The loop of single bytes below then takes up the room that is
            // left.
            std::memset(chunk, 0, sizeof chunk);
            while (::write(fifo, chunk, sizeof chunk) > 0) {
            }
            while (::write(fifo, chunk, 1) > 0) {
            }
        }
    }
    // Queues the URB without touching the FIFO: the caller must call signal() afterwards, once for
    // any number of completions.
    void complete(const Urb& urb, int status, std::size_t length) {
        urb.finish(status, length);
        done.push_back(urb);
    }
    // Hands queued reports to interrupt reads waiting for them.
    void serveInterruptReads() {
        // Pairs the oldest report with the oldest interrupt read, one report to each URB. With two
        // reads waiting and one report queued, the first read completes and the second stays. The
        // lock covers `reports`, which the reader thread appends to.
        std::lock_guard lock(mutex);
        for (auto it = waiting.begin(); it != waiting.end() && !reports.empty();) {
            // A control request the device let time out also sits in this queue. It must be passed
            // over, as a report is no answer to it.
            if (it->fields()->type != USBDEVFS_URB_TYPE_INTERRUPT) {
                ++it;
                continue;
            }
            Bytes report = std::move(reports.front());
            reports.pop_front();
            // A report longer than the client's buffer is cut: 64 bytes into a 32-byte buffer
            // deliver 32, and the rest is dropped, not kept for the next read.
            const std::size_t n = std::min<std::size_t>(report.size(), std::size_t(it->buffer->data_len));
            std::memcpy(it->buffer->data, report.data(), n);
            complete(*it, 0, n);
            it = waiting.erase(it);
        }
        signal();
    }
};

struct UmockdevUsb::Impl {
    std::vector<std::unique_ptr<UsbNode>> nodes;  // kept until the end: clients may still hold them
    // After the nodes, so it goes first: no request is answered for a node already freed.
    std::unique_ptr<UmockdevBed> ownBed;
    // The shared testbed or the one in ownBed. It must be declared after ownBed, since its
    // initializer dereferences that pointer.
    UmockdevBed& bed;
    // On Linux, number 1 on a bus is normally the root hub. Numbers are not reused, so a device
    // that comes back gets a different node path.
    int nextDevnum = 2;
    // Devices the test unplugged: a re-enumeration under way when it did never brings them back.
    std::mutex pulledMutex;
    std::set<const void*> pulled;

    explicit Impl(UmockdevBed* shared)
        : ownBed(shared ? nullptr : std::make_unique<UmockdevBed>()), bed(shared ? *shared : *ownBed) {}

    // Gone nodes are skipped because they stay in `nodes` with the same key as the device's newer
    // node. Returns null when the device is not plugged. Call it on the requests thread, where
    // `nodes` changes.
    UsbNode* find(const void* key) {
        for (auto& node : nodes)
            if (node->key == key && !node->gone)
                return node.get();
        return nullptr;
    }

    UsbNode* plug(std::unique_ptr<UsbNode> owned, const Bytes& descriptors, std::uint8_t configuration,
                  const std::string& product);
    void unplug(UsbNode& node);
};

namespace {

// The standard request a usbfs ioctl stands for, answered by the virtual device.
int standardRequest(UsbNode& node, std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index) {
    // A simulated interrupt device has no control endpoint to ask, so the request simply succeeds.
    // Otherwise the result is 0 or a negative errno, which callers negate for the ioctl's error.
    if (!node.device)
        return 0;
    const auto reply = node.device->control({type, request, value, index, 0}, {});
    return reply.result == usb::Result::success ? 0 : (reply.result == usb::Result::noDevice ? -ENODEV : -EPIPE);
}

// Takes one URB from the client. Once it is queued, its two references belong to `done` or
// `waiting` and reap() drops them; on each early return they are dropped here. A failed transfer
// is not a failed ioctl: the ioctl succeeds and the error travels in the URB's status.
void submit(UsbNode& node, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    Urb urb;
    // Resolved in two steps: the struct has to be read first to learn the buffer's address and
    // length.
    urb.urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    if (!urb.urb) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    urb.address = urb.urb->client_addr;
    const usbdevfs_urb* fields = urb.fields();
    const std::size_t length = std::size_t(std::max(fields->buffer_length, 0));
    urb.buffer = umockdev_ioctl_data_resolve(urb.urb, offsetof(usbdevfs_urb, buffer), length, nullptr);
    if (!urb.buffer) {
        g_object_unref(urb.urb);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    std::uint8_t* data = urb.buffer->data;
    switch (fields->type) {
        case USBDEVFS_URB_TYPE_CONTROL: {
            // A control URB's buffer starts with the 8-byte setup packet, and the data stage
            // follows it.
            if (length < 8 || !node.device) {
                urb.release();
                umockdev_ioctl_client_complete(client, -1, EINVAL);
                return;
            }
            // Setup fields are little-endian: the bytes 34 12 make 0x1234.
            const usb::SetupPacket setup{data[0], data[1], std::uint16_t(data[2] | data[3] << 8),
                                         std::uint16_t(data[4] | data[5] << 8), std::uint16_t(data[6] | data[7] << 8)};
            // The data stage is limited by both wLength and the room after the setup packet:
            // wLength 64 in a 40-byte buffer leaves 32.
            const std::size_t wanted = std::min<std::size_t>(setup.length, length - 8);
            const auto reply = node.device->control(setup, std::span<std::uint8_t>(data + 8, wanted));
            // An unanswered request stays pending, as on a real bus, until the client discards it
            // on its own timeout or the device is unplugged. The lengths reported otherwise leave
            // out the 8 setup bytes.
            if (reply.timedOut)
                node.waiting.push_back(urb);
            else
                node.complete(urb, urbStatus(reply.result), std::min(reply.length, wanted));
            break;
        }
        case USBDEVFS_URB_TYPE_INTERRUPT: {
            if (!node.interruptHost) {
                node.complete(urb, -EPIPE, 0);
            } else if (fields->endpoint & 0x80) {
                // Queued first and served second, so a report that is already there completes the
                // read at once, and reads submitted earlier still come first.
                node.waiting.push_back(urb);
                node.serveInterruptReads();
            } else {
                // Runs on the requests thread and may hold it for up to the one-second timeout,
                // during which no other request is answered.
                const int n = node.interruptHost->write(std::span<const std::uint8_t>(data, length),
                                                        std::chrono::milliseconds(1000));
                node.complete(urb, n < 0 ? (n == LIBUSB_ERROR_NO_DEVICE ? -ENODEV : -EPROTO) : 0,
                              n < 0 ? 0 : std::size_t(n));
            }
            break;
        }
        default:
            urb.release();
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return;
    }
    // The FIFO is brought up to date before the ioctl returns, so a client that polls right after
    // submitting sees an URB that has already completed.
    node.signal();
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Hands over the oldest finished URB. ENODEV is answered only once `done` is empty, so the client
// of an unplugged device first gets back the URBs it still has out.
void reap(UsbNode& node, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    if (node.done.empty()) {
        umockdev_ioctl_client_complete(client, -1, node.gone || node.leaving ? ENODEV : EAGAIN);
        return;
    }
    UMockdevIoctlData* target = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    if (!target) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    // Taken off the queue only now that the target is known to be writable: after an EFAULT above,
    // the URB can still be reaped.
    const Urb urb = node.done.front();
    node.done.pop_front();
    // The client gets back the pointer to its own URB. The references are dropped after the
    // completion, because `target` points at this URB until then.
    umockdev_ioctl_data_set_ptr(target, 0, urb.urb);
    node.signal();
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(target);
    urb.release();
}

void discard(UsbNode& node, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // The argument is itself the URB's address, so it is compared and not followed.
    const gulong address = *reinterpret_cast<gulong*>(arg->data);
    auto it =
        std::find_if(node.waiting.begin(), node.waiting.end(), [&](const Urb& u) { return u.address == address; });
    if (it == node.waiting.end()) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);  // already done: usbfs says the same
        return;
    }
    // A discarded URB still has to be reaped: it moves to `done` with -ENOENT, the status usbfs
    // gives a cancelled one. It is erased afterwards, since erasing invalidates `it`.
    node.complete(*it, -ENOENT, 0);
    node.waiting.erase(it);
    node.signal();
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Answers every ioctl on a node. Each path completes the client exactly once and returns TRUE for
// handled. The order of the checks matters: reaping comes before the test for a gone device,
// everything else on usbfs after it.
gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    UsbNode& node = *static_cast<UsbNode*>(data);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    if (_IOC_TYPE(request) != 'U') {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }
    // Works on a gone node too: unplug() finishes the waiting URBs with -ENODEV, and they could
    // not be collected if this came after the check below.
    if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
        reap(node, client, arg);
        return TRUE;
    }
    if (node.gone || node.leaving) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    // Submit and discard go before the generic path, because that one releases its argument at the
    // end, while an URB's data must outlive the ioctl.
    if (request == USBDEVFS_SUBMITURB) {
        submit(node, client, arg);
        return TRUE;
    }
    if (request == USBDEVFS_DISCARDURB) {
        discard(node, client, arg);
        return TRUE;
    }
    // reset() may call the re-enumeration hook set in plug(), which marks the node as leaving
    // before reset() returns. That is why the flags are read again afterwards.
    if (request == USBDEVFS_RESET) {
        if (node.device)
            node.device->reset();
        // A device that re-enumerates on the reset has gone by the time usbfs answers.
        const bool left = node.gone || node.leaving;
        umockdev_ioctl_client_complete(client, left ? -1 : 0, left ? ENODEV : 0);
        return TRUE;
    }
    // The argument's size is encoded in the request number and is 0 for requests without a struct.
    // `in` is null then, so number() and the casts below fit only requests that carry one.
    const std::size_t size = _IOC_SIZE(request);
    UMockdevIoctlData* in = size ? umockdev_ioctl_data_resolve(arg, 0, size, nullptr) : nullptr;
    if (size && !in) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
    }
    long result = 0;
    int error = 0;
    auto number = [&] { return *reinterpret_cast<unsigned*>(in->data); };
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            const std::uint32_t caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
            std::memcpy(in->data, &caps, sizeof caps);
            break;
        }
        case USBDEVFS_CONNECTINFO: {
            auto* info = reinterpret_cast<usbdevfs_connectinfo*>(in->data);
            info->devnum = unsigned(node.devnum);
            info->slow = 0;
            break;
        }
        case USBDEVFS_GETDRIVER: {
            // libusb takes "usbfs" to mean that no kernel driver is active, and any other name
            // that one is. ENODATA means nobody holds the interface.
            auto* driver = reinterpret_cast<usbdevfs_getdriver*>(in->data);
            if (driver->interface == 0 && node.driverAttached)
                std::strcpy(driver->driver, "usbhid");
            else if (node.claimed.count(driver->interface))
                std::strcpy(driver->driver, "usbfs");
            else
                result = -1, error = ENODATA;
            break;
        }
        case USBDEVFS_IOCTL: {
            // Detaching and attaching the kernel driver arrive wrapped in this request. Attaching
            // needs interface 0 unclaimed, and it puts the driver back only if the simulated
            // device is configured to have one.
            auto* call = reinterpret_cast<usbdevfs_ioctl*>(in->data);
            if (call->ioctl_code == int(USBDEVFS_DISCONNECT) && call->ifno == 0 && node.driverAttached)
                node.driverAttached = false;
            else if (call->ioctl_code == int(USBDEVFS_CONNECT) && call->ifno == 0 && node.interrupt &&
                     !node.claimed.count(0))
                node.driverAttached = node.interrupt->config().kernelDriverActive;
            else
                result = -1, error = ENODATA;
            break;
        }
        case USBDEVFS_CLAIMINTERFACE: {
            // The kernel's driver or another claimant on the virtual device makes this EBUSY. The
            // node's address is the claimant's identity there, so release() and releaseAll() must
            // pass the same one.
            const unsigned interface = number();
            if ((interface == 0 && node.driverAttached) ||
                (node.device && !ok(node.device->claim(&node, std::uint8_t(interface)))))
                result = -1, error = EBUSY;
            else
                node.claimed.insert(interface);
            break;
        }
        case USBDEVFS_RELEASEINTERFACE: {
            const unsigned interface = number();
            if (!node.claimed.erase(interface))
                result = -1, error = EINVAL;
            else if (node.device)
                node.device->release(&node, std::uint8_t(interface));
            break;
        }
        case USBDEVFS_SETINTERFACE: {
            // SET_INTERFACE (request 11, to an interface): the alternate setting goes in wValue
            // and the interface in wIndex.
            auto* setting = reinterpret_cast<usbdevfs_setinterface*>(in->data);
            if (const int r = standardRequest(node, 0x01, 11, std::uint16_t(setting->altsetting),
                                              std::uint16_t(setting->interface)))
                result = -1, error = -r;
            break;
        }
        case USBDEVFS_SETCONFIGURATION: {
            // SET_CONFIGURATION (request 9, to the device). r is a negative errno, hence the -r.
            const unsigned value = number();
            if (const int r = standardRequest(node, 0x00, 9, std::uint16_t(value), 0))
                result = -1, error = -r;
            break;
        }
        // The node keeps no halted state: a stall ends its own URB and nothing more, so there is
        // nothing to clear.
        case USBDEVFS_CLEAR_HALT:
            break;
        default:
            result = -1, error = ENOTTY;
    }
    umockdev_ioctl_client_complete(client, result, error);
    if (in)
        g_object_unref(in);
    return TRUE;
}

// The node is never read or written as a file by libusb: refuse, as usbfs refuses writes.
gboolean onReadWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer) {
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return TRUE;
}

}  // namespace

bool UmockdevUsb::available() {
    return UmockdevBed::available();
}

UmockdevUsb& UmockdevUsb::shared() {
    static UmockdevUsb* bed = new UmockdevUsb;  // outlives libusb's context, which is never torn down
    return *bed;
}

UmockdevUsb::UmockdevUsb() : impl_(std::make_unique<Impl>(nullptr)) {}

UmockdevUsb::UmockdevUsb(UmockdevBed& bed) : impl_(std::make_unique<Impl>(&bed)) {}

UmockdevUsb::~UmockdevUsb() {
    // The order is fixed: unplugging needs the requests thread, and the nodes may be freed only
    // once it has stopped, because the ioctl handlers and queued tasks hold plain pointers to
    // them. Nodes already gone are not found again, so unplugging them does nothing.
    impl_->bed.restoreAccess();
    for (auto& node : impl_->nodes)
        unplug(node->key);
    impl_->bed.stop();
    releaseNodes(impl_->nodes);
}

// Puts a prepared node on the bus and returns it; it stays valid until the UmockdevUsb is
// destroyed. What libusb will look at has to exist before the last step, which announces the
// device.
UsbNode* UmockdevUsb::Impl::plug(std::unique_ptr<UsbNode> owned, const Bytes& descriptors, std::uint8_t configuration,
                                 const std::string& product) {
    UsbNode* node = owned.get();
    node->devnum = nextDevnum++;
    const unsigned bus = node->placement.bus;
    // Bus 1 and device number 2 give /dev/bus/usb/001/002.
    node->devnode = std::string("/dev/bus/usb/") + text("%03u", bus) + "/" + text("%03u", unsigned(node->devnum));
    const std::string name = std::to_string(bus) + "-" + std::to_string(node->placement.port);
    const Bytes& d = descriptors;
    const std::string busnum = std::to_string(bus), devnum = std::to_string(node->devnum);
    // As the kernel shows them: each value on a line of its own.
    std::vector<std::string> attributes = {"idVendor",
                                           text("%04x", unsigned(d[8] | d[9] << 8)),
                                           "idProduct",
                                           text("%04x", unsigned(d[10] | d[11] << 8)),
                                           "busnum",
                                           busnum,
                                           "devnum",
                                           devnum,
                                           "speed",
                                           "480",
                                           "bConfigurationValue",
                                           configuration ? std::to_string(configuration) : std::string(),
                                           "bcdDevice",
                                           text("%04x", unsigned(d[12] | d[13] << 8)),
                                           "product",
                                           product};
    // 189 is Linux's major number for USB device nodes, with 128 minors to a bus: bus 1 device 2
    // has minor 1, bus 2 device 3 has minor 130.
    std::vector<std::string> properties = {
        "DEVTYPE", "usb_device", "BUSNUM",  busnum,
        "DEVNUM",  devnum,       "DEVNAME", node->devnode,
        "MAJOR",   "189",        "MINOR",   std::to_string((bus - 1) * 128 + unsigned(node->devnum) - 1)};
    // Key and value pointers in turn, ended by a null. They point into the strings above, so the
    // newlines are appended before c_str() is taken and neither list may change afterwards.
    std::vector<const char*> a, p;
    for (std::size_t i = 1; i < attributes.size(); i += 2)
        attributes[i] += "\n";
    for (auto& s : attributes)
        a.push_back(s.c_str());
    for (auto& s : properties)
        p.push_back(s.c_str());
    a.push_back(nullptr);
    p.push_back(nullptr);

    bed.onGlibThread([&] {
        // The node and its handler before the device: libusb may open it as soon as it hears "add".
        node->path = bed.pathInBed(node->devnode);
        // Without a node the device still shows up in sysfs, but there is nothing to open.
        if (node->placement.withNode) {
            if (::mkfifo(node->path.c_str(), 0666) != 0 && errno != EEXIST)
                throw std::runtime_error("umockdev: cannot make " + node->path);
            // Opening for both reading and writing does not wait for a peer and lets signal() fill
            // and drain the same descriptor. O_NONBLOCK is what ends its loops.
            node->fifo = ::open(node->path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            ::fcntl(node->fifo, F_SETPIPE_SZ, 4096);  // one page to fill and drain
            // Nothing is finished yet, so this fills the FIFO. A fresh one would be writable and
            // would wake the client with no URB to reap.
            node->signal();
            node->handler = umockdev_ioctl_base_new();
            g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(onIoctl), node);
            g_signal_connect(node->handler, "handle-read", G_CALLBACK(onReadWrite), node);
            g_signal_connect(node->handler, "handle-write", G_CALLBACK(onReadWrite), node);
            if (!umockdev_testbed_attach_ioctl(bed.testbed(), node->devnode.c_str(), node->handler, nullptr))
                throw std::runtime_error("umockdev: cannot attach to " + node->devnode);
        }
        // The node object itself does not move, so `node` and the pointer given to the signal
        // handlers stay valid.
        nodes.push_back(std::move(owned));
        // The binary file goes in before the device, whose "add" uevent libusb acts on at once.
        const std::string file = bed.pathInBed("/sys/devices/" + name + "/descriptors");
        if (!g_file_set_contents(file.c_str(), reinterpret_cast<const gchar*>(descriptors.data()),
                                 gssize(descriptors.size()), nullptr))
            throw std::runtime_error("umockdev: cannot write the descriptors of " + name);
        // Creates the sysfs device and sends its "add" uevent, from which moment requests may come
        // in.
        gchar* syspath = umockdev_testbed_add_devicev(bed.testbed(), "usb", name.c_str(), nullptr,
                                                      const_cast<gchar**>(a.data()), const_cast<gchar**>(p.data()));
        if (!syspath)
            throw std::runtime_error("umockdev: cannot add " + name);
        node->syspath = syspath;
        g_free(syspath);
    });
    return node;
}

void UmockdevUsb::Impl::unplug(UsbNode& node) {
    bed.onGlibThread([&] {
        // A second call does nothing: the node is gone, the reader is already joined and
        // interruptHost is already null.
        if (node.gone)
            return;
        node.gone = true;
        node.stopReading = true;
        if (node.device) {
            // Without this, a later reset would run a hook that belongs to the old node. When the
            // device comes back, plug() sets a new one.
            node.device->setReenumerateHook(nullptr);
            // The kernel's claims go with the device's old instance: none is held against its return.
            node.device->releaseAll(&node);
        }
        // Each pending transfer ends with -ENODEV, and the signal below wakes clients polling for
        // it.
        for (const Urb& urb : node.waiting)
            node.complete(urb, -ENODEV, 0);
        node.waiting.clear();
        if (node.fifo >= 0)
            node.signal();
        if (node.handler)
            umockdev_testbed_detach_ioctl(bed.testbed(), node.devnode.c_str(), nullptr);
        ::unlink(node.path.c_str());
        // Removing a device sends no uevent of its own; libusb's monitor learns of it from this one.
        umockdev_testbed_uevent(bed.testbed(), node.syspath.c_str(), "remove");
        // Comes after the uevent, which names this syspath.
        umockdev_testbed_remove_device(bed.testbed(), node.syspath.c_str());
    });
    // The reader uses interruptHost, so it is joined before the pointer is reset. The join may run
    // on the requests thread itself, which works because the reader posts its tasks without
    // waiting for them.
    if (node.interruptHost)
        node.interruptHost->cancel();
    if (node.reader.joinable())
        node.reader.join();
    node.interruptHost.reset();
}

std::string UmockdevUsb::plug(const std::shared_ptr<usb::VirtualUsbDevice>& device, const Placement& placement) {
    {
        // Plugging again cancels an earlier unplug(), so later re-enumerations bring the device
        // back.
        std::lock_guard lock(impl_->pulledMutex);
        impl_->pulled.erase(device.get());
    }
    auto owned = std::make_unique<UsbNode>();
    owned->key = device.get();
    owned->device = device;
    owned->placement = placement;
    const usb::DeviceDescriptor descriptor = device->deviceDescriptor();
    Bytes descriptors = deviceDescriptorBytes(descriptor);
    // The sysfs descriptors file is the device descriptor followed by each configuration in full.
    const auto configurations = device->configurations();
    for (const auto& c : configurations)
        descriptors.insert(descriptors.end(), c.begin(), c.end());
    // The kernel puts a new device in its first configuration.
    std::uint8_t configuration = 0;
    if (!configurations.empty() && configurations[0].size() > 5) {
        // Byte 5 of a configuration descriptor is its value. The device is told as well, so that
        // its own state agrees with bConfigurationValue in sysfs. With no configuration the value
        // stays 0 and the attribute is blank.
        configuration = configurations[0][5];
        device->control({0x00, 9, configuration, 0, 0}, {});
    }
    UsbNode* node = impl_->plug(std::move(owned), descriptors, configuration, device->productName());
    // A device that re-enumerates leaves this bed and, when it comes back, returns under a new number.
    std::weak_ptr<usb::VirtualUsbDevice> weak = device;
    // The device stores this hook, so a shared pointer captured in it would keep the device alive
    // through itself; hence the weak one.
    device->setReenumerateHook([this, weak, placement](time::Duration delay, bool comeBack) {
        // Inside a request the device has left at once: usbfs answers that request and every later one
        // with ENODEV, so libusb does not claim the interfaces again on the old node after a reset.
        if (impl_->bed.onGlibThreadNow())
            if (UsbNode* node = impl_->find(weak.lock().get()))
                node->leaving = true;
        // Posted, not run here: the hook may have been called from inside an ioctl that is still
        // using the node.
        impl_->bed.soonOnGlibThread([this, weak, placement, delay, comeBack] {
            auto device = weak.lock();
            if (!device)
                return;
            if (UsbNode* node = impl_->find(device.get()))
                impl_->unplug(*node);
            if (!comeBack)
                return;
            // Looked at and plugged in one task of the requests thread: a test pulling the device meanwhile
            // (unplug() runs there too) either finds it back and pulls it, or keeps it from coming back.
            auto back = [this, weak, placement] {
                impl_->bed.onGlibThread([&] {
                    auto device = weak.lock();
                    if (!device || impl_->find(device.get()))
                        return;
                    {
                        std::lock_guard lock(impl_->pulledMutex);
                        if (impl_->pulled.count(device.get()))
                            return;
                    }
                    // The public plug() again: the device gets a new UsbNode, number and hook,
                    // while the old node stays in `nodes` as gone.
                    plug(device, placement);
                });
            };
            if (delay <= time::Duration::zero())
                back();
            else
                time::current().callAfter(delay, back);
        });
    });
    return node->devnode;
}

std::string UmockdevUsb::plug(const std::shared_ptr<usb::SimulatedInterruptDevice>& device,
                              const Placement& placement) {
    auto owned = std::make_unique<UsbNode>();
    owned->key = device.get();
    owned->interrupt = device;
    owned->placement = placement;
    const auto& config = device->config();
    owned->driverAttached = config.kernelDriverActive;
    // Opened before anything is plugged, so a device that refuses leaves no trace in the testbed.
    auto opened = device->open();
    if (!opened.device)
        throw std::runtime_error("umockdev: the simulated interrupt device does not open");
    owned->interruptHost = std::move(opened.device);
    // This kind of device has no descriptors of its own. They are made from its config, with one
    // configuration to match interruptConfiguration().
    usb::DeviceDescriptor descriptor;
    descriptor.bcdUSB = 0x0200;
    descriptor.maxPacketSize0 = 64;
    descriptor.vendorId = config.vendorId;
    descriptor.productId = config.productId;
    descriptor.numConfigurations = 1;
    Bytes descriptors = deviceDescriptorBytes(descriptor);
    const Bytes configuration = interruptConfiguration(config);
    descriptors.insert(descriptors.end(), configuration.begin(), configuration.end());
    UsbNode* node = impl_->plug(std::move(owned), descriptors, 1, "DECT base");
    // The device's reports come in on their own time, as on an interrupt pipe the host polls.
    UmockdevBed* bed = &impl_->bed;
    // Holds a plain pointer to the node, which is valid because Impl::unplug() joins this thread
    // before the nodes are freed.
    node->reader = std::thread([node, bed] {
        Bytes buffer(reportSize);
        while (!node->stopReading) {
            // The 50 ms timeout bounds how long a quiet device can keep the loop from noticing
            // stopReading.
            const int n = node->interruptHost->read(buffer, std::chrono::milliseconds(50));
            if (n == LIBUSB_ERROR_NO_DEVICE)
                break;
            // A timeout, an empty read or an error other than a lost device is retried.
            if (n <= 0)
                continue;
            {
                std::lock_guard lock(node->mutex);
                node->reports.emplace_back(buffer.begin(), buffer.begin() + n);
            }
            // The waiting reads and the FIFO belong to the requests thread, so the report is
            // handed over there. Posting without waiting matters: unplug() may be joining this
            // thread from that one.
            bed->soonOnGlibThread([node] {
                if (!node->gone)
                    node->serveInterruptReads();
            });
        }
    });
    return node->devnode;
}

void UmockdevUsb::unplug(const void* device) {
    {
        // Recorded before the node is looked up. A re-enumeration that runs in between either sees
        // the mark and stays away, or has already plugged a node that the lookup below finds.
        std::lock_guard lock(impl_->pulledMutex);
        impl_->pulled.insert(device);
    }
    impl_->bed.onGlibThread([&] {
        if (UsbNode* node = impl_->find(device))
            impl_->unplug(*node);
    });
    impl_->bed.restoreAccess();
}

void UmockdevUsb::refuseOpen(const void* device) {
    // Copied out on the requests thread and used here. It stays empty when the device is not
    // plugged, which is the caller's error and throws.
    std::string path;
    impl_->bed.onGlibThread([&] {
        if (UsbNode* node = impl_->find(device))
            path = node->path;
    });
    if (path.empty())
        throw std::logic_error("umockdev: the device is not plugged");
    impl_->bed.refuseOpen(path);
}

// The nodes change on the requests thread: they are read there.
std::string UmockdevUsb::node(const void* device) const {
    // Empty when the device is not plugged, also while it is away re-enumerating. Ask again after
    // it returns, as the number in the path changes.
    std::string devnode;
    impl_->bed.onGlibThread([&] {
        if (UsbNode* node = impl_->find(device))
            devnode = node->devnode;
    });
    return devnode;
}

std::string UmockdevUsb::syspath(const void* device) const {
    // Empty when the device is not plugged. As UmockdevHid's Placement::usbDevice, an empty path
    // means a USB device of its own, so plug the USB device before asking.
    std::string syspath;
    impl_->bed.onGlibThread([&] {
        if (UsbNode* node = impl_->find(device))
            syspath = node->syspath;
    });
    return syspath;
}

}  // namespace orvik::testing
