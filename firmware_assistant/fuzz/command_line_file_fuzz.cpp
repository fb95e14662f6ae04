// The firmware file a command line names, judged from its bytes before anything waits: a DFU file by its
// suffix, a zip package by its first bytes, bare S-records refused as neither. Input: one byte
// whose low bit names the file "firmware.zip" (else "firmware.dfu"), then the file's bytes.
#include "firmware_assistant/QXFwuCommandLineCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// One scratch folder for the whole run, gone when the run ends.
struct ScratchFolder {
    std::filesystem::path path;
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "command_line_file_fuzz.XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::filesystem::path& folder() {
    static const ScratchFolder made;
    return made.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const auto path = folder() / ((data[0] & 1) ? "firmware.zip" : "firmware.dfu");
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
        if (!file)
            std::abort();
    }
    QXFwuLaunchArguments launch;
    launch.mode = QXFwuLaunchMode::commandLine;
    launch.isRunningFromCmd = true;
    launch.cmdLineDfuPid = QString("2577");
    launch.cmdLineDFUFilePath = QString::fromStdString(path.string());
    const auto refusal = checkCommandLine(launch);
    // A file the check refuses is always the user's file to mend, never a malformed command line.
    if (refusal && refusal->status != QXFwuCommandLineRefusal::kUnusable)
        std::abort();
    std::filesystem::remove(path);
    return 0;
}
