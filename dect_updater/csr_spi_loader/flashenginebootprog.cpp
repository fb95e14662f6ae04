/*
 * Works on a chip's flash through a small stub program that is loaded into the chip over the
 * transport and then takes numbered commands. InitSingle or InitMulti has to come first: it
 * creates the chip state, downloads the stub and ends in Identify, whose sector count sizes the
 * later work. Burn and Verify first have the stub sum the sectors and compare those CRCs with the
 * image, so that only differing sectors are erased and programmed. The chip state is shared by the
 * steps: a disabled chip sits out until EnableChips, while a failed chip stays out. Commands
 * mostly go to the chips by broadcast, and results are then read back chip by chip.
 */
#include "dect_updater/csr_spi_loader/include/chiputil/flashcrc.h"
#include "dect_updater/csr_spi_loader/include/chiputil/flashengine.h"
#include "dect_updater/csr_spi_loader/include/chiputil/pttransport.h"
#include "dect_updater/csr_spi_loader/include/chiputil/xaphelper.h"
#include "dect_updater/engine_log.h"

#include <algorithm>
#include <filesystem>
#include <string>

namespace chiputil {
namespace {

// Flash addresses here count 16-bit words, so a sector number times this gives the sector's first
// word address: sector 15 starts at 0xF000.
constexpr std::uint32_t kSector = FlashImage::kSectorWords;

// Puts a space before each number, which is why the callers print "Sector%s" without one: sectors
// 3 and 7 give "Sector 3 7".
std::string sectorList(const std::vector<std::uint32_t>& sectors) {
    std::string text;
    for (std::uint32_t s : sectors)
        text += " " + std::to_string(s);
    return text;
}

}  // namespace

// Construction already reads from the chip, so the transport has to be open before an engine is
// made.
FlashEngine::FlashEngine(FlashInternal& front) : front_(front) {
    chipType_ = RereadChipType();
}

// Tries the identity register at 0xFF9A first and turns to 0xFE81 only if that gives zero or
// cannot be read. A result of 0 means the chip was not recognised.
int FlashEngine::RereadChipType() {
    std::uint16_t ff9a = 0;
    std::uint16_t fe81 = 0;
    // A failed read is treated like a zero identity, so both lead to the second register.
    if (pttrans_read_verify(0xFF9A, &ff9a) != 0)
        ff9a = 0;
    if (ff9a == 0 && pttrans_read_verify(0xFE81, &fe81) != 0)
        fe81 = 0;
    CXapHelper chip(ff9a, ff9a == 0 ? fe81 : 0);
    if (ff9a != 0) {
        // Two older chips share an identity; the analogue version tells them apart.
        std::uint16_t ana = 0;
        if (pttrans_read_verify(0xFF7D, &ana) != 0)
            ana = 0;
        chip.SetFF9AWithAnaVersion(ff9a, ana);
    }
    return chip.IsReadyForUse() ? chip.GetChipType() : 0;
}

// Bit n of the mask stands for chip n, so 0x5 reports chips 0 and 2. The mask replaces the stored
// one even when it is zero, which clears earlier failures.
void FlashEngine::ReportFailedChips(std::uint32_t mask, int level, const char* text) {
    failedChips_ = mask;
    for (int chip = 0; chip < ChipsState::kChips; ++chip) {
        if ((mask & (1u << chip)) != 0)
            front_.emucon_debug(level, chip, "%s", text);
    }
}

void FlashEngine::ReportDetectedChips(std::uint32_t mask, const char* text) {
    detectedChips_ = mask;
    for (int chip = 0; chip < ChipsState::kChips; ++chip) {
        if ((mask & (1u << chip)) != 0)
            front_.emucon_debug(3, chip, "%s", text);
    }
}

// The returned function captures this engine, so the engine must outlive the chip state that calls
// it.
ChipsState::Sink FlashEngineBootProg::chipSink() {
    return [this](chip_state_mess m, int chip, std::uint32_t a, std::uint32_t b, bool error) {
        front_.chipStateMessage(m, chip, a, b, error);
    };
}

// A failed read gives 0, just like a register that holds zero. Code that has to tell the two apart
// calls the transport directly, as FlashCrc::Crc does.
std::uint16_t FlashEngineBootProg::SpiRead(std::uint16_t address) {
    std::uint16_t value = 0;
    if (pttrans_read_verify(address, &value) != 0)
        return 0;
    return value;
}

// The stub leaves its 32-bit result with the high word at the lower address: 0x0001 followed by
// 0x2345 reads as 0x00012345.
std::uint32_t FlashEngineBootProg::ReadBootResult() {
    return static_cast<std::uint32_t>(SpiRead(program_->result)) << 16 |
           SpiRead(static_cast<std::uint16_t>(program_->result + 1));
}

// Splits the address high word first, so 0x1F000 is sent as 0x0001 and 0xF000. After a failure the
// chip may hold half of a new address, so callers must not send a flash command then.
bool FlashEngineBootProg::WriteFlashAddr(std::uint32_t wordAddress) {
    // Verified: a flash address that did not arrive would erase or program another sector.
    return pttrans_write_verify(program_->flashAddress, static_cast<std::uint16_t>(wordAddress >> 16)) == 0 &&
           pttrans_write_verify(static_cast<std::uint16_t>(program_->flashAddress + 1),
                                static_cast<std::uint16_t>(wordAddress)) == 0;
}

// Picks the stub by chip generation, chip type and flash target, loads it into the chips together
// and starts them one by one. Chips that would not start are marked in the chip state, and that is
// what Init looks at afterwards.
bool FlashEngineBootProg::DownloadBootProg() {
    if (!chips_->ChipOk(-1)) {
        front_.errorCode = FLASH_ERROR_BOOT_PROG;
        front_.emucon_debug(3, -1, "Could not communicate with any chips");
        return false;
    }
    // The chip's identity registers are outside input: an unknown chip gets no program at all.
    const std::unique_ptr<CXapHelper> chip = pttrans_xap_helper();
    if (!chip->IsReadyForUse()) {
        front_.errorCode = FLASH_ERROR_BOOT_PROG;
        front_.emucon_debug(3, 0, "Could not download boot program");
        chips_->FailChip(0);
        return false;
    }
    const auto generation = static_cast<int>(ChipGenerationOf(chip->GetFF9A(), chip->GetFE81()));
    program_ = &BootProg_Choose(generation, chip->GetChipType(), front_.flashTarget);
    front_.currentOperation = FLASH_OP_DOWNLOADING_BOOT;
    front_.emucon_debug(1, -1, "Downloading Flash Stub...");
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // Has to be repeated in each round, because starting the chips below leaves a single one
        // selected.
        chips_->SelectBroadcast(front_.broadcastDelays);
        // A chip set shares one broadcast write: a verifying write would read back from one chip only.
        const bool loaded = BootProg_Download(*program_, !multi_);
        bool startFailed = false;
        for (int c = 0; c < ChipsState::kChips; ++c) {
            if (!chips_->ChipOk(c))
                continue;
            chips_->SelectChip(c);
            // A failed load starts no chip and counts as a failed start for each active one.
            if (loaded && BootProg_Start(*program_, front_.crystalMHz))
                continue;
            startFailed = true;
            // A first failure is only retried. A chip that fails again in the second round is
            // dropped, so the third round loads and starts the chips that remain.
            if (attempt == 2) {
                front_.emucon_debug(3, c, "Could not download boot program");
                front_.errorCode = FLASH_ERROR_BOOT_PROG;
                chips_->FailChip(c);
            }
        }
        const bool active = chips_->WaitForChips(*program_, 3000, false);
        // Leaving early takes both: no start failed in this round, and the wait for the stub
        // succeeded.
        if (!startFailed && active)
            break;
    }
    // The start loop selected single chips, so broadcast is chosen again to give the test mode to
    // all of them and to leave Identify with the right selection.
    chips_->SelectBroadcast(front_.broadcastDelays);
    pttrans_write_verify(program_->testMode, static_cast<std::uint16_t>(front_.testMode));
    return true;
}

