/*
 * Judges a firmware file or package as a whole and answers with the first fault found, as text, or
 * none. packageFault unpacks the archive into a scratch folder and sends its entries, told apart
 * by their bytes, to dfuFileFault or sRecordFault; entries of neither kind are passed over.
 * dfuFileFault checks the size and the CRC, and goes on to dfuSeBodyFault only for the DfuSe
 * release number.
 */
#include "firmware_assistant/QXFwuFirmwareFileCheck.h"

#include "dfu_library/CFieX/DFUFile.h"
#include "dfu_library/QXDfuSeFile.h"
#include "dfu_library/QXFwuConfiguration.h"
#include "fwu_manager/QXFwuConextantController/QXFwuSRecordParser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDirIterator>
#include <QTemporaryDir>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

constexpr std::uint16_t kDfuSeRelease = 0x011A;
constexpr std::size_t kSuffixLength = 16;

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

struct Descriptor {
    int fd;
    // Allows for a negative fd, so the result of open can go straight in and the failure be tested
    // afterwards.
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

QString hex32(std::uint32_t value) {
    return QString("0x%1").arg(value, 8, 16, QChar('0'));
}

// The walk of a DfuSe body, as the download makes it before its first request to the device.
std::optional<QString> dfuSeBodyFault(const QString& path) {
    DfuSeFile file{QXDfuSeFile::openDfuSeFile(path.toLocal8Bit().constData())};
    if (file.fd < 0)
        return systemError(errno);
    struct Closer {
        int fd;
        ~Closer() { QXDfuSeFile::closeDfuseFile(fd); }
    } closer{file.fd};
    if (QXDfuSeFile::parseDfuSeSuffix(&file) != int(kSuffixLength))
        return QStringLiteral("not a DfuSe file (its suffix cannot be read)");
    std::vector<QXDfuSeBodyReader::CheckedTarget> targets;
    if (!QXDfuSeBodyReader(file).readWhole(targets))
        return QStringLiteral("not a whole DfuSe file (its targets and elements do not fit the file)");
    return std::nullopt;
}

std::optional<QString> sRecordFault(const QString& path) {
    QXFwuSRecordParser parser;
    switch (parser.parseFile(path.toStdString())) {
        case QXFwuSRecordParser::kBadChecksum:
        case QXFwuSRecordParser::kBadRecord:
            return QStringLiteral("an S-record is damaged (its checksum, length or count is wrong)");
        case QXFwuSRecordParser::kNotReadable:
        case QXFwuSRecordParser::kNoContents:
            return QStringLiteral("the S-records cannot be read");
        default:
            // Records with nothing for the chip are the updater's to refuse, for the device it meets.
            return std::nullopt;
    }
}

bool endsInDfuSuffix(const QString& path) {
    Descriptor file{::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    struct stat status {};
    if (file.fd < 0 || ::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        std::size_t(status.st_size) < kSuffixLength)
        return false;
    std::array<unsigned char, kSuffixLength> suffix{};
    // In a file of 100 bytes this reads 84 to 99 and looks for "UFD" at 92 to 94. The CRC is not
    // looked at, so a damaged DFU file still counts as one and dfuFileFault can name the fault.
    return ::lseek(file.fd, -off_t(kSuffixLength), SEEK_END) >= 0 && readFully(file.fd, suffix.data(), suffix.size()) &&
           std::memcmp(suffix.data() + 8, "UFD", 3) == 0;
}

// Told by its first line alone, so a file damaged further on is judged, not passed over as some other file.
bool startsAsSRecords(const QString& path) {
    Descriptor file{::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    std::array<char, 2> head{};
    return file.fd >= 0 && readFully(file.fd, head.data(), head.size()) && head[0] == 'S' && head[1] >= '0' &&
           head[1] <= '9';
}

}  // namespace

// read may return fewer bytes than asked or be interrupted, so it is repeated until count is
// reached. The end of the file and an error both give false, with into perhaps partly filled.
bool readFully(int fd, void* into, std::size_t count) {
    auto* bytes = static_cast<unsigned char*>(into);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

std::optional<QString> dfuFileFault(const QString& path) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the test for a regular file
    // then refuses it.
    Descriptor file{::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0)
        return systemError(errno);
    struct stat status {};
    if (::fstat(file.fd, &status) != 0)
        return systemError(errno);
    if (!S_ISREG(status.st_mode))
        return QStringLiteral("not a regular file");
    if (std::uint64_t(status.st_size) > QXFwuConfiguration::kPackageLimit)
        return QStringLiteral("too large for firmware (%1 bytes)").arg(status.st_size);
    // Also keeps the subtraction of 4 below from wrapping round on a very short file.
    if (std::size_t(status.st_size) < kSuffixLength)
        return QStringLiteral("not a DFU file (no DFU suffix)");
    // Pieces, not one buffer of the file's size: the file's CRC costs no memory of its size.
    constexpr std::size_t kPiece = 256 * 1024;
    const auto piece = std::make_unique<unsigned char[]>(kPiece);
    const std::uint64_t covered = std::uint64_t(status.st_size) - 4;
    std::uint32_t crc = 0xFFFFFFFF;
    // A file of 614400 bytes has 614396 covered, read as 262144, 262144 and 90108. The loop leaves
    // the offset at the last four bytes, where the stated CRC is read next.
    for (std::uint64_t done = 0; done < covered;) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(kPiece, covered - done));
        if (!readFully(file.fd, piece.get(), want))
            return QStringLiteral("the file cannot be read whole");
        crc = CRC::update(crc, piece.get(), want);
        done += want;
    }
    std::array<unsigned char, 4> stated{};
    if (!readFully(file.fd, stated.data(), stated.size()))
        return QStringLiteral("the file cannot be read whole");
    // Least significant byte first: 78 56 34 12 reads as 0x12345678, whatever the machine's own
    // byte order.
    const std::uint32_t expected = std::uint32_t(stated[0]) | std::uint32_t(stated[1]) << 8 |
                                   std::uint32_t(stated[2]) << 16 | std::uint32_t(stated[3]) << 24;
    if (crc != expected)
        return QStringLiteral("CRC failed, expected %1, got %2").arg(hex32(expected), hex32(crc));
    std::array<unsigned char, 2> release{};
    // Bytes 6 and 7 of the suffix, at 90 and 91 in a file of 100; 1A 01 gives 0x011A.
    if (::pread(file.fd, release.data(), release.size(), off_t(status.st_size) - off_t(kSuffixLength) + 6) != 2)
        return QStringLiteral("the file cannot be read whole");
    if ((release[0] | release[1] << 8) == kDfuSeRelease)
        return dfuSeBodyFault(path);
    return std::nullopt;
}

std::optional<QString> packageFault(const QString& path) {
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return QStringLiteral("no scratch folder to look into the package (%1)").arg(scratch.errorString());
    const QString folder = scratch.filePath(QStringLiteral("package"));
    if (!QXFwuConfiguration::unzipFile(path.toStdString(), folder.toStdString()))
        return QStringLiteral("the package cannot be unpacked whole");
    // Hidden files are judged too, and symbolic links are left out so that the walk stays within
    // the unpacked folder.
    QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString entry = entries.next();
        // The 1 skips the slash, so a.dfu in the subfolder fw is reported as "fw/a.dfu".
        const QString name = entry.mid(folder.size() + 1);
        std::optional<QString> fault;
        // The suffix is tested first, so an entry with both marks is judged as a DFU file.
        if (endsInDfuSuffix(entry))
            fault = dfuFileFault(entry);
        else if (startsAsSRecords(entry))
            fault = sRecordFault(entry);
        if (fault)
            return name + ": " + *fault;
    }
    return std::nullopt;
}
