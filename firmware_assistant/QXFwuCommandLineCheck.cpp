#include "firmware_assistant/QXFwuCommandLineCheck.h"

#include "firmware_assistant/QXFwuFirmwareFileCheck.h"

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
    return ::lseek(fd, offset, SEEK_SET) == offset && readFully(fd, bytes.data(), N);
}

// What the file is, from its first and last bytes, then the whole of it as that kind: a zip archive starts "PK\3\4"; a
// DFU file ends in a suffix whose signature reads "UFD" and whose stated length is at least its own 16 bytes; S-records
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
    if (readAt(fd, 0, head) && std::memcmp(head.data(), "PK\3\4", 4) == 0) {
        if (const auto fault = packageFault(path))
            return unusable(path, "not a whole firmware package: " + *fault);
        return std::nullopt;
    }
    if (path.endsWith(".zip", Qt::CaseInsensitive))
        return unusable(path, "not a firmware package (not a zip archive)");
    std::array<unsigned char, kDfuSuffixLength> suffix{};
    const bool hasSuffix = std::size_t(status.st_size) >= kDfuSuffixLength &&
                           readAt(fd, off_t(status.st_size) - off_t(kDfuSuffixLength), suffix) &&
                           std::memcmp(suffix.data() + 8, "UFD", 3) == 0 && suffix[11] >= kDfuSuffixLength &&
                           suffix[11] <= status.st_size;
    if (hasSuffix) {
        if (const auto fault = dfuFileFault(path))
            return unusable(path, *fault);
        return std::nullopt;
    }
    // A Conexant chip's S-records go onto it only from the package that holds them: the rules that let
    // firmware onto a device take a DFU file or a package, so bare records would only be refused later.
    if (head[0] == 'S' && head[1] >= '0' && head[1] <= '9')
        return unusable(path,
                        "neither a DFU file nor a firmware package (S-records go onto a device only "
                        "inside their package)");
    return unusable(path, "not a DFU file (no DFU suffix)");
}

}  // namespace

std::optional<std::uint16_t> readCommandLineProductId(const QString& text) {
    // As the id is written where users read it: decimal (2577), or lsusb's hexadecimal with its "0x" (0x0a11).
    const bool hexadecimal = text.startsWith("0x", Qt::CaseInsensitive);
    const QString digits = hexadecimal ? text.mid(2) : text;
    if (digits.isEmpty() || digits.size() > (hexadecimal ? 4 : 5))
        return std::nullopt;
    for (const QChar c : digits) {
        const bool decimal = c >= '0' && c <= '9';
        const bool hex = decimal || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!(hexadecimal ? hex : decimal))
            return std::nullopt;
    }
    const uint value = digits.toUInt(nullptr, hexadecimal ? 16 : 10);
    if (value > 0xFFFF)
        return std::nullopt;
    return std::uint16_t(value);
}

std::optional<QXFwuCommandLineRefusal> checkCommandLine(const QXFwuLaunchArguments& launch) {
    if (!launch.isRunningFromCmd)
        return std::nullopt;
    if (!launch.surplusArguments.isEmpty())
        return QXFwuCommandLineRefusal{
            QXFwuCommandLineRefusal::kMalformed,
            QString("unexpected argument '%1' (CommandLine [<product id> [<firmware file>]])")
                .arg(launch.surplusArguments.first())};
    if (launch.cmdLineDfuPid && !readCommandLineProductId(*launch.cmdLineDfuPid))
        return QXFwuCommandLineRefusal{
            QXFwuCommandLineRefusal::kMalformed,
            QString("'%1' is not a product id (a decimal number such as 2577, or hexadecimal such as 0x0A11)")
                .arg(*launch.cmdLineDfuPid)};
    if (launch.cmdLineDFUFilePath)
        return checkFile(*launch.cmdLineDFUFilePath);
    return std::nullopt;
}
