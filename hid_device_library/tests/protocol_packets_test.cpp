// QXP packets: building requests from configured commands and values, decoding replies, sequence
// bytes, NACK statuses and the statuses that raise exceptions.

#include "QXDeviceAPIException.h"
#include "c_QXProtocolInterface.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks how QXP requests are built from a command and a tagged value, how replies are decoded
// back into such values, and how refusals and transfer results become statuses or thrown
// exceptions. This helper describes a command, by default with data from byte 6 and no length
// field, and build turns it into a packet that can be compared. The interfaces are created with a
// null handle, since nothing here is sent to a device. Values own their storage without releasing
// it themselves, so each test frees what it sets or receives.
c_QXPCommand command(t_cmdAttribute attribute, t_deviceDataType type, std::uint8_t main, std::uint8_t sub,
                     std::uint8_t dataStart = 6, std::uint8_t lengthField = 0) {
    c_QXPCommand c;
    c.attribute = attribute;
    c.dataType = type;
    c.mainCmd = main;
    c.subCmd = sub;
    c.dataStart = dataStart;
    c.lengthField = lengthField;
    return c;
}

// Copies the finished packet into a vector and frees the array, which the caller owns. A refused
// packet comes back as nullopt, so it cannot be mistaken for an empty one.
std::optional<Bytes> build(c_QXProtocolInterface& qxp, const c_QXPCommand& c, const c_object* value) {
    std::size_t length = 0;
    std::unique_ptr<std::uint8_t[]> packet(qxp.c_QXProtocolInterface_BuildWriteCommandPacket(c, value, length));
    if (!packet)
        return std::nullopt;
    return Bytes(packet.get(), packet.get() + length);
}

}  // namespace

