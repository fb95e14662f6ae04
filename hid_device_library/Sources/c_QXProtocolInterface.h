#pragma once
// The QXP endpoint of one device: builds packets from configured commands, sends them over the
// device's vendor value elements (page 0xFF00, usage 1), waits for and decodes replies, and drives
// plain HID elements. One mutex serialises the transfers to the device. Waits use the platform clock.

#include "c_QXPInterface.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

class c_QXProtocolInterface : public c_QXPInterface {
public:
    c_QXProtocolInterface(IOHIDDeviceRef device, std::uint8_t address, std::uint8_t firstSequence);
    ~c_QXProtocolInterface() override;
    c_QXProtocolInterface(const c_QXProtocolInterface&) = delete;
    c_QXProtocolInterface& operator=(const c_QXProtocolInterface&) = delete;

    // c_QXPInterface
    bool c_QXPInterface_SendEventCommandData(c_QXPCommand command, c_object value) override;
    bool c_QXPInterface_SendWriteCommandData(c_QXPCommand command, c_object value) override;
    void c_QXPInterface_SendDectTestProductionCommand(IOHIDDeviceRef device) override;
    c_object c_QXPInterface_GetReadCommandData(c_QXPCommand command) override;
    c_object c_QXPInterface_GetReadCommandData(c_QXPCommand command, const std::uint8_t* payload,
                                               int payloadLength) override;
    c_object c_QXPInterface_GetReadCommandData(c_QXPCommand command, std::uint8_t address) override;
    void c_QXPInterface_SetButtonOutput(std::uint16_t usagePage, std::uint16_t usage, bool value, bool flag) override;
    int c_QXPInterface_WriteFwData(t_HIDFwuCommand command) override;
    std::uint8_t* c_QXPInterface_ReadFwData(t_HIDFwuCommand command) override;
    void c_QXPInterface_SetButtonFeature(std::uint16_t usagePage, std::uint16_t usage, bool value) override;
    void c_QXPInterface_GetButtonFeature(std::uint16_t usagePage, std::uint16_t usage, bool& result) override;
    void c_QXPInterface_SendConnectedHeadsetEvent() override;
    void c_QXPInterface_DeviceRemoved() override;

    // ---- statuses ----
    t_returnCode c_QXProtocolInterface_ConvertIOReturnToStatusCode(IOReturn result);
    // Raises the exception of a status (as a heap object), or traces and returns for a status without one.
    void c_QXProtocolInterface_ThrowDeviceInterfaceException(t_returnCode status);
    // True for a NACK packet; sets the status from it only while the status is still 0.
    bool c_QXProtocolInterface_CheckNackReturned(const std::uint8_t* packet, t_returnCode& status);

    // ---- packets ----
    // A new k_qxpPacketSize-byte buffer (released with delete[]) holding `length` packet bytes, or none
    // when there is no value or the value cannot be carried in one packet.
    std::uint8_t* c_QXProtocolInterface_BuildWriteCommandPacket(c_QXPCommand command, const c_object* value,
                                                                std::size_t& length);
    std::uint8_t* c_QXProtocolInterface_BuildReadCommandPacket(c_QXPCommand command, std::uint8_t address,
                                                               std::size_t& length);
    std::uint8_t* c_QXProtocolInterface_BuildReadCommandPacket(c_QXPCommand command, std::uint8_t address,
                                                               std::size_t& length, const std::uint8_t* payload,
                                                               int payloadLength);
    // Decodes the value of a reply; the integer 0 when the reply carries none. Never reads past `length`.
    c_object c_QXProtocolInterface_ExtractInCommandPacket(const std::uint8_t* packet, std::size_t length,
                                                          c_QXPCommand command);

    // ---- sending ----
    // True when the packet went out (see c_QXPInterface_SendEventCommandData).
    bool c_QXProtocolInterface_SendEventCommand(const std::uint8_t* packet, std::size_t length);
    bool c_QXProtocolInterface_SendWriteCommand(const std::uint8_t* packet, std::size_t length);
    // Leaves replyLength at 0 when no answer to this request came, or the device refused it.
    void c_QXProtocolInterface_SendReadCommand(const std::uint8_t* packet, std::size_t length, std::uint8_t* reply,
                                               std::size_t& replyLength);
    IOReturn c_QXProtocolInterface_WriteProtocoalData(const IOHIDDeviceRef& device, const std::uint8_t* packet,
                                                      std::size_t length);
    IOReturn c_QXProtocolInterface_WriteProtocoalDataWait(const IOHIDDeviceRef& device, const std::uint8_t* packet,
                                                          std::size_t length, std::uint8_t* reply,
                                                          std::size_t& replyLength);
    IOReturn c_QXProtocolInterface_WriteProtocoalDataWaitBrandor(const IOHIDDeviceRef& device,
                                                                 const std::uint8_t* packet, std::size_t length,
                                                                 std::uint8_t* reply, std::size_t& replyLength);

