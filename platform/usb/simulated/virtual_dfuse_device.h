#pragma once
// A virtual ST DfuSe device in DFU mode: DNLOAD block 0 carries the commands (set address 0x21 + address,
// page erase 0x41 + address, mass erase 0x41), carried out at the next GETSTATUS (dfuDNBUSY, then
// dfuDNLOAD-IDLE); data blocks land at the address pointer + (block - 2) x wTransferSize. Its alternate
// settings name their memory in interface strings 4 and 5 ("@Internal Flash  /0x08000000/04*016Kg,..."),
// over a flash model: erase before write, page granularity, segments that cannot be written or erased;
// a breach puts it in dfuERROR with a DFU error status. A zero-length DNLOAD leaves DFU mode: the device
// leaves the bus and comes back (or not) in application mode.
//
// Usage: auto d = std::make_shared<VirtualDfuSeDevice>(VirtualDfuSeDevice::Config{...}); bus->plug(1, {2}, d);

#include "platform/usb/simulated/virtual_dfu_device.h"

#include <map>

namespace orvik::usb {

class VirtualDfuSeDevice : public VirtualUsbDevice {
public:
    struct Segment {
        std::uint32_t start = 0;
        std::uint32_t pages = 0;
        std::uint32_t pageSize = 0;
        bool erasable = true;
        bool writeable = true;
    };
    struct Config {
        std::uint16_t vendorId = 0x0483;
        std::uint16_t productId = 0xDF11;
        std::uint16_t runtimeProductId = 0x5740;  // what it shows after leaving DFU mode
        std::string productName = "Virtual DfuSe device";
        std::uint16_t transferSize = 1024;
        std::uint32_t pollTimeout = 5;      // ms per command or block
        std::uint32_t idlePollTimeout = 0;  // ms it names in statuses outside dfuDNBUSY (idle, done, dfuERROR)
        std::vector<Segment> flash = {
            {0x08000000, 4, 16 * 1024}, {0x08010000, 1, 64 * 1024}, {0x08020000, 7, 128 * 1024}};
        // Interface strings of alternate settings 0 and 1 (string indices 4 and 5); empty: no such string.
        std::string layout4 = "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg";
        std::string layout5 = "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg";
        std::uint32_t reenumerationDelay = 100;  // ms out of the bus after leaving DFU mode
        bool returnInDfuMode = false;            // comes back as it left (a sub-target's boot loader)
    };
    struct Faults {
        bool stuckInError = false;                // dfuERROR that CLRSTATUS does not clear
        std::optional<Result> getStatusFails{};   // GETSTATUS answers this (not "no device")
        std::optional<int> getStatusFailsFrom{};  // ... from the n-th class request on (1-based)
        bool noReturn = false;                    // leaving DFU mode, it never comes back
        std::optional<int> errorClearedBy{};      // in dfuERROR now; the n-th CLRSTATUS clears it
        int busyPollsPerBlock = 0;                // a data block keeps it in dfuDNBUSY this many statuses more
        bool refusesEndOfData = false;            // the zero-length DNLOAD stalls (dfuERROR)
        bool refusesImage = false;                // manifestation fails: dfuERROR, errFIRMWARE, stays in DFU mode
        bool waitsForReset = false;               // after manifestation it waits in dfuMANIFEST-WAIT-RESET for a
                                                  // bus reset before it leaves (no bitWillDetach behaviour)
        bool refusesSetAddress = false;           // a set-address command ends in dfuERROR, errTARGET
        bool commandsDoneAtOnce = false;          // a command is carried out at its first status, which answers
                                                  // dfuDNLOAD-IDLE instead of dfuDNBUSY
    };

    explicit VirtualDfuSeDevice(Config config);

    DeviceDescriptor deviceDescriptor() const override;
    std::vector<std::vector<std::uint8_t>> configurations() const override;
    std::string productName() const override { return config_.productName; }
    std::map<std::uint8_t, std::u16string> strings() const override;

    void setFaults(Faults faults);
    std::uint8_t state() const;
    bool inDfuMode() const;
    // Flash contents of [address, address + length): 0 as shipped, 0xFF once erased; outside the flash 0.
    std::vector<std::uint8_t> read(std::uint32_t address, std::size_t length) const;
    // Page erases received, by page start, in order.
    std::vector<std::uint32_t> erasedPages() const;
    std::vector<SetupPacket> requestLog() const;

protected:
    Reply request(const SetupPacket& setup, std::span<std::uint8_t> data) override;

private:
    // The segment holding the address, or -1.
    int segmentOf(std::uint32_t address) const;
    void fail(std::uint8_t status);
    void execute();  // the pending command or block
    Reply getStatus(std::span<std::uint8_t> data);
    void leave();  // manifestation done: the part starts its application
    void busReset() override;

    Config config_;
    Faults faults_;
    bool dfuMode_ = true;
    std::uint8_t state_ = dfu::dfuIDLE;
    std::uint8_t status_ = dfu::OK;
    std::uint32_t pointer_ = 0;
    std::optional<std::vector<std::uint8_t>> pendingCommand_;
    std::optional<std::pair<std::uint16_t, std::vector<std::uint8_t>>> pendingBlock_;
    bool leaving_ = false;
    // One byte array per segment; the old firmware (zeros) until a page is erased (0xFF).
    std::vector<std::vector<std::uint8_t>> memory_;
    std::vector<std::uint32_t> erased_;
    int requests_ = 0;
    int clears_ = 0;    // CLRSTATUS received in dfuERROR
    int busyLeft_ = 0;  // statuses the pending block keeps it busy
    std::vector<SetupPacket> log_;
};

}  // namespace orvik::usb