TEST(QxpPackets, WritePacketsByDataType) {
    // Address 0x04 becomes byte 0 of each packet that has no base packet.
    c_QXProtocolInterface qxp(nullptr, 0x04, 0);
    // The command keeps a pointer to these bytes, not a copy, so they must outlive it and its
    // copies in the table.
    static std::uint8_t base[] = {0x08, 0x00, 0x33, 0x00, 0x0D, 0x32, 0x11, 0x22};
    c_QXPCommand withBase = command(k_cmdAttributeWrite, k_dataTypeByte, 0, 0, 7);
    // The base packet replaces the command's zero main and sub codes, the address and the sequence
    // byte. Byte 3 is computed anew as 0x80 + 8, and the data goes to byte 7, where 0x5A takes the
    // place of 0x22.
    withBase.basePacket = base;
    withBase.basePacketLength = sizeof base;
    // The longest string: 6 + 56 bytes built, byte 3 counting the terminator as the 63rd.
    Bytes longest{0x04, 0x00, 0x00, 0x80 + 63, 0x0A, 0x01};
    // The length field has six bits, so 63 is the most it can say. 6 header bytes, 56 characters
    // and the counted terminator reach it exactly; 57 characters would need 64 and are refused.
    longest.insert(longest.end(), 56, 'x');
    // A text for a byte-array command travels as its characters, not as the object that holds them.
    Bytes textAsArray{0x04, 0x00, 0x00, 0x80 + 46, 0x09, 0x01};
    // 6 header bytes and 40 characters make 46. No terminator is counted here, unlike for the
    // string type.
    textAsArray.insert(textAsArray.end(), 40, 'Q');

    // In the expected packets byte 3 is the attribute plus the total length: a write starts from
    // 0x80, an event from 0. A written bool is 0x80 + 7 = 0x87, and an event with an int32 is 10 =
    // 0x0A. Numbers go out low byte first and are cut to the size of the data type, so the int
    // 0x1A2 sent as a byte leaves 0xA2.
    struct Case {
        const char* name;
        c_QXPCommand command;
        // Fills the value before building. An empty function leaves it without storage, which a
        // command without value data accepts and a bool command refuses.
        std::function<void(c_object&)> set;
        std::optional<Bytes> expected;
    } cases[] = {
        {"no value data, length field", command(k_cmdAttributeEvent, k_dataTypeUnknown, 0x07, 0x00, 6, 0xD2),
         [](c_object&) {}, Bytes{0x04, 0x00, 0x00, 0x07, 0x07, 0x00, 0x00}},
        {"bool", command(k_cmdAttributeWrite, k_dataTypeBool, 0x03, 0x01),
         [](c_object& v) { v.c_object_SetBoolValue(true); }, Bytes{0x04, 0x00, 0x00, 0x87, 0x03, 0x01, 0x01}},
        {"byte from an int", command(k_cmdAttributeWrite, k_dataTypeByte, 0x03, 0x02),
         [](c_object& v) { v.c_object_SetIntValue(0x1A2); }, Bytes{0x04, 0x00, 0x00, 0x87, 0x03, 0x02, 0xA2}},
        {"int16", command(k_cmdAttributeWrite, k_dataTypeInt16, 0x05, 0x01),
         [](c_object& v) { v.c_object_SetIntValue(0x1234); }, Bytes{0x04, 0x00, 0x00, 0x88, 0x05, 0x01, 0x34, 0x12}},
        {"int32", command(k_cmdAttributeEvent, k_dataTypeInt32, 0x05, 0x02),
         [](c_object& v) { v.c_object_SetIntValue(-2); },
         Bytes{0x04, 0x00, 0x00, 0x0A, 0x05, 0x02, 0xFE, 0xFF, 0xFF, 0xFF}},
        {"byte array", command(k_cmdAttributeWrite, k_dataTypeByteArray, 0x09, 0x01),
         [](c_object& v) {
             // This array ends with the lambda, before the packet is built, so the setter has to
             // take a copy.
             const std::uint8_t b[] = {9, 8, 7};
             v.c_object_SetArrayValue(b, 3);
         },
         Bytes{0x04, 0x00, 0x00, 0x89, 0x09, 0x01, 9, 8, 7}},
        {"string counts a terminator it does not hold", command(k_cmdAttributeWrite, k_dataTypeString, 0x0A, 0x01),
         [](c_object& v) { v.c_object_SetStringValue("abc"); },
         Bytes{0x04, 0x00, 0x00, 0x8A, 0x0A, 0x01, 'a', 'b', 'c'}},
        {"binary writes nothing", command(k_cmdAttributeWrite, k_dataTypeBinary, 0x0B, 0x01),
         [](c_object& v) { v.c_object_SetIntValue(5); }, Bytes{0x04, 0x00, 0x00, 0x86, 0x0B, 0x01}},
        {"base packet supplies the header", withBase, [](c_object& v) { v.c_object_SetByteValue(0x5A); },
         Bytes{0x08, 0x00, 0x33, 0x88, 0x0D, 0x32, 0x11, 0x5A}},
        {"a bool without storage is refused", command(k_cmdAttributeWrite, k_dataTypeBool, 0x03, 0x01),
         [](c_object&) {}, std::nullopt},
        {"a string that cannot fit is refused", command(k_cmdAttributeWrite, k_dataTypeString, 0x0A, 0x01),
         [](c_object& v) { v.c_object_SetStringValue(std::string(57, 'x')); }, std::nullopt},
        {"the longest string that fits", command(k_cmdAttributeWrite, k_dataTypeString, 0x0A, 0x01),
         [](c_object& v) { v.c_object_SetStringValue(std::string(56, 'x')); }, longest},
        {"byte array from a text", command(k_cmdAttributeWrite, k_dataTypeByteArray, 0x09, 0x01),
         [](c_object& v) { v.c_object_SetStringValue(std::string(40, 'Q')); }, textAsArray},
        {"a byte array that cannot fit is refused", command(k_cmdAttributeWrite, k_dataTypeByteArray, 0x09, 0x01),
         [](c_object& v) {
             // 6 + 58 is 64, one more than the length field can express. The int32 placed at byte
             // 60 fails in the same way, as it would end at 64.
             std::uint8_t b[58] = {};
             v.c_object_SetArrayValue(b, sizeof b);
         },
         std::nullopt},
        {"an int32 placed past the packet is refused", command(k_cmdAttributeWrite, k_dataTypeInt32, 0x05, 0x02, 60),
         [](c_object& v) { v.c_object_SetIntValue(1); }, std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c_object value;
        c.set(value);
        EXPECT_EQ(build(qxp, c.command, &value), c.expected);
        // Frees the storage in every round, also where the packet was refused; for a value that
        // was never set this does nothing.
        value.c_object_deleteObject();
    }
    // A start value that no packet could have shows that the builder writes the length itself.
    std::size_t length = 99;
    EXPECT_EQ(qxp.c_QXProtocolInterface_BuildWriteCommandPacket(command(k_cmdAttributeWrite, k_dataTypeBool, 1, 1),
                                                                nullptr, length),
              nullptr);
    // The length is set to the header's 6 although no packet was returned, so a caller must test
    // the pointer and not the length.
    EXPECT_EQ(length, 6u);
}

TEST(QxpPackets, ZeroTerminatedTextIsShortenedToFit) {
    c_QXProtocolInterface qxp(nullptr, 0x01, 0);
    // 70 characters are too many for a packet. The plain string type refuses such a text, while
    // the zero-terminated type shortens it.
    c_object value(std::string(70, 'u'));
    auto packet = build(qxp, command(k_cmdAttributeWrite, k_dataTypeUtf8StringZeroTerminated, 0x0A, 0x02), &value);
    // Can be released before the checks, because the packet holds its own copy of the characters.
    value.c_object_deleteObject();
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->size(), 62u);
    // 62 bytes are built and 63 declared: the terminator is counted but not held in the packet.
    EXPECT_EQ((*packet)[3], 0x80 + 63);
    EXPECT_EQ(std::string(packet->begin() + 6, packet->end()), std::string(56, 'u'));
}

