#pragma once
// A virtual headset that speaks QXP over its vendor value-array elements (usage page 0xFF00, usage 1)
// and reports telephony buttons, for tests and the demo mode.
//
// QXP packets: byte 0 address, 1 zero, 2 sequence, 3 attribute (bits 7-6: 0x00 event, 0x40 read,
// 0x80 write, 0xC0 reply) plus the packet length (bits 5-0, header included), 4 main command,
// 5 sub command, 6... data. The headset answers
// - a read (0x40) of a known command with a reply: same address and sequence byte, attribute 0xC0, same
//   main and sub command, then the command's data;
// - a write (0x80) of a known command by storing its data and acknowledging: main command 0xFF, sub
//   command the request's main command;
// - an event (0x00) of a known command by storing its data, without answer;
// - anything it does not know with a NACK: main command 0xFE, reason 0xF6 (not supported).
// The identity commands are known from the start: product type id (0x02 0x02: data 02, high byte, low
// byte, so bytes 7 and 8 of the reply hold the id), firmware version (0x02 0x03: data n then n
// characters), headset type (0x02 0x27: data 02 00 type) and firmware-mode product id (0x02 0x13: the
// id, 16-bit little-endian). A test adds its own parameters (command, data), or replaces those.
// Answers come through the input report, after `replyDelay` on the current clock.
//
// Faults are scripted per request: the next request that the headset answers takes the first fault
// queued, in order; everyFault applies to every request while set.

#include "platform/hid/simulated/virtual_device.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace orvik::hid {

// Report descriptor of a telephony headset: report 1 telephony input buttons on `buttonPage` (hook
// switch 0x20 absolute, phone mute 0x2F absolute, flash 0x21 relative, redial 0x24 relative, line busy
// 0x97 absolute, and on the vendor page 0xFF30 also 0xFFFD reject), then LED outputs (off-hook 0x17,
// mute 0x09, ring 0x18, hold 0x20) and the telephony ringer 0x9E as one-bit outputs; report 2 a feature
// bit on page 0xFF30 usage 0x40; reports 3 the QXP value-array pair (0xFF00 usage 1, size 8, count 63,
// in and out), when `qxp`; reports 4 (out) and 5 (in) consumer-page value arrays of 63 bytes for firmware
// data.
std::vector<std::uint8_t> headsetReportDescriptor(std::uint16_t buttonPage = 0xFF30, bool qxp = true);

struct VirtualHeadsetConfig {
    DeviceProperties properties;  // defaults: makerVendorId(), product 0x0A01, version 0x0100,
                                  // LocationID of bus 1 port 2, "Orvik Virtual Headset"
    std::vector<std::uint8_t> reportDescriptor = headsetReportDescriptor();
    std::uint8_t address = 0x01;  // the address it answers to; 0 answers any address
    std::uint16_t productTypeId = 0x012C;
    std::string firmwareVersion = "1.2.3";
    std::uint8_t headsetType = 0;
    std::uint16_t firmwareProductId = 0x0A01;
    time::Duration replyDelay = std::chrono::milliseconds(5);

    VirtualHeadsetConfig();
};

class VirtualHeadset : public VirtualDevice {
public:
    static std::shared_ptr<VirtualHeadset> create(VirtualHeadsetConfig config = {});
    explicit VirtualHeadset(VirtualHeadsetConfig config);

    // ---- the parameter table ----
    // Data the headset holds for a command (main, sub) at an address (0: any address the headset
    // answers). Reads answer it; writes and events replace it.
    void setParameter(std::uint8_t mainCommand, std::uint8_t subCommand, std::vector<std::uint8_t> data,
                      std::uint8_t address = 0);
    std::optional<std::vector<std::uint8_t>> parameter(std::uint8_t mainCommand, std::uint8_t subCommand,
                                                       std::uint8_t address = 0) const;

    // ---- faults ----
    enum class FaultKind {
        silence,        // no answer
        delay,          // answer after `delay` instead of replyDelay
        nack,           // NACK: main command nackCode (0xFC, 0xFD or 0xFE), sub command nackReason
        wrongSequence,  // answer carries another sequence byte
        unsolicited,    // send `packets` first, then answer normally
        unplug,         // unplugged while the request is being handled: no answer
    };
    struct Fault {
        FaultKind kind = FaultKind::silence;
        time::Duration delay{};
        std::uint8_t nackCode = 0xFE;
        std::uint8_t nackReason = 0xF6;
        std::vector<std::vector<std::uint8_t>> packets{};
    };
    void queueFault(Fault fault);
    void setEveryFault(std::optional<Fault> fault);

    // ---- what the headset does on its own ----
    // Sends a QXP packet now (an event: battery, attach, busy light...), padded to the element.
    void sendPacket(std::vector<std::uint8_t> packet);
    // Telephony buttons of report 1 (hook switch 0x20, mute 0x2F, flash 0x21, redial 0x24, line busy
    // 0x97, reject 0xFFFD): set one state (hook, line busy), or press and release (flash, mute...).
    bool setButton(std::uint16_t usage, bool down);
    bool pressButton(std::uint16_t usage);

    // Firmware data: every block the host writes on output report 4 is handed to the answerer, whose
    // packets go back on input report 5 after replyDelay. Without an answerer blocks are only recorded.
    using FirmwareDataAnswerer =
        std::function<std::vector<std::vector<std::uint8_t>>(const std::vector<std::uint8_t>&)>;
    void setFirmwareDataAnswerer(FirmwareDataAnswerer answerer);
    std::vector<std::vector<std::uint8_t>> firmwareBlocks() const;

    // ---- what the host sent ----
    // QXP packets received, each cut to its length byte (at least the 6 header bytes), in order.
    std::vector<std::vector<std::uint8_t>> requests() const;
    // Output element state as the host set it (LEDs, ringer): by page and usage.
    bool outputOn(std::uint16_t usagePage, std::uint16_t usage) const;

    const VirtualHeadsetConfig& config() const { return config_; }

protected:
    void outputReport(const std::vector<Value>& values) override;

private:
    void handlePacket(std::vector<std::uint8_t> packet);
    void answer(const std::vector<std::uint8_t>& packet, time::Duration delay);
    void sendOn(const Element& element, const std::vector<std::uint8_t>& bytes, time::Duration delay);
    void handleFirmwareBlock(std::vector<std::uint8_t> block);
    std::optional<Fault> takeFault();
    std::uint16_t buttonPage() const;

    const VirtualHeadsetConfig config_;
    mutable std::mutex headsetMutex_;
    std::map<std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>, std::vector<std::uint8_t>> parameters_;
    std::deque<Fault> faults_;
    std::optional<Fault> everyFault_;
    std::vector<std::vector<std::uint8_t>> requests_;
    FirmwareDataAnswerer firmwareAnswerer_;
    std::vector<std::vector<std::uint8_t>> firmwareBlocks_;
};

}  // namespace orvik::hid
