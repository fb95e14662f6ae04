#include "fwu_manager/QXFwuConextantController/QXFwuSRecordParser.h"

#include "platform/bytes/hex_digits.h"
#include "platform/bytes/utf8.h"
#include "platform/files/atomic_file.h"
#include "platform/logging/logging.h"

#include <algorithm>
#include <optional>

namespace {

const std::string kComponent = "FWU.Conexant";

void logLine(std::string_view text) {
    orvik::logging::log(kComponent, orvik::logging::Level::info, text);
}

// Chip memory the low 16 address bits reach.
constexpr std::uint32_t kAddressSpace = 0x10000;
// Byte count of an S3 record without data: four address bytes and the checksum.
constexpr int kS3Overhead = 5;
// Data bytes of a store made for records parsed one line at a time (a whole text sizes its own store).
constexpr std::size_t kLineStoreBytes = 0x10000;
// The shortest line a record comes from: "S3", count, address, one data byte, checksum, a line ending.
constexpr std::size_t kShortestDataLine = 17;

bool isDataRecord(std::string_view line) {
    return line.size() >= 2 && line[0] == 'S' && (line[1] == '1' || line[1] == '2' || line[1] == '3');
}

// The data-record count an S5 (16-bit) or S6 (24-bit) line states; none for any other line. A count line
// that is malformed or fails its checksum is kBadRecord / kBadChecksum.
std::optional<std::uint32_t> statedCount(std::string_view line, int& result) {
    result = QXFwuSRecordParser::kParsed;
    if (line.size() < 2 || line[0] != 'S' || (line[1] != '5' && line[1] != '6'))
        return std::nullopt;
    const std::size_t fieldBytes = line[1] == '5' ? 2 : 3;
    const int count = QXFwuSRecordParser::readHexByte(line, 2);
    if (count != int(fieldBytes) + 1 || line.size() != 2 * std::size_t(count) + 4) {
        result = QXFwuSRecordParser::kBadRecord;
        return std::nullopt;
    }
    int sum = count;
    std::uint32_t stated = 0;
    for (std::size_t i = 0; i < fieldBytes; ++i) {
        const int byte = QXFwuSRecordParser::readHexByte(line, 4 + 2 * i);
        if (byte < 0) {
            result = QXFwuSRecordParser::kBadRecord;
            return std::nullopt;
        }
        stated = stated << 8 | std::uint32_t(byte);
        sum += byte;
    }
    const int checksum = QXFwuSRecordParser::readHexByte(line, line.size() - 2);
    if (checksum < 0 || checksum != (~sum & 0xFF)) {
        result = checksum < 0 ? QXFwuSRecordParser::kBadRecord : QXFwuSRecordParser::kBadChecksum;
        return std::nullopt;
    }
    return stated;
}

enum class FileEnd { read, notReadable, notUtf8 };

// Hands each line of the file to `visit` as forEachLine splits a whole text, reading the file a piece at a
// time, so memory holds a piece, not the file. The text is checked for UTF-8 a piece at a time too: the
// piece is cut after its last line ending, and no character of UTF-8 holds a line-ending byte, so the
// pieces are UTF-8 exactly when the whole text is. Once `visit` says stop, the rest is still read for
// that check, so a file is refused for the same reason as when read whole. `bytes` is the file's length
// when it was opened.
// A line split between two pieces is carried over to the next.
template <typename Visit>
FileEnd forEachFileLine(const std::string& path, std::size_t pieceBytes, std::size_t& bytes, Visit visit) {
    bytes = 0;
    std::string error;
    auto file = orvik::files::FileInPieces::open(path, &error, QXFwuSRecordParser::kMaxFileBytes);
    if (!file) {
        logLine(error);
        return FileEnd::notReadable;
    }
    bytes = file->size();
    std::size_t capacity = std::max<std::size_t>(pieceBytes, 1);
    std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(capacity);
    std::size_t carried = 0;  // a line begun in the last piece, at the buffer's start
    bool visiting = true;
    bool utf8 = true;
    for (;;) {
        if (carried == capacity) {
            // A line longer than a piece (never a record, but another line may run long): room for more.
            auto grown = std::make_unique_for_overwrite<char[]>(capacity * 2);
            std::copy_n(buffer.get(), carried, grown.get());
            buffer = std::move(grown);
            capacity *= 2;
        }
        const auto n = file->read(buffer.get() + carried, capacity - carried, &error);
        if (!n) {
            logLine(error);
            return FileEnd::notReadable;
        }
        const std::size_t filled = carried + *n;
        const bool last = *n == 0;
        // Complete lines end at the last line ending; at the end of the file whatever is left is a line.
        std::size_t complete = filled;
        if (!last) {
            while (complete > carried && buffer[complete - 1] != '\n' && buffer[complete - 1] != '\r')
                --complete;
            if (complete == carried) {
                // No line ends in this piece: the carried line goes on.
                carried = filled;
                continue;
            }
        }
        const std::string_view text(buffer.get(), complete);
        utf8 = utf8 && orvik::bytes::isUtf8(text);
        if (visiting && utf8) {
            // Lines each end at a line ending here, so the last (empty) part after it is not a line.
            std::size_t begin = 0;
            for (std::size_t i = 0; i < text.size() && visiting; ++i) {
                if (text[i] == '\r' || text[i] == '\n') {
                    visiting = visit(text.substr(begin, i - begin));
                    begin = i + 1;
                }
            }
            if (visiting && last && begin < text.size())
                visiting = visit(text.substr(begin));
        }
        if (last)
            break;
        carried = filled - complete;
        std::copy(buffer.get() + complete, buffer.get() + filled, buffer.get());
    }
    return utf8 ? FileEnd::read : FileEnd::notUtf8;
}

bool allHexDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), QXFwuSRecordParser::isHexDigit);
}

