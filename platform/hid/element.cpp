/*
 * Converts between an element's packed bytes and the integer of its first field, lowest bit first,
 * and derives an element's report type and byte length.
 */
#include "platform/hid/element.h"

namespace orvik::hid {

ReportType Element::reportType() const {
    switch (type) {
        case ElementType::output:
            return ReportType::output;
        case ElementType::feature:
            return ReportType::feature;
        default:
            return ReportType::input;
    }
}

// Three 12-bit fields make 36 bits, and (36 + 7) / 8 gives 5 bytes.
std::size_t Element::byteLength() const {
    return (std::size_t(reportSize) * reportCount + 7) / 8;
}

// Bits beyond the end of the vector read as 0. For an 8-bit field holding 0xFF, a negative logical
// minimum gives -1 and a minimum of 0 gives 255.
std::int64_t integerOf(const Element& element, const std::vector<std::uint8_t>& bytes) {
    const std::uint32_t bits = element.reportSize > 64 ? 64 : element.reportSize;
    std::uint64_t value = 0;
    for (std::uint32_t bit = 0; bit < bits; ++bit) {
        const std::size_t byte = bit / 8;
        if (byte < bytes.size() && (bytes[byte] >> (bit % 8)) & 1)
            value |= std::uint64_t(1) << bit;
    }
    // A selector-array usage is held (1) or not (0), whatever the sign of the array's own logical range.
    if (!element.selector && element.logicalMinimum < 0 && bits > 0 && bits < 64 && (value >> (bits - 1)) & 1)
        value |= ~std::uint64_t(0) << bits;  // sign-extend
    return std::int64_t(value);
}

// Later fields stay zero. Negative numbers keep their low two's-complement bits: -2 in a 4-bit
// field becomes 0x0E.
std::vector<std::uint8_t> bytesOf(const Element& element, std::int64_t integer) {
    std::vector<std::uint8_t> bytes(element.byteLength(), 0);
    const std::uint32_t bits = element.reportSize > 64 ? 64 : element.reportSize;
    for (std::uint32_t bit = 0; bit < bits && bit / 8 < bytes.size(); ++bit)
        if ((std::uint64_t(integer) >> bit) & 1)
            bytes[bit / 8] |= std::uint8_t(1u << (bit % 8));
    return bytes;
}

}  // namespace orvik::hid
