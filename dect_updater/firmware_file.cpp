/*
 * Loads firmware images from binary, Intel HEX and XDV text files and checks that they belong to a
 * device. A HEX file passes through HexRecords, IhxSort, IhxTotalSize and IhxRepack in that order,
 * which leaves sorted blocks with gaps between them; a binary file becomes one padded block.
 * GetFileData reads across the blocks by address, and GetFileImageInfo and GetFileResourceInfo use
 * it to find id, time and version inside the image. For XDV files those facts come from marked
 * text lines, and GetFileBtInfo compares the id. Results live in the caller's FwuFileDataType;
 * only the CRC table is shared.
 */
#include "dect_updater/firmware_file.h"

#include "dect_updater/dect_product_table.h"
#include "dect_updater/engine_log.h"
#include "platform/bytes/hex_digits.h"
#include "platform/files/atomic_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <optional>

namespace dect {

namespace {

// Limit for a block while records come in. Each new block reserves this much once, so appending
// records need not reallocate; IhxRepack joins the pieces later.
constexpr std::size_t kHexBlockRoom = 4096;

std::optional<orvik::files::FileBytes> readWholeFile(const std::string& path) {
    return orvik::files::readAllBytes(path);
}

int hexDigit(char c) {
    return orvik::bytes::hexValue(c);
}

std::uint32_t le32(const std::uint8_t* p) {
    // The top byte is made unsigned before the shift, since as an int a value of 0x80 or more
    // would reach the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Needs 7 readable bytes: a little-endian year, then month to second in one byte each. E8 07 gives
// the year 2024.
FwuTime timeFrom(const std::uint8_t* p) {
    FwuTime t;
    t.year = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    t.month = p[2];
    t.day = p[3];
    t.hour = p[4];
    t.minute = p[5];
    t.second = p[6];
    return t;
}

bool isTwinPair(std::uint32_t a, std::uint32_t b) {
    const auto& twins = products::kTwinImageIds;
    return (a == twins[0] && b == twins[1]) || (a == twins[1] && b == twins[0]);
}

// Runs one byte through the polynomial 0x1021, top bit first. Index 1 starts as 0x0100, is 0x8000
// after seven shifts, and the eighth pushes that bit out and leaves 0x1021.
std::uint16_t crcTableEntry(std::uint8_t index) {
    std::uint16_t r = static_cast<std::uint16_t>(index << 8);
    for (int bit = 0; bit < 8; ++bit)
        r = static_cast<std::uint16_t>(r & 0x8000 ? (r << 1) ^ 0x1021 : r << 1);
    return r;
}

const std::array<std::uint16_t, 256>& crcTable() {
    // Built on the first call; the language makes this initialisation happen once even with
    // several threads.
    static const std::array<std::uint16_t, 256> table = [] {
        std::array<std::uint16_t, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[i] = crcTableEntry(static_cast<std::uint8_t>(i));
        return t;
    }();
    return table;
}

}  // namespace

// Stops at the first zero byte or at kMaxText characters, so the input needs no terminator.
std::string boundedText(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t b : bytes) {
        if (b == 0 || text.size() == kMaxText)
            break;
        text.push_back(static_cast<char>(b));
    }
    return text;
}

int ReadBinFile(const std::string& path, FwuFileDataType& file, std::uint64_t loadAddress, std::size_t minimumSize) {
    file.blocks.clear();
    const auto read = readWholeFile(path);
    if (!read)
        return kFileNotFound;
    const std::string_view contents = read->view();
    // Rounds up to whole 512-byte units: 1000 bytes become 1024. A minimumSize can raise the
    // length further, and giving one also switches the padding from 0x00 to 0xFF.
    std::size_t length = (contents.size() + 511) / 512 * 512;
    const std::uint8_t fill = minimumSize > 0 ? 0xFF : 0x00;
    length = std::max(length, minimumSize);
    FileBlock block;
    block.start = loadAddress;
    block.data.assign(length, fill);
    std::copy(contents.begin(), contents.end(), block.data.begin());
    file.blocks.push_back(std::move(block));
    file.totalSize = length;
    return kFileOk;
}

namespace {

// Records converted as they come, a piece of text at a time: the state one record leaves for the next.
struct HexRecords {
    // Set by records of type 2 and 4 and added to the 16-bit address of the data records after
    // them, so it must survive from one piece of text to the next.
    std::uint64_t base = 0;
    bool ended = false;  // the end-of-file record was read: the rest of the text means nothing