// Splits at carriage returns and line feeds; each one ends a line, so "\r\n" leaves an empty line.
template <typename Visit>
void forEachLine(std::string_view text, Visit visit) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
            if (i == text.size() && start == i)
                break;
            if (!visit(text.substr(start, i - start)))
                return;
            start = i + 1;
        }
    }
}

}  // namespace

bool QXFwuSRecordParser::isSRecordFile(const std::string& path) {
    bool seen = false;
    bool allGood = true;
    std::size_t bytes = 0;
    const FileEnd end = forEachFileLine(path, kPieceBytes, bytes, [&](std::string_view line) {
        if (line.empty())
            return true;
        seen = true;
        if (line.size() < 2 || line[0] != 'S' || line[1] < '0' || line[1] > '9') {
            allGood = false;
            return false;
        }
        return true;
    });
    return end == FileEnd::read && seen && allGood;
}

int QXFwuSRecordParser::parseFile(const std::string& path, std::size_t pieceBytes) {
    parsedDataArr_.clear();
    logLine("parseFile start");
    // Stores of kLineStoreBytes, filled as the lines come: the data take their own size and little more.
    store_.reset();
    storeSize_ = storeUsed_ = 0;
    LineState state;
    std::size_t fileBytes = 0;
    std::size_t taken = 0;
    constexpr std::size_t kSampleRecords = 1024;
    const FileEnd end = forEachFileLine(path, pieceBytes, fileBytes, [&](std::string_view line) {
        taken += line.size() + 1;
        // The record array is sized once, from the records per byte of the file's start (and a little
        // over): an array that grows by copies holds two arrays at once, and a file of like lines would
        // make it copy all the way.
        if (parsedDataArr_.size() == kSampleRecords && parsedDataArr_.capacity() < 2 * kSampleRecords) {
            const double estimate = double(fileBytes) / double(taken) * kSampleRecords * 1.0625;
            parsedDataArr_.reserve(std::min(std::size_t(estimate), fileBytes / kShortestDataLine + 1) + 64);
        }
        return takeLine(line, state);
    });
    if (end == FileEnd::notReadable) {
        parsedDataArr_.clear();
        logLine("parseFile : file is still not readable");
        return kNotReadable;
    }
    // A text of any length has a line; none taken and none refused is an empty file.
    if (end == FileEnd::notUtf8 || (state.index == 0 && state.result == kParsed)) {
        parsedDataArr_.clear();
        logLine("Nil file contents");
        return kNoContents;
    }
    return finish(state);
}

int QXFwuSRecordParser::parseText(std::string_view text) {
    parsedDataArr_.clear();
    if (text.empty() || !orvik::bytes::isUtf8(text)) {
        logLine("Nil file contents");
        return kNoContents;
    }
    // Sized once: a record per line at most, and at most a data byte per two characters.
    parsedDataArr_.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    storeSize_ = text.size() / 2;
    store_ = std::make_shared_for_overwrite<std::uint8_t[]>(storeSize_);
    storeUsed_ = 0;
    LineState state;
    forEachLine(text, [&](std::string_view line) { return takeLine(line, state); });
    return finish(state);
}

