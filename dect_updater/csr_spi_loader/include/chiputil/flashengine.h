// The flash engine: stops the chip, loads and starts the boot program, identifies the flash, compares
// the chip's per-sector CRC-32 values with the image's and erases and programs only the sectors that
// differ, checking each programmed sector by its CRC.
//
// Ownership: created and owned by the flash front (FlashInternal); borrows the front and the image.
// Threads: the flash worker thread only; KeepGoing() is polled between sectors and checks.
// Failure: operations answer false and leave an error code (flash_error_t) and messages on the front.
// Usage: FlashEngineBootProg engine(front); if (engine.InitSingle()) ok = engine.Burn(&image, false);
#pragma once

#include "dect_updater/csr_spi_loader/include/chiputil/chipstate.h"
#include "dect_updater/csr_spi_loader/include/chiputil/flashdump.h"
#include "dect_updater/csr_spi_loader/include/chiputil/flashimg.h"
#include "dect_updater/csr_spi_loader/include/chiputil/flashinternal.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace chiputil {

// Chip CRCs of the flash's sectors, one table per chip.
class FlashCrc {
public:
    static constexpr std::uint32_t kBlank = FlashImage::kErasedSectorCrc;
    FlashCrc(FlashInternal& front, ChipsState& chips, std::uint32_t sectors)
        : front_(front), chips_(chips), sectors_(sectors) {}
    bool Crc(const boot_prog_base& program, FlashImage* image);
    std::uint32_t Get(int chip, std::uint32_t sector) const {
        return tables_[chip].empty() ? 0 : tables_[chip][sector];
    }
    bool Changed(int chip, std::uint32_t sector, FlashImage* image) const;
    bool Blank(int chip, std::uint32_t sector) const { return Get(chip, sector) == kBlank; }
    bool Matches(FlashImage* image) const;

private:
    FlashInternal& front_;
    ChipsState& chips_;
    std::uint32_t sectors_;
    std::array<std::vector<std::uint32_t>, ChipsState::kChips> tables_;
};

class FlashEngine {
public:
    explicit FlashEngine(FlashInternal& front);
    virtual ~FlashEngine() = default;
    virtual bool InitSingle() = 0;
    // Chips behind a multiplexer: the mask's chips, or all sixteen probed with mask 0.
    virtual bool InitMulti(std::uint32_t chipMask, bool maskedChipsOnly) = 0;
    virtual bool Identify() = 0;
    // The whole flash to files: kind 0 .xdv and .xpv pair, 1 one text file (.xuv), 2 .xbv (not
    // supported: fails), other raw bytes (.bin); the extension is added when the path has none.
    virtual bool Dump(const std::string& path, int kind) = 0;
    virtual bool Dump(FlashDumpReceiver& receiver) = 0;
    virtual bool Dump(std::uint32_t first, std::uint32_t end, FlashDumpReceiver& receiver) = 0;
    virtual bool Erase() = 0;
    virtual bool Verify(FlashImage* image) = 0;
    virtual bool Burn(FlashImage* image, bool restart) = 0;
    virtual void GetFlashInfo(flash_info_t& info) = 0;
    virtual bool MemoryTest() = 0;

    bool KeepGoing() const { return front_.KeepGoing(); }
    void Progress(std::uint32_t done, std::uint32_t total) { front_.Progress(done, total); }
    std::uint32_t GetDetectedDevs() const { return detectedChips_; }
    std::uint32_t GetFailedDevs() const { return failedChips_; }
    std::uint16_t GetSectorsErased() const { return sectorsErased_; }
    std::uint16_t GetSectorsBurned() const { return sectorsBurned_; }
    std::uint32_t GetSectors() const { return sectors_; }
    void ReportFailedChips(std::uint32_t mask, int level, const char* text);
    void ReportDetectedChips(std::uint32_t mask, const char* text);
    // The chip type from the chip's registers now (0 for an unknown chip).
    int RereadChipType();

protected:
    FlashInternal& front_;
    std::uint32_t sectors_ = 0;
    std::uint32_t detectedChips_ = 0;
    std::uint32_t failedChips_ = 0xFFFF;
    std::uint16_t sectorsErased_ = 0;
    std::uint16_t sectorsBurned_ = 0;
    int chipType_ = 0;
};

class FlashEngineBootProg : public FlashEngine {
public:
    static constexpr std::uint32_t kMaxSectors = 2048;  // buffer A holds two CRC words per sector

    explicit FlashEngineBootProg(FlashInternal& front) : FlashEngine(front) {}
    bool InitSingle() override;
    bool InitMulti(std::uint32_t chipMask, bool maskedChipsOnly) override;
    bool Identify() override;
    bool Dump(const std::string& path, int kind) override;
    bool Dump(FlashDumpReceiver& receiver) override;
    bool Dump(std::uint32_t first, std::uint32_t end, FlashDumpReceiver& receiver) override;
    bool Erase() override;
    bool Verify(FlashImage* image) override;
    bool Burn(FlashImage* image, bool restart) override;
    void GetFlashInfo(flash_info_t& info) override;
    bool MemoryTest() override;

private:
    bool Init();
    bool DownloadBootProg();
    bool Single();
    bool Multi(bool restart);
    bool imageFits();
    bool dump(std::uint32_t first, std::uint32_t end, std::uint32_t base, FlashDumpReceiver& receiver);
    bool readSector(std::uint32_t sector, std::vector<std::uint16_t>& words);
    bool broadcast_erase(std::uint16_t& counter);
    void broadcast_erase_sector(std::uint32_t sector);
    bool broadcast_do_burn(bool abandonOnFailure, std::uint16_t& counter, std::vector<bool>& failed);
    bool burn_skip_sector(std::uint32_t sector);
    bool program(std::uint32_t sector, bool bufferA);
    bool WriteFlashAddr(std::uint32_t wordAddress);
    std::uint32_t ReadBootResult();
    std::uint16_t SpiRead(std::uint16_t address);
    void describe(int chip);
    std::vector<std::uint32_t> changedNotBlank(int chip);
    ChipsState::Sink chipSink();

    std::unique_ptr<ChipsState> chips_;
    std::unique_ptr<FlashCrc> crc_;
    const boot_prog_base* program_ = nullptr;
    int flashType_ = 0;
    int manufacturer_ = -1;
    int device_ = -1;
    bool multi_ = false;
    bool restartAll_ = false;
    FlashImage* image_ = nullptr;
};

}  // namespace chiputil