    // Converts the records of `text` into `file`; `used` is how much of it was taken. Unless `last`, a
    // record cut short at the end of the text is left (not taken) for the next piece to complete.
    int take(FwuFileDataType& file, std::string_view text, bool last, std::size_t& used) {
        std::size_t i = 0;
        used = 0;
        while (i < text.size()) {
            const char c = text[i];
            if (c == '\r' || c == '\n') {
                used = ++i;
                continue;
            }
            if (c != ':')
                return kInvalidData;
            ++i;
            // The count fixes the record's length: its digits are taken at once, or the record is cut short.
            if (text.size() - i < 2)
                return last ? kInvalidData : kFileOk;
            const int count = orvik::bytes::hexByte(text[i], text[i + 1]);
            // Five bytes come on top of the data: the count, two of address, the type and the
            // checksum. A count of 16 gives 42 digits. For a count of -1 the value is meaningless,
            // and the next check returns before it is used.
            const std::size_t digits = 2 * (static_cast<std::size_t>(count) + 5);
            if (count < 0)
                return kInvalidData;
            if (text.size() - i < digits)
                return last ? kInvalidData : kFileOk;
            const std::string_view record = text.substr(i, digits);
            // Only a complete record moves used forward, so one that is cut short is offered again
            // from its colon.
            used = i += digits;
            // The type's first digit must be 0 and the second 0-5.
            const int type = hexDigit(record[7]);
            if (record[6] != '0' || type < 0 || type > 5)
                return kInvalidData;
            // Count, address, type, data and checksum: every digit checked, their bytes summing to 0.
            std::uint8_t head[4];
            // Holds up to 255 data bytes and the checksum, which is decoded along with them.
            std::uint8_t data[256];
            unsigned sum = 0;
            if (!orvik::bytes::decodeHex(record.substr(0, 8), head, sum) ||
                !orvik::bytes::decodeHex(record.substr(8), data, sum))
                return kInvalidData;
            // In ":00000001FF" the bytes sum to 0x01 + 0xFF = 0x100, whose low byte is 0.
            if ((sum & 0xFF) != 0)
                return kHexChecksum;
            const std::uint8_t addrHi = head[1], addrLo = head[2];
            switch (type) {
                case 0: {
                    const std::uint64_t address = base + (addrHi << 8 | addrLo);
                    if (count == 0)
                        break;
                    // A gap, a step backwards or a full block starts a new one. With contiguous
                    // 16-byte records, the 257th opens the second block.
                    if (file.blocks.empty() || file.blocks.back().end() != address ||
                        file.blocks.back().data.size() + count > kHexBlockRoom) {
                        file.blocks.push_back(FileBlock{address, {}});
                        file.blocks.back().data.reserve(kHexBlockRoom);
                    }
                    auto& block = file.blocks.back().data;
                    block.insert(block.end(), data, data + count);
                    break;
                }
                case 1:
                    ended = true;
                    return kFileOk;
                case 2:
                case 4:
                    if (count < 2)
                        return kInvalidData;
                    // Type 2 gives the base in units of 16 bytes, type 4 gives its upper 16 bits:
                    // a value of 0x1000 means 0x10000 in the first and 0x10000000 in the second.
                    base = static_cast<std::uint64_t>(data[0] << 8 | data[1]) << (type == 2 ? 4 : 16);
                    break;
                default:
                    break;  // start addresses mean nothing to a flash image
            }
        }
        return kFileOk;
    }
};

// Converts the file's records a piece at a time, so memory holds the blocks and a piece, not the text; a
// record (at most 521 characters) cut at a piece's end is carried over to the next. The result is the one
// IhxConvert gives on the whole text, or kFileNotFound when the file cannot be read.
int convertHexFile(const std::string& path, FwuFileDataType& file, std::size_t pieceBytes) {
    auto opened = orvik::files::FileInPieces::open(path);
    if (!opened)
        return kFileNotFound;
    // A piece always has room for a record carried over and more: a read of no room would look like the end.
    pieceBytes = std::max(pieceBytes, kLongestHexRecord + 1);
    const auto buffer = std::make_unique_for_overwrite<char[]>(pieceBytes);
    HexRecords records;
    std::size_t carried = 0;
    for (;;) {
        const auto n = opened->read(buffer.get() + carried, pieceBytes - carried);
        if (!n)
            return kFileNotFound;
        // Only a read of nothing marks the end. Unless an end record came earlier, take therefore
        // runs once more with last set, and a partial record still carried over then becomes
        // kInvalidData.
        const bool last = *n == 0;
        const std::size_t filled = carried + *n;
        std::size_t used = 0;
        const int result = records.take(file, std::string_view(buffer.get(), filled), last, used);
        if (result != kFileOk || records.ended || last)
            return result;
        // What is left is at most one incomplete record; it moves to the front so that the next
        // read continues it.
        carried = filled - used;
        std::copy(buffer.get() + used, buffer.get() + filled, buffer.get());
    }
}

}  // namespace

// Appends to file.blocks in the order of the text, without clearing, sorting or joining;
// ReadHexFile does those steps around its own conversion.
int IhxConvert(FwuFileDataType& file, std::string_view text) {
    std::size_t used = 0;
    return HexRecords{}.take(file, text, true, used);
}

int ReadHexFile(const std::string& path, FwuFileDataType& file, std::size_t pieceBytes) {
    file.blocks.clear();
    int result = convertHexFile(path, file, pieceBytes);
    // An unreadable file is reported as -1, not as kFileNotFound; failures of the later steps keep
    // their own codes.
    if (result == kFileNotFound) {
        file.blocks.clear();
        Dp("Fwu: OpenFileMap 0x%X.\n", 0xFFFFFFFFu);
        return -1;
    }
    const char* step = "IhxConvert";
    // The order matters: IhxRepack compares only neighbours, so the blocks must be sorted first,
    // and it needs the total to recognise a file without data. Each step runs only if the one
    // before succeeded, and step names the one to log.
    if (result == kFileOk) {
        result = IhxSort(file);
        step = "IhxSort";
    }
    if (result == kFileOk) {
        file.totalSize = IhxTotalSize(file.blocks);
        result = IhxRepack(file, file.totalSize);
        step = "IhxRepack";
    }
    if (result != kFileOk) {
        Dp("Fwu: %s 0x%X.\n", step, static_cast<unsigned>(result));
        file.blocks.clear();
        file.totalSize = 0;
    }
    return result;
}

// Once sorted, comparing neighbours is enough to find an overlap. A block of 0x20 bytes at 0x100
// ends at 0x120, so a next start of 0x120 passes and 0x110 is refused.
int IhxSort(FwuFileDataType& file) {
    std::stable_sort(file.blocks.begin(), file.blocks.end(),
                     [](const FileBlock& a, const FileBlock& b) { return a.start < b.start; });
    for (std::size_t k = 1; k < file.blocks.size(); ++k)
        if (file.blocks[k].start < file.blocks[k - 1].end())
            return kInvalidData;  // two records claim the same bytes
    return kFileOk;
}

// Counts data bytes only; gaps between blocks add nothing.
std::uint64_t IhxTotalSize(const std::vector<FileBlock>& blocks) {
    std::uint64_t total = 0;
    for (const auto& block : blocks)
        total += block.data.size();
    return total;
}

// Expects blocks sorted by IhxSort. Blocks covering 0x0000-0x0FFF, 0x1000-0x17FF and 0x2000-0x20FF
// become two, of 0x1800 and 0x100 bytes. The total serves only to refuse empty data.
int IhxRepack(FwuFileDataType& file, std::uint64_t total) {
    if (total == 0)
        return kEmptyData;
    std::vector<FileBlock> packed;
    for (std::size_t k = 0; k < file.blocks.size();) {
        // The run of blocks that follow on without a gap becomes one block, sized once and copied once.
        std::size_t last = k + 1;
        // The run is measured before its first block is moved away, because end() of that block is
        // still needed for the comparison.
        std::size_t size = file.blocks[k].data.size();
        while (last < file.blocks.size() && file.blocks[last].start == file.blocks[last - 1].end())
            size += file.blocks[last++].data.size();
        FileBlock joined = std::move(file.blocks[k]);
        joined.data.reserve(size);
        for (std::size_t j = k + 1; j < last; ++j)
            joined.data.insert(joined.data.end(), file.blocks[j].data.begin(), file.blocks[j].data.end());
        packed.push_back(std::move(joined));
        k = last;
    }
    file.blocks = std::move(packed);
    return kFileOk;
}

// Joins neighbours at most gap bytes apart and fills the space with 0xFF. With a gap of 16, a
// block ending at 0x100 takes in one starting at 0x10C after 12 fill bytes, while one at 0x120
// stays separate. The start is compared with the end first, since the unsigned difference would
// otherwise wrap.
int IhxConcatenate(std::vector<FileBlock>& blocks, std::uint64_t gap) {
    std::vector<FileBlock> joined;
    for (auto& block : blocks) {
        if (!joined.empty() && block.start >= joined.back().end() && block.start - joined.back().end() <= gap) {
            auto& into = joined.back().data;
            into.resize(into.size() + (block.start - joined.back().end()), 0xFF);
            into.insert(into.end(), block.data.begin(), block.data.end());
        } else {
            joined.push_back(std::move(block));
        }
    }
    blocks = std::move(joined);
    return kFileOk;
}

// Index 0 of the image is address 0, not the first block's start: a single 16-byte block at 0x8000
// gives 0x8010 bytes, the first 0x8000 of them 0xFF. No blocks give an empty image.
int IhxBinary(std::vector<std::uint8_t>& image, const std::vector<FileBlock>& blocks) {
    std::uint64_t highest = 0;
    for (const auto& block : blocks)
        highest = std::max(highest, block.end());
    // Checked before the allocation, so one stray high address does not ask for a huge buffer.
    if (highest > (std::uint64_t{1} << 32))
        return kOutOfMemory;
    image.assign(highest, 0xFF);
    for (const auto& block : blocks)
        std::copy(block.data.begin(), block.data.end(), image.begin() + static_cast<std::ptrdiff_t>(block.start));
    return kFileOk;
}

int IhxCreate(std::string& text, const std::vector<FileBlock>& blocks) {
    text.clear();
    auto record = [&text](std::uint8_t type, std::uint16_t address, const std::uint8_t* data, std::size_t count) {
        char buffer[3];
        unsigned sum = static_cast<unsigned>(count) + (address >> 8) + (address & 0xFF) + type;
        auto put = [&](unsigned byte) {
            std::snprintf(buffer, sizeof buffer, "%02X", byte & 0xFF);
            text += buffer;
        };
        text += ':';
        put(static_cast<unsigned>(count));
        put(address >> 8);
        put(address & 0xFF);
        put(type);
        for (std::size_t k = 0; k < count; ++k) {
            put(data[k]);
            sum += data[k];
        }
        // Makes the whole record sum to 0 in its low byte, as the reader demands. A sum already at
        // 0 gives 0x100, which put masks to 00.
        put(0x100 - (sum & 0xFF));
        text += '\n';
    };
    // Matches no real upper half, so the first data record gets a type 4 record before it, even at
    // address 0.
    std::int64_t upper = -1;
    for (const auto& block : blocks) {
        for (std::size_t offset = 0; offset < block.data.size();) {
            const std::uint64_t address = block.start + offset;
            // A record never crosses a 64 KB boundary, so its 16-bit address stays right.
            std::size_t count = std::min<std::size_t>({255, block.data.size() - offset, 0x10000 - (address & 0xFFFF)});
            // 600 bytes at 0xFFF0 are written as 16 bytes, then a type 4 record with 0001, then
            // 255, 255 and 74 bytes. Addresses must fit in 32 bits, as type 4 carries just two
            // bytes.
            if (static_cast<std::int64_t>(address >> 16) != upper) {
                upper = static_cast<std::int64_t>(address >> 16);
                const std::uint8_t value[2] = {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)};
                record(4, 0, value, 2);
            }
            record(0, static_cast<std::uint16_t>(address), block.data.data() + offset, count);
            offset += count;
        }
    }
    text += ":00000001FF\n";
    return kFileOk;
}