bool QXFwuSRecordParser::takeLine(std::string_view line, LineState& state) {
    // A count record, when there is one, must agree with the data records before it: a file that lost
    // or gained lines on its way is refused whole.
    int countResult = kParsed;
    const auto stated = statedCount(line, countResult);
    if (countResult != kParsed || (stated && *stated != (state.dataRecords & (line[1] == '5' ? 0xFFFFu : 0xFFFFFFu)))) {
        logLine(std::to_string(state.index) + " th record: the record count does not match the file");
        state.result = kBadRecord;
        return false;
    }
    if (!line.empty() && parseLine(line) != kParsed) {
        logLine(std::to_string(state.index) + " th record Failed");
        state.result = kBadRecord;
        return false;
    }
    state.dataRecords += isDataRecord(line) ? 1 : 0;
    ++state.index;
    return true;
}

int QXFwuSRecordParser::finish(const LineState& state) {
    if (state.result != kParsed)
        return state.result;
    if (parsedDataArr_.empty()) {
        logLine("no data records for this chip");
        return kNoChipData;
    }
    logLine("Parsed data " + std::to_string(parsedDataArr_.size()) + " count");
    return kParsed;
}

int QXFwuSRecordParser::parseLine(std::string_view line) {
    if (line.size() < 10 || line[0] != 'S') {
        logLine("Not correct S Record");
        return kBadRecord;
    }
    if (line[1] < '0' || line[1] > '9') {
        logLine("isdigit inline[1] failed");
        return kBadRecord;
    }
    if (line[1] != '3') {
        logLine("Other than S3 record");
        return kParsed;
    }
    const int count = orvik::bytes::hexByte(line[2], line[3]);
    if (count < kS3Overhead || line.size() != static_cast<std::size_t>(2 * count + 4)) {
        // A stray character anywhere says more than the length it upset.
        logLine(count < 0 || !allHexDigits(line.substr(2)) ? "invalid hex digit" : "invalid record length");
        return kBadRecord;
    }
    // Every pair after the type must be hexadecimal: a stray character would otherwise be written as 0xFF.
    // The data go straight into the store, taken for good only once the record is accepted.
    const std::size_t dataLength = static_cast<std::size_t>(count - kS3Overhead);
    std::uint8_t* data = storeRoom(dataLength);
    std::uint8_t address[4];
    std::uint8_t checksum[1];
    unsigned sum = static_cast<unsigned>(count);
    unsigned checksumSum = 0;
    if (!orvik::bytes::decodeHex(line.substr(4, 8), address, sum) ||
        !orvik::bytes::decodeHex(line.substr(12, 2 * dataLength), data, sum) ||
        !orvik::bytes::decodeHex(line.substr(line.size() - 2), checksum, checksumSum)) {
        logLine("invalid hex digit");
        return kBadRecord;
    }
    logLine("S3 record found");
    if (checksum[0] != (~sum & 0xFF)) {
        logLine("invalid checksum");
        return kBadChecksum;
    }
    // A record with nothing to write, or one running past the chip's 16-bit space (which would wrap onto
    // its low addresses), is refused now rather than half-written later. The chip answers 16-bit
    // addresses: a record above them would land, cut to its low bits, on the start of the chip.
    if (dataLength == 0) {
        logLine("S3 record without data");
        return kBadRecord;
    }
    const std::uint32_t start = std::uint32_t{address[2]} << 8 | address[3];
    if (address[0] != 0 || address[1] != 0 || start + dataLength > kAddressSpace) {
        logLine("S3 record passes the end of the chip's memory");
        return kBadRecord;
    }
    QXFwuConexantModelData& record = parsedDataArr_.emplace_back();
    record.addrMSB = address[2];
    record.addrLSB = address[3];
    record.data = QXFwuConexantRecordBytes(store_, data, dataLength);
    storeUsed_ += dataLength;
    logLine("parseLine end. New record added");
    return kParsed;
}

std::uint8_t* QXFwuSRecordParser::storeRoom(std::size_t size) {
    if (!store_ || storeSize_ - storeUsed_ < size) {
        storeSize_ = std::max(kLineStoreBytes, size);
        store_ = std::make_shared_for_overwrite<std::uint8_t[]>(storeSize_);
        storeUsed_ = 0;
    }
    return store_.get() + storeUsed_;
}

bool QXFwuSRecordParser::isHexDigit(char c) {
    return orvik::bytes::hexValue(c) >= 0;
}

int QXFwuSRecordParser::hexDigitToInt(char c) {
    const int value = orvik::bytes::hexValue(c);
    return value < 0 ? 0 : value;
}

int QXFwuSRecordParser::readHexByte(std::string_view line, std::size_t index) {
    const int byte = index + 1 < line.size() ? orvik::bytes::hexByte(line[index], line[index + 1]) : -1;
    if (byte < 0)
        logLine("invalid hex digit");
    return byte;
}
