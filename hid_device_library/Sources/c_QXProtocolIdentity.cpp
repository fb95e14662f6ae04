/*
 * Asks a device for its product type id, firmware version or headset type and turns the reply into
 * a string or a byte. The public query functions choose the address and pass on to a wrapper per
 * question, which supplies the sub code, trace texts and reply parser to one shared template. That
 * template sends a six-byte request, waits for the reply that belongs to it and hands the bytes to
 * the parser. The parsers need no device and also work on bytes alone. An empty string or 0 stands
 * for no device, no reply, a refusal or a reply that is too short. Nothing is kept between calls;
 * the caller supplies the sequence number.
 */
#include "c_QXProtocolIdentity.h"

#include "c_QXDeviceLibraryTrace.h"
#include "c_QXProtocolInterface.h"

#include "platform/hid/queue.h"
#include "platform/time/clock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>

#define PROTOCOL_TRACE(severity, ...) QXTRACE(k_traceProtocolInterface, severity, __VA_ARGS__)

namespace {

// The sub codes go out as the last byte of the request and are the only request byte that differs
// between the three questions.
constexpr std::uint8_t k_subProductTypeId = 0x02;
constexpr std::uint8_t k_subFirmwareVersion = 0x03;
constexpr std::uint8_t k_subHeadsetType = 0x27;

// The bytes of a reply that the device really sent: no more than the value holds and no more than
// the packet's own length byte declares.
std::size_t usableLength(const std::uint8_t* reply, std::size_t length) {
    // The length byte sits at index 3, so anything shorter than four bytes cannot be judged and
    // counts as empty.
    if (!reply || length < 4)
        return 0;
    // The low six bits of byte 3 hold the packet length, so the result never exceeds 63. With 63
    // bytes received and 0x49 in byte 3, the usable length is 9, and the padding behind it is
    // ignored.
    return std::min<std::size_t>(length, reply[3] & 0x3F);
}

// Works on the raw byte before it is printed: values in the range of ASCII a to z are moved to A
// to Z, so 0x6B becomes 0x4B, while 0x12 and 0xAB stay unchanged.
std::uint8_t upperCase(std::uint8_t byte) {
    return (byte >= 0x61 && byte <= 0x7A) ? static_cast<std::uint8_t>(byte - 0x20) : byte;
}

// One identity query; `takeAnswer` works out the answer from the reply to this request. Only that reply
// counts: events and answers to other requests that arrive meanwhile say nothing about the device's identity.
template <typename Answer, typename TakeAnswer>
Answer identityQuery(std::uint8_t address, const IOHIDDeviceRef& device, std::uint8_t sequence, std::uint8_t sub,
                     const char* preparedText, const char* operation, Answer empty, TakeAnswer takeAnswer) {
    Answer answer = empty;
    if (!device)
        return answer;
    std::shared_ptr<orvik::hid::Queue> queue = device->createQueue(orvik::hid::Queue::defaultDepth);
    if (!queue)
        return answer;

    // The low six bits of 0x46 give 6, the size of this packet, so that byte must change if the
    // request grows or shrinks.
    const std::uint8_t request[6] = {address, 0x00, sequence, 0x46, 0x02, sub};
    // preparedText is itself the format string, so each caller's text must contain exactly one %p
    // for the device handle.
    PROTOCOL_TRACE(INFO, preparedText, static_cast<void*>(device.get()));
    c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_WritePacket(k_traceProtocolInterface, request, sizeof request);

    const IOHIDElementRef output = c_QXProtocolInterface::c_QXProtocolInterface_GetHIDDataElementForPage(
        device, k_qxpUsagePage, k_qxpUsage, k_reportTypeOutput);
    const IOHIDElementRef input = c_QXProtocolInterface::c_QXProtocolInterface_GetHIDDataElementForPage(
        device, k_qxpUsagePage, k_qxpUsage, k_reportTypeInput);
    // Both directions are needed, since a request without an input element could never be
    // answered. The queue has not been started yet, so there is nothing to stop.
    if (!output || !input) {
        PROTOCOL_TRACE(INFO, "%sIOHIDValueCreateWithBytes hidOutElement && hidInElement is NULL \n", operation);
        return answer;
    }
    // Listening starts before the request is sent, so that even an immediate reply lands in the
    // queue.
    queue->addElement(*input);
    queue->start();
    // The deadline is fixed once, before sending. Packets that belong to other requests use up
    // part of the wait but do not extend it.
    const orvik::time::TimePoint deadline = orvik::time::now() + c_QXProtocolInterface::k_replyWait;
    if (c_QXProtocolInterface::setValue(device, *output, request) == IOReturn::success) {
        while (std::optional<orvik::hid::Value> value = queue->waitForNextValue(deadline)) {
            const std::vector<std::uint8_t>& reply = value->bytes;
            c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_WritePacket(k_traceProtocolInterface, reply.data(),
                                                                       reply.size());
            if (!c_QXProtocolInterface::c_QXProtocolInterface_IsAnswerTo(request, sizeof request, reply.data(),
                                                                         reply.size()))
                continue;
            // A refusal answers the request without an identity.
            if (!c_QXProtocolInterface::c_QXProtocolInterface_IsAcknowledgement(reply.data(), reply.size()))
                answer = takeAnswer(reply.data(), reply.size());
            // The first matching reply ends the wait, even if it was a refusal; in that case
            // answer keeps its empty value.
            break;
        }
    }
    // Reached after a reply, a timeout and a failed send alike, so the started queue is stopped in
    // all three cases.
    queue->stop();
    return answer;
}

std::string productTypeId(std::uint8_t address, const IOHIDDeviceRef& device, std::uint8_t sequence) {
    try {
        const std::string answer = identityQuery<std::string>(
            address, device, sequence, k_subProductTypeId, "packet prepared to Get Product ID for device handle[%p]",
            "GetProductTypeId:", std::string(), c_QXProtocolIdentity_ProductTypeIdFromReply);
        PROTOCOL_TRACE(INFO, "product type ID[%s]\n", answer.c_str());
        return answer;
    } catch (std::exception* e) {
        PROTOCOL_TRACE(CRITICAL, "GetProductTypeId: %s\n", e->what());
        // Only the trace is added here; the exception object stays alive for the caller, who
        // receives it as std::exception*.
        throw e;
    }
}

std::string firmwareVersion(std::uint8_t address, const IOHIDDeviceRef& device, std::uint8_t sequence) {
    try {
        const std::string answer = identityQuery<std::string>(
            address, device, sequence, k_subFirmwareVersion,
            "packet prepared to Get Firmware Version Pac for device handle[%p]", "GetFirmwareVersion: ", std::string(),
            c_QXProtocolIdentity_FirmwareVersionFromReply);
        PROTOCOL_TRACE(INFO, "\nfirmwareVersion[%s]\n", answer.c_str());
        return answer;
    } catch (std::exception* e) {
        PROTOCOL_TRACE(CRITICAL, "GetFirmwareVersion : %s\n", e->what());
        throw e;
    }
}

std::uint8_t headsetType(std::uint8_t address, const IOHIDDeviceRef& device, std::uint8_t sequence,
                         const char* preparedText) {
    try {
        const std::uint8_t answer =
            identityQuery<std::uint8_t>(address, device, sequence, k_subHeadsetType, preparedText,
                                        "GetHeadsetType: ", std::uint8_t{0}, c_QXProtocolIdentity_HeadsetTypeFromReply);
        PROTOCOL_TRACE(INFO, "\nHeadset type[%02X]\n", answer);
        return answer;
    } catch (std::exception* e) {
        PROTOCOL_TRACE(CRITICAL, "GetHeadsetType : %s\n", e->what());
        throw e;
    }
}

}  // namespace

