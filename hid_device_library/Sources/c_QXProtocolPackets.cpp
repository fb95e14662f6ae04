// QXP packet building and decoding, NACK checks and status codes of the protocol interface.

#include "QXDeviceAPIException.h"
#include "c_QXDeviceLibraryTrace.h"
#include "c_QXProtocolInterface.h"
#include "c_bitConverter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#define PROTOCOL_TRACE(severity, ...) QXTRACE(k_traceProtocolInterface, severity, __VA_ARGS__)

namespace {

// Six header bytes precede a packet's data: address, a zero, the sequence number, attribute plus
// length, main command and sub command.
constexpr std::size_t k_headerLength = 6;
constexpr std::size_t k_zeroTerminatedLimit = 62;  // data start plus text, leaving room for the zero

// The text of a value: a string, or the bytes of a byte array.
std::optional<std::string> textOf(const c_object& value) {
    // A string is asked for first because its storage is a std::string object, not raw characters.
    // Bool, byte and int values yield no text, while an empty byte array counts as empty text.
    if (const std::string* s = value.stringValue())
        return *s;
    if (value.type == k_objectByteArray && (value.value || value.size == 0)) {
        return std::string(static_cast<const char*>(value.value), value.size);
    }
    return std::nullopt;
}

// The 32-bit integer of a value held as an int, a byte or a bool.
std::optional<std::int32_t> integerOf(const c_object& value) {
    // Tested up front because intValue() answers 0 for a null pointer, which would pass for a real
    // zero. Bytes widen unsigned, so 0xFF becomes 255, not -1.
    if (!value.value)
        return std::nullopt;
    switch (value.type) {
        case k_objectInt:
            return value.intValue();
        case k_objectByte:
        case k_objectBool:
            return *static_cast<const std::uint8_t*>(value.value);
        default:
            return std::nullopt;
    }
}

// Takes the first stored byte whatever the kind: the text "1" gives 0x31, not 1, and an int gives
// its lowest byte on a little-endian host. A string must go through stringValue(), since its
// pointer leads to a std::string object whose first byte is no character. Empty values give
// nullopt.
std::optional<std::uint8_t> firstByteOf(const c_object& value) {
    if (!value.value || value.size == 0 || value.type == k_objectString) {
        if (const std::string* s = value.stringValue(); s && !s->empty())
            return static_cast<std::uint8_t>((*s)[0]);
        return std::nullopt;
    }
    return *static_cast<const std::uint8_t*>(value.value);
}

}  // namespace

// Maps a transport result to a status that c_QXProtocolInterface_ThrowDeviceInterfaceException can
// switch on. Both noDevice and badArgument become k_statusNoDevice, so the two can't be told apart
// afterwards.
t_returnCode c_QXProtocolInterface::c_QXProtocolInterface_ConvertIOReturnToStatusCode(IOReturn result) {
    t_returnCode status;
    switch (result) {
        case IOReturn::success:
            status = k_statusSuccess;
            break;
        case IOReturn::busy:
            status = k_statusBusy;
            break;
        case IOReturn::noDevice:
        case IOReturn::badArgument:
            status = k_statusNoDevice;
            break;
        case IOReturn::timeout:
            status = k_statusTimeout;
            break;
        case IOReturn::error:
            status = k_statusTransferError;
            break;
        case IOReturn::notPermitted:
            status = k_statusAccessDenied;
            break;
        default:
            status = k_statusOtherFailure;
            break;
    }
    PROTOCOL_TRACE(INFO, "IOReturn[%d] converted To StatusCode[%d]", static_cast<int>(result), status);
    return status;
}

// Exceptions are thrown as pointers made with new, so a handler has to catch the pointer type and
// delete the object. Each one carries the raw device pointer as its handle.
void c_QXProtocolInterface::c_QXProtocolInterface_ThrowDeviceInterfaceException(t_returnCode status) {
    const void* handle = m_device.get();
    PROTOCOL_TRACE(HIGH, "Device Interface Exception happend for device handle[%p] and status[%d]", handle, status);
    switch (status) {
        case k_statusBusy:
            throw new DeviceBusyException(handle, "Device is busy");
        case k_statusInvalidHandle:
            throw new DeviceInvalidException(handle, "Invalid device handle");
        case k_statusTimeout:
            throw new DeviceTimeoutException(handle, "Device timeout");
        case k_statusInvalidFilename:
            throw new DeviceFilenameInvalidException(handle, "Invalid filename");
        case k_statusFileNotFound:
            throw new DeviceFileNotFoundException(handle, "File not found");
        case k_statusTransferError:
            throw new DeviceTransferErrorException(handle, "Transfer error");
        case k_statusAccessDenied:
            throw new DeviceAccessDeniedException(handle, "Device access denied");
        // Statuses without a case, such as k_statusNoDevice, k_statusRejected and
        // k_statusOtherFailure, are traced and the call returns normally. Code after a call must
        // therefore expect to run.
        default:
            PROTOCOL_TRACE(CRITICAL, "Critical Transfer error [%d] \n ", status);
            return;
    }
}

