/*
 * Checks and reads a DfuSe firmware file through one descriptor, in two passes. parseDfuSeSuffix()
 * runs the CRC over the file, takes the ids and the suffix length from its end and seeks back to
 * the start. QXDfuSeBodyReader then reads forward: readWhole() takes the file prefix, then each
 * target with its elements. The suffix has to be parsed first, because the reader's bounds come
 * from fileSize and suffixLength. The reader counts its position in offset_, so nothing else may
 * move the descriptor while it works.
 */
#include "dfu_library/QXDfuSeFile.h"

#include "dfu_library/CFieX/DFUFile.h"
#include "dfu_library/QXFwuLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

using QXFwuLog::Level;

void logLine(Level level, const std::string& text) {
    QXFwuLog::write(QXFwuLog::controllerComponent, level, text);
}

// Built byte by byte, so neither host byte order nor alignment matters: 00 00 00 08 gives
// 0x08000000.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// A read that goes on after a short one, so a pipe or a slow disk cannot cut a record in two.
std::int64_t readFully(std::int32_t fd, void* data, std::uint64_t size) {
    auto bytes = static_cast<std::uint8_t*>(data);
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        // End of file gives a short count, not an error, so callers compare the result with the
        // size they asked for.
        if (n == 0)
            break;
        done += std::uint64_t(n);
    }
    return std::int64_t(done);
}

}  // namespace

std::int32_t QXDfuSeFile::openDfuSeFile(const char* path) {
    if (!path)
        return -EINVAL;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    // One integer carries both outcomes: a descriptor is 0 or more, a failure is a negative errno.
    return fd < 0 ? -errno : fd;
}

std::int64_t QXDfuSeFile::readDfuSeFile(std::int32_t fd, void* data, std::uint64_t size) {
    // A null buffer is accepted when size is 0, which lets an empty element be read as zero bytes.
    if (fd < 0 || (size && !data))
        return -EBADF;
    return readFully(fd, data, size);
}

std::int32_t QXDfuSeFile::closeDfuseFile(std::int32_t fd) {
    const int r = fd < 0 ? -EBADF : ::close(fd);
    logLine(Level::critical,
            r == 0 ? "\n\n Successfully closed the file \n\n\n" : "\n\n Failed to close the file \n\n\n");
    return r == 0 ? 0 : r < 0 && fd < 0 ? r : -errno;
}

void QXDfuSeFile::resetDfuSeFileInfo(DfuSeFile* file) {
    logLine(Level::info, "Reset DFUSe file\n");
    // The descriptor outlives the reset: parseDfuSeSuffix() clears the record of a file that is
    // already open and goes on reading from it.
    const std::int32_t fd = file->fd;
    *file = DfuSeFile{};
    file->fd = fd;
}

// One step of the CRC that parseDfuSeSuffix() checks: start from 0xFFFFFFFF and pass each result
// back in.
std::uint32_t QXDfuSeFile::getCRC32Byte(std::uint32_t crc, std::uint8_t delta) {
    return CRC::update(crc, delta);
}

