/*
 * Plays a headset that answers command packets from a table of parameters and hands firmware
 * blocks to an installed answerer. Output reports come in through outputReport(), which routes
 * each value to handlePacket() or handleFirmwareBlock(); their replies go back through sendOn() as
 * input reports, at once or after a delay. headsetMutex_ guards the parameters, faults, answerer
 * and recorded traffic. It is separate from the base class's mutex and is released before the
 * answerer runs or a report is sent, since either may come back into this object.
 */
#include "platform/hid/simulated/virtual_headset.h"

#include "platform/hid/report_codec.h"
#include "platform/hid/vendor_id.h"
#include "platform/usb_location/location_id.h"

#include <algorithm>
#include <array>

namespace orvik::hid {

namespace {

constexpr std::uint16_t qxpPage = 0xFF00;
constexpr std::uint16_t qxpUsage = 0x0001;
// Byte 3 of a packet packs two things: the top two bits give the kind, the low six the total
// length with header. A reply with two data bytes carries 0xC0 + 6 + 2 = 0xC8.
constexpr std::uint8_t attributeMask = 0xC0;
constexpr std::uint8_t eventAttribute = 0x00;
constexpr std::uint8_t readAttribute = 0x40;
constexpr std::uint8_t replyAttribute = 0xC0;
constexpr std::uint8_t ack = 0xFF;
constexpr std::size_t headerLength = 6;
// Both the report's 63 value bytes and the largest number that six length bits can hold.
constexpr std::size_t maxPacket = 63;
constexpr std::uint16_t firmwarePage = 0x000C;
constexpr std::uint16_t firmwareUsage = 0x0001;
constexpr std::uint8_t firmwareOutReport = 4;

// Bytes 0 and 2 are copied from the request so the host can match the reply to it; the request
// must therefore have at least three bytes. Data is cut to 57 bytes, because a longer packet would
// overflow the length bits into the kind.
std::vector<std::uint8_t> replyPacket(const std::vector<std::uint8_t>& request, std::uint8_t main, std::uint8_t sub,
                                      const std::vector<std::uint8_t>& data) {
    const std::size_t dataLength = std::min(data.size(), maxPacket - headerLength);
    std::vector<std::uint8_t> packet{
        request[0], 0x00, request[2], std::uint8_t(replyAttribute + headerLength + dataLength), main, sub};
    packet.insert(packet.end(), data.begin(), data.begin() + std::ptrdiff_t(dataLength));
    return packet;
}

}  // namespace

// Joins the descriptor from fixed and optional pieces. HID global items such as usage page, report
// size and logical range stay in force until changed, so each piece depends on those before it:
// the one-bit size set for the buttons also serves the LEDs and the feature bit. Moving a piece
// means checking what it inherits.
std::vector<std::uint8_t> headsetReportDescriptor(std::uint16_t buttonPage, bool qxp) {
    const bool vendorButtons = buttonPage != 0x0B;
    std::vector<std::uint8_t> d{
        0x05, 0x0B,  // Usage Page (Telephony)
        0x09, 0x05,  // Usage (Headset)
        0xA1, 0x01,  // Collection (Application)
        0x85, 0x01,  //   Report ID (1)
    };
    // The two-byte form takes the page low byte first: 0xFF30 becomes 0x06, 0x30, 0xFF. Page 0x0B
    // needs no item here because the opening piece already set it.
    if (vendorButtons)
        d.insert(d.end(), {0x06, std::uint8_t(buttonPage), std::uint8_t(buttonPage >> 8)});  // Usage Page (buttons)
    d.insert(d.end(), {
                          0x15, 0x00, 0x25, 0x01,  //   Logical Minimum (0), Maximum (1)
                          0x75, 0x01,              //   Report Size (1)
                          0x09, 0x20,              //   Usage (Hook Switch)
                          0x09, 0x2F,              //   Usage (Phone Mute)
                          0x09, 0x97,              //   Usage (Line Busy Tone)
                          0x95, 0x03,              //   Report Count (3)
                          0x81, 0x02,              //   Input (Data, Variable, Absolute)
                          0x09, 0x21,              //   Usage (Flash)
                          0x09, 0x24,              //   Usage (Redial)
                      });
    // The sixth button depends on the page. 0xFFFD needs the two-byte usage item, again low byte
    // first.
    if (vendorButtons)
        d.insert(d.end(), {0x0A, 0xFD, 0xFF});  //   Usage (Reject)
    else
        d.insert(d.end(), {0x09, 0x07});  //   Usage (Programmable Button)
    // Padding fills each report to whole bytes: 3 + 3 + 2 input bits, 4 + 1 + 3 output bits and 1
    // + 7 feature bits. A button or LED added here has to take its bit from the padding.
    d.insert(d.end(), {
                          0x95, 0x03,              //   Report Count (3)
                          0x81, 0x06,              //   Input (Data, Variable, Relative)
                          0x95, 0x02, 0x81, 0x03,  //   Input (Constant): 2 bits of padding
                          0x05, 0x08,              //   Usage Page (LED)
                          0x09, 0x17,              //   Usage (Off-Hook)
                          0x09, 0x09,              //   Usage (Mute)
                          0x09, 0x18,              //   Usage (Ring)
                          0x09, 0x20,              //   Usage (Hold)
                          0x95, 0x04,              //   Report Count (4)
                          0x91, 0x02,              //   Output (Data, Variable, Absolute)
                          0x05, 0x0B,              //   Usage Page (Telephony)
                          0x09, 0x9E,              //   Usage (Ringer)
                          0x95, 0x01,              //   Report Count (1)
                          0x91, 0x02,              //   Output (Data, Variable, Absolute)
                          0x95, 0x03, 0x91, 0x03,  //   Output (Constant): 3 bits of padding
                          0x06, 0x30, 0xFF,        //   Usage Page (vendor 0xFF30)
                          0x85, 0x02,              //   Report ID (2)
                          0x0A, 0xFF, 0xFF,        //   Usage (0xFFFF): proprietary telephony control
                          0x95, 0x01,              //   Report Count (1)
                          0xB1, 0x02,              //   Feature (Data, Variable, Absolute)
                          0x95, 0x07, 0xB1, 0x03,  //   Feature (Constant): 7 bits of padding
                          0xC0,                    // End Collection
                      });
    // Without this collection findElement() finds no packet element, so the headset neither
    // handles command packets nor sends any.
    if (qxp)
        d.insert(d.end(), {
                              0x06, 0x00, 0xFF,              // Usage Page (vendor 0xFF00)
                              0x09, 0x01,                    // Usage (1)
                              0xA1, 0x01,                    // Collection (Application)
                              0x85, 0x03,                    //   Report ID (3)
                              0x15, 0x00, 0x26, 0xFF, 0x00,  // Logical Minimum (0), Maximum (255)
                              0x75, 0x08, 0x95, 0x3F,        //   Report Size (8), Count (63)
                              0x09, 0x01, 0x81, 0x02,        //   Usage (1), Input (Data, Variable, Absolute)
                              0x09, 0x01, 0x91, 0x02,        //   Usage (1), Output (Data, Variable, Absolute)
                              0xC0,                          // End Collection
                          });
    // Size, count and range are set once and serve both reports. The usage is repeated because a
    // HID usage applies only up to the next main item.
    d.insert(d.end(), {
                          0x05, 0x0C,                    // Usage Page (Consumer)
                          0x09, 0x01,                    // Usage (Consumer Control)
                          0xA1, 0x01,                    // Collection (Application)
                          0x15, 0x00, 0x26, 0xFF, 0x00,  // Logical Minimum (0), Maximum (255)
                          0x75, 0x08, 0x95, 0x3F,        //   Report Size (8), Count (63)
                          0x85, 0x04,                    //   Report ID (4)
                          0x09, 0x01, 0x91, 0x02,  //   Usage (1), Output (Data, Variable, Absolute): firmware data out
                          0x85, 0x05,              //   Report ID (5)
                          0x09, 0x01, 0x81, 0x02,  //   Usage (1), Input (Data, Variable, Absolute): firmware data in
                          0xC0,                    // End Collection
                      });
    return d;
}

VirtualHeadsetConfig::VirtualHeadsetConfig() {
    properties.vendorId = makerVendorId();
    properties.productId = 0x0A01;
    properties.versionNumber = 0x0100;
    const std::array<std::uint8_t, 1> port{2};
    properties.locationId = usb::locationId(1, port);
    properties.product = "Orvik Virtual Headset";
}

std::shared_ptr<VirtualHeadset> VirtualHeadset::create(VirtualHeadsetConfig config) {
    return std::make_shared<VirtualHeadset>(std::move(config));
}

// Base classes are initialized first, so VirtualDevice has copied the properties and descriptor
// before config is moved into config_.
VirtualHeadset::VirtualHeadset(VirtualHeadsetConfig config)
    : VirtualDevice(config.properties, config.reportDescriptor), config_(std::move(config)) {
    const auto& version = config_.firmwareVersion;
    // The text is preceded by its length and cut to 50 bytes: "1.20" is stored as 4 and then its
    // four characters. With the length byte that is at most 51, which fits the 57 data bytes of a
    // reply.
    std::vector<std::uint8_t> versionData{std::uint8_t(std::min<std::size_t>(version.size(), 50))};
    versionData.insert(versionData.end(), version.begin(), version.begin() + versionData[0]);
    // The two ids differ in byte order: 0x1234 ends up as 0x12, 0x34 here, but as 0x34, 0x12 for
    // the firmware product id below.
    setParameter(0x02, 0x02, {0x02, std::uint8_t(config_.productTypeId >> 8), std::uint8_t(config_.productTypeId)});
    setParameter(0x02, 0x03, versionData);
    setParameter(0x02, 0x27, {0x02, 0x00, config_.headsetType});
    setParameter(0x02, 0x13, {std::uint8_t(config_.firmwareProductId), std::uint8_t(config_.firmwareProductId >> 8)});
}

void VirtualHeadset::setParameter(std::uint8_t mainCommand, std::uint8_t subCommand, std::vector<std::uint8_t> data,
                                  std::uint8_t address) {
    std::lock_guard lock(headsetMutex_);
    // Replaces an earlier value under the same key. Address 0 is the shared entry that
    // handlePacket() falls back to.
    parameters_[{address, mainCommand, subCommand}] = std::move(data);
}

std::optional<std::vector<std::uint8_t>> VirtualHeadset::parameter(std::uint8_t mainCommand, std::uint8_t subCommand,
                                                                   std::uint8_t address) const {
    std::lock_guard lock(headsetMutex_);
    auto found = parameters_.find({address, mainCommand, subCommand});
    if (found == parameters_.end())
        return std::nullopt;
    return found->second;
}

void VirtualHeadset::queueFault(Fault fault) {
    std::lock_guard lock(headsetMutex_);
    faults_.push_back(std::move(fault));
}

void VirtualHeadset::setEveryFault(std::optional<Fault> fault) {
    std::lock_guard lock(headsetMutex_);
    everyFault_ = std::move(fault);
}

// Queued faults are used up one at a time, in order. everyFault_ is copied, not taken, so it stays
// in force until it is replaced: with two faults queued, it applies from the third answer on.
std::optional<VirtualHeadset::Fault> VirtualHeadset::takeFault() {
    std::lock_guard lock(headsetMutex_);
    if (!faults_.empty()) {
        Fault fault = std::move(faults_.front());
        faults_.pop_front();
        return fault;
    }
    return everyFault_;
}

// Taken from the descriptor and not from the configuration, so buttons work with either page. The
// first matching button element decides.
std::uint16_t VirtualHeadset::buttonPage() const {
    for (const Element& element : descriptor().elements())
        if (element.type == ElementType::inputButton && (element.usagePage == 0x0B || element.usagePage == 0xFF30))
            return element.usagePage;
    return 0x0B;
}

// Skips the delay and the fault queue, so a test can send any packet at any moment.
void VirtualHeadset::sendPacket(std::vector<std::uint8_t> packet) {
    answer(packet, time::Duration::zero());
}

bool VirtualHeadset::setButton(std::uint16_t usage, bool down) {
    return setInput(buttonPage(), usage, down ? 1 : 0);
}

bool VirtualHeadset::pressButton(std::uint16_t usage) {
    // Sends two reports, down and then up. If there is no such button, the first call fails and
    // the second is not made.
    return setButton(usage, true) && setButton(usage, false);
}

std::vector<std::vector<std::uint8_t>> VirtualHeadset::requests() const {
    std::lock_guard lock(headsetMutex_);
    return requests_;
}

bool VirtualHeadset::outputOn(std::uint16_t usagePage, std::uint16_t usage) const {
    auto value = hostValue(usagePage, usage, ReportType::output);
    // hostValue() is empty for an element that does not exist, which gives false here.
    return std::any_of(value.begin(), value.end(), [](std::uint8_t b) { return b != 0; });
}

// Called on the thread of the host's write, with no lock held. LED and ringer values match neither
// branch; the base class has already stored them, and outputOn() reads them from there.
void VirtualHeadset::outputReport(const std::vector<Value>& values) {
    const Element* out = findElement(ReportType::output, qxpPage, qxpUsage);
    for (const Value& value : values) {
        if (out && value.element.cookie == out->cookie)
            handlePacket(value.bytes);
        else if (value.element.usagePage == firmwarePage && value.element.reportId == firmwareOutReport)
            handleFirmwareBlock(value.bytes);
    }
}

void VirtualHeadset::setFirmwareDataAnswerer(FirmwareDataAnswerer answerer) {
    std::lock_guard lock(headsetMutex_);
    firmwareAnswerer_ = std::move(answerer);
}

std::vector<std::vector<std::uint8_t>> VirtualHeadset::firmwareBlocks() const {
    std::lock_guard lock(headsetMutex_);
    return firmwareBlocks_;
}

void VirtualHeadset::handleFirmwareBlock(std::vector<std::uint8_t> block) {
    FirmwareDataAnswerer answerer;
    {
        std::lock_guard lock(headsetMutex_);
        firmwareBlocks_.push_back(block);
        // The answerer is copied out and called without the lock because it may block for long, as
        // a held chip write does; requests() and the other accessors keep working meanwhile. The
        // block is recorded even when nobody answers it.
        answerer = firmwareAnswerer_;
    }
    if (!answerer)
        return;
    const Element* in = findElement(ReportType::input, firmwarePage, firmwareUsage);
    if (!in)
        return;
    // Each answer gets the same delay, counted from its own sending.
    for (const auto& answer : answerer(block))
        sendOn(*in, answer, config_.replyDelay);
}

// Trims and records the packet, finds the parameter it addresses, applies a write or builds the
// reply, and only then lets a fault change or suppress that reply.
void VirtualHeadset::handlePacket(std::vector<std::uint8_t> packet) {
    if (packet.size() < headerLength)
        return;
    // Output reports have a fixed size, so the packet's own length says where it ends: 0x48 is a
    // read of 8 bytes, and the rest is dropped. A claimed length of 2 is raised to 6, which keeps
    // the header reads below in range; the size check above keeps the clamp's bounds in order.
    const std::size_t length = std::clamp<std::size_t>(packet[3] & 0x3F, headerLength, packet.size());
    packet.resize(length);
    {
        std::lock_guard lock(headsetMutex_);
        requests_.push_back(packet);
    }
    const std::uint8_t address = packet[0];
    const std::uint8_t attribute = packet[3] & attributeMask;
    const std::uint8_t main = packet[4];
    const std::uint8_t sub = packet[5];
    // Recorded, but not answered.
    if (attribute == replyAttribute)
        return;

    // The command's data: kept for this address, or for any address the headset answers.
    std::optional<std::uint8_t> key;
    {
        // An entry for the exact address wins over the shared one. With config_.address 5, a
        // packet to address 7 finds nothing unless a parameter was set for 7 itself. The lock ends
        // with this block because setParameter() and parameter() take it again.
        std::lock_guard lock(headsetMutex_);
        if (parameters_.contains({address, main, sub}))
            key = address;
        else if ((config_.address == 0 || config_.address == address) && parameters_.contains({0, main, sub}))
            key = 0;
    }
    const std::vector<std::uint8_t> data(packet.begin() + headerLength, packet.end());
    // Events get no reply and do not use up a queued fault.
    if (attribute == eventAttribute) {
        if (key)
            setParameter(main, sub, data, *key);
        return;
    }

    std::vector<std::uint8_t> reply;
    // A command without an entry is refused even when it is a write, so a test has to create the
    // parameter with setParameter() first.
    if (!key)
        reply = replyPacket(packet, 0xFE, 0xF6, {});
    else if (attribute == readAttribute)
        reply = replyPacket(packet, main, sub, *parameter(main, sub, *key));
    else {  // write
        // Stored before the faults are looked at: a write that is then silenced or refused has
        // still changed the parameter.
        setParameter(main, sub, data, *key);
        // The acknowledgement carries the written main command in the sub-command position.
        reply = replyPacket(packet, ack, main, {});
    }

    time::Duration delay = config_.replyDelay;
    // Reached only by packets that are due a reply, so a queued fault waits for the next read,
    // write or refused command.
    if (auto fault = takeFault()) {
        switch (fault->kind) {
            case FaultKind::silence:
                return;
            case FaultKind::delay:
                // Replaces the configured delay and does not add to it.
                delay = fault->delay;
                break;
            case FaultKind::nack:
                reply = replyPacket(packet, fault->nackCode, fault->nackReason, {});
                break;
            case FaultKind::wrongSequence:
                // Wraps from 255 to 0, so it differs from the request's byte in every case.
                reply[2] = std::uint8_t(packet[2] + 1);
                break;
            case FaultKind::unsolicited:
                // The extra packets go out at once, ahead of the real reply, which still follows.
                for (const auto& extra : fault->packets)
                    sendPacket(extra);
                break;
            case FaultKind::unplug:
                // The host's write itself still returns success; only the reply is missing.
                unplug();
                return;
        }
    }
    answer(reply, delay);
}

void VirtualHeadset::answer(const std::vector<std::uint8_t>& packet, time::Duration delay) {
    if (const Element* in = findElement(ReportType::input, qxpPage, qxpUsage))
        sendOn(*in, packet, delay);
}

// Only the target element is given bytes; the callback returns null for the others. If encoding
// fails, the reply is dropped without notice.
void VirtualHeadset::sendOn(const Element& element, const std::vector<std::uint8_t>& bytes, time::Duration delay) {
    std::vector<std::uint8_t> report;
    if (encodeReport(
            descriptor(), ReportType::input, element.reportId,
            [&](const Element& e) { return e.cookie == element.cookie ? &bytes : nullptr; }, report) != Result::success)
        return;
    // With no delay the report is delivered inside the host's own write call, so a reply can
    // arrive before that write returns. A positive delay goes through the current clock.
    if (delay <= time::Duration::zero())
        sendInputReport(std::move(report));
    else
        sendInputReportAfter(delay, std::move(report));
}

}  // namespace orvik::hid
