/*
 * Turns a Result into a short fixed text and an errno into the Result callers act on, with no
 * state in either direction.
 */
#include "platform/hid/result.h"

#include <cerrno>

namespace orvik::hid {

std::string_view toString(Result result) {
    // Without a default label, compilers can warn when a new enumerator lacks its text. The return
    // after the switch serves values outside the enumeration.
    switch (result) {
        case Result::success:
            return "success";
        case Result::error:
            return "error";
        case Result::noDevice:
            return "no device";
        case Result::notOpen:
            return "not open";
        case Result::notPermitted:
            return "not permitted";
        case Result::busy:
            return "busy";
        case Result::timeout:
            return "timeout";
        case Result::badArgument:
            return "bad argument";
        case Result::noResources:
            return "no resources";
        case Result::unsupported:
            return "unsupported";
    }
    return "unknown";
}

// Codes that call for the same reaction share a Result; unlisted ones, EIO for example, become
// error.
Result resultFromErrno(int error) {
    switch (error) {
        case 0:
            return Result::success;
        case ENODEV:
        case ENXIO:
        case ENOENT:
        case ESHUTDOWN:
            return Result::noDevice;
        case EACCES:
        case EPERM:
            return Result::notPermitted;
        case EBUSY:
        // EAGAIN asks for a later retry, so it counts as busy and not as an error.
        case EAGAIN:
            return Result::busy;
        case ETIMEDOUT:
            return Result::timeout;
        case EINVAL:
        case EMSGSIZE:
        case EFAULT:
            return Result::badArgument;
        case ENOMEM:
        case ENOBUFS:
        case ENOSPC:
            return Result::noResources;
        case ENOSYS:
        case EOPNOTSUPP:
        case ENOTTY:
            return Result::unsupported;
        case EBADF:
            return Result::notOpen;
        default:
            return Result::error;
    }
}

}  // namespace orvik::hid
