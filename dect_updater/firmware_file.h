#pragma once
// Firmware image files of the DECT engine: raw binary, Intel HEX and the header lines of .xdv BlueCore
// images, loaded into a list of address blocks; the identification records stored inside images; and
// the two CRC-16 variants a base may compute over flash.
//
// Files are outside input: every read is bounds-checked, texts taken from a file are cut to 255
// characters, and a malformed file gives a result code, never a partial block list. Plain functions
// on caller-owned records; no shared state, any thread.
//
//   FwuFileDataType file;
//   if (ReadHexFile("base.hex", file) == 0) IhxConcatenate(file.blocks, 256);

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dect {

// Result codes of file work, in the host's error-number style.
inline constexpr int kFileOk = 0;
inline constexpr int kFileNotFound = 2;
inline constexpr int kInvalidData = 13;
inline constexpr int kOutOfMemory = 14;
inline constexpr int kHexChecksum = 23;
inline constexpr int kEmptyData = 24;
inline constexpr int kNotCovered = 87;
inline constexpr int kNotForDevice = 1306;

inline constexpr std::size_t kMaxText = 255;  // longest name or version text kept from a file or device

struct FwuTime {
    std::uint16_t year = 0;
    std::uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

struct FileBlock {
    std::uint64_t start = 0;
    std::vector<std::uint8_t> data;
    std::uint64_t end() const { return start + data.size(); }
};

struct FwuFileDataType {
    std::vector<FileBlock> blocks;  // sorted by address once loaded
    std::uint64_t totalSize = 0;
    std::uint32_t deviceId = 0;
    FwuTime timestamp;
    std::string name;
    std::string version;
};

// Device ids with special standing in identification.
struct TwinImageIds {
    std::uint32_t first;
    std::uint32_t second;
};

int ReadBinFile(const std::string& path, FwuFileDataType& file, std::uint64_t loadAddress, std::size_t minimumSize);
// Reads the file a piece of kHexPieceBytes at a time (memory holds the blocks, not the text), with the
// result IhxConvert, IhxSort and IhxRepack give on its whole text; -1 when it cannot be read. A smaller
// piece (never below kLongestHexRecord + 1) changes nothing but the memory and the number of reads.
inline constexpr std::size_t kHexPieceBytes = 256 * 1024;
inline constexpr std::size_t kLongestHexRecord = 1 + 2 * (255 + 5);
int ReadHexFile(const std::string& path, FwuFileDataType& file, std::size_t pieceBytes = kHexPieceBytes);
// Reads the "// QX KEY value" header lines of an .xdv image into the record's id, timestamp, name, version.
int ReadXdvFile(const std::string& path, FwuFileDataType& file);
int ParseXdvText(std::string_view text, FwuFileDataType& file);

int IhxConvert(FwuFileDataType& file, std::string_view text);
// Orders the blocks by address; overlapping blocks make the file invalid (13).
int IhxSort(FwuFileDataType& file);
std::uint64_t IhxTotalSize(const std::vector<FileBlock>& blocks);
int IhxRepack(FwuFileDataType& file, std::uint64_t total);
// Joins neighbours whose gap is at most `gap` bytes, filling the gap with 0xFF.
int IhxConcatenate(std::vector<FileBlock>& blocks, std::uint64_t gap);
int IhxBinary(std::vector<std::uint8_t>& image, const std::vector<FileBlock>& blocks);
int IhxCreate(std::string& text, const std::vector<FileBlock>& blocks);

int GetFileData(const FwuFileDataType& file, std::uint64_t address, std::uint8_t* destination, std::size_t& length);
int GetFileImageInfo(std::uint32_t deviceId, std::uint64_t address, FwuFileDataType& file);
int GetFileResourceInfo(std::uint32_t deviceId, std::uint64_t address, FwuFileDataType& file);
// Checks the header lines read by ReadXdvFile against a device id.
int GetFileBtInfo(const FwuFileDataType& xdv, std::uint32_t deviceId);

// CRC-16 over the CCITT polynomial: the second variant is CRC-16/CCITT-FALSE, the first its
// reflected-table cousin some bases compute.
std::uint16_t Crc16Ok(std::span<const std::uint8_t> data);
std::uint16_t Crc16Bad(std::span<const std::uint8_t> data);

// The variant in use for one CRC pass: the first, until a chunk differs.
class Crc16Selector {
public:
    void Crc16Init() { second_ = false; }
    std::uint16_t Crc16(std::span<const std::uint8_t> data) const { return second_ ? Crc16Ok(data) : Crc16Bad(data); }
    std::uint16_t Crc16Redo(std::span<const std::uint8_t> data) {
        second_ = true;
        return Crc16Ok(data);
    }
    bool usesSecond() const { return second_; }

private:
    bool second_ = false;
};

// A text field of an image or a message: up to the first NUL, at most kMaxText characters.
std::string boundedText(std::span<const std::uint8_t> bytes);

}  // namespace dect
