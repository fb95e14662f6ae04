#pragma once
// Outcome of every USB call. The numbers are the ones the firmware-update code compares and reports
// (the desktop result codes its protocols were written against), so a value crosses layers unchanged;
// libusb's errors are mapped onto them in one place (fromLibusb).

#include <cstdint>
#include <string_view>

namespace orvik::usb {

enum class Result : std::uint32_t {
    success = 0,
    error = 0xE00002BC,  // general failure, also "no handle to send it through"
    noMemory = 0xE00002BD,
    noResources = 0xE00002BE,
    noDevice = 0xE00002C0,      // the device has gone
    notPermitted = 0xE00002C1,  // no access to the device node
    badArgument = 0xE00002C2,
    exclusiveAccess = 0xE00002C5,  // another client holds the device or interface
    unsupported = 0xE00002C7,
    ioError = 0xE00002CA,
    timeout = 0xE00002D6,
    notResponding = 0xE00002ED,
    underrun = 0xE00002E7,  // the device sent less than the request needs
    overrun = 0xE00002E8,   // the device sent more than was asked for
    deviceError = 0xE00002E9,
    noCompletion = 0xE00002EA,
    pipeStalled = 0xE000404F,  // the device stalled the request
};

constexpr std::int32_t toInt(Result r) {
    return static_cast<std::int32_t>(r);
}
constexpr bool ok(Result r) {
    return r == Result::success;
}

std::string_view toString(Result result);

// The Result of a libusb error code (LIBUSB_ERROR_*); 0 and positive counts are success.
Result fromLibusb(int libusbError);

}  // namespace orvik::usb
