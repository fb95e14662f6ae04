// Configuration descriptors from a device, walked for interfaces, endpoints and DFU functional descriptors.

#include "dfu_library/QXDfuDescriptors.h"
#include "platform/usb/descriptors.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto config = orvik::usb::parseConfiguration({data, size});
    for (const auto& interface : config.interfaces) {
        (void)QXDfuDescriptors::isDfuInterface(interface);
        (void)QXDfuDescriptors::functionalDescriptor(interface);
    }
    return 0;
}
