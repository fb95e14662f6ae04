#pragma once
// A file over the C standard streams (CFileX) and an in-memory file with the same interface (CMemFileX).
// Open answers false when it cannot open; every other failure of a file operation throws CExceptionX
// with one of the texts "Chsize Error", "Tell Error", "Seek Error", "Write Error", "Read Error",
// "GetPosition Error". One thread per object.
// Usage: CFileX f; if (f.Open(L"/path", CFileX::modeRead)) { auto n = f.GetLength(); f.Read(buf, n); }

#include "dfu_library/CFieX/CStringX.h"
#include "dfu_library/CFieX/CTimeX.h"
#include "dfu_library/CFieX/SmartPtr.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class CExceptionX {
public:
    explicit CExceptionX(const wchar_t* message) : message_(message) {}
    const std::wstring& GetMessage() const { return message_; }

private:
    std::wstring message_;
};

class CFileX {
public:
    enum OpenFlags : std::uint32_t {
        modeRead = 1,
        modeWrite = 2,
        modeCreate = 4,
        shareDenyRead = 8,
        shareDenyWrite = 0x10,
        shareExclusive = 0x18,
        modeNoTruncate = 0x20,
    };
    enum SEEK { begin = 0, end = 1 };
    struct FileStatus {
        CTimeX m_mtime;
        std::int64_t m_size = 0;
    };

    CFileX();
    virtual ~CFileX();
    CFileX(const CFileX&) = delete;
    CFileX& operator=(const CFileX&) = delete;

    virtual CStringX GetFilePath() const;
    virtual void SetFilePath(const wchar_t* path);
    virtual bool Open(const wchar_t* path, std::uint32_t flags);
    virtual void Close();
    virtual void SetLength(std::uint64_t length);
    virtual std::uint64_t GetLength() const;
    virtual void Write(const void* data, std::uint32_t count);
    virtual std::uint32_t Read(void* buffer, std::uint32_t count);
    virtual void Seek(std::int64_t offset, std::uint32_t origin);
    virtual std::uint64_t GetPosition() const;

    static bool GetStatus(const wchar_t* path, FileStatus& status);

private:
    SmartPtr<CStringX> common_impl_;
    SmartPtr<std::FILE*> specific_impl_;
};

class CMemFileX : public CFileX {
public:
    bool Open(const wchar_t* path, std::uint32_t flags) override;
    void Close() override {}
    void SetLength(std::uint64_t length) override;
    std::uint64_t GetLength() const override;
    void Write(const void* data, std::uint32_t count) override;
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    // From the start, a negative offset is refused ("Seek Error"). From the end, a position before the
    // start is kept: reads there give nothing and writes fail.
    void Seek(std::int64_t offset, std::uint32_t origin) override;
    std::uint64_t GetPosition() const override;

    // The image's bytes (its length, not its capacity).
    const std::uint8_t* data() const { return image_ ? image_->bytes.data() : nullptr; }
    // The same bytes to fill in place (after SetLength), for a reader that copies a file straight in.
    std::uint8_t* writableData() { return image().bytes.data(); }

private:
    struct Image {
        std::vector<std::uint8_t> bytes;  // capacity as allocated; length below
        std::uint32_t length = 0;
        std::int64_t position = 0;
    };
    Image& image();
    SmartPtr<Image> image_;
};