bool FlashEngineBootProg::InitSingle() {
    // Must be set before the download, which uses it to choose between a verified and an
    // unverified load, and before Burn, which uses it to choose Single or Multi.
    multi_ = false;
    restartAll_ = false;
    ChipsState::Settings settings;
    settings.stream = front_.stream;
    settings.suppressReset = front_.suppressReset;
    chips_ = std::make_unique<ChipsState>(chipSink(), settings, front_.streamGiven);
    // The result can be dropped here, since Init starts by asking whether an active chip is left.
    DownloadBootProg();
    return Init();
}

// A zero mask means that the caller named no chips; those found are then reported as detected.
bool FlashEngineBootProg::InitMulti(std::uint32_t chipMask, bool maskedChipsOnly) {
    multi_ = true;
    // Kept for the end of Multi, where it is handed to RestartChip.
    restartAll_ = maskedChipsOnly || chipMask == 0;
    ChipsState::Settings settings;
    settings.stream = front_.stream;
    settings.multiplexed = true;
    settings.suppressReset = front_.suppressReset;
    settings.chipMask = chipMask;
    settings.maskedChipsOnly = maskedChipsOnly;
    chips_ = std::make_unique<ChipsState>(chipSink(), settings, front_.streamGiven);
    if (chipMask == 0)
        ReportDetectedChips(chips_->GetDetectedChips(), "Detected");
    ReportFailedChips(chips_->GetFailedChips(), 3, "Failed to stop / is not connected");
    DownloadBootProg();
    return Init();
}

// Turns the identified sector count into a verdict. Only a count from 1 to kMaxSectors creates the
// CRC tables, and Burn and Verify refuse to run without them.
bool FlashEngineBootProg::Init() {
    if (!chips_->ChipOk(-1)) {
        failedChips_ = chips_->GetFailedChips();
        // An error code set earlier is more precise than this general one, so it is kept.
        if (front_.errorCode == 0)
            front_.errorCode = FLASH_ERROR_BOOT_PROG;
        return false;
    }
    if (!Identify())
        return false;
    if (sectors_ != 0 && sectors_ <= kMaxSectors) {
        crc_ = std::make_unique<FlashCrc>(front_, *chips_, sectors_);
        // Even with usable flash the result is false if the user has stopped the operation
        // meanwhile.
        return KeepGoing();
    }
    const bool serial = front_.flashTarget == 1 || front_.flashTarget == 2;
    // Separates "nothing there" from "something unknown". A serial target with no sectors and IDs
    // 0x12 and 0x3456 did answer, so it is unsupported; IDs of all ones or all zeros count as no
    // flash. A count above kMaxSectors is also unsupported, whatever the IDs.
    const bool noFlash = sectors_ == 0 && ((serial && manufacturer_ == 0xFF && device_ == 0xFFFF) ||
                                           (manufacturer_ == 0 && device_ == 0) || !serial);
    if (noFlash) {
        front_.errorCode = FLASH_ERROR_NO_FLASH;
        if (serial || (manufacturer_ == 0 && device_ == 0)) {
            front_.emucon_debug(1, -1, "No flash found (JEDEC-ID: manufacturer = 0x%04X, device = 0x%04X)",
                                manufacturer_, device_);
        } else {
            front_.emucon_debug(2, -1, "No flash found");
        }
    } else {
        front_.errorCode = FLASH_ERROR_UNSUPPORTED_FLASH;
        front_.emucon_debug(1, -1, "Unsupported Flash (JEDEC-ID: manufacturer = 0x%04X, device = 0x%04X)",
                            manufacturer_, device_);
    }
    return false;
}

