// A DfuSe file's suffix check and whole-body check (prefix, target prefixes, elements) fed arbitrary
// bytes through a memory-backed file descriptor: the check that runs before any request.
#include "dfu_library/QXDfuSeFile.h"
#include "dfu_library/QXFwuLog.h"

#include <sys/mman.h>
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (QXFwuLog::setSink([](const std::string&, QXFwuLog::Level, const std::string&) {}), true);
    (void)quiet;
    const int fd = ::memfd_create("dfuse", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (size && ::write(fd, data, size) != ssize_t(size)) {
        ::close(fd);
        return 0;
    }
    ::lseek(fd, 0, SEEK_SET);
    DfuSeFile file;
    file.fd = fd;
    // The check runs whatever the suffix says, as the CRC would stop most inputs before it.
    (void)QXDfuSeFile::parseDfuSeSuffix(&file);
    ::lseek(fd, 0, SEEK_SET);
    std::vector<QXDfuSeBodyReader::CheckedTarget> targets;
    if (QXDfuSeBodyReader(file).readWhole(targets)) {
        // What passed lies inside the input and inside the 32-bit address space.
        std::uint64_t taken = QXDfuSeBodyReader::prefixLength;
        for (const auto& target : targets) {
            taken += QXDfuSeBodyReader::targetPrefixLength;
            for (const auto& element : target.elements) {
                taken += QXDfuSeBodyReader::elementHeaderLength + element.data.size();
                if (std::uint64_t(element.address) + element.data.size() > 0x100000000ull)
                    __builtin_trap();
            }
        }
        if (taken > size)
            __builtin_trap();
    }
    ::close(fd);
    return 0;
}
