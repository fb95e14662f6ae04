#pragma once
// A fuzz target's input written as a file, for readers that take a path: one scratch file a process, in the
// temporary folder (TMPDIR), rewritten for each input and removed when the process ends.
//
// Header only; one thread, as a fuzz target runs.
//
//     const std::string& path = orvik::testing::fuzzScratchFile("hex_file_fuzz", text);

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace orvik::testing {

inline const std::string& fuzzScratchFile(std::string_view target, std::string_view contents) {
    static const struct Scratch {
        std::string path;
        ~Scratch() { std::filesystem::remove(path); }
    } scratch{
        (std::filesystem::temp_directory_path() / (std::string(target) + "." + std::to_string(::getpid()))).string()};
    std::ofstream(scratch.path, std::ios::binary | std::ios::trunc)
        .write(contents.data(), static_cast<std::streamsize>(contents.size()));
    return scratch.path;
}

}  // namespace orvik::testing