// Only reports; it changes no engine state. The chip must already be selected, and it must run
// while bufferA still holds the answer to the identify command.
void FlashEngineBootProg::describe(int chip) {
    std::unique_ptr<CXapHelper> helper = pttrans_xap_helper();
    const auto generation = ChipGenerationOf(helper->GetFF9A(), helper->GetFE81());
    const char* name = helper->GetDisplayName();
    if (generation == ChipGeneration::UniFi) {
        front_.title("Chip version (0x%04x) '%s'", helper->GetFE81(), name);
        return;
    }
    front_.emucon_debug(1, chip, "Chip version: 0x%04x", helper->GetFF9A());
    switch (flashType_) {
        case 1:
            front_.title("Recognized AMD-compatible device on %s, ManID=0x%X DevID=0x%X", name, manufacturer_, device_);
            break;
        case 2:
            front_.title("Recognized a pair of 8-bit devices on %s, ManID=0x%X DevID=0x%X", name, manufacturer_,
                         device_);
            break;
        case 3:
            front_.title("Recognized Intel type device on %s ManID=0x%X DevID=0x%X", name, manufacturer_, device_);
            break;
        case 32:
        case 64:
        case 65:
            if (front_.flashTarget == 1 || front_.flashTarget == 2) {
                front_.title("Recognised %s-Flash on %s (JEDEC-ID: ManID=0x%04X, DevID=0x%04X)",
                             front_.flashTarget == 1 ? "SPI" : "SQI", name, manufacturer_, device_);
            } else {
                front_.title("Recognised Internal Flash on %s", name);
            }
            break;
        case 66:
            front_.title("Recognised SPI-Flash on %s", name);
            break;
        default:
            front_.title("Unrecognized flash on %s (ManID=0x%X DevID=0x%X), assuming JEDEC", name, manufacturer_,
                         device_);
    }
    front_.emucon_debug(1, chip, "Flash identified for %s, offset = 0x%x", name, SpiRead(program_->offset));
    // The identify command leaves the flash's query data in bufferA, with the manufacturer and
    // device IDs in its first two words.
    std::uint16_t words[80] = {};
    if (pttrans_read_block_verify(program_->bufferA, 80, words) != 0)
        return;
    // Only the low byte of each word carries query data; whatever the upper half holds is ignored.
    auto q = [&](int i) { return words[i] & 0xFF; };
    // The Common Flash Interface marks valid query data with "QRY" at offset 16. Without that mark
    // the codes below would be decoded from unrelated words.
    if (q(16) != 'Q' || q(17) != 'R' || q(18) != 'Y') {
        front_.emucon_debug(1, chip, "No CFI data.");
        return;
    }
    // The command set code is stored low byte first: 0x01 and then 0x07 make 0x0701.
    switch (q(19) | q(20) << 8) {
        case 0:
            front_.emucon_debug(1, chip, "No Alternate Vendor Command Set and Control Interface is specified");
            break;
        case 1:
            front_.emucon_debug(1, chip, "Intel/Sharp Extended Command Set");
            break;
        case 2:
            front_.emucon_debug(1, chip, "AMD/Fujitsu Standard Command Set");
            break;
        case 3:
            front_.emucon_debug(1, chip, "Intel Standard Command Set");
            break;
        case 4:
            front_.emucon_debug(1, chip, "AMD/Fujitsu Extended Command Set");
            break;
        case 0x0100:
            front_.emucon_debug(1, chip, "Mitsubishi Standard Command Set");
            break;
        case 0x0101:
            front_.emucon_debug(1, chip, "Mitsubishi Extended Command Set");
            break;
        case 0x0701:
            front_.emucon_debug(1, chip, "Silicon Storage Technology Command Set");
            break;
        default:
            break;
    }
    // The bus interface code has the same low-byte-first layout, at words 40 and 41.
    switch (q(40) | q(41) << 8) {
        case 0:
            front_.emucon_debug(1, chip, "x8-only asynchronous interface");
            break;
        case 1:
            front_.emucon_debug(1, chip, "x16-only asynchronous interface");
            break;
        case 2:
            front_.emucon_debug(1, chip, "supports x8 and x16 via BYTE# with asynchronous interface");
            break;
        case 3:
            front_.emucon_debug(1, chip, "x32-only asynchronous interface");
            break;
        default:
            break;
    }
}

// Has the chips identify their flash in parallel, then reads the answers one chip at a time. The
// chips must agree on type and sector count, because a single count and a single stub serve them
// all in the broadcast steps that follow.
bool FlashEngineBootProg::Identify() {
    chips_->CommandChip(*program_, 1);
    if (!chips_->WaitForChips(*program_, 2000, false)) {
        failedChips_ = chips_->GetFailedChips();
        return false;
    }
    bool first = true;
    int previousType = 0;
    std::uint32_t previousSectors = 0;
    for (int chip = 0; chip < ChipsState::kChips; ++chip) {
        if (!chips_->ChipOk(chip))
            continue;
        chips_->SelectChip(chip);
        front_.emucon_debug(1, chip, "Identifying Flash...");
        const std::uint16_t exponent = SpiRead(program_->sizeExponent);
        const std::uint16_t sizeAddress = program_->size;
        // Some stubs report the sector count directly, others the flash size as a power of two in
        // bytes. A sector is 8192 bytes, or 2 to the 13th, so an exponent of 20 gives 1 << 7 = 128
        // sectors. Exponents below 13 would be less than one sector and those above 31 are
        // refused; both become 0, which also keeps the shift in range.
        sectors_ =
            sizeAddress != 0 ? SpiRead(sizeAddress) : (exponent < 13 || exponent > 31 ? 0 : 1u << (exponent - 13));
        flashType_ = SpiRead(program_->flashType);
        // These have to be read now, since the CRC and burn steps reuse bufferA for their own
        // data.
        manufacturer_ = SpiRead(program_->bufferA);
        device_ = SpiRead(static_cast<std::uint16_t>(program_->bufferA + 1));
        describe(chip);
        // The type read at construction came from whichever chip was selected then; this one
        // belongs to the chip being identified.
        chipType_ = RereadChipType();
        // The first active chip has nothing to be compared with and sets the values for the rest.
        // With 128 sectors on chip 0 and 64 on chip 2, chip 2 is failed and identification ends.
        if (!first && (chipType_ != previousType || sectors_ != previousSectors)) {
            front_.emucon_debug(4, chip, "Fatal Error: Mixed BlueCore chip types.");
            front_.errorCode = FLASH_ERROR_INCONSISTENT_CHIPS;
            chips_->FailChip(chip);
            failedChips_ = chips_->GetFailedChips();
            return false;
        }
        first = false;
        previousType = chipType_;
        previousSectors = sectors_;
        // One sector is 4096 words of 16 bits, or 65536 bits, which is 0.0625 megabit. So 128
        // sectors print as 8 megabit.
        front_.emucon_debug(1, chip, "Usable flash size: %d sectors, %g megabit.", static_cast<int>(sectors_),
                            sectors_ * 0.0625);
    }
    failedChips_ = chips_->GetFailedChips();
    return true;
}

