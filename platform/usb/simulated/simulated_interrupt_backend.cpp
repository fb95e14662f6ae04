/*
 * Plays an interrupt-driven USB device and its bus in memory, answering with libusb error codes.
 * The backend finds a plugged device by its ids and opens it, and the host gets a Handle that
 * forwards each transfer to the shared device. Writes go on to the peer, while reports from send()
 * queue until a read() takes them. One mutex per device guards its flags and queue; changes a
 * blocked transfer must see are followed by changed_.notify_all(), so it wakes and tests the flags
 * again.
 */
#include "platform/usb/simulated/simulated_interrupt_backend.h"

#include "platform/time/clock.h"

#include <libusb.h>
#include <algorithm>

namespace orvik::usb {

namespace {

// Shares ownership of the device, so an open handle stays usable after the backend has dropped the
// device at unplug. Destroying the handle is what releases the claim.
class Handle : public InterruptDevice {
public:
    explicit Handle(std::shared_ptr<SimulatedInterruptDevice> device) : device_(std::move(device)) {}
    ~Handle() override { device_->close(); }
    int write(std::span<const std::uint8_t> data, std::chrono::milliseconds timeout) override {
        return device_->write(data, timeout);
    }
    int read(std::span<std::uint8_t> data, std::chrono::milliseconds timeout) override {
        return device_->read(data, timeout);
    }
    void cancel() override { device_->cancel(); }
    std::uint8_t inEndpoint() const override { return 0x81; }
    std::uint8_t outEndpoint() const override { return 0x01; }
    std::uint32_t locationId() const override { return device_->config().locationId; }

private:
    std::shared_ptr<SimulatedInterruptDevice> device_;
};

}  // namespace

// The constructor is private and open() calls shared_from_this(), so a device must be made here,
// owned by a shared_ptr. The peer is kept by reference and must outlive the device.
std::shared_ptr<SimulatedInterruptDevice> SimulatedInterruptDevice::create(SimulatedInterruptConfig config,
                                                                           InterruptPeer& peer) {
    return std::shared_ptr<SimulatedInterruptDevice>(new SimulatedInterruptDevice(config, peer));
}

SimulatedInterruptDevice::SimulatedInterruptDevice(SimulatedInterruptConfig config, InterruptPeer& peer)
    : config_(config), peer_(peer), driverAttached_(config.kernelDriverActive) {}

void SimulatedInterruptDevice::setOpenFault(OpenError fault) {
    std::lock_guard lock(mutex_);
    config_.openFault = fault;
}

void SimulatedInterruptDevice::send(std::vector<std::uint8_t> report) {
    {
        std::lock_guard lock(mutex_);
        if (disconnected_)
            return;
        inReports_.push_back(std::move(report));
    }
    changed_.notify_all();
}

void SimulatedInterruptDevice::disconnect() {
    {
        std::lock_guard lock(mutex_);
        disconnected_ = true;
        inReports_.clear();
    }
    changed_.notify_all();
}

bool SimulatedInterruptDevice::claimed() const {
    std::lock_guard lock(mutex_);
    return claimed_;
}

bool SimulatedInterruptDevice::kernelDriverAttached() const {
    std::lock_guard lock(mutex_);
    return driverAttached_;
}

bool SimulatedInterruptDevice::idle() const {
    std::lock_guard lock(mutex_);
    // A reader still inside read() after an unplug is about to learn of it.
    return (inReports_.empty() || !claimed_) && !handedOut_ && !(disconnected_ && readers_ > 0);
}

std::size_t SimulatedInterruptDevice::opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
}

// The checks run in a fixed order: gone, forced fault, already claimed, endpoints missing. A
// failure changes nothing. Success drops reports queued before the opening and clears the cancel
// left by the last close(), without which the new host's first read would end at once.
OpenResult SimulatedInterruptDevice::open() {
    std::lock_guard lock(mutex_);
    if (disconnected_)
        return {nullptr, OpenError::notFound};
    if (config_.openFault != OpenError::none)
        return {nullptr, config_.openFault};
    if (claimed_)
        return {nullptr, OpenError::claimFailed};
    if (!config_.hasInEndpoint || !config_.hasOutEndpoint)
        return {nullptr, OpenError::noEndpoints};
    claimed_ = true;
    driverAttached_ = false;
    cancelled_ = false;
    inReports_.clear();
    ++opens_;
    return {std::make_unique<Handle>(shared_from_this()), OpenError::none};
}

void SimulatedInterruptDevice::close() {
    {
        std::lock_guard lock(mutex_);
        claimed_ = false;
        driverAttached_ = config_.kernelDriverActive;
        handedOut_ = false;
        cancelled_ = true;
    }
    changed_.notify_all();
}

