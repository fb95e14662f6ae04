#pragma once
// ST DfuSe firmware files (outside input): opening and reading them, the USB DFU 1.1 suffix with its CRC
// (QXDfuSeFile), and the walk through the body, prefix, target prefixes and elements, with its checks
// (QXDfuSeBodyReader). Lengths from the file are checked against the file in 64 bits before any
// allocation; readWhole() checks every target and element before a caller touches a device. Logs under
// "FWULIB.Controller". No state of its own; a reader is used by one thread.
// Usage: DfuSeFile f{QXDfuSeFile::openDfuSeFile(path)}; if (QXDfuSeFile::parseDfuSeSuffix(&f) == 16) {...}

#include <cstdint>
#include <vector>

struct DfuSeFile {
    std::int32_t fd = -1;
    std::int64_t fileSize = 0;
    std::uint32_t crc = 0;
    std::uint8_t suffixLength = 0;
    std::uint16_t dfuRelease = 0;
    std::uint16_t vendorId = 0xFFFF;
    std::uint16_t productId = 0xFFFF;
    std::uint16_t deviceRelease = 0xFFFF;
};

class QXDfuSeFile {
public:
    static std::int32_t openDfuSeFile(const char* path);
    static std::int64_t readDfuSeFile(std::int32_t fd, void* data, std::uint64_t size);
    static std::int32_t closeDfuseFile(std::int32_t fd);
    // 16 on success, negative on failure; the file is left at position 0 once the suffix is sought.
    static std::int32_t parseDfuSeSuffix(DfuSeFile* file);
    static void resetDfuSeFileInfo(DfuSeFile* file);
    static std::uint32_t getCRC32Byte(std::uint32_t crc, std::uint8_t delta);
};

// The walk through a DfuSe file's body from its current position (0 after the suffix check).
// Each step logs as it goes and answers false, with its log line, at the first check that fails.
class QXDfuSeBodyReader {
public:
    static constexpr std::uint32_t prefixLength = 11;
    static constexpr std::uint32_t targetPrefixLength = 274;
    static constexpr std::uint32_t elementHeaderLength = 8;

    struct Target {
        std::uint8_t alternateSetting = 0;
        std::uint32_t targetSize = 0;
        std::uint32_t elements = 0;
    };
    struct Element {
        std::uint32_t address = 0;
        std::vector<std::uint8_t> data;
    };
    struct CheckedTarget {
        Target prefix;
        std::vector<Element> elements;
    };

    explicit QXDfuSeBodyReader(const DfuSeFile& file) : file_(file) {}

    // The size check and the prefix. A file without image (0, or over 127 read signed) fails here.
    bool readPrefix();
    int images() const { return images_; }
    // Image number counts from 1.
    bool readTarget(int image, Target& target);
    bool readElement(std::uint32_t elements, Element& element);
    // The whole body from the start: every target size inside the file, every element inside the file,
    // inside its target's size and inside the 32-bit address space. False, with its log line, at the
    // first check that fails; then nothing of the file may be written.
    bool readWhole(std::vector<CheckedTarget>& targets);

private:
    bool readExactly(void* buffer, std::uint64_t count);

    DfuSeFile file_;
    std::uint64_t offset_ = 0;
    int images_ = 0;
};
