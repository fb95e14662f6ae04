/*
 * Gives a Result its display text and turns libusb return codes into Results. Both functions are
 * plain switches without state, so they can be called from any thread, and the returned text views
 * string literals that last as long as the program.
 */
#include "platform/usb/result.h"

#include <libusb.h>

namespace orvik::usb {

std::string_view toString(Result result) {
    switch (result) {
        case Result::success:
            return "success";
        case Result::error:
            return "error";
        case Result::noMemory:
            return "no memory";
        case Result::noResources:
            return "no resources";
        case Result::noDevice:
            return "no device";
        case Result::notPermitted:
            return "not permitted";
        case Result::badArgument:
            return "bad argument";
        case Result::exclusiveAccess:
            return "exclusive access";
        case Result::unsupported:
            return "unsupported";
        case Result::ioError:
            return "I/O error";
        case Result::timeout:
            return "time-out";
        case Result::notResponding:
            return "not responding";
        case Result::underrun:
            return "underrun";
        case Result::overrun:
            return "overrun";
        case Result::deviceError:
            return "device error";
        case Result::noCompletion:
            return "no completion";
        case Result::pipeStalled:
            return "pipe stalled";
    }
    // Reached by a number that is none of the enumerators, for instance one cast to Result.
    // Leaving out a default label lets the compiler warn when a new enumerator has no text.
    return "unknown";
}

Result fromLibusb(int e) {
    // Transfer calls return byte counts, so 18 is as much a success as 0; only negative numbers
    // are errors.
    if (e >= 0)
        return Result::success;
    switch (e) {
        case LIBUSB_ERROR_IO:
            return Result::ioError;
        case LIBUSB_ERROR_INVALID_PARAM:
            return Result::badArgument;
        case LIBUSB_ERROR_ACCESS:
            return Result::notPermitted;
        // Both codes become noDevice, so a caller cannot tell a departed device from an entity
        // libusb did not find.
        case LIBUSB_ERROR_NO_DEVICE:
        case LIBUSB_ERROR_NOT_FOUND:
            return Result::noDevice;
        case LIBUSB_ERROR_BUSY:
            return Result::exclusiveAccess;
        case LIBUSB_ERROR_TIMEOUT:
            return Result::timeout;
        case LIBUSB_ERROR_OVERFLOW:
            return Result::overrun;
        case LIBUSB_ERROR_PIPE:
            return Result::pipeStalled;
        case LIBUSB_ERROR_NO_MEM:
            return Result::noMemory;
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return Result::unsupported;
        // Catches the remaining codes, among them LIBUSB_ERROR_INTERRUPTED and LIBUSB_ERROR_OTHER.
        default:
            return Result::error;
    }
}

}  // namespace orvik::usb
