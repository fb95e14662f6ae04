#pragma once
// Where the DFU library's log lines go. The library logs through the component logging facility
// (platform/logging) unless its owner installs another sink (DeviceHub writes the same lines to its
// trace). Callable from any thread.

#include "platform/logging/logging.h"

#include <functional>
#include <string>

namespace QXFwuLog {

inline const std::string usbComponent = "FWULIBUSB.Interface";
inline const std::string controllerComponent = "FWULIB.Controller";
inline const std::string interfaceComponent = "FWULIBDFU.Interface";

using Level = orvik::logging::Level;
using Sink = std::function<void(const std::string& component, Level level, const std::string& text)>;

// The sink of the process; empty restores the component logging facility.
void setSink(Sink sink);
void write(const std::string& component, Level level, const std::string& text);
// printf-style text.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace QXFwuLog
