/*
 * Loads, checks, edits and saves firmware images that end in a DFU suffix. DFUFile holds the image
 * in a memory file and the suffix beside it; reading splits the two and verifies the CRC, and
 * writing joins them with a newly computed one. DFUFile2 works inside the same image, on a header,
 * a description and a four-byte footer, through BodyRead and BodyWrite. The footer covers the
 * bytes before it, so it has to be rewritten after any other edit, as SetComment does.
 * DFUFileInfoCache loads a file this way and keeps just its properties.
 */
#include "dfu_library/CFieX/DFUFile.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <vector>

namespace {

// Builds the byte table of the reflected CRC-32, shifting the low bit out first. For i = 128,
// seven shifts leave 1 and the eighth gives 0xEDB88320.
constexpr std::array<std::uint32_t, 256> makeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

enum : DFUEngine::ResultCode {
    writeOpenFailed = 9,
    readOpenFailed = 10,
    fileTooShort = 11,
    suffixInvalid = 12,
    // Also returned when a file operation throws, memory runs out or the image is too large to
    // hold.
    readCameShort = 13,
    crcMismatch = 14,
};

// Puts a memory file's position back when the scope ends.
class PositionKeeper {
public:
    // GetPosition reports a position before the start as 0, so in that case the restore goes to 0.
    explicit PositionKeeper(CFileX& file) : file_(file), position_(file.GetPosition()) {}
    ~PositionKeeper() {
        // An exception leaving a destructor could end the program, so a failed restore is
        // swallowed.
        try {
            file_.Seek(std::int64_t(position_), CFileX::begin);
        } catch (const CExceptionX&) {
        }
    }

private:
    CFileX& file_;
    std::uint64_t position_;
};

}  // namespace

const std::array<std::uint32_t, 256> CRC::tableCRC = makeTable();

namespace {

using SlicingTables = std::array<std::array<std::uint32_t, 256>, 8>;

// Table k gives the CRC of a byte followed by k zero bytes.
constexpr SlicingTables makeSlicingTables() {
    SlicingTables tables{};
    tables[0] = makeTable();
    // Each table pushes the entries of the one before through one more zero byte, so k has to
    // rise.
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t i = 0; i < 256; ++i)
            tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF];
    return tables;
}

constexpr SlicingTables slicingTables = makeSlicingTables();

std::uint32_t le32At(const std::uint8_t* p) {
    // Assembling from single bytes gives the same value on any host byte order and needs no
    // alignment.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace

std::uint32_t CRC::update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t length) {
    const auto& t = slicingTables;
    for (; length >= 8; bytes += 8, length -= 8) {
        // Eight bytes are taken per round, with the running CRC folded into the first four. The
        // first byte still has seven after it and so uses t[7]; the last uses t[0]. The result
        // equals going byte by byte: 20 bytes take two rounds, and the last four go through the
        // loop below.
        const std::uint32_t one = le32At(bytes) ^ crc;
        const std::uint32_t two = le32At(bytes + 4);
        crc = t[7][one & 0xFF] ^ t[6][(one >> 8) & 0xFF] ^ t[5][(one >> 16) & 0xFF] ^ t[4][one >> 24] ^
              t[3][two & 0xFF] ^ t[2][(two >> 8) & 0xFF] ^ t[1][(two >> 16) & 0xFF] ^ t[0][two >> 24];
    }
    for (; length > 0; ++bytes, --length)
        crc = update(crc, *bytes);
    return crc;
}

std::uint32_t CRC::operator()(const void* bytes, std::uint32_t length) {
    // The value carries over between calls, so data can be fed in pieces. A null pointer feeds
    // nothing and just returns the current value.
    if (bytes)
        value_ = update(value_, static_cast<const std::uint8_t*>(bytes), length);
    return value_;
}

DFUEngine::Result& DFUEngine::Result::operator=(ResultCode code) {
    code_ = code;
    // Code 4 takes its detail from GetOSError at the moment of assignment; any other code clears
    // the previous detail.
    detail_ = code == 4 ? GetOSError() : CStringX();
    return *this;
}

DFUFile::DFUFile() {
    Reset();
}

DFUFile::DFUFile(const wchar_t* path) {
    ReadFile(path);
}

