#pragma once
// Little-endian conversions between values and bytes, as QXP packets carry them. Every buffer that a
// c_bitConverter_GetBytes form returns is a new array that the caller releases with delete[].
// The To... forms read at an offset that the caller has checked against its buffer.

#include <cstdint>
#include <string>

class c_bitConverter {
public:
    static std::uint8_t* c_bitConverter_GetBytes(bool value);            // 1 byte
    static std::uint8_t* c_bitConverter_GetBytes(char value);            // 2 bytes
    static std::uint8_t* c_bitConverter_GetBytes(short value);           // 2 bytes
    static std::uint8_t* c_bitConverter_GetBytes(unsigned short value);  // 2 bytes
    static std::uint8_t* c_bitConverter_GetBytes(int value);             // 4 bytes
    static std::uint8_t* c_bitConverter_GetBytes(unsigned int value);    // 4 bytes
    static std::uint8_t* c_bitConverter_GetBytes(long value);            // 8 bytes
    static std::uint8_t* c_bitConverter_GetBytes(unsigned long value);   // 8 bytes
    static std::uint8_t* c_bitConverter_GetBytes(float value);           // 4 bytes of the IEEE 754 pattern
    static std::uint8_t* c_bitConverter_GetBytes(double value);          // 8 bytes of the IEEE 754 pattern

    static std::int64_t c_bitConverter_DoubleToInt64Bits(double value);
    static double c_bitConverter_Int64BitsToDouble(std::int64_t bits);

    static bool c_bitConverter_ToBoolean(const std::uint8_t* buffer, int offset);
    static char c_bitConverter_ToChar(const std::uint8_t* buffer, int offset);
    static std::int16_t c_bitConverter_ToInt16(const std::uint8_t* buffer, int offset);
    static std::uint16_t c_bitConverter_ToUInt16(const std::uint8_t* buffer, int offset);
    static std::int32_t c_bitConverter_ToInt32(const std::uint8_t* buffer, int offset);
    static std::uint32_t c_bitConverter_ToUInt32(const std::uint8_t* buffer, int offset);
    static float c_bitConverter_ToSingle(const std::uint8_t* buffer, int offset);
    // Each byte as two upper-case hexadecimal digits followed by "-".
    static std::string c_bitConverter_ToString(const std::uint8_t* buffer, int offset, int count);
};
