// A downloaded firmware package (zip) as the update programs unpack it; whatever the archive holds,
// nothing may land outside the folder it is unpacked into.

#include "dfu_library/QXFwuConfiguration.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

fs::path scratchFolder() {
    std::string folder = (fs::temp_directory_path() / "zip_package_fuzz.XXXXXX").string();
    if (!::mkdtemp(folder.data()))
        std::abort();
    return folder;
}

// Only the archive and the unpacking folder may be found beside each other, at every level above.
void checkNothingEscaped(const fs::path& scratch) {
    for (const auto& entry : fs::directory_iterator(scratch))
        if (entry.path().filename() != "archive.zip" && entry.path().filename() != "level")
            std::abort();
    for (const auto& entry : fs::directory_iterator(scratch / "level"))
        if (entry.path().filename() != "unpacked")
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path scratch = scratchFolder();
    const fs::path archive = scratch / "archive.zip";
    {
        std::ofstream file(archive, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!file)
            std::abort();
    }
    (void)QXFwuConfiguration::unzipFile(archive, scratch / "level" / "unpacked");
    checkNothingEscaped(scratch);
    return 0;
}
