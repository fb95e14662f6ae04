/*
 * Converts values to and from byte arrays by shifting, so the result doesn't depend on the host's
 * byte order. Signed and floating-point values are first turned into an unsigned bit pattern,
 * which littleEndian splits into bytes; readLittleEndian rebuilds the pattern for the multi-byte
 * readers. Nothing is kept between calls, and no reader checks its offset or buffer.
 */
#include "c_bitConverter.h"

#include <bit>
#include <cstdio>

namespace {

// Byte i takes bits 8*i and up, so 0x1234 with size 2 becomes 34 12. Bits beyond size bytes are
// dropped.
std::uint8_t* littleEndian(std::uint64_t value, int size) {
    auto* bytes = new std::uint8_t[size];
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}

std::uint64_t readLittleEndian(const std::uint8_t* buffer, int offset, int size) {
    std::uint64_t value = 0;
    // Starts at the highest byte and shifts it up as lower ones join: 34 12 gives 0x12, then
    // 0x1234.
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | buffer[offset + i];
    return value;
}

}  // namespace

std::uint8_t* c_bitConverter::c_bitConverter_GetBytes(bool value) {
    return littleEndian(value ? 1 : 0, 1);
}
std::uint8_t* c_bitConverter::c_bitConverter_GetBytes(char value) {
    // The value is widened with its sign, so a char of -2 becomes FE FF. ToChar reads back just
    // the first of the two bytes.
    return littleEndian(static_cast<std::uint16_t>(static_cast<std::int16_t>(value)), 2);
}
std::uint8_t* c_bitConverter::c_bitConverter_GetBytes(short value) {
    return littleEndian(static_cast<std::uint16_t>(value), 2);
}
std::uint8_t* c_bitConverter::c_bitConverter_GetBytes(unsigned short value) {
    return littleEndian(value, 2);
}
std::uint8_t* c_bitConverter::c_bitConverter_GetBytes(int value) {
    return littleEndian(static_cast<std::uint32_t>(value), 4);
}
std::uint8_t* c_bitConverter::c_bitConverter_GetBytes(unsigned int value) {
    return littleEndian(value, 4);
}
std::uint8_t* c_bitConverter::c_bitConverter_GetBytes(long value) {
    // Eight bytes even where long has 32 bits; the cast extends the sign, so -1 fills all of them
    // with FF.
    return littleEndian(static_cast<std::uint64_t>(value), 8);
}
std::uint8_t* c_bitConverter::c_bitConverter_GetBytes(unsigned long value) {
    return littleEndian(value, 8);
}
std::uint8_t* c_bitConverter::c_bitConverter_GetBytes(float value) {
    // Copies the bit pattern instead of converting the number: 1.0f is 0x3F800000 and becomes 00
    // 00 80 3F.
    return littleEndian(std::bit_cast<std::uint32_t>(value), 4);
}
std::uint8_t* c_bitConverter::c_bitConverter_GetBytes(double value) {
    return littleEndian(std::bit_cast<std::uint64_t>(value), 8);
}

std::int64_t c_bitConverter::c_bitConverter_DoubleToInt64Bits(double value) {
    return std::bit_cast<std::int64_t>(value);
}
double c_bitConverter::c_bitConverter_Int64BitsToDouble(std::int64_t bits) {
    return std::bit_cast<double>(bits);
}

bool c_bitConverter::c_bitConverter_ToBoolean(const std::uint8_t* buffer, int offset) {
    return buffer[offset] != 0;
}
char c_bitConverter::c_bitConverter_ToChar(const std::uint8_t* buffer, int offset) {
    return static_cast<char>(static_cast<signed char>(buffer[offset]));
}
std::int16_t c_bitConverter::c_bitConverter_ToInt16(const std::uint8_t* buffer, int offset) {
    // The narrowing cast restores the sign: FE FF is read as 65534 and returned as -2.
    return static_cast<std::int16_t>(readLittleEndian(buffer, offset, 2));
}
std::uint16_t c_bitConverter::c_bitConverter_ToUInt16(const std::uint8_t* buffer, int offset) {
    return static_cast<std::uint16_t>(readLittleEndian(buffer, offset, 2));
}
std::int32_t c_bitConverter::c_bitConverter_ToInt32(const std::uint8_t* buffer, int offset) {
    return static_cast<std::int32_t>(readLittleEndian(buffer, offset, 4));
}
std::uint32_t c_bitConverter::c_bitConverter_ToUInt32(const std::uint8_t* buffer, int offset) {
    return static_cast<std::uint32_t>(readLittleEndian(buffer, offset, 4));
}
float c_bitConverter::c_bitConverter_ToSingle(const std::uint8_t* buffer, int offset) {
    return std::bit_cast<float>(c_bitConverter_ToUInt32(buffer, offset));
}

std::string c_bitConverter::c_bitConverter_ToString(const std::uint8_t* buffer, int offset, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        char digits[4];
        // Two digits, the dash and the closing zero fill the four chars exactly. The last byte
        // gets a dash as well: 0A FF becomes "0A-FF-".
        std::snprintf(digits, sizeof digits, "%02X-", buffer[offset + i]);
        text += digits;
    }
    return text;
}
