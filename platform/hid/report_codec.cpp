#include "platform/hid/report_codec.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

namespace orvik::hid {

namespace {

// Copies `bits` bits starting at bit `from` of `source` to bit 0 onwards of `target`.
// Callers have checked that both ranges lie inside their buffers.
void readBits(std::span<const std::uint8_t> source, std::size_t from, std::size_t bits, std::uint8_t* target) {
    if (from % 8 == 0 && bits % 8 == 0) {
        std::memcpy(target, source.data() + from / 8, bits / 8);
        return;
    }
    for (std::size_t i = 0; i < bits; ++i) {
        const std::size_t bit = from + i;
        if ((source[bit / 8] >> (bit % 8)) & 1)
            target[i / 8] |= std::uint8_t(1u << (i % 8));
    }
}

// Writes `bits` bits of `source` (from bit 0; missing bytes are zeros) at bit `to` of `target`.
void writeBits(const std::vector<std::uint8_t>& source, std::size_t bits, std::uint8_t* target, std::size_t to) {
    if (to % 8 == 0 && bits % 8 == 0) {
        std::memcpy(target + to / 8, source.data(), std::min(bits / 8, source.size()));
        return;
    }
    for (std::size_t i = 0; i < bits && i / 8 < source.size(); ++i) {
        if ((source[i / 8] >> (i % 8)) & 1) {
            const std::size_t bit = to + i;
            target[bit / 8] |= std::uint8_t(1u << (bit % 8));
        }
    }
}

std::uint64_t fieldAt(std::span<const std::uint8_t> data, std::size_t from, std::uint32_t bits) {
    std::uint64_t value = 0;
    for (std::uint32_t i = 0; i < bits && i < 64; ++i) {
        const std::size_t bit = from + i;
        if ((data[bit / 8] >> (bit % 8)) & 1)
            value |= std::uint64_t(1) << i;
    }
    return value;
}

bool inReport(const Element& element, ReportType type, std::uint8_t reportId) {
    return element.type != ElementType::collection && element.reportType() == type && element.reportId == reportId;
}

// A selector array's field read as a number of its logical range (signed when the range goes below 0).
std::int64_t slotValue(const Element& usage, std::uint64_t field) {
    const std::uint32_t bits = usage.selectorBits;
    if (usage.logicalMinimum < 0 && bits > 0 && bits < 64 && (field >> (bits - 1)) & 1)
        field |= ~std::uint64_t(0) << bits;
    return std::int64_t(field);
}

std::uint64_t slotMask(const Element& usage) {
    return usage.selectorBits >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << usage.selectorBits) - 1;
}

// Whether a slot can hold the value and read it back as a usage: inside the logical range and the field.
// A descriptor may list more usages than its range or its field has values for; those are never held.
bool slotHolds(const Element& array, std::int64_t value) {
    return value >= array.logicalMinimum && value <= array.logicalMaximum &&
           slotValue(array, std::uint64_t(value) & slotMask(array)) == value;
}

// The value of an empty slot of a selector array, given all its usages. Usage 0 in the list ("no event" on
// the keyboard page, nothing on the others) is what real devices write there. Else a value outside the logical
// range that the field can hold (the HID null), so that no usage reads as held. Else, when the range fills the
// field but the usage list is shorter, the first value the field can hold that names no usage. None otherwise.
std::optional<std::int64_t> emptySlotValue(const std::vector<const Element*>& usages) {
    const Element& array = *usages.front();
    for (const Element* usage : usages) {
        if (usage->usage == 0 && slotHolds(array, usage->selectorValue))
            return usage->selectorValue;
    }
    const std::uint32_t bits = std::min<std::uint32_t>(array.selectorBits, 63);
    if (bits == 0)
        return std::nullopt;
    const bool isSigned = array.logicalMinimum < 0;
    const std::int64_t lowest = isSigned ? -(std::int64_t(1) << (bits - 1)) : 0;
    // Unsigned arithmetic: a 63-bit field's highest value is INT64_MAX, one below 1 << 63.
    const std::int64_t highest = std::int64_t((std::uint64_t(1) << (isSigned ? bits - 1 : bits)) - 1);
    if (array.logicalMinimum > lowest)
        return lowest;
    if (array.logicalMaximum < highest)
        return std::int64_t(array.logicalMaximum) + 1;
    // The range covers the field: past the usages' values, which start at the logical minimum.
    const std::int64_t pastList = std::max(lowest, std::int64_t(array.logicalMinimum) + std::int64_t(usages.size()));
    if (pastList <= highest)
        return pastList;
    return std::nullopt;
}

}  // namespace