// Hands out what Identify stored, so it is meaningful only after InitSingle or InitMulti. With
// several chips the IDs are those of the last one identified.
void FlashEngineBootProg::GetFlashInfo(flash_info_t& info) {
    info.valid = 1;
    info.sectors = sectors_;
    info.flashType = flashType_;
    info.manufacturerId = manufacturer_;
    info.deviceId = device_;
}

// Fills the per-chip tables that Changed, Blank and Matches rely on. The stub takes one flag per
// sector in bufferA and replaces them with one 32-bit sum per sector. The tables are a snapshot,
// so this must run again after the flash has changed.
bool FlashCrc::Crc(const boot_prog_base& program, FlashImage* image) {
    std::vector<std::uint16_t> wanted(sectors_);
    // Without an image each sector is summed; with one, only the sectors the image uses.
    for (std::uint32_t s = 0; s < sectors_; ++s)
        wanted[s] = (image == nullptr || image->IsSectorUsed(s)) ? 1 : 0;
    chips_.SelectBroadcast(front_.broadcastDelays);
    pttrans_write_block(program.bufferA, static_cast<std::uint16_t>(sectors_), wanted.data());
    front_.emucon_debug(1, -1, "Calculating CRC's on relevant sectors");
    chips_.CommandChip(program, 3);
    // The limit grows with the flash: 128 sectors give 8960.
    if (!chips_.WaitForChips(program, static_cast<int>(sectors_ * 70), false)) {
        // No chip finished its sums: with no table every sector would read as already there.
        front_.errorCode = FLASH_ERROR_CRC_FAILED;
        front_.emucon_debug(4, -1, "CRC operation did not complete");
        return false;
    }
    for (int chip = 0; chip < ChipsState::kChips; ++chip) {
        if (!chips_.ChipOk(chip))
            continue;
        chips_.SelectChip(chip);
        std::uint16_t result[2] = {};
        const bool read = pttrans_read_block_verify(program.result, 2, result) == 0;
        // The stub reports how many sectors it went through. For 128 sectors the words must be
        // 0x0000 and 0x0080; a smaller number means an incomplete table, which is refused.
        if (!read || (static_cast<std::uint32_t>(result[0]) << 16 | result[1]) != sectors_) {
            front_.errorCode = FLASH_ERROR_CRC_FAILED;
            front_.emucon_debug(4, chip, "CRC operation did not complete");
            return false;
        }
        front_.emucon_debug(1, chip, "Reading CRC block");
        std::vector<std::uint16_t> words(2 * sectors_);
        // The word count is passed in 16 bits, so kMaxSectors has to keep twice the sector count
        // below 65536.
        if (pttrans_read_block_verify(program.bufferA, static_cast<std::uint16_t>(words.size()), words.data()) != 0) {
            front_.errorCode = FLASH_ERROR_CRC_FAILED;
            front_.emucon_debug(4, chip, "CRC operation did not complete");
            return false;
        }
        tables_[chip].assign(sectors_, 0);
        for (std::uint32_t s = 0; s < sectors_; ++s) {
            // Each sum takes two words, high word first, so sector 3 is found in words 6 and 7.
            tables_[chip][s] = static_cast<std::uint32_t>(words[2 * s]) << 16 | words[2 * s + 1];
        }
    }
    return true;
}

// A sector that the image does not use counts as unchanged, and so it is neither erased nor
// written. The comparison uses the tables from the last Crc call, not the flash itself.
bool FlashCrc::Changed(int chip, std::uint32_t sector, FlashImage* image) const {
    if (image == nullptr || !image->IsSectorUsed(sector))
        return false;
    return Get(chip, sector) != image->SectorCrc(sector);
}

// With no active chip left there is nothing to differ and the answer is true, which is why Multi
// checks for active chips before it asks.
bool FlashCrc::Matches(FlashImage* image) const {
    for (int chip = 0; chip < ChipsState::kChips; ++chip) {
        if (!chips_.ChipOk(chip))
            continue;
        for (std::uint32_t s = 0; s < sectors_; ++s) {
            if (Changed(chip, s, image))
                return false;
        }
    }
    return true;
}

// Lists sectors that still hold old data and so cannot be programmed yet. After an erase it gives
// the right answer only once the CRC tables have been read again.
std::vector<std::uint32_t> FlashEngineBootProg::changedNotBlank(int chip) {
    std::vector<std::uint32_t> sectors;
    for (std::uint32_t s = 0; s < sectors_; ++s) {
        if (crc_->Changed(chip, s, image_) && !crc_->Blank(chip, s))
            sectors.push_back(s);
    }
    return sectors;
}

// Stores the image for the helper methods, so it must stay alive for the whole call. The tables
// are missing if Init found no usable flash. The restart flag matters only for a chip set.
bool FlashEngineBootProg::Burn(FlashImage* image, bool restart) {
    image_ = image;
    if (crc_ == nullptr || chips_ == nullptr || image_ == nullptr)
        return false;
    return multi_ ? Multi(restart) : Single();
}

