#pragma once
// Simulated USB devices reached through interface 0's interrupt endpoints, for tests and the demo
// mode. A device model (InterruptPeer) sits behind each device: it receives what the host writes and
// queues what the host reads, and speaks the device's real protocol.
//
// Threads: writes reach the peer on the writing thread; reads wait for queued reports or for their
// time-out on the process clock (platform/time), so a VirtualClock decides when a read times out.
// Plugging, unplugging and queuing reports may come from any thread.
//
//   auto usbDevice = SimulatedInterruptDevice::create({.vendorId = 0x1234, .productId = 0x0B21}, peer);
//   backend.plug(usbDevice);  // the engine can open it now

#include "platform/usb/interrupt_device.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace orvik::usb {

class InterruptPeer {
public:
    virtual ~InterruptPeer() = default;
    // One report the host wrote to the OUT endpoint (without a report id byte).
    virtual void received(std::span<const std::uint8_t> report) = 0;
};

struct SimulatedInterruptConfig {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint32_t locationId = 0x01100000;
    bool hasInEndpoint = true;
    bool hasOutEndpoint = true;
    bool kernelDriverActive = true;
    // Opening fails at this step (detach, claim, open ...); none opens normally.
    OpenError openFault = OpenError::none;
};

class SimulatedInterruptDevice : public std::enable_shared_from_this<SimulatedInterruptDevice> {
public:
    static std::shared_ptr<SimulatedInterruptDevice> create(SimulatedInterruptConfig config, InterruptPeer& peer);

    const SimulatedInterruptConfig& config() const { return config_; }
    void setOpenFault(OpenError fault);
    // Queues a report for the host to read.
    void send(std::vector<std::uint8_t> report);
    // From now on every transfer fails with LIBUSB_ERROR_NO_DEVICE.
    void disconnect();
    // A device that stops taking reports on its OUT endpoint (it answers every OUT token with NAK): a write
    // waits its time-out on the process clock and fails with LIBUSB_ERROR_TIMEOUT, or ends at the host's
    // cancel with LIBUSB_ERROR_INTERRUPTED. False again takes reports as before.
    void setOutHeld(bool held);
    bool claimed() const;
    bool kernelDriverAttached() const;
    // Nothing waits to be read, the last report read has been taken in by its reader (it came back for
    // the next one), and no read error is out with a host that has not yet closed: a test settles the
    // host against this.
    bool idle() const;
    std::size_t opens() const;

    // The host side, used by the backend and its handles.
    OpenResult open();
    void close();
    int read(std::span<std::uint8_t> data, std::chrono::milliseconds timeout);
    int write(std::span<const std::uint8_t> data, std::chrono::milliseconds timeout);
    void cancel();

private:
    struct Deadline {
        std::shared_ptr<bool> passed = std::make_shared<bool>(false);  // set by the clock, which may outlive the wait
        bool armed = false;
    };
    // One turn of a wait bounded by `timeout` on the clock, with `lock` held: false once it has passed; else
    // the deadline armed (the first turn, letting the lock go meanwhile) or the device's next change waited for.
    bool waitWithin(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout, Deadline& deadline);
    SimulatedInterruptDevice(SimulatedInterruptConfig config, InterruptPeer& peer);

    SimulatedInterruptConfig config_;
    InterruptPeer& peer_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<std::uint8_t>> inReports_;
    bool disconnected_ = false;
    bool outHeld_ = false;
    bool claimed_ = false;
    bool driverAttached_;
    bool handedOut_ = false;
    int readers_ = 0;         // threads inside read()
    bool cancelled_ = false;  // until the next open: a closing host's reads end at once
    std::size_t opens_ = 0;
};

class SimulatedInterruptBackend : public InterruptBackend {
public:
    OpenResult open(std::uint16_t vendorId, std::uint16_t productId, std::uint32_t locationId) override;
    void plug(const std::shared_ptr<SimulatedInterruptDevice>& device);
    // Takes the device off the bus: open handles fail from now on.
    void unplug(const std::shared_ptr<SimulatedInterruptDevice>& device);

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<SimulatedInterruptDevice>> plugged_;
};

}  // namespace orvik::usb
