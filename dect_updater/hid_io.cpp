/*
 * Shuttles reports between two in-memory queues and an open USB device, with one blocking thread
 * per direction. A caller's report goes through output_ to the transmit thread; the receive thread
 * fills input_ and then signals the callback, after which InputReport hands the data over.
 * changed_ is the one condition variable for new output, finished transfers and stop requests.
 * After a failed transfer a thread stays parked until Terminate, which drains the output, joins
 * the receiver before the transmitter and closes the device last.
 */
#include "dect_updater/hid_io.h"

#include "dect_updater/engine_log.h"
#include "platform/time/clock.h"

#include <libusb.h>
#include <algorithm>
#include <cstring>

namespace dect {

std::unique_ptr<HidIo> HidIo::Init(orvik::usb::InterruptBackend& backend, std::uint32_t deviceKey,
                                   std::uint32_t inputBuffers, Callback callback, std::uint32_t locationId, int& result,
                                   orvik::usb::OpenError& openError) {
    auto opened =
        backend.open(static_cast<std::uint16_t>(deviceKey >> 16), static_cast<std::uint16_t>(deviceKey), locationId);
    openError = opened.error;
    if (!opened.device) {
        Dp("HidIo: LibUSBInit failed\n");
        result = kHidNotConnected;
        Dp("HidIo: HidIoInit failed 0x%X\n", static_cast<unsigned>(result));
        return nullptr;
    }
    std::unique_ptr<HidIo> io(
        new HidIo(std::move(opened.device), std::max<std::uint32_t>(inputBuffers, 2), std::move(callback)));
    // The threads use the bare pointer, which stays valid because the destructor joins them. The
    // callback may run before Init has returned.
    io->receiveThread_ = std::thread([raw = io.get()] { raw->receiveLoop(); });
    io->transmitThread_ = std::thread([raw = io.get()] { raw->transmitLoop(); });
    result = kHidOk;
    return io;
}

HidIo::HidIo(std::unique_ptr<orvik::usb::InterruptDevice> device, std::uint32_t inputBuffers, Callback callback)
    : device_(std::move(device)), inputBuffers_(inputBuffers), callback_(std::move(callback)) {}

HidIo::~HidIo() {
    Terminate();
}

HidBufferInfo HidIo::GetBufferInfo() const {
    return {kReportLength, kReportLength, inputBuffers_};
}

void HidIo::Flush() {
    std::lock_guard lock(mutex_);
    input_.clear();
    output_.clear();
    changed_.notify_all();
}

// Success means queued, not sent. Several waiters share changed_, so notify_one could wake a
// parked receive thread instead of the transmitter.
int HidIo::OutputReport(std::vector<std::uint8_t> report) {
    {
        std::lock_guard lock(mutex_);
        output_.push_back(std::move(report));
    }
    changed_.notify_all();
    return kHidOk;
}

// With two reports queued, successive calls return 234, 0 and 259. On 87 and 259 neither
// `destination` nor `received` is written.
int HidIo::InputReport(std::uint16_t length, std::uint8_t* destination, std::uint16_t& received) {
    if (length != kReportLength)
        return kHidBadLength;
    std::lock_guard lock(mutex_);
    if (input_.empty())
        return kHidNoData;
    const auto& report = input_.front();
    received = static_cast<std::uint16_t>(std::min<std::size_t>(report.size(), length));
    std::memcpy(destination, report.data(), received);
    input_.pop_front();
    return input_.empty() ? kHidOk : kHidMoreData;
}

// After a failed write the remaining output will never leave, so it no longer counts as pending.
bool HidIo::quiet() const {
    std::lock_guard lock(mutex_);
    return (output_.empty() || transmitFailed_) && !transmitting_ && receiveParked_;
}

void HidIo::idleUntilStopped(const std::atomic<bool>& stop) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stop.load(); });
}

void HidIo::requestStop(std::atomic<bool>& stop, const std::lock_guard<std::mutex>&) {
    stop = true;
}

void HidIo::receiveLoop() {
    std::vector<std::uint8_t> report(kReportLength);
    while (!stopReceive_) {
        receiveParked_ = true;
        int n = device_->read(std::span<std::uint8_t>(report.data() + 1, kReportLength - 1), kTransferTimeout);
        receiveParked_ = false;
        // Terminate sets the flag before it cancels the transfer, so a read ended by that cancel
        // leaves here and isn't reported as a lost device.
        if (stopReceive_)
            break;
        if (n == LIBUSB_ERROR_TIMEOUT || n == 0)
            continue;  // nothing within the time-out is no error: read again
        if (n < 0) {
            Dp("HidIo: HidRxThread(%u): I/O error = %d.\n", 0u, n);
            callback_(kHidNotConnected);
            receiveParked_ = true;
            idleUntilStopped(stopReceive_);
            break;
        }
        report[0] = 0;
        {
            std::lock_guard lock(mutex_);
            // The payload starts at index 1, so 8 received bytes are queued as 9. Copying the
            // whole buffer could add bytes of an earlier report.
            input_.emplace_back(report.begin(), report.begin() + n + 1);
        }
        // Called without mutex_, so the callback may call InputReport at once.
        callback_(kHidMoreData);
    }
    Dp("HidIo: Exit HidRxThread\n");
}

void HidIo::transmitLoop() {
    for (;;) {
        std::vector<std::uint8_t> report;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopTransmit_ || !output_.empty(); });
            if (stopTransmit_)
                break;
            report = std::move(output_.front());
            output_.pop_front();
            // Set under the lock that removed the report; otherwise quiet() and Terminate could
            // see an empty queue while the report is still unsent.
            transmitting_ = true;
        }
        // The report id stays behind: only the 64 bytes after it travel.
        int n = report.size() > 1 ? device_->write(std::span<const std::uint8_t>(report.data() + 1, report.size() - 1),
                                                   kTransferTimeout)
                                  : 0;
        {
            std::lock_guard lock(mutex_);
            transmitting_ = false;
            // Any negative result ends sending for good, unlike in the receive loop, where a
            // time-out is retried.
            if (n < 0)
                transmitFailed_ = true;
        }
        changed_.notify_all();
        if (n < 0) {
            Dp("HidIo: HidTxThread(%u): I/O error = %d.\n", 0u, n);
            idleUntilStopped(stopTransmit_);
            break;
        }
    }
    Dp("HidIo: Exit HidTxThread\n");
}

// A second call, such as the destructor's after an explicit one, returns at once. Must not be
// called from the event callback: the receive thread would join itself.
void HidIo::Terminate() {
    if (terminated_)
        return;
    terminated_ = true;
    // Let the last reports (the parting sync) leave, for at most a second of the clock.
    auto expired = std::make_shared<std::atomic<bool>>(false);
    // The flag is shared because the clock's task can fire after this method has returned. It
    // notifies nobody, hence the 5 ms polling below.
    orvik::time::current().callAfter(std::chrono::seconds(1), [expired] { *expired = true; });
    {
        std::unique_lock lock(mutex_);
        while (!((output_.empty() || transmitFailed_) && !transmitting_) && !*expired)
            changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    {
        const std::lock_guard lock(mutex_);
        requestStop(stopReceive_, lock);
    }
    device_->cancel();
    changed_.notify_all();
    if (receiveThread_.joinable())
        receiveThread_.join();
    {
        const std::lock_guard lock(mutex_);
        requestStop(stopTransmit_, lock);
    }
    changed_.notify_all();
    if (transmitThread_.joinable())
        transmitThread_.join();
    {
        std::lock_guard lock(mutex_);
        input_.clear();
        output_.clear();
    }
    device_.reset();
}

}  // namespace dect
