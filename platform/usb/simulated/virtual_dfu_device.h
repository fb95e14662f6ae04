#pragma once
// A virtual device that speaks USB DFU 1.1: a run-time mode (appIDLE, appDETACH) with a DFU run-time
// interface, and a DFU mode (dfuIDLE .. dfuERROR) with the DFU-mode interface, each carrying a DFU
// functional descriptor. DETACH followed by a port reset within wDetachTimeOut re-enumerates it in DFU
// mode under its DFU product id; DNLOAD, UPLOAD, GETSTATUS, CLRSTATUS, GETSTATE and ABORT follow the
// standard's state table and status codes; bwPollTimeout is kept on platform/time's clock; after the
// final zero-length DNLOAD it manifests (tolerantly, or then waiting for a reset), and only a reset after
// manifestation boots the downloaded image, which stays readable for comparison.
//
// Faults (set before or during a test) make it misbehave the ways real devices do.
//
// Usage: auto dfu = std::make_shared<VirtualDfuDevice>(config); bus->plug(1, {2}, dfu);

#include "platform/usb/dfu_codes.h"
#include "platform/usb/simulated/virtual_usb_device.h"

#include <optional>

namespace orvik::usb {

class VirtualDfuDevice : public VirtualUsbDevice {
public:
    struct Config {
        std::uint16_t vendorId = 0;
        std::uint16_t runtimeProductId = 0x0101;
        std::uint16_t dfuProductId = 0x0102;
        std::string productName = "Virtual DFU device";
        std::uint8_t attributes = dfu::canDownload | dfu::canUpload | dfu::manifestationTolerant;
        std::uint16_t detachTimeout = 1000;  // ms
        std::uint16_t transferSize = 1024;
        std::uint32_t downloadPollTimeout = 5;   // ms the device is busy per block
        std::uint32_t manifestPollTimeout = 20;  // ms of manifestation
        bool startInDfuMode = false;
        std::uint32_t reenumerationDelay = 0;  // ms between leaving the bus and coming back
        std::vector<std::uint8_t> image{};     // firmware running now (what UPLOAD reads)
        // The functional descriptor: present, or absent, or cut to this many bytes.
        bool functionalDescriptor = true;
        std::optional<std::uint8_t> functionalDescriptorLength{};
        // Descriptors to show instead of the built ones (raw-mode tests); empty: built.
        std::optional<DeviceDescriptor> runtimeDevice{}, dfuDevice{};
        std::optional<std::vector<std::uint8_t>> runtimeConfiguration{}, dfuConfiguration{};
        std::map<std::uint8_t, std::u16string> strings{};
        // String descriptors sent as they stand, whatever their length byte says.
        std::map<std::uint8_t, std::vector<std::uint8_t>> rawStrings{};
        // Device class in run-time mode (a CSR part shows 0xE0, wireless controller).
        std::uint8_t runtimeDeviceClass = 0;
        // Manifestation checks the image as a CSR part does: "CSR-dfu1"/"CSR-dfu2" header with a sane
        // header length, and the footer CRC (USB DFU CRC-32 of the image without its last 4 bytes).
        bool checkCsrImage = false;
    };
    // A CSR part: application mode with class 0xE0 and a DFU run-time interface, DFU mode under the same
    // product id, manifestation refusing an image whose CSR header or footer CRC is wrong.
    static Config csrConfig(std::uint16_t vendorId, std::uint16_t productId);
    struct Faults {
        std::optional<std::uint8_t> stallRequest{};      // every request with this bRequest stalls
        std::optional<std::uint8_t> blockStatus{};       // the next downloaded block fails with this status
        std::optional<int> timeoutAtRequest{};           // the n-th class request (1-based) never answers
        int timeouts = 1;                                // ... nor do the next ones, this many in all
        std::optional<std::size_t> shortStatusLength{};  // GETSTATUS answers with this many bytes
        std::optional<int> unplugAtRequest{};            // the n-th class request unplugs the device
        std::optional<int> errorAtRequest{};  // by the n-th class request it has fallen into dfuERROR on its own
        bool noReturn = false;                // a re-enumeration leaves and never comes back
        bool returnInRuntimeMode = false;     // DETACH + reset comes back in run-time mode
        std::optional<std::uint16_t> returnProductId{};  // ... or in DFU mode under this product id
        int runtimeReturns = 0;             // DETACH + reset comes back in run-time mode this many times first
        bool newImageDoesNotStart = false;  // after manifestation it leaves and never comes back
        bool newImageFallsBack = false;     // ... or its boot loader comes back in DFU mode, idle, old image kept
        // The status after the zero-length DNLOAD shows this state: dfuIDLE, manifested at once (no dfuMANIFEST
        // phase); dfuDNLOAD_IDLE, the end of the data ignored (nothing manifested).
        std::optional<std::uint8_t> endOfDataState{};
    };

    explicit VirtualDfuDevice(Config config);

    DeviceDescriptor deviceDescriptor() const override;
    std::vector<std::vector<std::uint8_t>> configurations() const override;
    std::string productName() const override;
    std::map<std::uint8_t, std::u16string> strings() const override;
    std::optional<std::vector<std::uint8_t>> stringDescriptor(std::uint8_t index) const override;

    void setFaults(Faults faults);
    // Puts the device in a state (a wrong-state fault); a DFU-mode state in run-time mode is kept anyway.
    void forceState(std::uint8_t state, std::uint8_t status = dfu::OK);

    std::uint8_t state() const;
    std::uint8_t status() const;
    bool inDfuMode() const;
    int classRequests() const;
    // What was downloaded and manifested, and what runs.
    std::vector<std::uint8_t> downloadedImage() const;
    std::vector<std::uint8_t> runningImage() const;
    // The setup packets of the class requests received, oldest first.
    std::vector<SetupPacket> requestLog() const;

protected:
    Reply request(const SetupPacket& setup, std::span<std::uint8_t> data) override;
    void busReset() override;

private:
    Reply stall(bool toError = true);
    Reply getStatus(std::span<std::uint8_t> data, std::size_t length);
    void advanceTime();
    std::vector<std::uint8_t> buildConfiguration(bool dfuMode) const;

    Config config_;
    Faults faults_;
    bool dfuMode_;
    std::uint8_t state_;
    std::uint8_t status_ = dfu::OK;
    std::uint32_t pollTimeout_ = 0;  // reported by the next GETSTATUS
    time::TimePoint busyUntil_{};
    time::TimePoint detachUntil_{};
    std::vector<std::uint8_t> received_;
    std::vector<std::uint8_t> downloaded_;
    std::vector<std::uint8_t> running_;
    bool blockPending_ = false;
    bool manifestPending_ = false;
    bool manifested_ = false;
    std::size_t uploadOffset_ = 0;
    int requests_ = 0;
    std::vector<SetupPacket> log_;
};

}  // namespace orvik::usb
