// Where a flash dump goes: an image in memory, a text file of "@address value" lines (.xpv, .xdv,
// .xuv), or raw bytes. The .xbv writer is not supported and refuses every step.
//
// Ownership: a receiver borrows its image; a file receiver owns its file. Threads: the flash worker.
// Failure: each step answers false. A file is written beside its target under a temporary name and
// takes the target's name only on Complete(), so a failed or stopped dump leaves no partial file.
// Usage: FlashDumpToFileXPV out("fw.xdv"); engine.Dump(0, 0x10000, out);
#pragma once

#include "dect_updater/csr_spi_loader/include/chiputil/flashimg.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace chiputil {

class FlashDumpReceiver {
public:
    virtual ~FlashDumpReceiver() = default;
    // Words first up to (not including) end follow; a file gives addresses less base.
    virtual bool Prepare(std::uint32_t first, std::uint32_t end, std::uint32_t base) = 0;
    virtual bool Write(std::uint32_t address, std::uint32_t count, const std::uint16_t* words) = 0;
    virtual bool Complete() = 0;
    virtual std::string GetName() const = 0;
};

class FlashDumpToImage : public FlashDumpReceiver {
public:
    explicit FlashDumpToImage(FlashImage& image) : image_(image) {}
    bool Prepare(std::uint32_t, std::uint32_t, std::uint32_t) override;
    bool Write(std::uint32_t address, std::uint32_t count, const std::uint16_t* words) override;
    bool Complete() override { return true; }
    std::string GetName() const override { return "current image"; }

private:
    FlashImage& image_;
};

class FlashDumpToFile : public FlashDumpReceiver {
public:
    explicit FlashDumpToFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~FlashDumpToFile() override;
    bool Complete() override;
    std::string GetName() const override { return path_.string(); }

protected:
    bool open();
    bool put(const char* bytes, std::size_t length);

    std::filesystem::path path_;
    std::filesystem::path temporary_;
    std::FILE* file_ = nullptr;
};

class FlashDumpToFileXPV : public FlashDumpToFile {
public:
    using FlashDumpToFile::FlashDumpToFile;
    bool Prepare(std::uint32_t first, std::uint32_t end, std::uint32_t base) override;
    bool Write(std::uint32_t address, std::uint32_t count, const std::uint16_t* words) override;

private:
    std::uint32_t base_ = 0;
};

class FlashDumpToFileXBV : public FlashDumpToFile {
public:
    using FlashDumpToFile::FlashDumpToFile;
    bool Prepare(std::uint32_t, std::uint32_t, std::uint32_t) override { return false; }
    bool Write(std::uint32_t, std::uint32_t, const std::uint16_t*) override { return false; }
    bool Complete() override { return false; }
};

class FlashDumpToFileRaw : public FlashDumpToFile {
public:
    using FlashDumpToFile::FlashDumpToFile;
    bool Prepare(std::uint32_t, std::uint32_t, std::uint32_t) override { return open(); }
    bool Write(std::uint32_t address, std::uint32_t count, const std::uint16_t* words) override;
};

}  // namespace chiputil