// Returns 16 on success and a negative value on failure. The descriptor must stand at the start of
// the file on entry, since the CRC pass reads from the current position.
std::int32_t QXDfuSeFile::parseDfuSeSuffix(DfuSeFile* file) {
    if (!file || file->fd < 0) {
        logLine(Level::critical, "File Descriptor not found\n");
        return -1;
    }
    resetDfuSeFileInfo(file);
    struct stat st {};
    if (::fstat(file->fd, &st) != 0)
        return -errno;
    file->fileSize = st.st_size;
    // Also keeps the unsigned subtraction of 4 below from wrapping.
    if (file->fileSize < 16) {
        logLine(Level::critical, "File too short for DFU suffix\n");
        return -1;
    }
    // The CRC runs over the whole file but its last 4 bytes; read in pieces rather than one buffer of the
    // file's size, so a large file costs no large allocation.
    std::uint32_t crc = 0xFFFFFFFF;
    {
        static constexpr std::size_t pieceSize = 64 * 1024;
        auto piece = std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[pieceSize]);
        if (!piece) {
            logLine(Level::critical, "Unable to allocate file buffer for firmware.\n");
            return -1;
        }
        const std::uint64_t covered = std::uint64_t(file->fileSize) - 4;
        std::uint64_t done = 0;
        while (done < std::uint64_t(file->fileSize)) {
            const std::uint64_t want = std::min<std::uint64_t>(pieceSize, std::uint64_t(file->fileSize) - done);
            const std::int64_t n = readFully(file->fd, piece.get(), want);
            // A file that became shorter after fstat() ends here with -EIO.
            if (n < 0 || std::uint64_t(n) != want) {
                logLine(Level::critical, "Could not read file.\n");
                return n < 0 ? std::int32_t(n) : -EIO;
            }
            // The last 4 bytes are read but not summed, and the test keeps covered - done from
            // wrapping. With 65538 bytes, covered is 65534: the first piece of 65536 adds 65534
            // bytes, the second piece of 2 adds none.
            if (done < covered)
                crc = CRC::update(crc, piece.get(), std::size_t(std::min(want, covered - done)));
            done += want;
        }
    }
    // From here on every exit goes through this, so the body can be read from byte 0 afterwards.
    auto rewound = [&](std::int32_t result) {
        ::lseek(file->fd, 0, SEEK_SET);
        return result;
    };
    if (::lseek(file->fd, -16, SEEK_END) < 0) {
        logLine(Level::critical, "Could not seek to DFU suffix.\n");
        return rewound(-errno);
    }
    std::uint8_t suffix[16];
    const std::int64_t n = readFully(file->fd, suffix, sizeof suffix);
    if (n < 0) {
        logLine(Level::critical, "Could not read DFU suffix.\n");
        return rewound(std::int32_t(n));
    }
    if (n < 16) {
        logLine(Level::critical, "Could not read whole DFU suffix.\n");
        return rewound(-5);
    }
    // The signature is stored in reverse order, as UFD.
    if (suffix[8] != 'U' || suffix[9] != 'F' || suffix[10] != 'D') {
        logLine(Level::critical, "No valid DFU suffix signature.\n");
        return rewound(-1);
    }
    // The stored value occupies the last 4 bytes of the file, the ones left out of the sum.
    file->crc = le32(suffix + 12);
    if (file->crc != crc) {
        logLine(Level::critical, "DFU CRC does not match.\n");
        return rewound(-1);
    }
    file->dfuRelease = std::uint16_t(suffix[6] | suffix[7] << 8);
    logLine(Level::critical, QXFwuLog::format("Dfu suffix version %x.\n", file->dfuRelease));
    // One byte, so at most 255. A length above 16 is accepted and widens the tail that the body
    // reader keeps out of; readPrefix() is where it is held against the file size.
    file->suffixLength = suffix[11];
    if (file->suffixLength < 16) {
        logLine(Level::info, QXFwuLog::format("Unsupported DFU suffix length %i.\n", file->suffixLength));
        return rewound(-1);
    }
    // The fields are little-endian: bytes 34 12 give 0x1234.
    file->vendorId = std::uint16_t(suffix[4] | suffix[5] << 8);
    file->productId = std::uint16_t(suffix[2] | suffix[3] << 8);
    file->deviceRelease = std::uint16_t(suffix[0] | suffix[1] << 8);
    return rewound(16);
}

// A short read fails but still advances offset_, which keeps it equal to the number of bytes
// consumed.
bool QXDfuSeBodyReader::readExactly(void* buffer, std::uint64_t count) {
    const std::int64_t n = QXDfuSeFile::readDfuSeFile(file_.fd, buffer, count);
    if (n > 0)
        offset_ += std::uint64_t(n);
    return n >= 0 && std::uint64_t(n) == count;
}

bool QXDfuSeBodyReader::readPrefix() {
    // Equality is refused too, as such a file would have room for the headers and no element data.
    // Passing this test also means fileSize exceeds suffixLength, which readWhole() relies on when
    // it subtracts them.
    if (file_.fileSize < 0 || std::uint64_t(file_.fileSize) <= std::uint64_t(file_.suffixLength) + prefixLength +
                                                                   targetPrefixLength + elementHeaderLength) {
        logLine(Level::critical, "File too small for a DfuSe file\n");
        return false;
    }
    std::uint8_t prefix[prefixLength];
    if (!readExactly(prefix, sizeof prefix)) {
        logLine(Level::critical, "Could not read DfuSe header\n");
        return false;
    }
    if (std::memcmp(prefix, "DfuSe", 5) != 0) {
        logLine(Level::critical, "No valid DfuSe signature\n");
        return false;
    }
    if (prefix[5] != 1) {
        logLine(Level::critical, "DFU format revision not supported\n");
        return false;
    }
    // Taken as signed, so a count byte of 200 becomes -56 and is refused below; 127 images is the
    // most that can pass.
    images_ = std::int8_t(prefix[10]);
    logLine(Level::info, QXFwuLog::format("file contains %i DFU images\n", images_));
    // A file that holds no image would otherwise pass for a complete update.
    if (images_ <= 0) {
        logLine(Level::critical, "No DFU image in the DfuSe file\n");
        return false;
    }
    return true;
}