bool FlashEngineBootProg::imageFits() {
    // Data beyond the flash would be lost; refuse the image rather than burn part of it.
    if (!image_->IsWrapped() && image_->GetTotalSize() > sectors_ * kSector) {
        front_.errorCode = FLASH_ERROR_DOWNLOAD_FAILED;
        front_.emucon_debug(4, -1, "Image size is greater than flash size.");
        return false;
    }
    return true;
}

// Programs a set of chips and lets the good ones finish when others fail. The transport stays
// locked throughout, so all paths run down to the single unlock at the end; an early return would
// leave it locked.
bool FlashEngineBootProg::Multi(bool restart) {
    pttrans_lock();
    const bool ready = imageFits() && crc_->Crc(*program_, image_);
    bool programmed = false;
    if (ready) {
        front_.currentOperation = FLASH_OP_ERASING;
        broadcast_erase(sectorsErased_);
        if (!chips_->ChipOk(-1)) {
            front_.emucon_debug(4, -1, "Programming Abandoned: all devices failed");
        } else if (crc_->Matches(image_)) {
            front_.emucon_debug(2, -1, "Download Unnecessary.");
            programmed = true;  // nothing to program is no failure
        } else {
            front_.currentOperation = FLASH_OP_WRITING;
            std::vector<bool> failed(sectors_, false);
            // Passing true drops a chip that cannot be programmed and carries on with the rest, so
            // the outcome shows in the failed-chip mask read below.
            programmed = broadcast_do_burn(true, sectorsBurned_, failed);
        }
    }
    for (int chip = 0; chip < ChipsState::kChips && KeepGoing(); ++chip) {
        chips_->SelectChip(chip);
        // Only a working chip can be left running on request; a failed one is restarted even when
        // no restart was asked for.
        if (!restart && chips_->ChipOk(chip))
            front_.emucon_debug(1, chip, "Not restarted");
        else
            chips_->RestartChip(chip, restartAll_);
    }
    failedChips_ = chips_->GetFailedChips();
    for (int chip = 0; chip < ChipsState::kChips; ++chip) {
        if (chips_->ChipOk(chip))
            front_.emucon_debug(3, chip, "Flashed successfully");
    }
    if (failedChips_ != 0) {
        front_.errorCode = FLASH_ERROR_DOWNLOAD_FAILED;
        ReportFailedChips(failedChips_, 3, "Failed to program flash");
    }
    pttrans_unlock();
    return ready && programmed && failedChips_ == 0;
}

// Handles one chip and stops at the first step that fails. The order matters: compare first, erase
// what differs, make sure it is blank, and only then program.
bool FlashEngineBootProg::Single() {
    if (!imageFits())
        return false;
    if (!crc_->Crc(*program_, image_))
        return false;
    if (crc_->Matches(image_)) {
        front_.emucon_debug(2, -1, image_->IsEraseImg() ? "Erase Unnecessary" : "Download Unnecessary.");
        return true;
    }
    front_.currentOperation = FLASH_OP_ERASING;
    if (!broadcast_erase(sectorsErased_) || !KeepGoing() || chips_->GetFailedChips() != 0) {
        failedChips_ = chips_->GetFailedChips();
        if (front_.errorCode == 0)
            front_.errorCode = FLASH_ERROR_ERASE_FAILED;
        return false;
    }
    // A match at this point means the image needed nothing more than blank sectors, so there is
    // nothing to write. The tables are current, because broadcast_erase reads them again after
    // erasing.
    if (crc_->Matches(image_)) {
        front_.emucon_debug(2, -1, "Finished erasing chip, Successful");
        return true;
    }
    // Programming can only clear flash bits, not set them, so writing over a sector that is not
    // blank would give wrong data. A single chip is chip 0.
    const std::vector<std::uint32_t> unerased = changedNotBlank(0);
    if (!unerased.empty()) {
        front_.errorCode = FLASH_ERROR_ERASE_FAILED;
        front_.emucon_debug(2, -1, "Erase Failed, Sector%s", sectorList(unerased).c_str());
        return false;
    }
    front_.currentOperation = FLASH_OP_WRITING;
    std::vector<bool> failed(sectors_, false);
    const bool programmed = broadcast_do_burn(false, sectorsBurned_, failed);
    failedChips_ = chips_->GetFailedChips();
    if (!programmed || !KeepGoing() || failedChips_ != 0) {
        if (front_.errorCode == 0)
            front_.errorCode = FLASH_ERROR_DOWNLOAD_FAILED;
        return false;
    }
    std::vector<std::uint32_t> bad;
    // A sector that could not be burned does not make broadcast_do_burn return false in this mode,
    // so the list has to be checked as well.
    for (std::uint32_t s = 0; s < sectors_; ++s) {
        if (failed[s])
            bad.push_back(s);
    }
    if (!bad.empty()) {
        front_.errorCode = FLASH_ERROR_DOWNLOAD_FAILED;
        front_.emucon_debug(4, -1, "Download Failed, Sector%s", sectorList(bad).c_str());
        return false;
    }
    return true;
}

// Makes one attempt. A chip that confirms the erase is disabled, so the chips still active
// afterwards are the ones that need another try.
void FlashEngineBootProg::broadcast_erase_sector(std::uint32_t sector) {
    chips_->SelectBroadcast(front_.broadcastDelays);
    if (!WriteFlashAddr(sector * kSector))
        return;  // this attempt fails; the chips stay active
    chips_->CommandChip(*program_, 8);
    chips_->WaitForChips(*program_, 10000, false);
    for (int chip = 0; chip < ChipsState::kChips; ++chip) {
        if (!chips_->ChipOk(chip))
            continue;
        chips_->SelectChip(chip);
        // A result of zero means that the sector was erased.
        if (ReadBootResult() != 0)
            front_.emucon_debug(2, chip, "Failed to erase sector %d.", static_cast<int>(sector));
        else
            chips_->DisableChip(chip);
    }
}

