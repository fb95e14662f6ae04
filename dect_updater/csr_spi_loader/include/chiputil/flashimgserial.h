// Reader of BlueCore image files into a FlashImage: a program file (.xpv, words from 0x10000) and a
// data file (.xdv, words 0 to 0xFFFF) of "@<hex address> <hex value>" lines; other lines are ignored.
//
// Ownership: Serialise returns a reader the caller owns (or none); the reader does not own the image.
// Threads: none. Failure: a missing or unreadable file gives no reader (reader error 2); bad content
// (a "@" line without a hexadecimal address and value, an address of more than eight digits, a data
// address beyond the data part, an address beyond the image) sets the image's error, which the caller
// checks before burning.
// Usage: auto reader = FlashImageSerial::Serialise(&img, "fw.xpv"); if (!reader || img.GetError()) fail;
#pragma once

#include "dect_updater/csr_spi_loader/include/chiputil/flashimg.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace chiputil {

// Parses one image file's text into the image at the given word offset (0 data, 0x10000 program).
// Lines may end in CR LF. Returns false when any line was malformed or out of its part's range; the
// image's error is set then as well.
bool ParseImageText(std::string_view text, std::uint32_t offset, FlashImage& image);

class FlashImageSerial {
public:
    enum Error { kNoError = 0, kOutOfRange = 1, kFileAccess = 2 };
    static constexpr std::size_t kMaxPath = 259;

    virtual ~FlashImageSerial() = default;
    virtual int GetFileType() const = 0;

    static std::unique_ptr<FlashImageSerial> Serialise(FlashImage* image, const char* path);
    static void DeleteSerial(std::unique_ptr<FlashImageSerial> reader) { reader.reset(); }

    int GetLastError() const { return mLastError; }
    const char* GetErrorString() const;
    // Re-reads each file whose modification time changed since it was read.
    bool RefreshFiles();

protected:
    struct FileRecord {
        std::string path;
        std::uint32_t offset = 0;
        std::filesystem::file_time_type modified{};
    };

    explicit FlashImageSerial(FlashImage* image) : mImage(image) {}
    bool ReadFile(FileRecord& file);

    FlashImage* mImage;
    int mLastError = kNoError;
    FileRecord mData;
    FileRecord mProgram;
};

class FlashImageSerial_XPVXDV : public FlashImageSerial {
public:
    FlashImageSerial_XPVXDV(FlashImage* image, const std::string& baseName);
    int GetFileType() const override { return 0; }
    bool ReadAll();
};

}  // namespace chiputil
