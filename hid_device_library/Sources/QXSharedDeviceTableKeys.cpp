// The System V keys of the shared device table, in a file of their own: DeviceHub, which only removes a
// table left behind (device_service/StaleSharedTable.h), links these and none of the device code, so it
// does not load the device backends' libraries to start.

#include "QXSharedDeviceTable.h"

#include <cstdlib>

namespace {

constexpr key_t k_defaultMemoryKey = 12345;
constexpr key_t k_defaultSemaphoreKey = 54321;

key_t keyFromEnvironment(const char* variable, key_t fallback) {
    const char* text = std::getenv(variable);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 0);
    return (end && *end == '\0' && value > 0) ? static_cast<key_t>(value) : fallback;
}

}  // namespace

key_t QXSharedDeviceTable_MemoryKey() {
    return keyFromEnvironment("ORVIK_SHM_KEY", k_defaultMemoryKey);
}

key_t QXSharedDeviceTable_SemaphoreKey() {
    return keyFromEnvironment("ORVIK_SEM_KEY", k_defaultSemaphoreKey);
}
