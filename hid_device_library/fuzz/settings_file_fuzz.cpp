// The per-device settings file as the library reads it at start, then looked up and written back.

#include "c_QXSettings.h"
#include "platform/files/atomic_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

std::filesystem::path scratchFile() {
    std::string folder = (std::filesystem::temp_directory_path() / "settings_file_fuzz.XXXXXX").string();
    if (!::mkdtemp(folder.data()))
        std::abort();
    return std::filesystem::path(folder) / "DeviceSettings.xml";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path path = scratchFile();
    if (!orvik::files::writeAtomically(path, std::string_view(reinterpret_cast<const char*>(data), size)))
        std::abort();
    try {
        c_QXSettings settings(path.string());
        for (const char* product : {"QX0A10", "QX0B20"}) {
            if (!settings.c_QXSettings_DeviceInSettingsXML(product))
                continue;
            for (std::int32_t id = 0; id < 4; ++id) {
                c_object value = settings.c_QXSettings_GetSettingsValue(product, id, k_dataTypeString, c_object());
                value.c_object_deleteObject();
            }
        }
        settings.c_QXSettings_SaveSettings();
    } catch (std::exception* e) {
        delete e;
    }
    // A document that could not be read was kept aside; the next input would otherwise take the next name.
    std::error_code ignored;
    std::filesystem::remove(path.string() + ".unreadable", ignored);
    return 0;
}
