#pragma once
// Parses a HID report descriptor into elements, and knows the length of each report it declares.
// Anything malformed (a truncated item, an unbalanced collection or push/pop, report id 0, absurd sizes)
// makes parse() fail with a reason; it never reads past the bytes it is given.

#include "platform/hid/element.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvik::hid {

class ReportDescriptor {
public:
    static std::optional<ReportDescriptor> parse(std::span<const std::uint8_t> bytes, std::string* error = nullptr);

    // In descriptor order; collections come before the elements they hold.
    const std::vector<Element>& elements() const { return elements_; }
    // True when the reports start with a report id byte.
    bool usesReportIds() const { return usesReportIds_; }
    // Length in bytes of a whole report as it travels, report id byte included; 0 for an undeclared report.
    std::size_t reportLength(ReportType type, std::uint8_t reportId) const;
    std::vector<std::uint8_t> reportIds(ReportType type) const;

private:
    struct ReportSize {
        ReportType type;
        std::uint8_t id;
        std::uint32_t bits;
    };
    std::vector<Element> elements_;
    std::vector<ReportSize> reports_;
    bool usesReportIds_ = false;

    friend class DescriptorParser;
};

}  // namespace orvik::hid
