#pragma once
// Motorola S-record files for the Conexant chip: the file check and the parse into S3 records.
//
// The file is outside input: every line is checked for hexadecimal digits, its byte count, its length
// and its checksum before a record is made, and a record must fit the chip's 16-bit address space (the
// upper 16 address bits take part in the checksum only). Other record types are accepted and skipped, but
// a file of nothing else is refused: it has no data for the chip, and writing nothing is no update.
// Only a regular file of at most kMaxFileBytes is read (a FIFO or a device is refused unread), a piece at a
// time: memory holds the records, not the file's text.
// One parser belongs to one thread at a time. Failures are result codes, each logged with its reason.
//   QXFwuSRecordParser parser; if (parser.parseFile(path) == 0) use(parser.parsedDataArr());

#include "fwu_manager/QXFwuConextantController/QXFwuConexantModelData.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QXFwuSRecordParser {
public:
    enum ParseResult : int {
        kParsed = 0,
        kNotReadable = 2,
        kNoContents = 15,
        kBadChecksum = 16,
        kBadRecord = 22,
        kNoChipData = 24,  // well formed, but not one S3 record: nothing for the chip
    };

    // The largest file either reads. The chip takes 64 KiB of data, well under 1 MiB of text; the cap
    // leaves room for the 64 MiB images the readers are timed on (about 160 MiB of text) while a runaway
    // file is refused before it is read.
    static constexpr std::size_t kMaxFileBytes = 256 * 1024 * 1024;
    // A file is read in pieces of this size, so memory holds the records and a piece, never the text.
    static constexpr std::size_t kPieceBytes = 256 * 1024;

    // YES when the file is readable UTF-8 text whose non-empty lines all begin with "S" and a decimal digit.
    static bool isSRecordFile(const std::string& path);
    // Parses every non-empty line; the records before a bad line stay in parsedDataArr(). A file without
    // one S3 record is kNoChipData. Another piece size changes nothing but the memory and the reads.
    int parseFile(const std::string& path, std::size_t pieceBytes = kPieceBytes);
    // Parses the text of a whole file as parseFile does (the file already read).
    int parseText(std::string_view text);
    // One line without its line ending: 0 accepted, 16 bad checksum, 22 not an S-record or malformed.
    int parseLine(std::string_view line);

    const std::vector<QXFwuConexantModelData>& parsedDataArr() const { return parsedDataArr_; }

    static bool isHexDigit(char c);
    // The value 0-15 of a hexadecimal digit; any other character gives 0.
    static int hexDigitToInt(char c);
    // The byte written by the two hexadecimal digits at index and index + 1; -1 when either is not one
    // or the line ends before them.
    static int readHexByte(std::string_view line, std::size_t index);

private:
    // Where a parse of many lines stands: the lines taken, the data records among them, the result so far.
    struct LineState {
        std::size_t index = 0;
        std::uint32_t dataRecords = 0;
        int result = kParsed;
    };
    // One line of a file or text: false (with state.result set) once the parse must stop.
    bool takeLine(std::string_view line, LineState& state);
    // The result of a parse whose lines are all taken.
    int finish(const LineState& state);
    // Room for `size` more data bytes in the store the records share; a new store when this one is full.
    std::uint8_t* storeRoom(std::size_t size);

    std::vector<QXFwuConexantModelData> parsedDataArr_;
    std::shared_ptr<std::uint8_t[]> store_;
    std::size_t storeSize_ = 0;
    std::size_t storeUsed_ = 0;
};
