// QXP transport of the protocol interface: events, writes and reads with their waits.

#include "c_QXProtocolInterface.h"

#include "QXDeviceAPIException.h"
#include "c_QXDeviceLibraryTrace.h"

#include "platform/hid/queue.h"
#include "platform/time/clock.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>

// Turns configured commands into packets, exchanges them with one HID device and hands back
// decoded values. The public operations build a packet and pass it to one of three senders: events
// go out without waiting, while writes and reads go through waitForReply, which listens on an
// input queue until a packet matches the request or a deadline passes. The senders refuse work
// once the device is marked removed, and hold m_mutex for the whole transfer so that exchanges of
// one object cannot overlap. Failures travel as exceptions thrown by pointer, as a false result,
// or, for reads, as a reply length of 0.
#define PROTOCOL_TRACE(severity, ...) QXTRACE(k_traceProtocolInterface, severity, __VA_ARGS__)

namespace {

// Used for both directions: outgoing packets just before they are sent, and incoming ones as they
// leave the queue, including those that turn out not to be the awaited answer.
void tracePacket(const std::uint8_t* packet, std::size_t length) {
    c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_WritePacket(k_traceProtocolInterface, packet, length);
}

// The Brandor adapter answers these two requests quickly.
bool usesShortWait(const std::uint8_t* packet, std::size_t length) {
    // Looks at the request, not the reply. Bytes 4 and 5 select the command: 0x0D 0x32 and 0x0D
    // 0x28 get the 100 ms wait, while 0x0D 0x33 gets the normal 1000 ms. The length test must come
    // first, because it keeps byte 5 within the packet.
    return length > 5 && packet[4] == 0x0D && (packet[5] == 0x32 || packet[5] == 0x28);
}

}  // namespace

// The address given here is the target of the reads that name none; the overload taking an address
// replaces it for that one request only.
c_QXProtocolInterface::c_QXProtocolInterface(IOHIDDeviceRef device, std::uint8_t address, std::uint8_t firstSequence)
    : m_device(std::move(device)), m_address(address), m_sequence(firstSequence) {
    PROTOCOL_TRACE(INFO, "c_QXProtocolInterface constructor called");
    PROTOCOL_TRACE(INFO, "Mutex initialization succeded.......!");
}

c_QXProtocolInterface::~c_QXProtocolInterface() {
    PROTOCOL_TRACE(INFO, "c_QXProtocolInterface destructor called");
    m_removed = false;
    PROTOCOL_TRACE(INFO, "Mutex destroy succeded.......!");
}

// ---- the virtual operations ----

bool c_QXProtocolInterface::c_QXPInterface_SendEventCommandData(c_QXPCommand command, c_object value) {
    std::size_t length = 0;
    // The builder returns a new[] buffer that the caller must release; the array unique_ptr frees
    // it on each way out, including when the send throws.
    const std::unique_ptr<std::uint8_t[]> packet(
        c_QXProtocolInterface_BuildWriteCommandPacket(command, &value, length));
    if (!packet) {
        PROTOCOL_TRACE(
            INFO, "c_QXProtocolInterface::c_QXPInterface_SendEventCommandData Failed due to dataToWrite is NULL \n \n");
        return false;
    }
    try {
        // Exceptions here are heap objects thrown by pointer, so a handler taking std::exception
        // by reference would not see them. Rethrowing passes the same object on; whoever finally
        // stops it has to delete it.
        return c_QXProtocolInterface_SendEventCommand(packet.get(), length);
    } catch (std::exception* e) {
        PROTOCOL_TRACE(INFO, "c_QXPInterface_SendEventCommandData : %s\n", e->what());
        throw e;
    }
}

bool c_QXProtocolInterface::c_QXPInterface_SendWriteCommandData(c_QXPCommand command, c_object value) {
    // This only leaves a trace and does not stop the call. Whether the value can be sent is
    // decided by the packet builder below, whose null result makes the method return false.
    if (value.type == k_objectNone || value.size == 0)
        PROTOCOL_TRACE(INFO, "No proper Data to write to device");
    std::size_t length = 0;
    const std::unique_ptr<std::uint8_t[]> packet(
        c_QXProtocolInterface_BuildWriteCommandPacket(command, &value, length));
    if (!packet) {
        PROTOCOL_TRACE(
            INFO, "c_QXProtocolInterface::c_QXPInterface_SendWriteCommandData Failed due to dataToWrite is NULL \n \n");
        return false;
    }
    try {
        return c_QXProtocolInterface_SendWriteCommand(packet.get(), length);
    } catch (std::exception* e) {
        PROTOCOL_TRACE(INFO, "c_QXPInterface_SendWriteCommandData : %s\n", e->what());
        throw e;
    }
}