int SimulatedInterruptDevice::read(std::span<std::uint8_t> data, std::chrono::milliseconds timeout) {
    Deadline deadline;
    std::unique_lock lock(mutex_);
    // Coming back for another read shows that the last report was taken in, which idle() relies
    // on.
    handedOut_ = false;
    ++readers_;
    // Declared after the lock, so it is destroyed first and readers_ drops while the mutex is
    // still held.
    struct Leave {
        int& readers;
        ~Leave() { --readers; }
    } leave{readers_};
    for (;;) {
        // An error, like a report, is out with the reader until its host closes the device.
        if (disconnected_) {
            handedOut_ = true;
            return LIBUSB_ERROR_NO_DEVICE;
        }
        if (cancelled_) {
            handedOut_ = true;
            return LIBUSB_ERROR_INTERRUPTED;
        }
        if (!inReports_.empty()) {
            std::vector<std::uint8_t> report = std::move(inReports_.front());
            inReports_.pop_front();
            // A report longer than the buffer loses its tail: 64 queued bytes read into 8 return
            // 8, and the other 56 go with the popped report.
            const std::size_t n = std::min(report.size(), data.size());
            std::copy_n(report.begin(), n, data.begin());
            handedOut_ = true;
            return static_cast<int>(n);
        }
        if (!waitWithin(lock, timeout, deadline))
            return LIBUSB_ERROR_TIMEOUT;
    }
}

bool SimulatedInterruptDevice::waitWithin(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout,
                                          Deadline& deadline) {
    if (*deadline.passed)
        return false;
    if (deadline.armed) {
        changed_.wait(lock);
        return true;
    }
    // The first turn only starts the timer and returns true, so the caller tests its conditions
    // again: they may have changed while the lock was free.
    deadline.armed = true;
    std::weak_ptr<SimulatedInterruptDevice> self = weak_from_this();
    // The callback takes this same non-recursive mutex, so holding it here would deadlock if the
    // clock ran the callback at once.
    lock.unlock();
    time::current().callAfter(timeout, [self, passed = deadline.passed] {
        if (auto device = self.lock()) {
            std::lock_guard inner(device->mutex_);
            *passed = true;
            device->changed_.notify_all();
        }
    });
    lock.lock();
    return true;
}

void SimulatedInterruptDevice::setOutHeld(bool held) {
    {
        std::lock_guard lock(mutex_);
        outHeld_ = held;
    }
    changed_.notify_all();
}

int SimulatedInterruptDevice::write(std::span<const std::uint8_t> data, std::chrono::milliseconds timeout) {
    {
        Deadline deadline;
        std::unique_lock lock(mutex_);
        for (;;) {
            if (disconnected_)
                return LIBUSB_ERROR_NO_DEVICE;
            if (!outHeld_)
                break;
            if (cancelled_)
                return LIBUSB_ERROR_INTERRUPTED;
            if (!waitWithin(lock, timeout, deadline))
                return LIBUSB_ERROR_TIMEOUT;
        }
    }
    // The lock is released by now, so the peer may answer from received() by calling send(), which
    // takes the mutex itself.
    peer_.received(data);
    return static_cast<int>(data.size());
}

void SimulatedInterruptDevice::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
}

OpenResult SimulatedInterruptBackend::open(std::uint16_t vendorId, std::uint16_t productId, std::uint32_t locationId) {
    std::shared_ptr<SimulatedInterruptDevice> chosen;
    {
        std::lock_guard lock(mutex_);
        for (auto& device : plugged_) {
            const auto& config = device->config();
            // Location 0 matches any port; among equal devices the one plugged first wins.
            if (config.vendorId == vendorId && config.productId == productId &&
                (locationId == 0 || locationId == config.locationId)) {
                chosen = device;
                break;
            }
        }
    }
    if (!chosen)
        return {nullptr, OpenError::notFound};
    return chosen->open();
}

void SimulatedInterruptBackend::plug(const std::shared_ptr<SimulatedInterruptDevice>& device) {
    std::lock_guard lock(mutex_);
    if (std::find(plugged_.begin(), plugged_.end(), device) == plugged_.end())
        plugged_.push_back(device);
}

void SimulatedInterruptBackend::unplug(const std::shared_ptr<SimulatedInterruptDevice>& device) {
    {
        std::lock_guard lock(mutex_);
        std::erase(plugged_, device);
    }
    // The device is off the list first, so a new open() cannot find it; then its blocked transfers
    // are woken to fail.
    device->disconnect();
}

}  // namespace orvik::usb