// Copies length bytes even when they span blocks: 16 bytes from 0x0FF8 take 8 from a block ending
// at 0x1000 and 8 from the one starting there. One uncovered byte fails the call, and the
// destination may then be partly written. The length is read but not changed.
int GetFileData(const FwuFileDataType& file, std::uint64_t address, std::uint8_t* destination, std::size_t& length) {
    if (file.blocks.empty())
        return kNotCovered;
    std::size_t done = 0;
    while (done < length) {
        const std::uint64_t at = address + done;
        auto block = std::find_if(file.blocks.begin(), file.blocks.end(),
                                  [at](const FileBlock& b) { return b.start <= at && at < b.end(); });
        if (block == file.blocks.end())
            return kNotCovered;
        const std::size_t n = std::min<std::uint64_t>(length - done, block->end() - at);
        std::copy_n(block->data.begin() + static_cast<std::ptrdiff_t>(at - block->start), n, destination + done);
        done += n;
    }
    return kFileOk;
}

// The 16 bytes at address are four little-endian pointers: to the device id, the 7-byte time, the
// name and the version. Both texts are read as full 256-byte pieces, so the file must cover all of
// that even if the text is shorter. A twin image passes the id check.
int GetFileImageInfo(std::uint32_t deviceId, std::uint64_t address, FwuFileDataType& file) {
    std::uint8_t info[16];
    std::size_t length = sizeof info;
    int result = GetFileData(file, address, info, length);
    if (result != kFileOk) {
        Dp("Fwu: GetFileImageInfo(%X) 0x%X.\n", static_cast<unsigned>(address), static_cast<unsigned>(result));
        return result;
    }
    std::uint8_t idBytes[4];
    length = 4;
    if ((result = GetFileData(file, le32(info), idBytes, length)) != kFileOk)
        return result;
    const std::uint32_t fileId = le32(idBytes);
    if (fileId != deviceId && !isTwinPair(fileId, deviceId)) {
        Dp("Fwu: GetFileImageInfo DeviceId %08X <> %08X.\n", fileId, deviceId);
        return kNotForDevice;
    }
    std::uint8_t stamp[7];
    std::vector<std::uint8_t> name(256), version(256);
    length = 7;
    if ((result = GetFileData(file, le32(info + 4), stamp, length)) != kFileOk)
        return result;
    length = 256;
    if ((result = GetFileData(file, le32(info + 8), name.data(), length)) != kFileOk)
        return result;
    length = 256;
    if ((result = GetFileData(file, le32(info + 12), version.data(), length)) != kFileOk)
        return result;
    // Stored only after all reads succeeded, so a failure leaves the old values. The id kept is
    // the file's own, which for a twin differs from the one asked for.
    file.deviceId = fileId;
    file.timestamp = timeFrom(stamp);
    file.name = boundedText(name);
    file.version = boundedText(version);
    return kFileOk;
}

