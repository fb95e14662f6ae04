#pragma once
// Configuration and environment questions of the firmware-update programs, answered from the running
// program's bundle (platform/bundle: its Info.plist and its resource "DeviceSettings.plist") and from the
// machine's files (/sys/class/dmi/id, /proc/cpuinfo). Also unpacks a downloaded zip archive.
//
// Threads: the main thread; the processor-name cache is the only state and is not locked.
// Failure: every question answers its default (none, false, "Nil", "UNKNOWN"); unzipFile() answers
// whether the whole archive was unpacked.
// Usage: if (QXFwuConfiguration::isSupportedDevice(pid, true)) ...

#include "platform/plist/plist.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

class QXFwuConfiguration {
public:
    // The value under the key in the first element of "Fwu Configuration"; without a key, the whole list.
    static std::optional<orvik::plist::Value> getConfigValueForKey(const std::optional<std::string>& key);
    static bool isManualSwitchNeeded();
    static std::string getMachineModel();
    static std::string getProcessorName();
    // Firmware packages are far smaller; the cap keeps a hostile archive from filling the disk.
    static constexpr std::uint64_t kPackageLimit = 256ull * 1024 * 1024;
    // Unpacks the archive into a fresh folder; entries with absolute paths or "..", links that do not
    // point down into the folder, and writes through a link are refused (and make the answer false); the
    // rest is still unpacked. Past maxBytes of content in all (counted as written, whatever the entries
    // claim), the extraction stops and the folder is left empty.
    static bool unzipFile(const std::filesystem::path& archive, const std::filesystem::path& folder,
                          std::uint64_t maxBytes = kPackageLimit);
    // The product id as an integer or a decimal text.
    static bool isSupportedDevice(const std::variant<std::int64_t, std::string>& productId, bool isDfuDevice);
    static bool getFennickServerKeyValue();

    // The machine files read (tests point them elsewhere); empty restores the system's.
    static void setMachineFiles(std::filesystem::path modelFile, std::filesystem::path cpuInfoFile);
    static void resetProcessorNameCache();
};