// Erases each used sector on just those chips where it differs from the image and is not blank.
// Chips that give up are failed and the others go on.
bool FlashEngineBootProg::broadcast_erase(std::uint16_t& counter) {
    // Only the low six bits of the identity's high byte are compared, so 0x4F00 passes: masked
    // with 0x3F00 it gives 0x0F00. Clearing the flag changes the caller's image, which keeps the
    // sector out of the CRC, erase and burn steps alike.
    if ((SpiRead(0xFF9A) & 0x3F00) == 0x0F00 && image_->IsSectorUsed(15)) {
        front_.emucon_debug(3, -1, "Image contains data for sector 15 which doesn't exist on a BC4-Audio-Flash");
        image_->SetSectorUsed(15, false);
    }
    const std::uint16_t before = counter;
    for (std::uint32_t s = 0; s < sectors_ && KeepGoing(); ++s) {
        Progress(s, sectors_);
        if (!image_->IsSectorUsed(s)) {
            front_.emucon_debug(1, -1, "Skipping erase sector %i - not in image.", static_cast<int>(s));
            continue;
        }
        // Chips that need no erase sit this sector out. If chip 0 differs and chip 1 already
        // matches, the broadcast erase reaches chip 0 alone.
        for (int chip = 0; chip < ChipsState::kChips; ++chip) {
            if (chips_->ChipOk(chip) && (!crc_->Changed(chip, s, image_) || crc_->Blank(chip, s)))
                chips_->DisableChip(chip);
        }
        if (!chips_->ChipOk(-1)) {
            front_.emucon_debug(1, -1, "Skipping erase sector %i - already present or erased.", static_cast<int>(s));
            // Needed before moving on, or the chips disabled for this sector would also be skipped
            // for the next one.
            chips_->EnableChips();
            continue;
        }
        front_.emucon_debug(1, -1, "Erasing Sector %d", static_cast<int>(s));
        constexpr int kAttempts = 4;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            broadcast_erase_sector(s);
            // No active chip left means success here: each one confirmed the erase and was
            // disabled.
            if (!chips_->ChipOk(-1)) {
                ++counter;
                break;
            }
        }
        // Chips still active after four attempts have never confirmed. They must be failed before
        // EnableChips, which brings back only the disabled ones.
        for (int chip = 0; chip < ChipsState::kChips; ++chip) {
            if (!chips_->ChipOk(chip))
                continue;
            front_.emucon_debug(3, chip, "Failed to erase sector %d after %d attempts. Abandoned", static_cast<int>(s),
                                kAttempts);
            chips_->FailChip(chip);
        }
        chips_->EnableChips();
    }
    // After an erase the tables describe the old contents, and the callers' next comparison would
    // be wrong. If nothing was erased they still hold.
    if (counter != before)
        return crc_->Crc(*program_, image_);
    return true;
}

// One differing chip is enough to have the sector written, because the data goes out by broadcast.
bool FlashEngineBootProg::burn_skip_sector(std::uint32_t s) {
    if (!image_->IsSectorUsed(s)) {
        front_.emucon_debug(1, -1, "Skipping write sector %i - not in image.", static_cast<int>(s));
        return true;
    }
    for (int chip = 0; chip < ChipsState::kChips; ++chip) {
        if (chips_->ChipOk(chip) && crc_->Changed(chip, s, image_))
            return false;
    }
    front_.emucon_debug(1, -1, "Skipping write sector %i - already there.", static_cast<int>(s));
    return true;
}

// Starts programming from a buffer that must already be filled, and does not wait for the end.
// That leaves broadcast_do_burn free to fill the other buffer meanwhile.
bool FlashEngineBootProg::program(std::uint32_t sector, bool bufferA) {
    chips_->SelectBroadcast(front_.broadcastDelays);
    if (!WriteFlashAddr(sector * kSector))
        return false;
    chips_->CommandChip(*program_, bufferA ? 6 : 7);
    return true;
}