// Here the facts sit in the 34-byte record itself: version text in bytes 11 to 20, time in 23 to
// 29, device id in 30 to 33. The id must match exactly, with no twin allowance, and the name is
// left alone.
int GetFileResourceInfo(std::uint32_t deviceId, std::uint64_t address, FwuFileDataType& file) {
    std::uint8_t record[34];
    std::size_t length = sizeof record;
    int result = GetFileData(file, address, record, length);
    if (result != kFileOk) {
        Dp("Fwu: GetFileData(%X) 0x%X.\n", static_cast<unsigned>(address), static_cast<unsigned>(result));
        return result;
    }
    const std::uint32_t fileId = le32(record + 30);
    if (fileId != deviceId) {
        Dp("Fwu: GetFileData DeviceId %08X <> %08X.\n", fileId, deviceId);
        return kNotForDevice;
    }
    file.deviceId = fileId;
    file.timestamp = timeFrom(record + 23);
    file.version = boundedText(std::span<const std::uint8_t>(record + 11, 10));
    return kFileOk;
}

// Resets the whole record, then picks up lines that start with the QX prefix and skips the others.
// Missing keys keep their defaults, a repeated key overwrites the earlier value, and the result is
// kFileOk even when nothing was found.
int ParseXdvText(std::string_view text, FwuFileDataType& file) {
    file = FwuFileDataType{};
    while (!text.empty()) {
        std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        line = line.substr(0, 1023);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        constexpr std::string_view prefix = "// QX ";
        if (!line.starts_with(prefix))
            continue;
        std::string_view rest = line.substr(prefix.size());
        std::size_t keyEnd = 0;
        while (keyEnd < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[keyEnd])) || rest[keyEnd] == '_'))
            ++keyEnd;
        const std::string_view key = rest.substr(0, keyEnd);
        std::string_view value = rest.substr(keyEnd);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        Dp("Fwu: ReadXdvFile QX line: %s\n", std::string(line.substr(0, 255)).c_str());
        if (key == "FWU_ID") {
            // Base 0 lets the prefix decide: 0x means hexadecimal, a leading 0 octal, anything
            // else decimal. Text that is no number gives 0.
            file.deviceId = static_cast<std::uint32_t>(std::strtoul(std::string(value).c_str(), nullptr, 0));
        } else if (key == "BUILD_ID") {
            // Read from the right: second, minute, hour, day, month, two-digit year.
            std::vector<int> fields;
            // "24-03-05-10-20-30" yields 30, 20, 10, 5, 3 and 24, so 5 March 2024, 10:20:30.
            // Reading from the right means that with fewer fields the date parts are the ones
            // missing; they become 0, and so does the year.
            std::string_view remaining = value;
            while (fields.size() < 6) {
                std::size_t dash = remaining.rfind('-');
                std::string_view field = dash == std::string_view::npos ? remaining : remaining.substr(dash + 1);
                int number = 0;
                std::from_chars(field.data(), field.data() + field.size(), number);
                fields.push_back(number);
                if (dash == std::string_view::npos)
                    break;
                remaining = remaining.substr(0, dash);
            }
            FwuTime& t = file.timestamp;
            auto at = [&](std::size_t k) { return k < fields.size() ? fields[k] : 0; };
            t.second = static_cast<std::uint8_t>(at(0));
            t.minute = static_cast<std::uint8_t>(at(1));
            t.hour = static_cast<std::uint8_t>(at(2));
            t.day = static_cast<std::uint8_t>(at(3));
            t.month = static_cast<std::uint8_t>(at(4));
            t.year = fields.size() >= 6 ? static_cast<std::uint16_t>(2000 + at(5)) : 0;
        } else if (key == "VERSION") {
            file.version = std::string(value.substr(0, kMaxText));
        } else if (key == "NAME") {
            file.name = std::string(value.substr(0, kMaxText));
        }
    }
    return kFileOk;
}

