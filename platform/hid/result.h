#pragma once
// Outcome of every HID call that reaches a device, distinct enough for callers to act on.

#include <string_view>

namespace orvik::hid {

enum class Result {
    success,
    error,         // the device or the kernel refused the transfer for another reason (I/O error, stall)
    noDevice,      // the device has gone (unplugged, removed)
    notOpen,       // the device or manager is not open
    notPermitted,  // no access to the device node
    busy,          // the device is busy; try later
    timeout,       // the transfer did not complete in time
    badArgument,   // an element of another device or type, a value longer than its element, a bad report
    noResources,   // out of memory or buffers
    unsupported,   // the device or backend cannot do this
};

std::string_view toString(Result result);

// The Result of a failed system call's errno.
Result resultFromErrno(int error);

}  // namespace orvik::hid