DFUEngine::Result DFUFile::Reset() {
    // A blank suffix for an image not read from a file. The last field, the CRC, can stay 0
    // because GetSuffix computes it on request.
    suffix_ = Suffix{0xFFFF, 0xFFFF, 0xFFFF, 0x0100, {'U', 'F', 'D'}, 16, 0};
    // SetLength does not move the position, so it is rewound separately.
    data_.Seek(0, CFileX::begin);
    data_.SetLength(0);
    return DFUEngine::Result(0);
}

DFUEngine::Result DFUFile::ReadFile(const wchar_t* path) {
    // Done before the open, so a file that cannot be opened leaves an empty image and not the
    // previous one.
    Reset();
    CFileX file;
    const CStringX name(path);
    if (!path || !file.Open(path, CFileX::modeRead | CFileX::shareDenyWrite))
        return DFUEngine::Result(readOpenFailed, name);
    return ReadFrom(file, name);
}

DFUEngine::Result DFUFile::ReadFrom(CFileX& file, const CStringX& path) {
    Reset();
    try {
        const std::uint64_t length = file.GetLength();
        // A file of just a suffix has no image and is refused too.
        if (length <= suffixLength)
            return DFUEngine::Result(fileTooShort, path);
        file.Seek(-std::int64_t(suffixLength), CFileX::end);
        Suffix read{};
        if (file.Read(&read, suffixLength) != suffixLength)
            return DFUEngine::Result(readCameShort, path);
        // Stored before the checks, so the suffix read stays available even when the file is
        // rejected.
        suffix_ = read;
        // The length the suffix declares must cover at least this structure and fit within the
        // file.
        if (read.bLength < suffixLength || length < read.bLength ||
            std::memcmp(read.ucDfuSignature, suffixSignature, 3) != 0 || read.bcdDFU != 0x0100)
            return DFUEngine::Result(suffixInvalid, path);
        // The image lives in a memory file of 32-bit length; a larger file cannot be read whole.
        const std::uint64_t imageBytes = length - suffixLength;
        // Leaving room for the suffix keeps the joined size that WriteFile passes as a 32-bit
        // count from overflowing.
        if (imageBytes > 0xFFFFFFFFull - suffixLength)
            return DFUEngine::Result(readCameShort, path);
        // Straight into the memory file: the image is copied once, from the file.
        data_.SetLength(imageBytes);
        // Reading the suffix left the position at the end of the file.
        file.Seek(0, CFileX::begin);
        // The pointer is taken after SetLength, which may move the storage.
        if (file.Read(data_.writableData(), std::uint32_t(imageBytes)) != imageBytes) {
            data_.SetLength(0);
            return DFUEngine::Result(readCameShort, path);
        }
        data_.Seek(std::int64_t(imageBytes), CFileX::begin);
        // On a mismatch the image and suffix stay loaded, so callers must go by the result. The
        // path is recorded only after this check passes.
        if (suffix_.dwCRC != CalculateCRCDFU())
            return DFUEngine::Result(crcMismatch, path);
        data_.SetFilePath(path);
        data_.Seek(0, CFileX::begin);
        return DFUEngine::Result(0);
    } catch (const CExceptionX&) {
        return DFUEngine::Result(readCameShort, path);
    } catch (const std::bad_alloc&) {
        return DFUEngine::Result(readCameShort, path);
    }
}

DFUEngine::Result DFUFile::WriteFile(const wchar_t* path) const {
    const CStringX name(path);
    try {
        const std::uint32_t n = imageLength();
        // The whole output is built before the file is opened, because opening with modeCreate
        // empties an existing file. Running out of memory here leaves that file as it was.
        std::vector<std::uint8_t> buffer(std::size_t(n) + suffixLength);
        if (n)
            std::memcpy(buffer.data(), data_.data(), n);
        Suffix suffix;
        GetSuffix(suffix);
        std::memcpy(buffer.data() + n, &suffix, suffixLength);
        CFileX file;
        if (!path || !file.Open(path, CFileX::modeWrite | CFileX::modeCreate | CFileX::shareExclusive))
            return DFUEngine::Result(writeOpenFailed, name);
        file.Write(buffer.data(), std::uint32_t(buffer.size()));
        file.Close();
        // Saving changes just the recorded path, not the image, which is why a const method does
        // it through a cast.
        const_cast<CMemFileX&>(data_).SetFilePath(path);
        return DFUEngine::Result(0);
    } catch (const CExceptionX&) {
        return DFUEngine::Result(writeOpenFailed, name);
    } catch (const std::bad_alloc&) {
        return DFUEngine::Result(writeOpenFailed, name);
    }
}

