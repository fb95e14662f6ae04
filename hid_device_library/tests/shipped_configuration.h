#pragma once
// The device configuration we ship, as plain text: what a client hands the library once it has
// deciphered the resource built from it. Empty when the file cannot be read.

#include "platform/files/atomic_file.h"

#include <filesystem>
#include <string>

namespace hidtest {

inline std::string shippedConfiguration() {
    const auto file =
        std::filesystem::path(__FILE__).parent_path().parent_path() / "Resources" / "DeviceParameters.xml";
    return orvik::files::readAll(file).value_or("");
}

}  // namespace hidtest
