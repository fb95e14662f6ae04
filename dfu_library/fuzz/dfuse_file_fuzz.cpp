// A DfuSe file's suffix check and body walk (prefix, target prefixes, elements) fed arbitrary bytes
// through a memory-backed file descriptor: the whole-file check that runs before any request.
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
    // The walk runs whatever the suffix says, as the CRC would stop most inputs before it.
    (void)QXDfuSeFile::parseDfuSeSuffix(&file);
    ::lseek(fd, 0, SEEK_SET);
    std::vector<QXDfuSeBodyReader::CheckedTarget> targets;
    if (QXDfuSeBodyReader(file).readWhole(targets)) {
        // What was checked lies inside the input: every element's data, headers and target prefixes.
        std::uint64_t taken = 11;
        for (const auto& target : targets) {
            taken += 274;
            for (const auto& element : target.elements) {
                taken += 8 + element.data.size();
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
    ::lseek(fd, 0, SEEK_SET);
    DfuSeFile file;
    file.fd = fd;
    // The walk runs whatever the suffix says, as the CRC would stop most inputs before it.
    (void)QXDfuSeFile::parseDfuSeSuffix(&file);
    ::lseek(fd, 0, SEEK_SET);
    QXDfuSeBodyReader reader(file);
    if (reader.readPrefix()) {
        for (int i = 1; i <= reader.images(); ++i) {
            QXDfuSeBodyReader::Target target;
            if (!reader.readTarget(i, target))
                break;
            bool ok = true;
            for (std::uint32_t e = 0; ok && e < target.elements; ++e) {
                QXDfuSeBodyReader::Element element;
                ok = reader.readElement(target.elements, element);
                if (ok && element.data.size() > size)
                    __builtin_trap();
            }
            if (!ok)
                break;
        }
    }
    ::close(fd);
    return 0;
}