Result decodeReport(const ReportDescriptor& descriptor, ReportType type, std::span<const std::uint8_t> report,
                    std::vector<Value>& values) {
    values.clear();
    if (report.empty())
        return Result::badArgument;
    const std::uint8_t reportId = descriptor.usesReportIds() ? report[0] : 0;
    const std::size_t length = descriptor.reportLength(type, reportId);
    if (length == 0 || report.size() < length)
        return Result::badArgument;
    const auto data = report.subspan(descriptor.usesReportIds() ? 1 : 0, length - (descriptor.usesReportIds() ? 1 : 0));
    const auto now = time::now();
    for (const Element& element : descriptor.elements()) {
        if (!inReport(element, type, reportId))
            continue;
        Value value;
        value.element = element;
        value.timestamp = now;
        value.bytes.assign(element.byteLength(), 0);
        if (element.selector && element.usage != 0) {  // usage 0 marks an empty slot, never a held usage
            // The usage is on while any slot of the array holds its value. A value outside the logical range is
            // an empty slot, whatever usage it might name.
            for (std::uint32_t slot = 0; slot < element.selectorCount && slotHolds(element, element.selectorValue);
                 ++slot) {
                const std::uint64_t field =
                    fieldAt(data, element.bitOffset + std::size_t(slot) * element.selectorBits, element.selectorBits);
                if (slotValue(element, field) == element.selectorValue) {
                    value.bytes[0] = 1;
                    break;
                }
            }
        } else if (!element.selector) {
            readBits(data, element.bitOffset, std::size_t(element.reportSize) * element.reportCount,
                     value.bytes.data());
        }
        value.integer = integerOf(element, value.bytes);
        values.push_back(std::move(value));
    }
    return Result::success;
}

Result encodeReport(const ReportDescriptor& descriptor, ReportType type, std::uint8_t reportId,
                    const ValueSource& valueOf, std::vector<std::uint8_t>& report) {
    const std::size_t length = descriptor.reportLength(type, reportId);
    if (length == 0)
        return Result::badArgument;
    report.assign(length, 0);
    std::uint8_t* data = report.data();
    if (descriptor.usesReportIds()) {
        report[0] = reportId;
        ++data;
    }
    std::map<std::uint32_t, std::uint32_t> nextSlot;              // selector arrays, by bit offset
    std::map<std::uint32_t, std::vector<const Element*>> arrays;  // the usages of each selector array, by bit offset
    std::map<std::uint32_t, std::int64_t> firstHeld;              // the value of each array's first held usage
    for (const Element& element : descriptor.elements()) {
        if (!inReport(element, type, reportId))
            continue;
        if (element.selector)
            arrays[element.bitOffset].push_back(&element);
        const std::vector<std::uint8_t>* bytes = valueOf ? valueOf(element) : nullptr;
        if (!bytes)
            continue;
        if (element.selector) {
            if (integerOf(element, *bytes) == 0 || element.usage == 0 || !slotHolds(element, element.selectorValue))
                continue;  // not held, the empty slot, or a usage no slot can name
            std::uint32_t& slot = nextSlot[element.bitOffset];
            if (slot >= element.selectorCount)
                continue;  // more usages on than the array has room for
            writeBits(bytesOf(Element{.reportSize = element.selectorBits, .reportCount = 1}, element.selectorValue),
                      element.selectorBits, data, element.bitOffset + std::size_t(slot) * element.selectorBits);
            firstHeld.try_emplace(element.bitOffset, element.selectorValue);
            ++slot;
            continue;
        }
        std::vector<std::uint8_t> field = *bytes;
        field.resize(element.byteLength(), 0);  // short values zero-padded, long ones cut
        writeBits(field, std::size_t(element.reportSize) * element.reportCount, data, element.bitOffset);
    }
    // The slots no usage took hold the null value: a 0 there would select the array's first usage. An array
    // whose every value names a usage has no null: its free slots repeat a held usage, which selects nothing
    // more (with none held, nothing the field can hold says so).
    for (const auto& [offset, usages] : arrays) {
        std::optional<std::int64_t> empty = emptySlotValue(usages);
        if (!empty && firstHeld.contains(offset))
            empty = firstHeld[offset];
        if (!empty || *empty == 0)
            continue;
        const Element& array = *usages.front();
        const auto bytes = bytesOf(Element{.reportSize = array.selectorBits, .reportCount = 1}, *empty);
        for (std::uint32_t slot = nextSlot[offset]; slot < array.selectorCount; ++slot)
            writeBits(bytes, array.selectorBits, data, offset + std::size_t(slot) * array.selectorBits);
    }
    return Result::success;
}

}  // namespace orvik::hid