void DFUFile::GetSuffix(Suffix& suffix) const {
    suffix = suffix_;
    // Replaces the stored CRC in the caller's copy, so it matches the image as it is now.
    suffix.dwCRC = CalculateCRCDFU();
}

std::uint32_t DFUFile::CalculateCRC(std::uint32_t start, std::uint32_t end) const {
    // An end past the image is cut back to it, and an empty range returns the starting value. The
    // result is not inverted at the end, which lets CalculateCRCDFU continue from it.
    end = std::min(end, imageLength());
    CRC crc(0xFFFFFFFF);
    if (start >= end)
        return crc(nullptr, 0);
    return crc(data_.data() + start, end - start);
}

std::uint32_t DFUFile::CalculateCRCDFU() const {
    CRC crc(CalculateCRC(0, imageLength()));
    // The image's CRC seeds this one, which goes on over the first 12 suffix bytes. They stop just
    // before dwCRC, since the checksum cannot cover itself.
    return crc(&suffix_, 12);
}

std::uint32_t DFUFile2::Header::read(unsigned at, unsigned width) const {
    std::uint32_t v = 0;
    // Lowest byte first: bytes 6C 01 with width 2 give 0x016C. The width may be at most 4, and at
    // + width must stay inside the record.
    for (unsigned i = 0; i < width; ++i)
        v |= std::uint32_t(bytes[at + i]) << (8 * i);
    return v;
}

void DFUFile2::Header::write(unsigned at, unsigned width, std::uint32_t value) {
    for (unsigned i = 0; i < width; ++i)
        bytes[at + i] = std::uint8_t(value >> (8 * i));
}

bool DFUFile2::GetHeader(Header& header) const {
    header.bytes.fill(0);
    // Read in two steps: 16 bytes to learn the declared header length, then that many, limited to
    // the record and the image. Fields beyond a shorter header stay zero from the fill above.
    if (!BodyRead(header.bytes.data(), 0, 16))
        return false;
    const std::uint32_t n = std::min<std::uint32_t>(header.headerLength(), headerRecordLength);
    return BodyRead(header.bytes.data(), 0, std::min(n, imageLength()));
}

bool DFUFile2::SetHeader(const Header& header) {
    Header current;
    if (!GetHeader(current))
        return false;
    const std::uint32_t newLength = header.headerLength();
    // A header that fits the record replaces the old one whole, and the rest of the image shifts
    // if the lengths differ.
    if (newLength <= headerRecordLength)
        return BodyWrite(header.bytes.data(), 0, current.headerLength(), newLength);
    // A header longer than the record has bytes this object does not hold. They can be kept in
    // place, with only the record part overwritten, but not invented, so growing to such a length
    // is refused.
    if (current.headerLength() < newLength)
        return false;
    return BodyWrite(header.bytes.data(), 0, headerRecordLength, headerRecordLength);
}

bool DFUFile2::GetFooter(Footer& footer) const {
    const std::uint32_t n = imageLength();
    if (n < 4)
        return false;
    std::uint8_t b[4];
    if (!BodyRead(b, n - 4, 4))
        return false;
    // The footer is the last four bytes of the image, lowest byte first.
    footer.crc = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    return true;
}

bool DFUFile2::SetFooter(const Footer& footer) {
    const std::uint32_t n = imageLength();
    if (n < 4)
        return false;
    const std::uint8_t b[4] = {std::uint8_t(footer.crc), std::uint8_t(footer.crc >> 8), std::uint8_t(footer.crc >> 16),
                               std::uint8_t(footer.crc >> 24)};
    return BodyWrite(b, n - 4, 4, 4);
}

std::uint32_t DFUFile2::CalculateCRCBody() const {
    const std::uint32_t n = imageLength();
    // The footer is left out of its own checksum; an image under four bytes counts as an empty
    // range.
    return CalculateCRC(0, n >= 4 ? n - 4 : 0);
}

bool DFUFile2::IsVersion2() const {
    Header header;
    Footer footer;
    if (!GetHeader(header) || !GetFooter(footer))
        return false;
    const bool known = std::memcmp(header.bytes.data(), headerIdentifier1, 8) == 0 ||
                       std::memcmp(header.bytes.data(), headerIdentifier2, 8) == 0;
    // A nonzero version is enough, so a version 1 header passes as well. The CRC is compared last
    // because it walks the whole image, and the cheaper tests can settle the answer first.
    return known && header.version() != 0 && header.headerLength() >= 16 && footer.crc == CalculateCRCBody();
}

