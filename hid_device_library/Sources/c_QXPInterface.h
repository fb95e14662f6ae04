#pragma once
// The abstract QXP endpoint of one device: QXP events, writes and reads, HID element outputs and
// features, and firmware-data transfers. c_QXProtocolInterface implements it.
//
// Failures travel as std::exception* to heap objects of the QXDeviceAPIException family; the caller
// that ends their journey deletes them.

#include "IOHIDDevice.h"
#include "QXParameterModel.h"
#include "c_object.h"

#include <cstdint>

// QXP packets travel as the values of the vendor elements with this page and usage, in both directions.
constexpr std::uint16_t k_qxpUsagePage = 0xFF00;
constexpr std::uint16_t k_qxpUsage = 0x0001;

// Transfer status codes.
enum t_returnCode : std::int32_t {
    k_statusNone = 0,  // no status yet
    k_statusBusy = 1,
    k_statusNoDevice = 2,  // no device or bad argument
    k_statusInvalidHandle = 3,
    k_statusTimeout = 4,
    k_statusInvalidFilename = 5,
    k_statusFileNotFound = 6,
    k_statusSuccess = 8,
    k_statusTransferError = 9,
    k_statusAccessDenied = 12,
    k_statusRejected = 13,  // NACK 0xFD
    k_statusOtherFailure = 14
};

// One firmware-data transfer, passed by value. One transfer carries one HID value.
struct t_HIDFwuCommand {
    std::uint32_t reserved1 = 0;
    std::uint32_t reserved2 = 0;
    std::uint16_t outputReportId = 0;  // the value-array element the data is written to
    std::uint16_t inputReportId = 0;   // the value-array element carrying the answer (reads only)
    std::uint16_t usagePage = 0;
    std::uint16_t reserved3 = 0;
    std::uint8_t* data = nullptr;  // owned by the caller
    std::uint8_t dataLength = 0;
};

// The size of every QXP packet buffer and firmware-data answer.
inline constexpr std::size_t k_qxpPacketSize = 63;

class c_QXPInterface {
public:
    // True when the packet went to the device. False when nothing went out and no exception says why: a
    // device already removed, a packet that could not be built, or a transfer failure whose status raises
    // nothing (a device gone from the bus before the library heard).
    virtual bool c_QXPInterface_SendEventCommandData(c_QXPCommand command, c_object value) = 0;
    virtual bool c_QXPInterface_SendWriteCommandData(c_QXPCommand command, c_object value) = 0;
    virtual void c_QXPInterface_SendDectTestProductionCommand(IOHIDDeviceRef device) = 0;
    // Reads return a value that the caller releases with c_object_deleteObject; a value of kind none when
    // the device gave no answer to the request (silence, a refusal, or only packets of other requests).
    virtual c_object c_QXPInterface_GetReadCommandData(c_QXPCommand command) = 0;
    virtual c_object c_QXPInterface_GetReadCommandData(c_QXPCommand command, const std::uint8_t* payload,
                                                       int payloadLength) = 0;
    virtual c_object c_QXPInterface_GetReadCommandData(c_QXPCommand command, std::uint8_t address) = 0;
    virtual void c_QXPInterface_SetButtonOutput(std::uint16_t usagePage, std::uint16_t usage, bool value,
                                                bool flag) = 0;
    // 0 when the data was sent, else the t_returnCode of why not.
    virtual int c_QXPInterface_WriteFwData(t_HIDFwuCommand command) = 0;
    // A new buffer of k_qxpPacketSize bytes holding the answer, which the caller releases with delete[];
    // null when no answer arrived within the wait (or nothing could be asked), so that silence is never
    // taken for an answer of zeros.
    virtual std::uint8_t* c_QXPInterface_ReadFwData(t_HIDFwuCommand command) = 0;
    virtual void c_QXPInterface_SetButtonFeature(std::uint16_t usagePage, std::uint16_t usage, bool value) = 0;
    virtual void c_QXPInterface_GetButtonFeature(std::uint16_t usagePage, std::uint16_t usage, bool& result) = 0;
    virtual void c_QXPInterface_SendConnectedHeadsetEvent() = 0;
    virtual void c_QXPInterface_DeviceRemoved() = 0;
    virtual ~c_QXPInterface() = default;
};
