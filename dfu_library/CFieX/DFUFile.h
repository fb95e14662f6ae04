#pragma once
// Firmware files with the USB DFU 1.1 file suffix (DFUFile), the CSR version-2 layout inside their image
// (DFUFile2), the identification of a file for information queries (DFUFileInfoCache), the file CRC
// (CRC) and the result value of the file classes and the download controllers (DFUEngine::Result).
// Files are outside input: every length is checked against the bytes present before a read or an
// allocation. A file object holds its whole image in memory; one thread at a time, no locking.
// Usage: DFUFile f; if (f.ReadFile(L"/path/fw.dfu")) { auto n = f->GetLength(); f->Read(buf, n); }

#include "dfu_library/CFieX/CFileX.h"
#include "dfu_library/CFieX/CStringX.h"
#include "dfu_library/CFieX/CTimeX.h"
#include "dfu_library/CFieX/SmartPtr.h"

#include <array>
#include <cstdint>

namespace DFUEngine {

using ResultCode = std::uint32_t;
enum Operation : std::int32_t { operationNone = 0 };
enum SubOperation : std::int32_t { subOperationNone = 0 };

class Result {
public:
    Result(ResultCode code = 0, const CStringX& detail = CStringX()) : code_(code), detail_(detail) {}
    // Code 4 takes the system's error text as detail, every other code an empty one.
    Result& operator=(ResultCode code);
    explicit operator bool() const { return code_ == 0; }
    ResultCode GetCode() const { return code_; }
    const CStringX& GetDetail() const { return detail_; }
    static CStringX GetOSError() { return CStringX(); }
    // No message table is kept for result codes.
    CStringX operator()(bool) const { return CStringX(); }

private:
    ResultCode code_ = 0;
    CStringX detail_;
};

struct Activity {
    Operation operation = operationNone;
    std::uint32_t bytesDone = 0;
    std::uint32_t bytesTotal = 0;
    Result result;
    SubOperation subOperation = subOperationNone;
    std::uint32_t baudRate = 0;
    CStringX deviceName;
};

struct Status {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    CStringX text;
    std::uint32_t third = 0;
    Activity activity;
};

}  // namespace DFUEngine

// The USB DFU 1.1 file CRC: reflected 0xEDB88320, no final inversion. Runs of bytes go eight at a time
// through eight tables (slicing-by-8), several times the speed of one table lookup per byte.
class CRC {
public:
    static const std::array<std::uint32_t, 256> tableCRC;
    explicit CRC(std::uint32_t initial = 0xFFFFFFFF) : value_(initial) {}
    std::uint32_t operator()(const void* bytes, std::uint32_t length);
    static std::uint32_t update(std::uint32_t crc, std::uint8_t byte) {
        return (crc >> 8) ^ tableCRC[(crc ^ byte) & 0xFF];
    }
    static std::uint32_t update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t length);

private:
    std::uint32_t value_;
};

class DFUFile {
public:
    static constexpr char suffixSignature[3] = {'U', 'F', 'D'};
    static constexpr std::uint32_t suffixLength = 16;

#pragma pack(push, 1)
    struct Suffix {
        std::uint16_t bcdDevice;
        std::uint16_t idProduct;
        std::uint16_t idVendor;
        std::uint16_t bcdDFU;
        std::uint8_t ucDfuSignature[3];
        std::uint8_t bLength;
        std::uint32_t dwCRC;
    };
#pragma pack(pop)
    static_assert(sizeof(Suffix) == 16);

    DFUFile();
    explicit DFUFile(const wchar_t* path);
    virtual ~DFUFile() = default;
    DFUFile(const DFUFile&) = delete;
    DFUFile& operator=(const DFUFile&) = delete;

    DFUEngine::Result Reset();
    DFUEngine::Result ReadFile(const wchar_t* path);
    // The same over an already open file (any CFileX, a CMemFileX too); the path is the detail of failures.
    // The file stays open whatever the result: it is the caller's to close.
    DFUEngine::Result ReadFrom(CFileX& file, const CStringX& path);
    DFUEngine::Result WriteFile(const wchar_t* path) const;

    void GetSuffix(Suffix& suffix) const;
    void SetSuffix(const Suffix& suffix) {
        suffix_ = suffix;
    }
    std::uint16_t GetVendor() const {
        return suffix_.idVendor;
    }
    std::uint16_t GetProduct() const {
        return suffix_.idProduct;
    }
    std::uint16_t GetDevice() const {
        return suffix_.bcdDevice;
    }
    void SetVendor(std::uint16_t v) {
        suffix_.idVendor = v;
    }
    void SetProduct(std::uint16_t v) {
        suffix_.idProduct = v;
    }
    void SetDevice(std::uint16_t v) {
        suffix_.bcdDevice = v;
    }

    // CRC of image bytes start to end - 1 (end cut to the image); start >= end gives 0xFFFFFFFF.
    std::uint32_t CalculateCRC(std::uint32_t start, std::uint32_t end) const;
    std::uint32_t CalculateCRCDFU() const;