// The packet goes to this object's own device through the normal write path; the argument supplies
// nothing but the sequence byte.
void c_QXProtocolInterface::c_QXPInterface_SendDectTestProductionCommand(IOHIDDeviceRef device) {
    // The low eight bits of the handle's address serve as the sequence byte at index 2. A handle
    // ending in 0xA4 gives 0xA4, and waitForReply then accepts only a reply with 0xA4 in the same
    // place.
    const auto handleByte = static_cast<std::uint8_t>(reinterpret_cast<std::uintptr_t>(device.get()) & 0xFF);
    const std::uint8_t packet[] = {0x01, 0x00, handleByte, 0x49, 0x10, 0x03, 0x30, 0x00, 0x00};
    try {
        c_QXProtocolInterface_SendWriteCommand(packet, sizeof packet);
    } catch (std::exception* e) {
        PROTOCOL_TRACE(INFO, "c_QXPInterface_SendDectTestProductionCommand : %s\n", e->what());
        throw e;
    }
}

// Shared tail of the three read overloads. It takes ownership of the request buffer, so callers
// must not free it or use it afterwards. A request that could not be built gives the integer 0,
// while a request without a usable answer gives an empty c_object, so callers can tell the two
// apart.
c_object c_QXProtocolInterface::readCommand(c_QXPCommand command, std::uint8_t* request, std::size_t requestLength) {
    const std::unique_ptr<std::uint8_t[]> owned(request);
    if (!request) {
        c_object none;
        none.c_object_SetIntValue(0);
        return none;
    }
    std::uint8_t reply[k_qxpPacketSize] = {};
    // Has to start at 0: the send leaves it untouched when the device is removed, the transfer
    // fails or nothing answers, and the test below relies on that.
    std::size_t replyLength = 0;
    try {
        c_QXProtocolInterface_SendReadCommand(request, requestLength, reply, replyLength);
    } catch (std::exception* e) {
        PROTOCOL_TRACE(INFO, "c_QXPInterface_GetReadCommandData : %s\n", e->what());
        throw e;
    }
    if (replyLength == 0)
        return c_object();  // no answer: not to be mistaken for an answer of 0
    return c_QXProtocolInterface_ExtractInCommandPacket(reply, replyLength, command);
}

c_object c_QXProtocolInterface::c_QXPInterface_GetReadCommandData(c_QXPCommand command) {
    std::size_t length = 0;
    std::uint8_t* request = c_QXProtocolInterface_BuildReadCommandPacket(command, m_address, length);
    return readCommand(command, request, length);
}

c_object c_QXProtocolInterface::c_QXPInterface_GetReadCommandData(c_QXPCommand command, const std::uint8_t* payload,
                                                                  int payloadLength) {
    std::size_t length = 0;
    std::uint8_t* request =
        c_QXProtocolInterface_BuildReadCommandPacket(command, m_address, length, payload, payloadLength);
    return readCommand(command, request, length);
}

c_object c_QXProtocolInterface::c_QXPInterface_GetReadCommandData(c_QXPCommand command, std::uint8_t address) {
    std::size_t length = 0;
    std::uint8_t* request = c_QXProtocolInterface_BuildReadCommandPacket(command, address, length);
    return readCommand(command, request, length);
}

void c_QXProtocolInterface::c_QXPInterface_SendConnectedHeadsetEvent() {
    PROTOCOL_TRACE(INFO, "Sending Connected Headset Event Command");
    // Byte 2, the sequence byte, can stay 0 because an event waits for no reply and nothing is
    // matched against it.
    const std::uint8_t packet[] = {0x01, 0x00, 0x00, 0x46, 0x02, 0x04};
    try {
        c_QXProtocolInterface_SendEventCommand(packet, sizeof packet);
    } catch (std::exception* e) {
        PROTOCOL_TRACE(INFO, "c_QXPInterface_SendConnectedHeadsetEvent : %s\n", e->what());
        throw e;
    }
}

// Only sets the flag that the three senders test on entry. A transfer already waiting is not
// interrupted and runs on to its answer or its deadline.
void c_QXProtocolInterface::c_QXPInterface_DeviceRemoved() {
    PROTOCOL_TRACE(INFO, "Device has been removed");
    m_removed = true;
}

