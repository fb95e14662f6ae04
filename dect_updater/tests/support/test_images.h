#pragma once
// Firmware images for the engine's tests, built the way a vendor's build would lay them out: an image
// for one flash area with its image-information record, or a resource record, written as raw bytes or
// as Intel HEX by a writer of the tests' own.

#include "dect_updater/firmware_file.h"

#include <filesystem>
#include <string>
#include <vector>

namespace dect::testing {

struct ImageSpec {
    std::uint32_t address = 0;  // the area's address
    std::uint32_t size = 0x2000;
    std::uint32_t imageInfoOffset = 0x100;
    std::uint32_t deviceId = 0;
    std::string name = "Taldor";
    std::string version = "2.0.1";
    FwuTime timestamp{2025, 3, 4, 10, 20, 30};
    std::uint8_t seed = 1;
};

// The area's bytes: a pattern from the seed with the image-information record and what it points to.
std::vector<std::uint8_t> makeImage(const ImageSpec& spec);
// A 34-byte resource record placed at the start of `size` bytes of pattern.
std::vector<std::uint8_t> makeResource(const ImageSpec& spec);

std::string toIntelHex(std::uint64_t address, const std::vector<std::uint8_t>& bytes, std::size_t recordSize = 32);
void writeFile(const std::filesystem::path& path, const std::string& contents);
void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& contents);

// A fresh scratch folder under the system's temporary folder, removed with the object.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace dect::testing