// Tells from byte 4 whether the packet is a NACK (0xFC, 0xFD or 0xFE) and, for one, may fill in
// the status. A non-null packet must hold at least six bytes, since byte 5 is read too. A null
// packet returns false and leaves the status alone.
bool c_QXProtocolInterface::c_QXProtocolInterface_CheckNackReturned(const std::uint8_t* packet, t_returnCode& status) {
    if (!packet) {
        PROTOCOL_TRACE(
            INFO,
            "c_QXProtocolInterface::c_QXProtocolInterface_CheckNackReturned Failed due to qxpCommand is NULL \n \n");
        return false;
    }
    const std::uint8_t code = packet[4];
    const bool nack = code == 0xFC || code == 0xFD || code == 0xFE;
    // A status set earlier is kept, so the first cause wins; the return value still reports the
    // NACK.
    if (nack && status == k_statusNone) {
        if (code == 0xFC) {
            status = k_statusOtherFailure;
        } else if (code == 0xFD) {
            status = k_statusRejected;
        } else {
            // For 0xFE the reason is in byte 5: FE FD gives k_statusAccessDenied, while FE 01
            // falls to k_statusTransferError.
            switch (packet[5]) {
                case 0xFF:
                case 0xF6:
                    status = k_statusOtherFailure;
                    break;
                case 0xFD:
                    status = k_statusAccessDenied;
                    break;
                default:
                    status = k_statusTransferError;
                    break;
            }
        }
    }
    PROTOCOL_TRACE(INFO, "checking Nac return for QXP packet, NACK[%d] and status[%d]", nack, status);
    return nack;
}

std::uint8_t c_QXProtocolInterface::nextSequence() {
    const std::uint8_t sequence = m_sequence;
    // Numbers run from 0 to 250 and then restart: after 249 comes 250, then 0.
    m_sequence = sequence >= 250 ? 0 : static_cast<std::uint8_t>(sequence + 1);
    return sequence;
}

