// A HID report descriptor as a device hands it over: parsed, then every report it declares sized.

#include "platform/hid/report_descriptor.h"

#include <cstddef>
#include <cstdint>
#include <span>

using namespace orvik::hid;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto descriptor = ReportDescriptor::parse(std::span(data, size));
    if (!descriptor)
        return 0;
    for (const ReportType type : {ReportType::input, ReportType::output, ReportType::feature}) {
        for (const std::uint8_t id : descriptor->reportIds(type))
            (void)descriptor->reportLength(type, id);
    }
    for (const Element& element : descriptor->elements())
        (void)element.byteLength();
    return 0;
}