// ---- sending ----

bool c_QXProtocolInterface::c_QXProtocolInterface_SendEventCommand(const std::uint8_t* packet, std::size_t length) {
    if (m_removed) {
        PROTOCOL_TRACE(CRITICAL, "Device is already removed , send event will not processed");
        return false;
    }
    try {
        // Held until return, also while an exception leaves the block. The mutex is not recursive,
        // so nothing called from here may start another send on the same object.
        const std::lock_guard lock(m_mutex);
        const IOReturn result = c_QXProtocolInterface_WriteProtocoalData(m_device, packet, length);
        const t_returnCode status = c_QXProtocolInterface_ConvertIOReturnToStatusCode(result);
        if (result != IOReturn::success) {
            PROTOCOL_TRACE(INFO, "Send Event command is not processed");
            // Some statuses raise nothing (no device, for one): the send still did not happen.
            c_QXProtocolInterface_ThrowDeviceInterfaceException(status);
            return false;
        }
        return true;
    } catch (std::exception* e) {
        PROTOCOL_TRACE(INFO, "c_QXProtocolInterface_SendEventCommand : %s\n", e->what());
        throw e;
    }
}

bool c_QXProtocolInterface::c_QXProtocolInterface_SendWriteCommand(const std::uint8_t* packet, std::size_t length) {
    if (m_removed) {
        PROTOCOL_TRACE(CRITICAL, "Device is already removed , send write command will not processed");
        return false;
    }
    try {
        // The lock covers the wait as well as the write, so another thread's transfer can be held
        // up for about a second when the device stays silent. Releasing it earlier would let two
        // exchanges run on the input element at once.
        const std::lock_guard lock(m_mutex);
        // The answer's content is not examined: a write succeeds when the HID transfer does.
        std::uint8_t reply[k_qxpPacketSize] = {};
        std::size_t replyLength = 0;
        const IOReturn result =
            c_QXProtocolInterface_WriteProtocoalDataWait(m_device, packet, length, reply, replyLength);
        const t_returnCode status = c_QXProtocolInterface_ConvertIOReturnToStatusCode(result);
        if (result != IOReturn::success) {
            PROTOCOL_TRACE(INFO, "Send write command is not processed");
            // Throws for a status that has an exception; for one that has none it returns, and the
            // false below reports the failure instead.
            c_QXProtocolInterface_ThrowDeviceInterfaceException(status);
            return false;
        }
        return true;
    } catch (std::exception* e) {
        PROTOCOL_TRACE(INFO, "c_QXProtocolInterface_SendWriteCommand : %s\n", e->what());
        throw e;
    }
}

// Raises nothing for a failed status itself: the status only decides whether a trace is written,
// and the caller learns of failure from replyLength. The caller must pass replyLength as 0 and a
// reply buffer of k_qxpPacketSize bytes.
void c_QXProtocolInterface::c_QXProtocolInterface_SendReadCommand(const std::uint8_t* packet, std::size_t length,
                                                                  std::uint8_t* reply, std::size_t& replyLength) {
    if (m_removed) {
        PROTOCOL_TRACE(CRITICAL, "Device is already removed , send read command will not processed");
        return;
    }
    try {
        const std::lock_guard lock(m_mutex);
        const IOReturn result =
            usesShortWait(packet, length)
                ? c_QXProtocolInterface_WriteProtocoalDataWaitBrandor(m_device, packet, length, reply, replyLength)
                : c_QXProtocolInterface_WriteProtocoalDataWait(m_device, packet, length, reply, replyLength);
        t_returnCode status = c_QXProtocolInterface_ConvertIOReturnToStatusCode(result);
        // An acknowledgement passes the sequence match like a real answer, so it has to be caught
        // here. With 0xFF in byte 4 the length drops to 0, which also skips the NACK test below
        // and makes readCommand return an empty object rather than decode the packet.
        if (replyLength > 5 && reply[4] == 0xFF) {
            PROTOCOL_TRACE(CRITICAL, "ACK received for Comnd : %d\n", packet[4]);
            status = k_statusTransferError;
            replyLength = 0;  // an acknowledgement carries no value
        }
        // A separate variable is needed because the NACK check fills in a status only while it is
        // still 0, and status already holds the result of the transfer.
        t_returnCode nackStatus = k_statusNone;
        if (replyLength > 5 && c_QXProtocolInterface_CheckNackReturned(reply, nackStatus)) {
            PROTOCOL_TRACE(CRITICAL, "NACK received for Comnd : %d with status[%d], the read has no value\n", packet[4],
                           nackStatus);
            status = nackStatus;
            replyLength = 0;
        }
        if (status != k_statusSuccess)
            PROTOCOL_TRACE(CRITICAL, "Send read command is not processed");
    } catch (std::exception* e) {
        PROTOCOL_TRACE(INFO, "c_QXProtocolInterface_SendReadCommand : %s\n", e->what());
        throw e;
    }
}