// Turns the value into bytes, works out the packet length, refuses what can't fit, and only then
// allocates and fills the packet. The caller owns the returned array and frees it with delete[].
// On success length receives the packet length; after a refusal it keeps the value passed in.
std::uint8_t* c_QXProtocolInterface::c_QXProtocolInterface_BuildWriteCommandPacket(c_QXPCommand command,
                                                                                   const c_object* value,
                                                                                   std::size_t& length) {
    PROTOCOL_TRACE(INFO, " c_QXProtocolInterface_BuildWriteCommandPacket with dataLength:%ld",
                   static_cast<long>(length));
    // Here length is set to 6 although no packet exists, so a caller has to test the returned
    // pointer rather than the length.
    if (!value) {
        length = k_headerLength;
        return nullptr;
    }

    // The bytes the value contributes, by the command's data type.
    std::string data;
    bool writesValue = true;
    bool countsTerminator = false;
    auto refuse = [&](const char* why) -> std::uint8_t* {
        PROTOCOL_TRACE(CRITICAL, "Write command packet for main[%x] sub[%x] not built: %s", command.mainCmd,
                       command.subCmd, why);
        return nullptr;
    };
    switch (command.dataType) {
        case k_dataTypeBool:
        case k_dataTypeByte: {
            // The byte goes out as stored, even for a bool command: a byte value of 2 is sent as
            // 2, not reduced to 1.
            auto byte = firstByteOf(*value);
            if (!byte)
                return refuse("the value holds no byte");
            data.assign(1, static_cast<char>(*byte));
            break;
        }
        case k_dataTypeInt16:
        case k_dataTypeInt32: {
            auto integer = integerOf(*value);
            if (!integer)
                return refuse("the value holds no integer");
            // GetBytes returns a new four-byte array, which the unique_ptr frees. The low byte
            // comes first, so Int16 keeps the low half by taking two bytes: 0x00012345 is sent as
            // 45 23.
            const std::unique_ptr<std::uint8_t[]> bytes(
                c_bitConverter::c_bitConverter_GetBytes(static_cast<int>(*integer)));
            data.assign(reinterpret_cast<const char*>(bytes.get()), command.dataType == k_dataTypeInt16 ? 2 : 4);
            break;
        }
        case k_dataTypeByteArray:
            // A text value keeps its characters in the object it points to, not at the pointer itself.
            if (const std::string* text = value->stringValue()) {
                data = *text;
                break;
            }
            if (value->size > 0 && !value->value)
                return refuse("the value holds no bytes");
            data.assign(static_cast<const char*>(value->value), value->value ? value->size : 0);
            break;
        case k_dataTypeString:
        case k_dataTypeAsciiStringZeroTerminated:
        case k_dataTypeUtf8StringZeroTerminated: {
            auto text = textOf(*value);
            if (!text)
                return refuse("the value holds no text");
            data = *text;
            if (command.dataType != k_dataTypeString) {
                // Zero-terminated text is shortened from the end until it fits: with dataStart 6,
                // 60 characters are cut to 56. Plain k_dataTypeString text is not shortened, so an
                // overlong one is refused by the size check below.
                while (!data.empty() && command.dataStart + data.size() > k_zeroTerminatedLimit)
                    data.pop_back();
            }
            countsTerminator = true;
            break;
        }
        default:
            // Nothing of the value is written; the packet keeps the length passed in.
            data.assign(std::min<std::size_t>(length, k_qxpPacketSize), '\0');
            writesValue = false;
            break;
    }
    const std::size_t dataLength = data.size();

    std::size_t packetLength;
    // The longer of the two lengths is used, so that neither the value nor the tail of the base
    // packet is lost: a value ending at byte 9 over an 8-byte base gives 9, over a 12-byte base
    // 12.
    if (command.basePacket) {
        packetLength = std::max<std::size_t>(command.dataStart + dataLength, command.basePacketLength);
    } else {
        // The lower bound keeps the header counted when there is little or no data, with one byte
        // more if the command has a length field.
        packetLength = std::max<std::size_t>(command.dataStart + dataLength, command.lengthField != 0 ? 7 : 6);
    }
    // Byte 3 holds the length in six bits, a terminating zero of text included: whatever would not
    // fit is refused here, never cut.
    if (packetLength + (countsTerminator && command.dataStart != 0 ? 1 : 0) > k_qxpPacketSize) {
        return refuse("the value does not fit a QXP packet");
    }

    // Allocated after the last refusal, so no early return can leak it. The parentheses zero the
    // array, which leaves unwritten bytes at 0.
    auto* packet = new std::uint8_t[k_qxpPacketSize]();
    if (command.basePacket) {
        // Stays within the array because packetLength, already checked against the packet size, is
        // at least basePacketLength. The base supplies its own address and command bytes.
        std::memcpy(packet, command.basePacket, command.basePacketLength);
    } else {
        packet[0] = m_address;
        packet[1] = 0x00;
        packet[2] = 0x00;
        packet[4] = command.mainCmd;
        packet[5] = command.subCmd;
    }
    // Set for both kinds of packet, replacing the base packet's own byte 3. An attribute of 0x80
    // and 9 bytes give 0x89, from which the decoder's 0x3F mask recovers the 9.
    packet[3] = static_cast<std::uint8_t>(command.attribute + packetLength);
    // A dataStart of 0 means the value has no place in the packet; copying it there would
    // overwrite the header.
    if (command.dataStart != 0) {
        if (writesValue)
            std::memcpy(packet + command.dataStart, data.data(), dataLength);
        // The terminator is counted in byte 3 but not in length: "AB" at dataStart 6, with no
        // longer base packet, returns 8 while byte 3 counts 9.
        if (countsTerminator)
            packet[3] = static_cast<std::uint8_t>(packet[3] + 1);
    }
    length = packetLength;
    return packet;
}

std::uint8_t* c_QXProtocolInterface::c_QXProtocolInterface_BuildReadCommandPacket(c_QXPCommand command,
                                                                                  std::uint8_t address,
                                                                                  std::size_t& length) {
    return c_QXProtocolInterface_BuildReadCommandPacket(command, address, length, nullptr, 0);
}

