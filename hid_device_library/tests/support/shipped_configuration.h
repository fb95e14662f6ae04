#pragma once
// The device configuration we ship, as plain text: what a client hands the library once it has
// deciphered the resource built from it. Empty when the file cannot be read. The file's place comes
// from the hid_test_support target, in a header of the build tree.
//
//     const std::string document = orvik::testing::shippedConfiguration();

#include "platform/files/atomic_file.h"
#include "shipped_configuration_path.h"

#include <filesystem>
#include <string>

namespace orvik::testing {

inline std::string shippedConfiguration() {
    return orvik::files::readAll(std::filesystem::path(ORVIK_SHIPPED_DEVICE_PARAMETERS)).value_or("");
}

}  // namespace orvik::testing
