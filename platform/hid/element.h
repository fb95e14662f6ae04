#pragma once
// Elements and values: what a report descriptor declares, and what a report carries for one element.

#include "platform/time/clock.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvik::hid {

// Element types, numbered as the element-based HID API that callers know them by.
enum class ElementType : std::uint32_t {
    inputMisc = 1,    // an input field of two bits or more
    inputButton = 2,  // a one-bit input field, or one usage of an input selector array
    output = 129,
    feature = 257,
    collection = 513,
};

enum class ReportType : std::uint8_t { input = 1, output = 2, feature = 3 };

// Collection kinds of the descriptor's Collection item.
enum class CollectionType : std::uint8_t {
    physical = 0,
    application = 1,
    logical = 2,
    report = 3,
    namedArray = 4,
    usageSwitch = 5,
    usageModifier = 6,
};

// One element of a device. A variable field with one usage per field gives one element per field; when
// a field list has fewer usages than fields, the last usage takes the remaining fields as one element
// (so a vendor usage with report size 8 and count 63 is one 63-byte element). Each usage of a selector
// array (the Array flag) is an element of size 1 and count 1 whose value is 1 while the array holds it.
struct Element {
    std::uint32_t cookie = 0;  // index in the device's element list; identifies the element on its device
    ElementType type = ElementType::inputMisc;
    std::uint16_t usagePage = 0;
    std::uint16_t usage = 0;
    std::uint8_t reportId = 0;      // 0 when the device does not number its reports
    std::uint32_t reportSize = 0;   // bits per field
    std::uint32_t reportCount = 0;  // fields
    bool relative = false;
    std::int32_t logicalMinimum = 0;
    std::int32_t logicalMaximum = 0;
    CollectionType collectionType = CollectionType::physical;  // collections only
    std::uint32_t parentCookie = UINT32_MAX;                   // the enclosing collection, UINT32_MAX at the top

    // Where the field lies, for the report codec: bit offset after the report id byte. Selector-array
    // usages give the array's offset, field size and count, and the logical value that selects them.
    std::uint32_t bitOffset = 0;
    bool selector = false;
    std::uint32_t selectorBits = 0;
    std::uint32_t selectorCount = 0;
    std::int64_t selectorValue = 0;

    ReportType reportType() const;
    bool isInput() const { return type == ElementType::inputMisc || type == ElementType::inputButton; }
    // Bytes of the element's value: report size times report count, rounded up.
    std::size_t byteLength() const;
};

// The value of one element at one time.
struct Value {
    Element element;
    std::vector<std::uint8_t> bytes;  // the fields' bits packed little-endian, byteLength() bytes
    std::int64_t integer = 0;         // the first field as a number (signed when the logical minimum is < 0)
    time::TimePoint timestamp{};
};

// The integer of a value's bytes, read as the element's first field.
std::int64_t integerOf(const Element& element, const std::vector<std::uint8_t>& bytes);
// Bytes of a value holding the integer in the element's first field.
std::vector<std::uint8_t> bytesOf(const Element& element, std::int64_t integer);

}  // namespace orvik::hid