// Uses the two buffers in turn, so one sector is sent while the one before it is being programmed.
// Sector 0 goes out in A and is started; sector 1 is loaded into B, sector 0 is checked, and then
// B is started. Each sector is therefore checked one round after its start, and the counter grows
// only when the active chips have all confirmed it.
bool FlashEngineBootProg::broadcast_do_burn(bool abandonOnFailure, std::uint16_t& counter, std::vector<bool>& failed) {
    constexpr int kChecks = 4;
    bool havePrevious = false;
    std::uint32_t previous = 0;
    bool currentA = true;
    bool stopLoop = false;
    // The extra round at s == sectors_ sends nothing; it only checks the last sector that was
    // started.
    for (std::uint32_t s = 0; s <= sectors_ && KeepGoing() && !stopLoop; ++s) {
        const bool real = s < sectors_;
        if (real) {
            // Skipping leaves the pending sector and the buffer choice alone. If sector 4 was
            // started and 5 and 6 are skipped, sector 4 is checked in round 7.
            if (burn_skip_sector(s))
                continue;
            chips_->SelectBroadcast(front_.broadcastDelays);
            pttrans_write_block(currentA ? program_->bufferA : program_->bufferB, static_cast<std::uint16_t>(kSector),
                                image_->SectorWords(s));
        }
        if (havePrevious) {
            const std::uint32_t expected = image_->SectorCrc(previous);
            // The buffer choice flips after each started sector, so the pending one sits in the
            // other buffer.
            const bool previousA = !currentA;
            bool programFailed = false;
            for (int check = 1; check <= kChecks; ++check) {
                if (!KeepGoing())
                    return false;
                chips_->WaitForChips(*program_, 2500, false);
                for (int chip = 0; chip < ChipsState::kChips; ++chip) {
                    if (!chips_->ChipOk(chip))
                        continue;
                    chips_->SelectChip(chip);
                    // If the last re-programming was never started, the chip still holds an older
                    // result. The inverted value can never equal the expected one, so the check
                    // surely fails.
                    const std::uint32_t got = programFailed ? ~expected : ReadBootResult();
                    front_.debug("Device %d: Post-burn CRCs[%u] %08X %08X %s", chip, previous, got, expected,
                                 got == expected ? "" : "mismatch");
                    if (got == expected) {
                        // A confirmed chip leaves the retries, so the next broadcast reaches only
                        // the chips that still differ.
                        chips_->DisableChip(chip);
                    } else if (check < kChecks) {
                        front_.emucon_debug(2, chip, "Post-burn CRC failure on sector %d; retrying.",
                                            static_cast<int>(previous));
                    }
                }
                if (!chips_->ChipOk(-1)) {
                    ++counter;
                    break;
                }
                front_.debug("Retry %u, sector %u", check, previous);
                chips_->SelectBroadcast(front_.broadcastDelays);
                // The data is sent again as well, so a mismatch caused by a damaged transfer can
                // be cured too. The other buffer already holds the next sector and is not touched.
                pttrans_write_block(previousA ? program_->bufferA : program_->bufferB,
                                    static_cast<std::uint16_t>(kSector), image_->SectorWords(previous));
                programFailed = !program(previous, previousA);
                if (check == kChecks) {
                    // The last re-programming goes unchecked: the sector counts as failed.
                    for (int chip = 0; chip < ChipsState::kChips; ++chip) {
                        if (!chips_->ChipOk(chip))
                            continue;
                        // With a chip set the bad chip is dropped and the burn goes on. With a
                        // single chip the loop ends after this round and the caller reads the
                        // failed list.
                        if (abandonOnFailure) {
                            front_.emucon_debug(3, chip, "Failed to burn sector %d after %d attempts.  Abandoned",
                                                static_cast<int>(previous), kChecks);
                            chips_->FailChip(chip);
                        } else {
                            front_.emucon_debug(3, chip, "Burn failure on sector %d.", static_cast<int>(previous));
                            stopLoop = true;
                        }
                        failed[previous] = true;
                    }
                    break;
                }
            }
            // Has to come before the next sector is started, or the chips that confirmed this one
            // would miss it.
            chips_->EnableChips();
        }
        Progress(s, sectors_);
        front_.emucon_debug(1, -1, "Downloading Sector %d", static_cast<int>(s));
        if (real && !program(s, currentA)) {
            // The flash address did not arrive: the sector counts as failed on every chip.
            failed[s] = true;
            stopLoop = !abandonOnFailure;
        }
        chips_->EnableChips();
        // Disabled chips are back by now, so none being active means that each one has failed.
        if (!chips_->ChipOk(-1)) {
            front_.errorCode = FLASH_ERROR_DOWNLOAD_FAILED;
            front_.emucon_debug(4, -1, "Programming Abandoned: all devices failed");
            return false;
        }
        havePrevious = real;
        previous = s;
        currentA = !currentA;
    }
    return true;
}

// Compares the flash of chip 0 with the image through fresh CRCs. Sectors outside the image are
// not compared.
bool FlashEngineBootProg::Verify(FlashImage* image) {
    image_ = image;
    if (crc_ == nullptr || !crc_->Crc(*program_, image))
        return false;
    const std::vector<std::uint32_t> differ = [&] {
        std::vector<std::uint32_t> list;
        for (std::uint32_t s = 0; s < sectors_; ++s) {
            if (crc_->Changed(0, s, image))
                list.push_back(s);
        }
        return list;
    }();
    if (!differ.empty()) {
        front_.errorCode = FLASH_ERROR_VERIFY_FAILED;
        front_.emucon_debug(1, -1, "Verify Failed, Sector%s", sectorList(differ).c_str());
        return false;
    }
    front_.errorCode = FLASH_ERROR_NONE;
    front_.emucon_debug(1, -1, "Verify Passed");
    return true;
}

// Clears the flash with one stub command instead of going sector by sector. The CRC tables are not
// renewed here; Burn and Verify make their own.
bool FlashEngineBootProg::Erase() {
    if (chips_ == nullptr || program_ == nullptr)
        return false;
    front_.emucon_debug(1, -1, "Erasing Flash ...");
    chips_->CommandChip(*program_, 9);
    if (!chips_->WaitForChips(*program_, static_cast<int>(sectors_ * 200), true)) {
        ReportFailedChips(chips_->GetFailedChips(), 3, "Failed to erase chip");
        front_.errorCode = FLASH_ERROR_ERASE_FAILED;
        return false;
    }
    // The processor is stopped, if it is still running, before the result is read.
    if (pttrans_xap_stopped() == 0)
        pttrans_xap_stop();
    const std::uint32_t result = ReadBootResult();
    // The stub reports the first bad address plus one, which keeps address 0 apart from success: a
    // result of 0x5001 means location 0x5000.
    if (result != 0) {
        front_.errorCode = FLASH_ERROR_ERASE_FAILED;
        front_.emucon_debug(4, -1, "Failed to erase chip, first non-ffff location=0x%x", result - 1);
        return false;
    }
    return true;
}

// Sends no command of its own; it judges the two result words as the stub left them. Equal words
// mean failure and hold the bad location: 0x1234 in both reports 1234.
bool FlashEngineBootProg::MemoryTest() {
    if (program_ == nullptr)
        return false;
    std::uint16_t ff9a = 0;
    std::uint16_t fe81 = 0;
    pttrans_read_verify(0xFF9A, &ff9a);
    pttrans_read_verify(0xFE81, &fe81);
    if (ChipGenerationOf(ff9a, fe81) != ChipGeneration::PreBc7)
        return true;  // only the older chips' stub tests its RAM
    const std::uint16_t first = SpiRead(program_->result);
    const std::uint16_t second = SpiRead(static_cast<std::uint16_t>(program_->result + 1));
    if (first == second) {
        front_.errorCode = FLASH_ERROR_XAP_ERROR;
        front_.emucon_debug(3, -1,
                            "** RAM test failed. First bad location = %X.  Could be faulty RAM, faulty XAP core or "
                            "bad crystal speed (use -XTAL)",
                            first);
        return false;
    }
    front_.errorCode = FLASH_ERROR_NONE;
    return true;
}

