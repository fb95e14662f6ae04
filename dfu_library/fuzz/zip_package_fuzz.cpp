// A downloaded firmware package (zip) as the update programs unpack it; whatever the archive holds,
// nothing may land outside the folder it is unpacked into, no link in it may lead out, and no more
// than the cap may be written.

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

// Every link left in the folder resolves inside it; the files hold no more than the cap.
void checkUnpacked(const fs::path& unpacked, std::uintmax_t cap) {
    std::error_code ec;
    const fs::path root = fs::canonical(unpacked, ec);
    if (ec)
        return;  // the folder could not be made: nothing was unpacked
    std::uintmax_t total = 0;
    for (auto it = fs::recursive_directory_iterator(unpacked, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_symlink()) {
            const fs::path resolved = fs::weakly_canonical(it->path(), ec);
            if (!ec && resolved.string().rfind(root.string(), 0) != 0)
                std::abort();
            ec.clear();
        } else if (it->is_regular_file()) {
            total += it->file_size();
        }
    }
    if (total > cap)
        std::abort();
}

constexpr std::uint64_t kCap = 1024 * 1024;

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
    (void)QXFwuConfiguration::unzipFile(archive, scratch / "level" / "unpacked", kCap);
    checkNothingEscaped(scratch);
    checkUnpacked(scratch / "level" / "unpacked", kCap);
    if (fs::exists("/tmp/orvik-escape.txt"))
        std::abort();
    return 0;
}
