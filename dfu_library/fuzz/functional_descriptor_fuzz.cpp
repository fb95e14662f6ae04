// A DFU functional descriptor as a device gives it (bLength and bDescriptorType first).

#include "dfu_library/QXDfuDescriptors.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvik::usb::InterfaceInfo interface;
    interface.interfaceClass = QXDfuDescriptors::dfuClass;
    interface.interfaceSubClass = QXDfuDescriptors::dfuSubClass;
    interface.extra.push_back({QXDfuDescriptors::functionalDescriptorType, {data, data + size}});
    if (auto f = QXDfuDescriptors::functionalDescriptor(interface))
        if (size < 7)
            __builtin_trap();  // a descriptor cut before wTransferSize must not be read
    return 0;
}