// A base packet takes precedence: apart from the sequence number it is sent as it stands, and the
// address and payload arguments are ignored. Sequence numbers are drawn after the size checks, so
// a refused packet uses none up. The caller frees the result with delete[].
std::uint8_t* c_QXProtocolInterface::c_QXProtocolInterface_BuildReadCommandPacket(
    c_QXPCommand command, std::uint8_t address, std::size_t& length, const std::uint8_t* payload, int payloadLength) {
    if (command.basePacket && command.basePacketLength != 0) {
        if (command.basePacketLength > k_qxpPacketSize || command.basePacketLength < k_headerLength) {
            PROTOCOL_TRACE(CRITICAL, "Read command packet not built: base packet of %d bytes",
                           command.basePacketLength);
            return nullptr;
        }
        auto* packet = new std::uint8_t[k_qxpPacketSize]();
        std::memcpy(packet, command.basePacket, command.basePacketLength);
        packet[2] = nextSequence();
        length = command.basePacketLength;
        return packet;
    }
    // A null payload or a length of zero or less means no payload. Testing the sign before the
    // cast stops a negative length from becoming a huge unsigned one.
    const std::size_t n = payload && payloadLength > 0 ? static_cast<std::size_t>(payloadLength) : 0;
    if (k_headerLength + n > k_qxpPacketSize) {
        PROTOCOL_TRACE(CRITICAL, "Read command packet not built: payload of %d bytes does not fit", payloadLength);
        return nullptr;
    }
    auto* packet = new std::uint8_t[k_qxpPacketSize]();
    packet[0] = address;
    packet[1] = 0x00;
    packet[2] = nextSequence();
    packet[3] = static_cast<std::uint8_t>(command.attribute + k_headerLength + n);
    packet[4] = command.mainCmd;
    packet[5] = command.subCmd;
    if (n > 0)
        std::memcpy(packet + k_headerLength, payload, n);
    length = k_headerLength + n;
    return packet;
}

// Decodes a received packet into a value by the command's data type. The result holds newly
// allocated storage that whoever ends up with it must release through c_object_deleteObject.
// Unusable input yields the integer 0 set at the start, which a caller can't distinguish from a
// genuine zero.
c_object c_QXProtocolInterface::c_QXProtocolInterface_ExtractInCommandPacket(const std::uint8_t* packet,
                                                                             std::size_t length, c_QXPCommand command) {
    c_object result;
    result.c_object_SetIntValue(0);
    if (!packet) {
        PROTOCOL_TRACE(INFO,
                       "c_QXProtocolInterface::c_QXProtocolInterface_ExtractInCommandPacket Failed due to "
                       "inCommandPacket is NULL \n \n");
        return result;
    }
    // Seven bytes are the header and one byte of data, the least that can carry a value.
    if (length < 7)
        return result;
    length = std::min(length, k_qxpPacketSize);

    int declared;
    if (command.lengthField != 0) {
        if (command.lengthField >= length)
            return result;
        declared = packet[command.lengthField];
    } else {
        // Without a length field, the low six bits of byte 3 give the whole packet's length: 0x89
        // means 9, so 3 data bytes. A count below 6 turns negative, which is why declared is
        // signed, and is rejected next.
        declared = (packet[3] & 0x3F) - static_cast<int>(k_headerLength);
    }
    if (declared < 1 || command.dataStart >= length)
        return result;
    // Device data: never past the bytes received.
    const std::size_t available = length - command.dataStart;
    // If a device declares 10 bytes but 12 arrived with dataStart 6, the 6 present are used.
    const std::size_t dataLength = std::min<std::size_t>(static_cast<std::size_t>(declared), available);
    const std::uint8_t* data = packet + command.dataStart;

    switch (command.dataType) {
        case k_dataTypeBool:
            result.c_object_SetBoolValue(data[0] != 0);
            break;
        case k_dataTypeByte:
            result.c_object_SetByteValue(data[0]);
            break;
        case k_dataTypeInt16:
            // Integers need their full width among the bytes received; otherwise the result stays
            // 0.
            if (available >= 2)
                result.c_object_SetIntValue(c_bitConverter::c_bitConverter_ToInt16(data, 0));
            break;
        case k_dataTypeInt32:
            if (available >= 4)
                result.c_object_SetIntValue(c_bitConverter::c_bitConverter_ToInt32(data, 0));
            break;
        case k_dataTypeByteArray:
            result.c_object_SetArrayValue(data, dataLength);
            break;
        case k_dataTypeString:
        case k_dataTypeAsciiStringZeroTerminated:
        case k_dataTypeUtf8StringZeroTerminated: {
            // Text ends at the first zero, or at dataLength if there is none, so a counted
            // terminator doesn't become part of the string.
            const auto* end = std::find(data, data + dataLength, 0);
            result.c_object_SetStringValue(std::string(reinterpret_cast<const char*>(data), end - data));
            break;
        }
        default:
            // For other types, true says just that the packet carried data.
            result.c_object_SetBoolValue(true);
            break;
    }
    return result;
}

bool c_QXProtocolInterface::c_QXProtocolInterface_ToBool(unsigned int value) {
    PROTOCOL_TRACE(INFO, "Int value [%d] changed", value);
    return value != 0;
}

std::uint8_t c_QXProtocolInterface::c_QXProtocolInterface_ToByte(bool value) {
    PROTOCOL_TRACE(INFO, "Bool value [%d] changed", value);
    return value ? 1 : 0;
}
