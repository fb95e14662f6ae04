#pragma once
// Reads element values out of a report, and builds a report from element values.
// Reports are laid out as they travel: a leading report id byte when the descriptor numbers its
// reports, then the fields.

#include "platform/hid/element.h"
#include "platform/hid/report_descriptor.h"
#include "platform/hid/result.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace orvik::hid {

// The values of every element of the report (collections excluded), in element order.
// A report shorter than the descriptor declares, an unknown report id or an empty report is badArgument;
// bytes beyond the declared length are ignored.
Result decodeReport(const ReportDescriptor& descriptor, ReportType type, std::span<const std::uint8_t> report,
                    std::vector<Value>& values);

// The report `reportId` of that type, each element's field taken from valueOf(element): bytes shorter
// than the element are zero-padded, longer ones cut. badArgument for an undeclared report.
// A selector array's slots no held usage takes hold its empty value: the value of usage 0 where the list has
// one (a keyboard's "no event"), else a value outside the logical range, else (the range fills the field) the
// first value of the range past the usage list, else (every value names a usage) the first held usage again.
// Usage 0 never reads as held. Decoding the report built from decoded values gives those values again.
using ValueSource = std::function<const std::vector<std::uint8_t>*(const Element&)>;  // null: zeros
Result encodeReport(const ReportDescriptor& descriptor, ReportType type, std::uint8_t reportId,
                    const ValueSource& valueOf, std::vector<std::uint8_t>& report);

}  // namespace orvik::hid