void c_QXProtocolInterface::c_QXProtocolInterface_Handle_IOHIDSetValueCallback(void*, IOReturn result, void*,
                                                                               IOHIDValueRef) {
    // Each branch is a bare PROTOCOL_TRACE, so the macro must remain a single statement or the
    // else would no longer attach to its if.
    if (result == IOReturn::success)
        PROTOCOL_TRACE(INFO, "c_QXProtocolInterface_Handle_IOHIDSetValueCallback : Value Set is successfull \n");
    else
        PROTOCOL_TRACE(INFO, "c_QXProtocolInterface_Handle_IOHIDSetValueCallback : failed to set the value \n");
}

void c_QXProtocolInterface::c_QXProtocolInterface_Handle_IOHIDGetValueCallback(void*, IOReturn result, void*,
                                                                               IOHIDValueRef) {
    if (result == IOReturn::success)
        PROTOCOL_TRACE(INFO, "c_QXProtocolInterface_Handle_IOHIDGetValueCallback : Value Get is successfull \n");
    else
        PROTOCOL_TRACE(INFO, "c_QXProtocolInterface_Handle_IOHIDGetValueCallback : failed to get the value \n");
}

// The device call is synchronous, so the handler runs on this thread before the result is
// returned. It only traces; callers must still check the returned code.
IOReturn c_QXProtocolInterface::setValue(const IOHIDDeviceRef& device, const orvik::hid::Element& element,
                                         std::span<const std::uint8_t> bytes) {
    const IOReturn result = device->setValue(element, bytes);
    c_QXProtocolInterface_Handle_IOHIDSetValueCallback(nullptr, result, device.get(), nullptr);
    return result;
}

IOReturn c_QXProtocolInterface::setIntegerValue(const IOHIDDeviceRef& device, const orvik::hid::Element& element,
                                                std::int64_t integer) {
    const IOReturn result = device->setIntegerValue(element, integer);
    c_QXProtocolInterface_Handle_IOHIDSetValueCallback(nullptr, result, device.get(), nullptr);
    return result;
}

IOReturn c_QXProtocolInterface::getValue(const IOHIDDeviceRef& device, const orvik::hid::Element& element,
                                         orvik::hid::Value& value) {
    const IOReturn result = device->getValue(element, value);
    // The value is handed on only after success, so the handler gets null instead of a value that
    // was not filled in.
    c_QXProtocolInterface_Handle_IOHIDGetValueCallback(nullptr, result, device.get(),
                                                       result == IOReturn::success ? &value : nullptr);
    return result;
}

// Sends without opening a queue, so any reply the device makes is not collected here. Takes no
// lock itself; SendEventCommand holds the mutex around it.
IOReturn c_QXProtocolInterface::c_QXProtocolInterface_WriteProtocoalData(const IOHIDDeviceRef& device,
                                                                         const std::uint8_t* packet,
                                                                         std::size_t length) {
    const IOHIDElementRef output =
        c_QXProtocolInterface_GetHIDDataElementForPage(device, k_qxpUsagePage, k_qxpUsage, k_reportTypeOutput);
    if (!output)
        return IOReturn::error;
    tracePacket(packet, length);
    return setValue(device, *output, std::span<const std::uint8_t>(packet, length));
}

IOReturn c_QXProtocolInterface::c_QXProtocolInterface_WriteProtocoalDataWait(const IOHIDDeviceRef& device,
                                                                             const std::uint8_t* packet,
                                                                             std::size_t length, std::uint8_t* reply,
                                                                             std::size_t& replyLength) {
    return waitForReply(device, packet, length, reply, replyLength, false);
}

IOReturn c_QXProtocolInterface::c_QXProtocolInterface_WriteProtocoalDataWaitBrandor(const IOHIDDeviceRef& device,
                                                                                    const std::uint8_t* packet,
                                                                                    std::size_t length,
                                                                                    std::uint8_t* reply,
                                                                                    std::size_t& replyLength) {
    return waitForReply(device, packet, length, reply, replyLength, true);
}

