#pragma once
// Report queues of one HID channel to a DECT base: a receive thread moves input reports from the
// interrupt IN endpoint into the input queue, a transmit thread sends the output queue to the OUT
// endpoint. Reports are 65 bytes: a report id (always 0, not sent) and the 64 bytes of one transfer.
//
// Ownership: the channel owns its HidIo and with it the open USB device; Terminate() (or the
// destructor) stops both threads and closes the device. Threads: the queues are guarded by one mutex;
// the event callback runs on the receive thread. Failure: results are the numbers below.
//
//   auto io = HidIo::Init(backend, key, 150, callback, location, result);

#include "platform/usb/interrupt_device.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dect {

inline constexpr int kHidOk = 0;
inline constexpr int kHidNoHandle = 6;
inline constexpr int kHidNoMemory = 8;
inline constexpr int kHidBadLength = 87;
inline constexpr int kHidMoreData = 234;
inline constexpr int kHidNoData = 259;
inline constexpr int kHidNotConnected = 1167;

inline constexpr std::uint16_t kReportLength = 65;
inline constexpr auto kTransferTimeout = std::chrono::milliseconds(2000);

struct HidBufferInfo {
    std::uint16_t inputLength = 0;
    std::uint16_t outputLength = 0;
    std::uint32_t inputBuffers = 0;
};

class HidIo {
public:
    // The event callback gets 234 for a queued input report, 1167 for the device gone, other codes
    // for other failures.
    using Callback = std::function<void(int code)>;

    // Opens the device (vendor in the key's high 16 bits, product in the low) and starts both threads.
    static std::unique_ptr<HidIo> Init(orvik::usb::InterruptBackend& backend, std::uint32_t deviceKey,
                                       std::uint32_t inputBuffers, Callback callback, std::uint32_t locationId,
                                       int& result, orvik::usb::OpenError& openError);
    ~HidIo();

    HidBufferInfo GetBufferInfo() const;
    void Flush();
    int OutputReport(std::vector<std::uint8_t> report);
    // Copies the oldest input report: 0 when the queue is now empty, 234 when more wait, 259 when none
    // was queued, 87 for a length other than the input report length. `received` is the report's real
    // length (a short report keeps it).
    int InputReport(std::uint16_t length, std::uint8_t* destination, std::uint16_t& received);
    // Waits (at most a second of the clock) for queued output to leave, then stops the threads.
    void Terminate();
    // No output queued, the transmit thread not in a transfer, and the receive thread waiting on the
    // device (or idle after an error): nothing moves until the device sends.
    bool quiet() const;

private:
    HidIo(std::unique_ptr<orvik::usb::InterruptDevice> device, std::uint32_t inputBuffers, Callback callback);
    void receiveLoop();
    void transmitLoop();
    void idleUntilStopped(const std::atomic<bool>& stop);
    // Asks a thread to stop. The caller's guard of mutex_ is the proof that the flag is stored under the lock
    // the thread's idle wait checks it under: stored outside it, the request could fall between that check and
    // the wait, the thread would never wake, and the close would hang in its join.
    static void requestStop(std::atomic<bool>& stop, const std::lock_guard<std::mutex>& held);

    std::unique_ptr<orvik::usb::InterruptDevice> device_;
    std::uint32_t inputBuffers_;
    Callback callback_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<std::uint8_t>> input_;
    std::deque<std::vector<std::uint8_t>> output_;
    bool transmitting_ = false;
    bool transmitFailed_ = false;
    std::atomic<bool> receiveParked_{false};
    std::atomic<bool> stopReceive_{false};
    std::atomic<bool> stopTransmit_{false};
    std::thread receiveThread_;
    std::thread transmitThread_;
    bool terminated_ = false;
};

}  // namespace dect
