#pragma once
// Who Sametime is for the connector: its identity in the softphone discovery and towards the device
// service, and its status as the discovery sees it.

#include <cstdint>

namespace QXSameTimeSoftphone {

inline constexpr char kBundleId[] = "com.ibm.Sametime";
inline constexpr char kName[] = "Sametime";
inline constexpr char kMinVersion[] = "8.5.2";
// The name the device service and the status records know it by.
inline constexpr char kServiceName[] = "IBM Sametime";

// 2 not installed, 7 not running, 6 too old, 8 running and new enough.
std::int32_t status();
inline bool isRunning() {
    return status() == 8;
}

}  // namespace QXSameTimeSoftphone