// Reads one sector through bufferA into a vector that must already have room for it. Address
// errors, read errors and CRC mismatches are tried up to six times, while a stub that does not
// finish ends the read at once.
bool FlashEngineBootProg::readSector(std::uint32_t sector, std::vector<std::uint16_t>& words) {
    constexpr int kAttempts = 6;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (attempt > 1)
            front_.emucon_debug(2, -1, "Attempt %d to read sector %d", attempt, static_cast<int>(sector));
        chips_->SelectBroadcast(front_.broadcastDelays);
        if (!WriteFlashAddr(sector * kSector))
            continue;
        chips_->CommandChip(*program_, 4);
        if (!chips_->WaitForChips(*program_, 300, false))
            return false;
        const bool read =
            pttrans_read_block_verify(program_->bufferA, static_cast<std::uint16_t>(kSector), words.data()) == 0;
        front_.debug("BlockRead[%u] Result %u %s", sector, read ? 0u : 1u, read ? "(OK)" : "(Error)");
        if (!read)
            continue;
        // The sum over the received words has to equal the one the stub reports, which shows up
        // words damaged on the way.
        const std::uint32_t crc = FlashCrc32(words.data(), kSector);
        const std::uint32_t reported = ReadBootResult();
        front_.debug("CRCs[%u] %08X %08X %s", sector, crc, reported, crc == reported ? "" : "mismatch");
        if (crc == reported)
            return true;
    }
    front_.errorCode = FLASH_ERROR_READ_FAILED;
    front_.emucon_debug(4, -1, "Failed to read block starting 0x%x", sector * kSector);
    return false;
}

// Copies the words from first up to, but not including, end. Whole sectors are read and only the
// wanted part goes to the receiver, which has to accept Prepare, each Write and Complete for the
// dump to succeed.
bool FlashEngineBootProg::dump(std::uint32_t first, std::uint32_t end, std::uint32_t base,
                               FlashDumpReceiver& receiver) {
    if (chips_ == nullptr || program_ == nullptr)
        return false;
    const std::string name = receiver.GetName();
    if (!receiver.Prepare(first, end, base)) {
        front_.errorCode = FLASH_ERROR_OPEN_FILE;
        front_.emucon_debug(4, -1, "%s could not be opened for write", name.c_str());
        return false;
    }
    front_.currentOperation = FLASH_OP_DUMPING;
    std::vector<std::uint16_t> words(kSector);
    // Starts at the beginning of the sector that holds the first word, so 0x1800 starts at 0x1000.
    for (std::uint32_t a = first - first % kSector; a < end; a += kSector) {
        if (!KeepGoing())
            return false;
        const std::uint32_t sector = a / kSector;
        if (chipType_ == 9 && a == 0xF000)
            continue;  // the BC4 Audio Flash has no sector 15
        front_.emucon_debug(1, -1, "Dumping sector %d to %s", static_cast<int>(sector), name.c_str());
        Progress(sector, sectors_);
        if (!readSector(sector, words))
            return false;
        // Trims the first and last sector. For 0x1800 to 0x2800, the first sector gives 0x800
        // words from offset 0x800, and the second gives its first 0x800 words.
        const std::uint32_t from = std::max(a, first);
        const std::uint32_t to = std::min(a + kSector, end);
        if (!receiver.Write(from, to - from, words.data() + (from - a))) {
            front_.errorCode = FLASH_ERROR_OPEN_FILE;
            front_.emucon_debug(4, -1, "%s could not be written", name.c_str());
            return false;
        }
    }
    if (!receiver.Complete()) {
        front_.errorCode = FLASH_ERROR_OPEN_FILE;
        front_.emucon_debug(4, -1, "%s could not be written", name.c_str());
        return false;
    }
    front_.emucon_debug(1, -1, "Dumping to %s complete.", name.c_str());
    return true;
}

bool FlashEngineBootProg::Dump(std::uint32_t first, std::uint32_t end, FlashDumpReceiver& receiver) {
    return dump(first, end, 0, receiver);
}

bool FlashEngineBootProg::Dump(FlashDumpReceiver& receiver) {
    return dump(0, sectors_ * kSector, 0, receiver);
}

// Kind 0 writes data and code to two files, 1 and 2 write one text file each, and any other value
// gives a raw binary file.
bool FlashEngineBootProg::Dump(const std::string& path, int kind) {
    const std::uint32_t flashWords = sectors_ * kSector;
    auto withExtension = [&](const char* extension) {
        // An extension given by the caller is kept: "image.txt" stays as it is, while "image"
        // becomes "image.xuv" for kind 1. Kind 0 does not use this and always appends its two
        // endings.
        return std::filesystem::path(path).has_extension() ? path : path + extension;
    };
    if (kind == 0) {
        FlashDumpToFileXPV data(path + ".xdv");
        // The part below the program offset goes first; if it fails, the code file is not started.
        if (!dump(0, std::min<std::uint32_t>(flashWords, FlashImage::kProgramOffset), 0, data))
            return false;
        FlashDumpToFileXPV code(path + ".xpv");
        // Taking the larger value keeps the end from falling below the start, so a flash no bigger
        // than the offset gives an empty range.
        return dump(FlashImage::kProgramOffset, std::max<std::uint32_t>(flashWords, FlashImage::kProgramOffset),
                    FlashImage::kProgramOffset, code);
    }
    if (kind == 1) {
        FlashDumpToFileXPV whole(withExtension(".xuv"));
        return dump(0, flashWords, 0, whole);
    }
    if (kind == 2) {
        FlashDumpToFileXBV unsupported(withExtension(".xbv"));
        return dump(0, flashWords, 0, unsupported);
    }
    FlashDumpToFileRaw raw(withExtension(".bin"));
    return dump(0, flashWords, 0, raw);
}

}  // namespace chiputil