TEST(QxpPackets, ReadRequestsCarryTheSequenceWhichWrapsAfter250) {
    // Starts at 248 so that five packets cross the wrap: 248, 249, 250, 0, 1.
    c_QXProtocolInterface qxp(nullptr, 0x08, 248);
    const c_QXPCommand c = command(k_cmdAttributeRead, k_dataTypeInt16, 0x02, 0x13);
    std::vector<int> sequences;
    for (int i = 0; i < 5; ++i) {
        std::size_t length = 0;
        std::unique_ptr<std::uint8_t[]> packet(qxp.c_QXProtocolInterface_BuildReadCommandPacket(c, 0x08, length));
        ASSERT_EQ(length, 6u);
        // Byte 2 is compared with itself here, as the sequence is checked as a whole after the
        // loop. 0x46 is the read attribute 0x40 plus 6 bytes.
        EXPECT_EQ(Bytes(packet.get(), packet.get() + 6), (Bytes{0x08, 0x00, packet[2], 0x46, 0x02, 0x13}));
        sequences.push_back(packet[2]);
    }
    EXPECT_EQ(sequences, (std::vector<int>{248, 249, 250, 0, 1}));

    c_QXProtocolInterface high(nullptr, 0x01, 253);  // a first byte above 250 also wraps to 0
    std::size_t length = 0;
    // The first packet carries 253 and is dropped unread; building it is what moves the counter
    // on. The caller frees it with delete[].
    delete[] high.c_QXProtocolInterface_BuildReadCommandPacket(c, 0x01, length);
    std::unique_ptr<std::uint8_t[]> next(high.c_QXProtocolInterface_BuildReadCommandPacket(c, 0x01, length));
    EXPECT_EQ(next[2], 0);

    const std::uint8_t payload[] = {0xAB, 0xCD};
    std::unique_ptr<std::uint8_t[]> withPayload(
        high.c_QXProtocolInterface_BuildReadCommandPacket(c, 0x03, length, payload, 2));
    // The address comes from the argument 0x03, not from the 0x01 given to the constructor, and
    // the two payload bytes raise the length to 8, so byte 3 is 0x48.
    EXPECT_EQ(Bytes(withPayload.get(), withPayload.get() + length),
              (Bytes{0x03, 0x00, 0x01, 0x48, 0x02, 0x13, 0xAB, 0xCD}));
    std::uint8_t tooLong[58] = {};
    // 6 + 58 bytes exceed the 63 that fit, so a read request is refused just like a write.
    EXPECT_EQ(high.c_QXProtocolInterface_BuildReadCommandPacket(c, 0x03, length, tooLong, sizeof tooLong), nullptr);

    static std::uint8_t base[] = {0x01, 0x00, 0xEE, 0x47, 0x0D, 0x28, 0x01};
    c_QXPCommand withBase = c;
    withBase.basePacket = base;
    withBase.basePacketLength = sizeof base;
    std::unique_ptr<std::uint8_t[]> fromBase(
        high.c_QXProtocolInterface_BuildReadCommandPacket(withBase, 0x09, length, payload, 2));
    // With a base packet the address 0x09 and the payload are ignored: the seven bytes go out as
    // they are, except that the sequence replaces 0xEE. Its value 2 follows the 1 used above, so
    // the refused request in between used up no number.
    EXPECT_EQ(Bytes(fromBase.get(), fromBase.get() + length), (Bytes{0x01, 0x00, 0x02, 0x47, 0x0D, 0x28, 0x01}));
}