// Bytes 7 and 8 are printed as four hexadecimal digits, so at least nine usable bytes are
// required. Bytes 0x12 and 0xAB give 12AB, and 0x6B is printed as 4B because of upperCase.
std::string c_QXProtocolIdentity_ProductTypeIdFromReply(const std::uint8_t* reply, std::size_t length) {
    if (usableLength(reply, length) < 9)
        return {};
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X", upperCase(reply[7]), upperCase(reply[8]));
    return text;
}

// Byte 6 holds the text length and the text starts at byte 7. A reply of exactly seven usable
// bytes is valid but yields an empty string.
std::string c_QXProtocolIdentity_FirmwareVersionFromReply(const std::uint8_t* reply, std::size_t length) {
    const std::size_t usable = usableLength(reply, length);
    if (usable < 7)
        return {};
    std::string text;
    // The declared text length is limited by what arrived: with byte 6 equal to 5 and ten usable
    // bytes, end is 10, not 12, and three characters are taken. A zero byte ends the text earlier.
    const std::size_t end = std::min<std::size_t>(usable, 7 + std::size_t{reply[6]});
    for (std::size_t i = 7; i < end && reply[i] != 0; ++i)
        text.push_back(static_cast<char>(reply[i]));
    return text;
}

// Returns byte 8 as it is. Because 0 also stands for a reply that is too short, a device that
// reports 0 cannot be told apart from one that gave no answer.
std::uint8_t c_QXProtocolIdentity_HeadsetTypeFromReply(const std::uint8_t* reply, std::size_t length) {
    return usableLength(reply, length) < 9 ? 0 : reply[8];
}

// The functions without Ex ask address 0x01; the Ex forms let the caller choose the address.
std::string c_QXProtocolInterface_GetProductTypeId(const IOHIDDeviceRef& device, std::uint8_t sequence) {
    return productTypeId(0x01, device, sequence);
}

// Only the low byte of address is sent, so values should lie between 0 and 255; 0x101 would go out
// as 0x01. The other Ex functions narrow it in the same way.
std::string c_QXProtocolInterface_GetProductTypeIdEx(int address, const IOHIDDeviceRef& device, std::uint8_t sequence) {
    return productTypeId(static_cast<std::uint8_t>(address), device, sequence);
}

std::string c_QXProtocolInterface_GetFirmwareVersion(const IOHIDDeviceRef& device, std::uint8_t sequence) {
    return firmwareVersion(0x01, device, sequence);
}

std::string c_QXProtocolInterface_GetFirmwareVersionEx(int address, const IOHIDDeviceRef& device,
                                                       std::uint8_t sequence) {
    return firmwareVersion(static_cast<std::uint8_t>(address), device, sequence);
}

std::uint8_t c_QXProtocolInterface_GetHeadsetType(const IOHIDDeviceRef& device, std::uint8_t sequence) {
    return headsetType(0x01, device, sequence, "packet prepared to Get Headset Type for device handle[%p]");
}

std::uint8_t c_QXProtocolInterface_GetHeadsetTypeEx(int address, const IOHIDDeviceRef& device, std::uint8_t sequence) {
    return headsetType(static_cast<std::uint8_t>(address), device, sequence,
                       "packet prepared to Get Headset type packet for device handle[%p]");
}