std::uint64_t DFUFile2::DescriptionAreaOffset(const Header& header) {
    // The description follows the header and all the areas. The lengths come from the file, so
    // they are summed in 64 bits to avoid wrapping.
    std::uint64_t offset = header.headerLength();
    for (unsigned i = 0; i < areaCount; ++i)
        offset += header.areaLength(i);
    return offset;
}

bool DFUFile2::BodyRead(void* buffer, std::uint64_t offset, std::uint64_t length) const {
    if (offset + length > imageLength())
        return false;
    if (length)
        std::memcpy(buffer, data_ptr() + offset, std::size_t(length));
    return true;
}

// Replaces oldLength bytes at offset with newLength bytes and shifts what follows. In a 500-byte
// image, replacing 10 bytes at 100 with 30 moves the 390 bytes from 110 to 130 and makes the
// length 520.
bool DFUFile2::BodyWrite(const void* data, std::uint32_t offset, std::uint32_t oldLength, std::uint32_t newLength) {
    const std::uint64_t n = imageLength();
    // Checked before the tail moves: a refused edit leaves the image as it was.
    if (std::uint64_t(offset) + oldLength > n || (!data && newLength != 0))
        return false;
    try {
        CMemFileX& image = **this;
        // The seeks below would otherwise change the position that other users of the image see.
        PositionKeeper keep(image);
        if (oldLength != newLength) {
            const std::uint64_t tailStart = std::uint64_t(offset) + oldLength;
            // The tail is copied out first, because resizing may move the storage and the old and
            // new places can overlap.
            std::vector<std::uint8_t> tail(data_ptr() + tailStart, data_ptr() + n);
            const std::uint64_t newEnd = std::uint64_t(offset) + newLength + tail.size();
            if (newEnd > 0xFFFFFFFFull)
                return false;
            image.SetLength(newEnd);
            image.Seek(std::int64_t(offset) + newLength, CFileX::begin);
            image.Write(tail.data(), std::uint32_t(tail.size()));
        }
        image.Seek(offset, CFileX::begin);
        // With newLength 0 this does nothing, so null data is accepted for a pure removal.
        image.Write(data, newLength);
        return true;
    } catch (const CExceptionX&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

CStringX DFUFile2::GetComment() const {
    Header header;
    CStringX text;
    if (!IsVersion2() || !GetHeader(header))
        return text;
    // Only a header of at least 104 bytes carries the description length; shorter ones fall back
    // to the fixed comment field.
    const std::uint32_t described = header.headerLength() >= 104 ? header.descriptionLength() : 0;
    if (described != 0) {
        // Both the offset and the length come from the file: the area must lie inside the image.
        const std::uint64_t at = DescriptionAreaOffset(header);
        if (at + described > imageLength())
            return text;
        const std::uint8_t* p = data_ptr() + at;
        std::wstring out;
        // The text is two-byte units, low byte first; an odd last byte is ignored.
        for (std::uint32_t i = 0; i + 1 < described; i += 2) {
            std::uint32_t unit = p[i] | std::uint32_t(p[i + 1]) << 8;
            if (unit == 0)
                break;
            // A surrogate pair is one character.
            if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < described) {
                const std::uint32_t low = p[i + 2] | std::uint32_t(p[i + 3]) << 8;
                if (low >= 0xDC00 && low < 0xE000) {
                    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step in i
                    // skips the second unit.
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    i += 2;
                }
            }
            out += wchar_t(unit);
        }
        text = CStringX(std::move(out));
    } else {
        std::wstring out;
        // The field needs no terminating zero when it is full.
        for (std::uint32_t i = 0; i < commentLength && header.comment()[i]; ++i)
            out += wchar_t(header.comment()[i]);
        text = CStringX(std::move(out));
    }
    // Removes the spaces with which SetComment pads the fixed field.
    text.TrimRight();
    return text;
}

// Stores the text twice: as printable ASCII in the header's fixed field and in full as the
// description. The order matters: the description is placed using the old header's layout, then
// the header is written, which may shift everything after it, and the footer comes last because it
// covers both.
bool DFUFile2::SetComment(const wchar_t* text) {
    Header header;
    if (!text || !IsVersion2() || !GetHeader(header))
        return false;
    const std::wstring wide(text);
    for (std::uint32_t i = 0; i < commentLength; ++i) {
        const wchar_t c = i < wide.size() ? wide[i] : L' ';
        header.comment()[i] = (c >= 32 && c <= 126) ? std::uint8_t(c) : ' ';
    }
    std::vector<std::uint8_t> description;
    for (wchar_t c : wide) {
        std::uint32_t u = std::uint32_t(c);
        auto put = [&](std::uint32_t unit) {
            description.push_back(std::uint8_t(unit));
            description.push_back(std::uint8_t(unit >> 8));
        };
        if (u > 0xFFFF && u <= 0x10FFFF) {
            // The reverse of the pairing in GetComment: 0x1F600 leaves 0xF600, whose high part
            // 0x3D gives D83D and low part 0x200 gives DE00.
            put(0xD800 + ((u - 0x10000) >> 10));
            put(0xDC00 + ((u - 0x10000) & 0x3FF));
        } else {
            put(u > 0xFFFF ? 0xFFFD : u);
        }
    }
    // With a shorter header there is no description to replace, so the new one is inserted.
    const std::uint32_t oldLength = header.headerLength() >= 104 ? header.descriptionLength() : 0;
    const std::uint64_t at = DescriptionAreaOffset(header);
    if (at > 0xFFFFFFFFull || description.size() > 0xFFFFFFFFull)
        return false;
    const auto newLength = std::uint32_t(description.size());
    if (!BodyWrite(description.data(), std::uint32_t(at), oldLength, newLength))
        return false;
    // Unsigned arithmetic also comes out right for a shorter text: 1000 + 20 - 50 gives 970.
    header.setTotalLength(header.totalLength() + newLength - oldLength);
    header.setDescriptionLength(newLength);
    if (header.version() < 2)
        header.setVersion(2);
    // A short header is extended to the full record so that it has room for the description
    // length. The total grows by the same amount, and SetHeader makes the space in the image.
    if (header.headerLength() < headerRecordLength) {
        header.setTotalLength(header.totalLength() + headerRecordLength - header.headerLength());
        header.setHeaderLength(headerRecordLength);
    }
    if (!SetHeader(header))
        return false;
    return SetFooter(Footer{CalculateCRCBody()});
}

namespace {
// The process-wide maps keyed by path; created by init, destroyed by deinit, never filled.
std::map<std::wstring, DFUFileCache>* contentCache = nullptr;
std::map<std::wstring, DFUFileCache::Info>* informationCache = nullptr;
}  // namespace

DFUFileCache::Info DFUFileCache::ReadInfo(const wchar_t* path) {
    Info info;
    CFileX::FileStatus status;
    // A path that cannot be examined yields the default Info.
    if (CFileX::GetStatus(path, status)) {
        info.length = std::uint32_t(status.m_size);
        info.time = status.m_mtime;
    }
    return info;
}

bool DFUFileCache::ReadCache(const wchar_t*) {
    length_ = 0;
    content_.Release();
    return false;
}

void DFUFileCache::WriteCache(const wchar_t*) const {}

void DFUFileCache::init() {
    // Repeated calls keep the existing map; deinit resets the pointer so that init can build a new
    // one.
    if (!contentCache)
        contentCache = new std::map<std::wstring, DFUFileCache>();
}

void DFUFileCache::deinit() {
    delete contentCache;
    contentCache = nullptr;
}

// The converted text is a temporary that lives until the constructor it is passed to has finished.
DFUFileInfoCache::DFUFileInfoCache(const char* path) : DFUFileInfoCache(CStringX::FromUtf8(path).str().c_str()) {}

DFUFileInfoCache::DFUFileInfoCache(const wchar_t* path) {
    DFUFileCache::ReadInfo(path);
    DFUFile2 file;
    // A file that fails to load leaves the fields at their initial values.
    if (!path || !file.ReadFile(path))
        return;
    // 1 stands for any file that loads but does not pass the IsVersion2 checks, including one with
    // a damaged footer.
    version_ = file.IsVersion2() ? 2 : 1;
    vendor_ = file.GetVendor();
    product_ = file.GetProduct();
    device_ = file.GetDevice();
    comment_ = file.GetComment();
}

void DFUFileInfoCache::init() {
    if (!informationCache)
        informationCache = new std::map<std::wstring, DFUFileCache::Info>();
}

void DFUFileInfoCache::deinit() {
    delete informationCache;
    informationCache = nullptr;
}
