#include "firmware_assistant/QXFwuCommandLineCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t kDfuSuffixLength = 16;

QXFwuCommandLineRefusal unusable(const QString& path, const QString& why) {
    return {QXFwuCommandLineRefusal::kUnusable, path + ": " + why};
}

// Reads exactly `bytes.size()` bytes at `offset`; false when the file has fewer or the read fails.
template <std::size_t N>
bool readAt(int fd, off_t offset, std::array<unsigned char, N>& bytes) {
    std::size_t done = 0;
    while (done < N) {
        const ssize_t n = ::pread(fd, bytes.data() + done, N - done, offset + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

// What the file is, from its first and last bytes: a zip archive starts "PK\3\4"; a DFU file ends in a
// suffix whose signature reads "UFD" and whose stated length is at least its own 16 bytes; S-records
// start with "S" and a digit.
std::optional<QXFwuCommandLineRefusal> checkFile(const QString& path) {
    const QByteArray name = path.toLocal8Bit();
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return unusable(path, QString::fromLocal8Bit(std::strerror(errno)));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return unusable(path, QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISDIR(status.st_mode))
        return unusable(path, QString::fromLocal8Bit(std::strerror(EISDIR)));
    if (!S_ISREG(status.st_mode))
        return unusable(path, "not a regular file");
    std::array<unsigned char, 4> head{};
    if (readAt(fd, 0, head) && std::memcmp(head.data(), "PK\3\4", 4) == 0)
        return std::nullopt;
    if (path.endsWith(".zip", Qt::CaseInsensitive))
        return unusable(path, "not a firmware package (not a zip archive)");
    std::array<unsigned char, kDfuSuffixLength> suffix{};
    const bool hasSuffix = std::size_t(status.st_size) >= kDfuSuffixLength &&
                           readAt(fd, off_t(status.st_size) - off_t(kDfuSuffixLength), suffix) &&
                           std::memcmp(suffix.data() + 8, "UFD", 3) == 0 && suffix[11] >= kDfuSuffixLength &&
                           suffix[11] <= status.st_size;
    if (hasSuffix)
        return std::nullopt;
    // A Conexant chip's S-records go onto it only from the package that holds them: the rules that let
    // firmware onto a device take a DFU file or a package, so bare records would only be refused later.
    if (head[0] == 'S' && head[1] >= '0' && head[1] <= '9')
        return unusable(path,
                        "neither a DFU file nor a firmware package (S-records go onto a device only "
                        "inside their package)");
    return unusable(path, "not a DFU file (no DFU suffix)");
}

}  // namespace

std::optional<QXFwuCommandLineRefusal> checkCommandLine(const QXFwuLaunchArguments& launch) {
    if (!launch.isRunningFromCmd)
        return std::nullopt;
    if (launch.cmdLineDfuPid) {
        const QString& id = *launch.cmdLineDfuPid;
        bool number = !id.isEmpty() && id.size() <= 5;
        for (const QChar c : id)
            number = number && c >= '0' && c <= '9';
        if (!number || id.toUInt() > 0xFFFF)
            return QXFwuCommandLineRefusal{QXFwuCommandLineRefusal::kMalformed,
                                           QString("'%1' is not a product id (a decimal number such as 2577)").arg(id)};
    }
    if (launch.cmdLineDFUFilePath)
        return checkFile(*launch.cmdLineDFUFilePath);
    return std::nullopt;
}