TEST(QxpPackets, RepliesDecodeWithinTheBytesReceived) {
    c_QXProtocolInterface qxp(nullptr, 0x01, 0);
    // Each reply's byte 3 claims a length in its low six bits, and the bytes passed in set a
    // second limit; data has to lie within both. With 0xC9 the claim is 9, so a text from byte 6
    // is "xyz" and the 'q' at byte 9 is left out.
    struct Case {
        const char* name;
        // The data type decides what happens to a shortened reply: a byte array returns the two
        // bytes that came, whereas an int32 with two of its four bytes gives 0 and not a partial
        // number.
        c_QXPCommand command;
        Bytes reply;
        // Where a command asks for a byte or an array, an unusable reply shows in the kind: it
        // gives an int 0 instead. For int commands that 0 looks the same as a real zero.
        std::int32_t kind;
        std::function<void(const c_object&)> check;
    } cases[] = {
        {"int16 is signed",
         command(k_cmdAttributeReply, k_dataTypeInt16, 2, 0x13),
         {1, 0, 5, 0xC8, 2, 0x13, 0xFE, 0xFF},
         k_objectInt,
         [](const c_object& v) { EXPECT_EQ(v.intValue(), -2); }},
        {"int32",
         command(k_cmdAttributeReply, k_dataTypeInt32, 2, 0x13),
         {1, 0, 5, 0xCA, 2, 0x13, 0x78, 0x56, 0x34, 0x12},
         k_objectInt,
         [](const c_object& v) { EXPECT_EQ(v.intValue(), 0x12345678); }},
        {"bool",
         command(k_cmdAttributeReply, k_dataTypeBool, 2, 1),
         {1, 0, 5, 0xC7, 2, 1, 0x02},
         k_objectBool,
         [](const c_object& v) { EXPECT_TRUE(v.boolValue()); }},
        {"byte",
         command(k_cmdAttributeReply, k_dataTypeByte, 2, 1),
         {1, 0, 5, 0xC7, 2, 1, 0x9C},
         k_objectByte,
         [](const c_object& v) { EXPECT_EQ(v.byteValue(), 0x9C); }},
        {"string stops at zero",
         command(k_cmdAttributeReply, k_dataTypeString, 2, 3),
         {1, 0, 5, 0xCB, 2, 3, 'a', 'b', 0, 'c', 'd'},
         k_objectString,
         [](const c_object& v) { EXPECT_EQ(*v.stringValue(), "ab"); }},
        {"zero-terminated text stops at the data length",
         command(k_cmdAttributeReply, k_dataTypeAsciiStringZeroTerminated, 2, 3),
         {1, 0, 5, 0xC9, 2, 3, 'x', 'y', 'z', 'q'},
         k_objectString,
         [](const c_object& v) { EXPECT_EQ(*v.stringValue(), "xyz"); }},
        {"byte array",
         command(k_cmdAttributeReply, k_dataTypeByteArray, 2, 4),
         {1, 0, 5, 0xC8, 2, 4, 7, 8, 9},
         k_objectByteArray,
         [](const c_object& v) {
             // The claimed 8 bytes minus the 6 before the data leave two elements; the 9 behind
             // them is not taken.
             ASSERT_EQ(v.size, 2u);
             EXPECT_EQ(v.bytes()[1], 8);
         }},
        {"binary is true",
         command(k_cmdAttributeReply, k_dataTypeBinary, 2, 4),
         {1, 0, 5, 0xC7, 2, 4, 0},
         k_objectBool,
         [](const c_object& v) { EXPECT_TRUE(v.boolValue()); }},
        {"length field",
         command(k_cmdAttributeReply, k_dataTypeByteArray, 2, 4, 7, 6),
         {1, 0, 5, 0xC9, 2, 4, 2, 0xA, 0xB, 0xC},
         k_objectByteArray,
         [](const c_object& v) {
             // Byte 6 says 2 and the data starts at byte 7, so 0xA and 0xB are taken. The length
             // field wins over byte 3, which would allow three.
             ASSERT_EQ(v.size, 2u);
             EXPECT_EQ(v.bytes()[0], 0xA);
         }},
        {"six bytes",
         command(k_cmdAttributeReply, k_dataTypeInt16, 2, 0x13),
         {1, 0, 5, 0xC8, 2, 0x13},
         k_objectInt,
         [](const c_object& v) { EXPECT_EQ(v.intValue(), 0); }},
        {"no data by byte 3",
         command(k_cmdAttributeReply, k_dataTypeByte, 2, 1),
         {1, 0, 5, 0xC6, 2, 1, 0x55},
         k_objectInt,
         [](const c_object& v) { EXPECT_EQ(v.intValue(), 0); }},
        {"claimed length past the bytes received",
         command(k_cmdAttributeReply, k_dataTypeByteArray, 2, 4),
         {1, 0, 5, 0xFF, 2, 4, 1, 2},
         k_objectByteArray,
         [](const c_object& v) { EXPECT_EQ(v.size, 2u); }},
        {"int32 cut short",
         command(k_cmdAttributeReply, k_dataTypeInt32, 2, 0x13),
         {1, 0, 5, 0xCA, 2, 0x13, 0x78, 0x56},
         k_objectInt,
         [](const c_object& v) { EXPECT_EQ(v.intValue(), 0); }},
        {"length field past the end",
         command(k_cmdAttributeReply, k_dataTypeByteArray, 2, 4, 7, 40),
         {1, 0, 5, 0xC9, 2, 4, 2, 0xA},
         k_objectInt,
         [](const c_object& v) { EXPECT_EQ(v.intValue(), 0); }},
        {"data start past the end",
         command(k_cmdAttributeReply, k_dataTypeByte, 2, 4, 30),
         {1, 0, 5, 0xC9, 2, 4, 2, 0xA},
         k_objectInt,
         [](const c_object& v) { EXPECT_EQ(v.intValue(), 0); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c_object value = qxp.c_QXProtocolInterface_ExtractInCommandPacket(c.reply.data(), c.reply.size(), c.command);
        EXPECT_EQ(value.type, c.kind);
        c.check(value);
        // The decoded value belongs to the caller, and each result is released here. A failed
        // ASSERT inside a check leaves just its lambda, so this line is still reached.
        value.c_object_deleteObject();
    }
    // A null reply of length 0 is treated like one without data: the result is an int 0 with
    // storage that has to be released too.
    c_object none = qxp.c_QXProtocolInterface_ExtractInCommandPacket(
        nullptr, 0, command(k_cmdAttributeReply, k_dataTypeByte, 2, 1));
    EXPECT_EQ(none.intValue(), 0);
    none.c_object_deleteObject();
}

TEST(QxpPackets, NackCheckSetsOnlyAnUnsetStatus) {
    c_QXProtocolInterface qxp(nullptr, 0x01, 0);
    // The code is byte 4 of the reply, where the main command otherwise stands, and the reason is
    // byte 5. In the rows with 0xFE the reason picks the status, and 0x42 gives a transfer error.
    // 0xFF is no refusal, although it follows directly on the three codes that are.
    struct Case {
        std::uint8_t code, reason;
        bool nack;
        t_returnCode status;
    } cases[] = {
        {0xFC, 0x00, true, k_statusOtherFailure}, {0xFD, 0x00, true, k_statusRejected},
        {0xFE, 0xFF, true, k_statusOtherFailure}, {0xFE, 0xFD, true, k_statusAccessDenied},
        {0xFE, 0xF6, true, k_statusOtherFailure}, {0xFE, 0x42, true, k_statusTransferError},
        {0xFF, 0x02, false, k_statusNone},        {0x02, 0x13, false, k_statusNone},
    };
    for (const auto& c : cases) {
        const std::uint8_t packet[] = {1, 0, 0, 0xC6, c.code, c.reason};
        t_returnCode status = k_statusNone;
        EXPECT_EQ(qxp.c_QXProtocolInterface_CheckNackReturned(packet, status), c.nack);
        EXPECT_EQ(status, c.status);
        // A status that is already set survives the check, even success, so an earlier result is
        // not overwritten by a refusal found later.
        t_returnCode set = k_statusSuccess;
        qxp.c_QXProtocolInterface_CheckNackReturned(packet, set);
        EXPECT_EQ(set, k_statusSuccess);
    }
    t_returnCode status = k_statusNone;
    // A null packet counts as no refusal.
    EXPECT_FALSE(qxp.c_QXProtocolInterface_CheckNackReturned(nullptr, status));
}

TEST(QxpPackets, TransferResultsMapToStatusesAndExceptions) {
    c_QXProtocolInterface qxp(nullptr, 0x01, 0);
    using orvik::hid::Result;
    // Several results share a status: noDevice and badArgument both give k_statusNoDevice, and the
    // last three rows give k_statusOtherFailure. The original result therefore cannot be recovered
    // from the status.
    const std::pair<Result, t_returnCode> conversions[] = {
        {Result::success, k_statusSuccess},           {Result::busy, k_statusBusy},
        {Result::noDevice, k_statusNoDevice},         {Result::badArgument, k_statusNoDevice},
        {Result::timeout, k_statusTimeout},           {Result::error, k_statusTransferError},
        {Result::notPermitted, k_statusAccessDenied}, {Result::noResources, k_statusOtherFailure},
        {Result::notOpen, k_statusOtherFailure},      {Result::unsupported, k_statusOtherFailure},
    };
    for (const auto& [result, status] : conversions)
        EXPECT_EQ(qxp.c_QXProtocolInterface_ConvertIOReturnToStatusCode(result), status);

    struct Case {
        t_returnCode status;
        // The "{0}" and the brace that stays open belong to the literal text; nothing is filled
        // in, and the whole string is compared.
        const char* text;  // none: traced only
    } cases[] = {
        {k_statusBusy, "Device Busy exception happened : Device Handle {0} Error {Device is busy"},
        {k_statusInvalidHandle,
         "Device Invalid Denied exception happened : Device Handle {0} Error {Invalid device handle"},
        {k_statusTimeout, "Device Timeout exception happened : Device Handle {0} Error {Device timeout"},
        {k_statusInvalidFilename,
         "Device File Name Invalid exception happened : Device Handle {0} Error {Invalid filename"},
        {k_statusFileNotFound, "Device File Not Found exception happened : Device Handle {0} Error {File not found"},
        {k_statusTransferError, "Device Transfer Error exception happened : Device Handle {0} Error {Transfer error"},
        {k_statusAccessDenied,
         "Device Access Denied exception happened : Device Handle {0} Error {Device access denied"},
        {k_statusNoDevice, nullptr},
        {k_statusRejected, nullptr},
        {k_statusOtherFailure, nullptr},
        {k_statusSuccess, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        try {
            qxp.c_QXProtocolInterface_ThrowDeviceInterfaceException(c.status);
            // Reached when nothing was thrown, which is right just for the statuses without a
            // text.
            EXPECT_EQ(c.text, nullptr);
        } catch (std::exception* e) {
            ASSERT_NE(c.text, nullptr);
            EXPECT_STREQ(e->what(), c.text);
            // Exceptions are thrown as pointers, so whoever catches one has to delete it. The
            // handler must name a pointer type as well, because a catch by reference would not
            // match.
            delete e;
        }
    }
    try {
        qxp.c_QXProtocolInterface_ThrowDeviceInterfaceException(k_statusTimeout);
    } catch (DeviceTimeoutException* e) {  // thrown as its own class until a library operation passes it on
        // message() gives the short description alone, while what() wraps it in the longer
        // sentence checked above.
        EXPECT_EQ(e->message(), "Device timeout");
        delete e;
    }
}