    CMemFileX& operator*() {
        return data_;
    }
    const CMemFileX& operator*() const {
        return data_;
    }
    CMemFileX* operator->() {
        return &data_;
    }
    const CMemFileX* operator->() const {
        return &data_;
    }

protected:
    std::uint32_t imageLength() const {
        return std::uint32_t(data_.GetLength());
    }
    const std::uint8_t* data_ptr() const {
        return data_.data();
    }

private:
    CMemFileX data_;
    Suffix suffix_{};
};

class DFUFile2 : public DFUFile {
public:
    static constexpr char headerIdentifier1[8] = {'C', 'S', 'R', '-', 'd', 'f', 'u', '1'};
    static constexpr char headerIdentifier2[8] = {'C', 'S', 'R', '-', 'd', 'f', 'u', '2'};
    static constexpr std::uint32_t headerRecordLength = 968;
    static constexpr std::uint32_t commentLength = 64;
    static constexpr std::uint32_t areaCount = 5;

    // The header as it stands in the image (little-endian fields at their offsets), the rest zero.
    struct Header {
        std::array<std::uint8_t, headerRecordLength> bytes{};
        std::uint16_t version() const { return std::uint16_t(read(8, 2)); }
        std::uint32_t totalLength() const { return read(10, 4); }
        std::uint16_t headerLength() const { return std::uint16_t(read(14, 2)); }
        std::uint32_t areaLength(unsigned i) const { return read(80 + 4 * i, 4); }
        std::uint32_t descriptionLength() const { return read(100, 4); }
        const std::uint8_t* comment() const { return bytes.data() + 16; }
        void setVersion(std::uint16_t v) { write(8, 2, v); }
        void setTotalLength(std::uint32_t v) { write(10, 4, v); }
        void setHeaderLength(std::uint16_t v) { write(14, 2, v); }
        void setDescriptionLength(std::uint32_t v) { write(100, 4, v); }
        std::uint8_t* comment() { return bytes.data() + 16; }

    private:
        std::uint32_t read(unsigned at, unsigned width) const;
        void write(unsigned at, unsigned width, std::uint32_t value);
    };
    struct Footer {
        std::uint32_t crc = 0;
    };

    using DFUFile::DFUFile;

    bool IsVersion2() const;
    bool GetHeader(Header& header) const;
    bool SetHeader(const Header& header);
    bool GetFooter(Footer& footer) const;
    bool SetFooter(const Footer& footer);
    std::uint32_t CalculateCRCBody() const;
    // Header length plus the five area lengths, summed without wrapping.
    static std::uint64_t DescriptionAreaOffset(const Header& header);
    bool BodyRead(void* buffer, std::uint64_t offset, std::uint64_t length) const;
    // Replaces the `oldLength` bytes at `offset` by the `newLength` at `data`, what follows moving with them.
    // False, with the image as it was, for a range outside the image, no bytes to write, an image that would pass
    // 32 bits, or no memory for it.
    bool BodyWrite(const void* data, std::uint32_t offset, std::uint32_t oldLength, std::uint32_t newLength);
    CStringX GetComment() const;
    bool SetComment(const wchar_t* text);
};

// Process-wide content cache; nothing is ever stored in it, every query reads the file again.
class DFUFileCache {
public:
    struct Info {
        std::uint32_t length = 0;
        CTimeX time;
        friend bool operator==(const Info& a, const Info& b) {
            return a.length == b.length && a.time.GetTime() == b.time.GetTime();
        }
    };

    DFUFileCache() = default;
    DFUFileCache(std::uint32_t length, SmartPtr<std::uint8_t, true> content) : length_(length), content_(content) {}
    std::uint32_t GetLength() const { return length_; }
    SmartPtr<std::uint8_t, true> GetData() const { return content_; }
    static Info ReadInfo(const wchar_t* path);
    bool ReadCache(const wchar_t* path);
    void WriteCache(const wchar_t* path) const;
    static void init();
    static void deinit();

private:
    std::uint32_t length_ = 0;
    SmartPtr<std::uint8_t, true> content_;
};

class DFUFileInfoCache {
public:
    explicit DFUFileInfoCache(const wchar_t* path);
    // The controllers' form: a UTF-8 path.
    explicit DFUFileInfoCache(const char* path);

    bool IsValid() const { return version_ != 0; }
    bool IsVersion2() const { return version_ == 2; }
    std::uint16_t GetVendor() const { return vendor_; }
    std::uint16_t GetProduct() const { return product_; }
    std::uint16_t GetDevice() const { return device_; }
    const CStringX& GetComment() const { return comment_; }
    static void init();
    static void deinit();

private:
    std::uint32_t version_ = 0;
    std::uint16_t vendor_ = 0;
    std::uint16_t product_ = 0;
    std::uint16_t device_ = 0;
    CStringX comment_;
};
