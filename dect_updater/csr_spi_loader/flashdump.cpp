/*
 * Receives dumped flash words and stores them either in an image or in a file, as address text or
 * raw bytes. Prepare comes first, then the writes, then Complete for files. File output grows
 * under a temporary name and takes the real name only on completion, so an aborted dump leaves an
 * existing target as it was.
 */
#include "dect_updater/csr_spi_loader/include/chiputil/flashdump.h"

#include <unistd.h>
#include <system_error>

namespace chiputil {

bool FlashDumpToImage::Prepare(std::uint32_t, std::uint32_t, std::uint32_t) {
    image_.ClearAll();
    // Write reports the image's error state, so an old error would make the first block fail.
    image_.ClearError();
    return true;
}

bool FlashDumpToImage::Write(std::uint32_t address, std::uint32_t count, const std::uint16_t* words) {
    for (std::uint32_t i = 0; i < count; ++i)
        image_.Write(address + i, words[i]);
    return !image_.GetError();
}

FlashDumpToFile::~FlashDumpToFile() {
    // A file still open here was never completed, so its partial output is deleted.
    if (file_ != nullptr) {
        std::fclose(file_);
        std::error_code ignored;
        std::filesystem::remove(temporary_, ignored);
    }
}

bool FlashDumpToFile::open() {
    if (file_ != nullptr)
        return false;
    temporary_ = path_;
    // The suffix keeps the file in the target's folder, where a rename needs no copy, and the
    // process id keeps two processes apart.
    temporary_ += ".part-" + std::to_string(::getpid());
    file_ = std::fopen(temporary_.c_str(), "wb");
    return file_ != nullptr;
}

bool FlashDumpToFile::put(const char* bytes, std::size_t length) {
    return file_ != nullptr && std::fwrite(bytes, 1, length, file_) == length;
}

bool FlashDumpToFile::Complete() {
    if (file_ == nullptr)
        return false;
    // Closing flushes the last buffered bytes and can fail on a full disk, so its result decides
    // whether the rename happens.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    std::error_code error;
    if (closed)
        std::filesystem::rename(temporary_, path_, error);
    if (!closed || error) {
        std::filesystem::remove(temporary_, error);
        return false;
    }
    return true;
}

bool FlashDumpToFileXPV::Prepare(std::uint32_t, std::uint32_t, std::uint32_t base) {
    base_ = base;
    return open();
}

// Addresses are relative to the base: with base 0x100, the word 0x1234 at 0x110 becomes "@000010
// 1234".
bool FlashDumpToFileXPV::Write(std::uint32_t address, std::uint32_t count, const std::uint16_t* words) {
    char line[32];
    for (std::uint32_t i = 0; i < count; ++i) {
        const int n = std::snprintf(line, sizeof line, "@%06lx %04x\r\n",
                                    static_cast<unsigned long>(address + i - base_), static_cast<unsigned>(words[i]));
        if (!put(line, static_cast<std::size_t>(n)))
            return false;
    }
    return true;
}

// The address is not used, so blocks must arrive in order and without gaps. The high byte goes
// first: 0x1234 is stored as 12 34.
bool FlashDumpToFileRaw::Write(std::uint32_t, std::uint32_t count, const std::uint16_t* words) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const char bytes[2] = {static_cast<char>(words[i] >> 8), static_cast<char>(words[i] & 0xFF)};
        if (!put(bytes, 2))
            return false;
    }
    return true;
}

}  // namespace chiputil