bool QXDfuSeBodyReader::readTarget(int image, Target& target) {
    logLine(Level::critical, QXFwuLog::format("parsing DFU image %i\n", image));
    std::uint8_t prefix[targetPrefixLength];
    if (!readExactly(prefix, sizeof prefix)) {
        logLine(Level::critical, "Could not read DFU header \n");
        return false;
    }
    if (std::memcmp(prefix, "Target", 6) != 0) {
        logLine(Level::critical, "No valid target signature\n");
        return false;
    }
    target.alternateSetting = prefix[6];
    // Both values come straight from the file; readWhole() does the bounding.
    target.targetSize = le32(prefix + 266);
    target.elements = le32(prefix + 270);
    logLine(Level::info, QXFwuLog::format("image for alternate setting %i\n", target.alternateSetting));
    logLine(Level::info, QXFwuLog::format("%i elements\n", int(target.elements)));
    logLine(Level::info, QXFwuLog::format("file contains %i DFU images\n", images_));
    logLine(Level::info, QXFwuLog::format("total size = %i\n", int(target.targetSize)));
    return true;
}

// The elements argument is the target's total and serves only the log line. The element read is
// whichever one starts at the current position.
bool QXDfuSeBodyReader::readElement(std::uint32_t elements, Element& element) {
    logLine(Level::info, QXFwuLog::format("parsing element %i\n", int(elements)));
    std::uint8_t header[elementHeaderLength];
    if (!readExactly(header, sizeof header)) {
        logLine(Level::critical, "Could not read element header\n");
        return false;
    }
    element.address = le32(header);
    const std::uint32_t size = le32(header + 4);
    logLine(Level::info, QXFwuLog::format("address = 0x%08x, \n", element.address));
    logLine(Level::info, QXFwuLog::format("size = %i\n", int(size)));
    // In 64 bits: the element must lie inside the file before its buffer is made.
    if (offset_ + size + file_.suffixLength > std::uint64_t(file_.fileSize)) {
        logLine(Level::critical, "File too small for element size\n");
        return false;
    }
    // The size is already bounded by the file, but a large file can still exhaust memory; that
    // becomes an ordinary failure instead of an exception.
    try {
        element.data.assign(size, 0);
    } catch (const std::bad_alloc&) {
        logLine(Level::critical, "Could not allocate data buffer\n");
        return false;
    }
    if (!readExactly(element.data.data(), size)) {
        logLine(Level::critical, "Could not read data\n");
        return false;
    }
    return true;
}

// On failure targets may hold the images completed before the fault, so its content counts only
// when the result is true.
bool QXDfuSeBodyReader::readWhole(std::vector<CheckedTarget>& targets) {
    targets.clear();
    if (!readPrefix())
        return false;
    const std::uint64_t bodyEnd = std::uint64_t(file_.fileSize) - file_.suffixLength;
    for (int image = 1; image <= images_; ++image) {
        CheckedTarget target;
        if (!readTarget(image, target.prefix))
            return false;
        // A target size is what its elements may take; one that runs past the file is a broken file, not
        // a large one.
        const std::uint64_t targetEnd = offset_ + target.prefix.targetSize;
        if (targetEnd > bodyEnd) {
            logLine(Level::critical, "Target size runs past the end of the file\n");
            return false;
        }
        // The element count has no limit of its own. Each pass must consume a header before
        // targetEnd, so an inflated count ends in an error rather than a runaway loop.
        for (std::uint32_t e = 0; e < target.prefix.elements; ++e) {
            if (offset_ + elementHeaderLength > targetEnd) {
                logLine(Level::critical, "Element runs past its target size\n");
                return false;
            }
            Element element;
            if (!readElement(target.prefix.elements, element))
                return false;
            // readElement() checks the data against the end of the file only; this holds it to the
            // target's own size.
            if (offset_ > targetEnd) {
                logLine(Level::critical, "Element runs past its target size\n");
                return false;
            }
            // Widened before adding so the sum cannot wrap. Ending exactly at the limit is
            // allowed: 0xFFFFFF00 with 0x100 bytes passes, with 0x101 it fails.
            if (std::uint64_t(element.address) + element.data.size() > 0x100000000ull) {
                logLine(Level::critical, "Element runs past the 32-bit address space\n");
                return false;
            }
            target.elements.push_back(std::move(element));
        }
        // Moved, so the firmware data is not copied. The next target is read from offset_,
        // directly after the last element.
        targets.push_back(std::move(target));
    }
    return true;
}
