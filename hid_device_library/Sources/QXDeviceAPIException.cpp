/*
 * Builds the what() text once, at construction, and keeps the bare message beside it; the device
 * form also writes the handle into the text.
 */
#include "QXDeviceAPIException.h"

#include <sstream>

QXDeviceAPIException::QXDeviceAPIException(const std::string& message)
    : message_(message), text_("QX Device API exception happened : " + message) {}

QXDeviceAPIException::QXDeviceAPIException(const char* prefix, const void* device, const std::string& message)
    : message_(message) {
    std::ostringstream text;
    text << prefix << "exception happened : Device Handle {" << device << "} Error {" << message;
    text_ = text.str();
}
