#pragma once
// A simulated HID device: a report descriptor, properties, and the device's own side of the reports.
// The base class records what the host sends and keeps feature reports; a device model (the virtual
// headset) derives from it and answers.
//
// Input goes to the host through the same path as a real device's reports: Device::handleInputReport,
// the queues, the main loop. sendInputReportAfter() uses the current clock (platform/time), so with a
// VirtualClock a reply arrives while the host sleeps on it.

#include "platform/hid/device.h"
#include "platform/hid/report_descriptor.h"
#include "platform/time/clock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace orvik::hid {

class SimulatedBackend;

class VirtualDevice : public std::enable_shared_from_this<VirtualDevice> {
public:
    // The descriptor must parse; an invalid one throws std::invalid_argument (a test's own mistake).
    VirtualDevice(DeviceProperties properties, std::span<const std::uint8_t> reportDescriptor);
    virtual ~VirtualDevice();

    const DeviceProperties& properties() const { return properties_; }
    const ReportDescriptor& descriptor() const { return descriptor_; }
    // The descriptor as the device hands it out (sysfs report_descriptor, HIDIOCGRDESC).
    const std::vector<std::uint8_t>& descriptorBytes() const { return descriptorBytes_; }

    // Sends a whole input report (report id byte first when the descriptor numbers reports) to every host.
    void sendInputReport(std::vector<std::uint8_t> report);
    void sendInputReportAfter(time::Duration delay, std::vector<std::uint8_t> report);
    // Sets input elements of the device's own input state and sends their report: the first input
    // element with that page and usage. Returns false when there is none.
    bool setInput(std::uint16_t usagePage, std::uint16_t usage, std::int64_t value);

    struct Transfer {
        ReportType type;  // output, or feature for a feature report the host set
        std::vector<std::uint8_t> report;
    };
    // Everything the host wrote, in order.
    std::vector<Transfer> transfers() const;
    void clearTransfers();
    // The value of an output or feature element as the host last set it (zeros before), by page and usage.
    std::vector<std::uint8_t> hostValue(std::uint16_t usagePage, std::uint16_t usage, ReportType type) const;
    // The first element of that report type (collections aside) with the page and usage; null when none.
    const Element* findElement(ReportType type, std::uint16_t usagePage, std::uint16_t usage) const;

    bool isPlugged() const;
    // From now on every output report the host writes fails with `failure` and is not taken, as a device
    // that halts its endpoint answers (an I/O error); Result::success takes them again.
    void failOutputReports(Result failure);
    // Unplugs the device from its backend now, as if the cable were pulled.
    void unplug();

    // Used by SimulatedBackend: a new host-side Device that reaches this device; plug state.
    DevicePtr connectHost();
    void pluggedInto(const std::shared_ptr<SimulatedBackend>& backend);
    void unplugged();

    // Used by a transport of raw reports (a hidraw node under umockdev, platform/tests/support): the
    // device counts as plugged, each input report it sends goes to `input` (report id byte first when
    // numbered), and the host's reports come in through hostWrote() and hostReads(). unplugged() ends it.
    using RawInput = std::function<void(const std::vector<std::uint8_t>&)>;
    void pluggedInto(RawInput input);
    Result hostWrote(ReportType type, std::span<const std::uint8_t> report);
    Result hostReads(std::uint8_t reportId, std::vector<std::uint8_t>& report);

protected:
    // The host wrote an output report (its element values) / set a feature report; the base class
    // already recorded it.
    virtual void outputReport(const std::vector<Value>& values);
    virtual Result featureReportSet(std::span<const std::uint8_t> report);
    // The host asks for a feature report: the default answers the last one set, or zeros.
    virtual Result featureReportRequested(std::uint8_t reportId, std::vector<std::uint8_t>& report);

private:
    class Transport;
    friend class Transport;

    const DeviceProperties properties_;
    const ReportDescriptor descriptor_;
    const std::vector<std::uint8_t> descriptorBytes_;
    mutable std::mutex mutex_;
    std::weak_ptr<SimulatedBackend> backend_;
    bool plugged_ = false;
    std::vector<std::weak_ptr<Device>> hosts_;
    RawInput rawInput_;
    Result outputFailure_ = Result::success;
    std::vector<Transfer> transfers_;
    // By cookie: the device's own input values, and the output and feature values the host set.
    std::vector<std::vector<std::uint8_t>> state_;
};

}  // namespace orvik::hid