    bool c_QXProtocolInterface_ToBool(unsigned int value);
    std::uint8_t c_QXProtocolInterface_ToByte(bool value);

    // ---- element lookups; none when the device has no fitting element ----
    static IOHIDElementRef c_QXProtocolInterface_GetHIDDataElementForPage(const IOHIDDeviceRef& device,
                                                                          std::uint16_t usagePage, std::uint16_t usage,
                                                                          t_reportType reportType);
    static IOHIDElementRef c_QXProtocolInterface_GetHIDButtonElementForPage(const IOHIDDeviceRef& device,
                                                                            std::uint16_t usagePage,
                                                                            std::uint16_t usage,
                                                                            t_reportType reportType);
    static IOHIDElementRef c_QXProtocolInterface_GetHIDArrayElementForPage(const IOHIDDeviceRef& device,
                                                                           std::uint16_t usagePage, std::uint16_t usage,
                                                                           std::uint8_t reportId,
                                                                           t_reportType reportType);

    // ---- element transfers ----
    IOReturn c_QXProtocolInterface_SetButtonOutput(const IOHIDDeviceRef& device, std::uint16_t usagePage,
                                                   std::uint16_t usage, bool value);
    IOReturn c_QXProtocolInterface_SetButtonFeature(const IOHIDDeviceRef& device, std::uint16_t usagePage,
                                                    std::uint16_t usage, bool value);
    IOReturn c_QXProtocolInterface_GetButtonFeature(const IOHIDDeviceRef& device, std::uint16_t usagePage,
                                                    std::uint16_t usage, bool& result);
    IOReturn c_QXProtocolInterface_WriteFwData(const IOHIDDeviceRef& device, const t_HIDFwuCommand& command);
    // collected, when given, tells whether any answer arrived within the wait.
    IOReturn c_QXProtocolInterface_ReadFwData(const IOHIDDeviceRef& device, const t_HIDFwuCommand& command,
                                              std::uint8_t* buffer, bool* collected = nullptr);

    // ---- completion of a set or get of a value ----
    // Handlers of the platform's value-callback form (context, result, sender, value): each only traces
    // whether the set or get went through. The transfers here are synchronous: the wrappers below hand
    // each set and get to its handler as the platform completes it.
    static void c_QXProtocolInterface_Handle_IOHIDSetValueCallback(void* context, IOReturn result, void* sender,
                                                                   IOHIDValueRef value);
    static void c_QXProtocolInterface_Handle_IOHIDGetValueCallback(void* context, IOReturn result, void* sender,
                                                                   IOHIDValueRef value);
    static IOReturn setValue(const IOHIDDeviceRef& device, const orvik::hid::Element& element,
                             std::span<const std::uint8_t> bytes);
    static IOReturn setIntegerValue(const IOHIDDeviceRef& device, const orvik::hid::Element& element,
                                    std::int64_t integer);
    static IOReturn getValue(const IOHIDDeviceRef& device, const orvik::hid::Element& element,
                             orvik::hid::Value& value);

    const IOHIDDeviceRef& device() const { return m_device; }
    std::uint8_t address() const { return m_address; }
    bool isRemoved() const { return m_removed; }

    // A reply (attribute 0xC0) carrying the request's sequence byte: what a transfer waits for. Anything
    // else on the input element (events, answers to other requests) is not this request's answer.
    static bool c_QXProtocolInterface_IsAnswerTo(const std::uint8_t* request, std::size_t requestLength,
                                                 const std::uint8_t* packet, std::size_t length);
    // An ACK (main command 0xFF) or NACK (0xFC, 0xFD, 0xFE): an answer that carries no value.
    static bool c_QXProtocolInterface_IsAcknowledgement(const std::uint8_t* packet, std::size_t length);

    // The longest a transfer waits for its answer (two adapter requests answer quickly); the wait ends as
    // soon as the answer is there.
    static constexpr std::chrono::milliseconds k_replyWait{1000};
    static constexpr std::chrono::milliseconds k_shortReplyWait{100};
    // How many values a firmware-data read takes from its queue after its wait.
    static constexpr int k_queuePolls = 10;

private:
    IOReturn waitForReply(const IOHIDDeviceRef& device, const std::uint8_t* packet, std::size_t length,
                          std::uint8_t* reply, std::size_t& replyLength, bool shortWait);
    c_object readCommand(c_QXPCommand command, std::uint8_t* request, std::size_t requestLength);
    std::uint8_t nextSequence();
    bool hidValueArrayForFirmware(const t_HIDFwuCommand& command);

    IOHIDDeviceRef m_device;
    std::uint8_t m_address;
    std::uint8_t m_sequence;
    bool m_removed = false;
    std::mutex m_mutex;
};
