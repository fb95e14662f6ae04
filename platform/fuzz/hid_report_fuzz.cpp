// HID report descriptors and reports fed arbitrary bytes, as a device hands them over: the first byte
// splits the input into a descriptor and one report; a descriptor that parses decodes the report as
// every report type and builds each report back from the values decoded, which must decode to the same
// values again.
#include "platform/hid/report_codec.h"
#include "platform/hid/report_descriptor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    const std::size_t split = std::min<std::size_t>(data[0] * 4u, input.size());
    auto descriptor = orvik::hid::ReportDescriptor::parse(input.first(split));
    if (!descriptor)
        return 0;
    const auto report = input.subspan(split);
    for (auto type : {orvik::hid::ReportType::input, orvik::hid::ReportType::output, orvik::hid::ReportType::feature}) {
        std::vector<orvik::hid::Value> values;
        if (orvik::hid::decodeReport(*descriptor, type, report, values) != orvik::hid::Result::success)
            continue;
        std::vector<std::vector<std::uint8_t>> byCookie(descriptor->elements().size());
        for (const auto& value : values)
            byCookie[value.element.cookie] = value.bytes;
        std::vector<std::uint8_t> rebuilt;
        const std::uint8_t reportId = descriptor->usesReportIds() && !report.empty() ? report[0] : 0;
        if (orvik::hid::encodeReport(
                *descriptor, type, reportId, [&](const orvik::hid::Element& e) { return &byCookie[e.cookie]; },
                rebuilt) != orvik::hid::Result::success)
            std::abort();  // a report that decoded is a declared one
        std::vector<orvik::hid::Value> again;
        if (orvik::hid::decodeReport(*descriptor, type, rebuilt, again) != orvik::hid::Result::success ||
            again.size() != values.size())
            std::abort();
        for (std::size_t i = 0; i < values.size(); ++i)
            if (again[i].bytes != values[i].bytes)
                std::abort();  // the report built from the values says something else
    }
    return 0;
}
