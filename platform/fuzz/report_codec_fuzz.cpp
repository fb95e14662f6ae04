// An input report through the report codec, under a descriptor that is fuzzed as well.
// Input layout: descriptor length (16-bit little-endian), the descriptor, the report type byte
// (1 input, 2 output, 3 feature), then the report as it travels. Decoded values are encoded again.

#include "platform/bytes/byte_reader.h"
#include "platform/hid/report_codec.h"
#include "platform/hid/report_descriptor.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

using namespace orvik::hid;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvik::ByteReader reader(std::span(data, size));
    const auto descriptorLength = reader.u16le();
    if (!descriptorLength)
        return 0;
    const auto descriptorBytes = reader.bytes(*descriptorLength);
    const auto typeByte = reader.u8();
    if (!descriptorBytes || !typeByte)
        return 0;
    const auto descriptor = ReportDescriptor::parse(*descriptorBytes);
    if (!descriptor)
        return 0;
    const auto type = static_cast<ReportType>(*typeByte % 3 + 1);
    const auto report = reader.rest();

    std::vector<Value> values;
    if (decodeReport(*descriptor, type, report, values) != Result::success || report.empty())
        return 0;
    const std::uint8_t reportId = descriptor->usesReportIds() ? report[0] : 0;
    std::vector<const Element*> fields;
    for (const Element& element : descriptor->elements())
        if (element.type != ElementType::collection)
            fields.push_back(&element);
    std::vector<std::uint8_t> encoded;
    (void)encodeReport(
        *descriptor, type, reportId,
        [&](const Element& element) -> const std::vector<std::uint8_t>* {
            for (std::size_t i = 0; i < fields.size() && i < values.size(); ++i)
                if (fields[i] == &element)
                    return &values[i].bytes;
            return nullptr;
        },
        encoded);
    return 0;
}