int ReadXdvFile(const std::string& path, FwuFileDataType& file) {
    const auto contents = readWholeFile(path);
    if (!contents)
        return kFileNotFound;
    return ParseXdvText(contents->view(), file);
}

// A file without a full build time or without an id cannot be judged, so it is accepted like a
// matching one.
int GetFileBtInfo(const FwuFileDataType& xdv, std::uint32_t deviceId) {
    if (xdv.timestamp.year == 0 || xdv.deviceId == 0 || xdv.deviceId == deviceId ||
        (deviceId == products::kTwinImageIds[0] && xdv.deviceId == products::kTwinImageIds[1]))
        return kFileOk;
    Dp("Fwu: GetFileBtInfo DeviceId %08X <> %08X.\n", xdv.deviceId, deviceId);
    return kNotForDevice;
}

// Starts at 0xFFFF, takes the top bit first and applies no final XOR. Empty input gives 0xFFFF;
// the single byte 0xFF selects table entry 0 and gives 0xFF00.
std::uint16_t Crc16Ok(std::span<const std::uint8_t> data) {
    const auto& table = crcTable();
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t byte : data)
        crc = static_cast<std::uint16_t>((crc << 8) ^ table[((crc >> 8) ^ byte) & 0xFF]);
    return crc;
}

// Shifts right but uses the same table, which is built for shifting left, so its results are not
// interchangeable with those of Crc16Ok: the single byte 0xFF gives 0x00FF here. Both sides of a
// comparison must use the same function.
std::uint16_t Crc16Bad(std::span<const std::uint8_t> data) {
    const auto& table = crcTable();
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t byte : data)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ table[(crc ^ byte) & 0xFF]);
    return crc;
}

}  // namespace dect
