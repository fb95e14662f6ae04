#pragma once
// The identity queries: what a device is, asked with fixed QXP requests on its bare HID handle before
// any configuration is matched or any c_QXDevice exists. Each query writes one request and blocks for
// one second on the platform clock; it takes no endpoint mutex.
//
// A reply is outside input: an answer is only taken from bytes that the device really sent, within the
// length its packet declares.

#include "IOHIDDevice.h"

#include <cstdint>
#include <string>

// The request address is 0x01 in the plain forms and `address` in the Ex forms; `sequence` is the
// request's sequence byte. Nothing learned gives the empty text (0 for the headset type).
std::string c_QXProtocolInterface_GetProductTypeId(const IOHIDDeviceRef& device, std::uint8_t sequence);
std::string c_QXProtocolInterface_GetProductTypeIdEx(int address, const IOHIDDeviceRef& device, std::uint8_t sequence);
std::string c_QXProtocolInterface_GetFirmwareVersion(const IOHIDDeviceRef& device, std::uint8_t sequence);
std::string c_QXProtocolInterface_GetFirmwareVersionEx(int address, const IOHIDDeviceRef& device,
                                                       std::uint8_t sequence);
std::uint8_t c_QXProtocolInterface_GetHeadsetType(const IOHIDDeviceRef& device, std::uint8_t sequence);
std::uint8_t c_QXProtocolInterface_GetHeadsetTypeEx(int address, const IOHIDDeviceRef& device, std::uint8_t sequence);

// The answers as taken from one reply packet of `length` bytes (exposed for the packet tests).
std::string c_QXProtocolIdentity_ProductTypeIdFromReply(const std::uint8_t* reply, std::size_t length);
std::string c_QXProtocolIdentity_FirmwareVersionFromReply(const std::uint8_t* reply, std::size_t length);
std::uint8_t c_QXProtocolIdentity_HeadsetTypeFromReply(const std::uint8_t* reply, std::size_t length);