// Common body of both waiting writes, which differ only in the length of the wait. It neither
// locks nor checks for removal, so callers do both first. An answer longer than k_qxpPacketSize is
// cut to that size, which is the room the reply buffer must have.
IOReturn c_QXProtocolInterface::waitForReply(const IOHIDDeviceRef& device, const std::uint8_t* packet,
                                             std::size_t length, std::uint8_t* reply, std::size_t& replyLength,
                                             bool shortWait) {
    // Three bytes are the least that contain the sequence byte at index 2, which the matching and
    // the trace at the end both read.
    if (!device || !packet || length < 3)
        return IOReturn::error;
    std::shared_ptr<orvik::hid::Queue> queue = device->createQueue(orvik::hid::Queue::defaultDepth);
    if (!queue)
        return IOReturn::error;
    const IOHIDElementRef output =
        c_QXProtocolInterface_GetHIDDataElementForPage(device, k_qxpUsagePage, k_qxpUsage, k_reportTypeOutput);
    const IOHIDElementRef input =
        c_QXProtocolInterface_GetHIDDataElementForPage(device, k_qxpUsagePage, k_qxpUsage, k_reportTypeInput);
    if (!output || !input)
        return IOReturn::error;
    // The queue must be listening before the request is written; started afterwards, it could miss
    // the answer of a fast device.
    queue->addElement(*input);
    queue->start();
    tracePacket(packet, length);
    // A fixed point in time, set before the write, so unrelated packets do not prolong the wait.
    // If an event arrives 300 ms into a normal wait, the next call waits at most the remaining 700
    // ms.
    const orvik::time::TimePoint deadline = orvik::time::now() + (shortWait ? k_shortReplyWait : k_replyWait);
    const IOReturn sent = setValue(device, *output, std::span<const std::uint8_t>(packet, length));
    if (sent != IOReturn::success) {
        queue->stop();
        return sent;
    }

    // Values are taken as they arrive; the wait ends at the answer to this request, or at the deadline.
    int taken = 0;
    bool answered = false;
    while (!answered) {
        // Empty when the deadline passes without a further value, which ends the loop with
        // answered still false.
        std::optional<orvik::hid::Value> value = queue->waitForNextValue(deadline);
        if (!value)
            break;
        ++taken;
        tracePacket(value->bytes.data(), value->bytes.size());
        if (c_QXProtocolInterface_IsAnswerTo(packet, length, value->bytes.data(), value->bytes.size())) {
            replyLength = std::min(value->bytes.size(), k_qxpPacketSize);
            std::memcpy(reply, value->bytes.data(), replyLength);
            answered = true;
        }
    }
    // Silence is not an error at this level: the function still returns success, with replyLength
    // as the caller passed it. A write therefore counts as done without an answer, while a read
    // recognises the case by the length of 0.
    if (!answered) {
        PROTOCOL_TRACE(CRITICAL, "No reply with sequence byte [%d] among %d packets received", packet[2], taken);
    }
    PROTOCOL_TRACE(INFO, "total size of recived data is[%ld]", static_cast<long>(replyLength));
    queue->stop();
    return IOReturn::success;
}

bool c_QXProtocolInterface::c_QXProtocolInterface_IsAnswerTo(const std::uint8_t* request, std::size_t requestLength,
                                                             const std::uint8_t* packet, std::size_t length) {
    // Only the top two bits of byte 3 tell the packet kind. A reply with 0xC9 there gives 0xC0 and
    // matches; an event with 0x46 gives 0x40 and is passed over even if its sequence byte is
    // equal. Requiring more than five bytes lets later code read bytes 4 and 5 of an accepted
    // packet.
    return request && packet && requestLength > 2 && length > 5 && packet[2] == request[2] &&
           (packet[3] & 0xC0) == k_cmdAttributeReply;
}

bool c_QXProtocolInterface::c_QXProtocolInterface_IsAcknowledgement(const std::uint8_t* packet, std::size_t length) {
    // A null or short packet counts as no acknowledgement. The kind bits and the sequence byte are
    // not looked at, so a true result does not say which request was acknowledged.
    return packet && length > 5 && (packet[4] == 0xFF || packet[4] == 0xFC || packet[4] == 0xFD || packet[4] == 0xFE);
}
