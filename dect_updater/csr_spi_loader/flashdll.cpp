/*
 * Offers the flash operations as calls that wrap each job in an operation object and hand it to a
 * worker, with the shared settings, image and error code kept in one internal object. Set the
 * stream, crystal speed and image first, start one operation, then follow it through the busy and
 * progress calls. Memory reads and the firmware identity lookup are different: they talk to the
 * chip directly and return when done.
 */
#include "dect_updater/csr_spi_loader/include/chiputil/flashdll.h"

#include "dect_updater/csr_spi_loader/include/chiputil/boot_prog.h"
#include "dect_updater/csr_spi_loader/include/chiputil/flashoperation.h"
#include "dect_updater/csr_spi_loader/include/chiputil/pttransport.h"
#include "dect_updater/csr_spi_loader/include/chiputil/stop_watch.h"

#include <algorithm>

namespace chiputil {

flash::flash() : front_(std::make_unique<FlashInternal>()) {}

// The stream is stored unchecked here, and streamGiven records that the caller chose it; SetStream
// refuses an invalid one instead.
flash::flash(int stream) : front_(std::make_unique<FlashInternal>()) {
    front_->stream = stream;
    front_->streamGiven = true;
}

flash::~flash() = default;

// The speed is stored even when the result is false, so callers have to look at the result.
bool flash::SetXapCrystalSpeedMhz(int mhz) {
    front_->crystalMHz = mhz;
    return BootProg_ValidXtal(mhz);
}

bool flash::SetStream(int stream) {
    if (PTTRANS_STREAMS_EQUAL(stream, PTTRANS_STREAM_INVALID))
        return false;
    front_->stream = stream;
    front_->streamGiven = true;
    return true;
}

// The mode is determined on first use, and only while no operation is busy, so as not to disturb
// its traffic. The count is 0 unless the mode is 2.
std::uint8_t flash::GetLPCCount() {
    if (front_->flashMode() == 0 && !IsBusy())
        front_->DetermineFlashMode();
    return front_->flashMode() == 2 ? front_->lpcCount : 0;
}

bool flash::start(std::unique_ptr<FlashOperation> operation) {
    return front_->StartWorker(std::move(operation));
}

// Guards the operations that need an image. It runs before the operation is built, so no operation
// receives a null image.
bool flash::needImage() {
    if (front_->image != nullptr)
        return true;
    front_->errorCode = FLASH_ERROR_NO_IMAGE;
    front_->emucon_debug(4, -1, "No image associated with flash object");
    return false;
}

bool flash::flash_burn() {
    return needImage() && start(std::make_unique<FlashBurn>(*front_, front_->image));
}

bool flash::flash_broadcast_burn(std::uint32_t chipMask, bool eraseFirst, bool restart, bool maskedChipsOnly) {
    return needImage() &&
           start(std::make_unique<FlashBurn>(*front_, front_->image,
                                             BroadcastSettings{chipMask, eraseFirst, restart, maskedChipsOnly}));
}

bool flash::flash_identify() {
    return start(std::make_unique<FlashIdentify>(*front_));
}

bool flash::flash_erase() {
    return start(std::make_unique<FlashErase>(*front_));
}

bool flash::flash_verify() {
    return needImage() && start(std::make_unique<FlashVerify>(*front_, front_->image));
}

bool flash::flash_dump(const std::string& path, int kind) {
    return start(std::make_unique<FlashDump>(*front_, path, kind));
}

bool flash::flash_dump_to_image() {
    return flash_dump_to_image_partial(1, 0);
}

bool flash::flash_dump_to_image_partial(std::uint32_t first, std::uint32_t end) {
    return needImage() && start(std::make_unique<FlashImageDump>(*front_, front_->image, first, end));
}

bool flash::GetFlashInfo(flash_info_t& info) const {
    if (front_->flashInfo.valid == 0)
        return false;
    info = front_->flashInfo;
    return true;
}

// Asks the worker to stop, and does nothing if no operation was ever started.
void flash::Terminate() {
    if (front_->worker())
        front_->worker()->Stop();
}

bool flash::IsBusy() const {
    return front_->worker() != nullptr && front_->worker()->IsActive();
}

std::uint32_t flash::GetProgress() const {
    return front_->worker() ? front_->worker()->GetProgress() : 0;
}

// The value used without a worker is not zero, so a caller dividing progress by it gets 0 rather
// than a division by zero.
std::uint32_t flash::GetProgressMax() const {
    return front_->worker() ? front_->worker()->GetProgressMax() : 0x7FFFF;
}

const char* flash::GetOperationString(int operation) {
    static const char* const kTexts[] = {"DONE",      "DUMPING", "DOWNLOADING BOOT", "WRITING",
                                         "VERIFYING", "ERASING", "ACQUIRING_SPI"};
    return operation >= 0 && operation < 7 ? kTexts[operation] : "";
}

// Reads count words into out, which must have room for them. Addresses are in bytes, and the
// lowest bit is dropped. After a failure out may hold the part already read.
bool flash::read_mem(GenericPointer where, std::uint16_t count, std::uint16_t* out) {
    std::uint16_t ff9a = 0;
    std::uint16_t fe81 = 0;
    if (pttrans_read_verify(0xFF9A, &ff9a) != 0 || pttrans_read_verify(0xFE81, &fe81) != 0)
        return false;
    const ChipGeneration generation = ChipGenerationOf(ff9a, fe81);
    if (generation == ChipGeneration::UniFi || where.address < 0)
        return false;
    if (where.kind == GenericPointer::kData) {
        // Byte address 0x100 is data word 0x80. The range may end exactly at 0x10000 but not pass
        // it.
        const std::uint32_t start = static_cast<std::uint32_t>(where.address) / 2;
        if (start + count > 0x10000)
            return false;
        return pttrans_read_block_verify(static_cast<std::uint16_t>(start), count, out) == 0;
    }
    if (where.kind != GenericPointer::kProgram)
        return false;
    std::uint32_t address = static_cast<std::uint32_t>(where.address);
    // Program memory is read through a window of 0x1000 words, so each turn sets the window and
    // reads no further than its end.
    while (count > 0) {
        std::uint16_t base = 0;
        if (generation == ChipGeneration::Bc7OrLater) {
            // Byte address 0x5000 gives window 0x2004. Clearing the lowest bit keeps the 8 KB
            // step, and the dropped address bit returns as part of the offset, here 0x800, so
            // reading starts at 0x4800.
            if (pttrans_write_verify(0xF8FB, static_cast<std::uint16_t>(((address >> 12) | 0x2000) & ~1u)) != 0)
                return false;
            base = 0x4000;
        } else {
            // Bit 14 of 0xFF9A is carried over as bit 7 of the window value, beside the four-bit
            // window number. Byte address 0x5000 gives number 2 and is read at 0x8800.
            const auto window = static_cast<std::uint16_t>(((ff9a >> 7) & 0x80) | ((address >> 13) & 0xF));
            if (pttrans_write_verify(0x0073, window) != 0)
                return false;
            base = 0x8000;
        }
        const auto inWindow = static_cast<std::uint16_t>((address >> 1) & 0xFFF);
        // From offset 0x800, a request for 0x1000 words takes 0x800 here and the rest at offset 0
        // of the next window.
        const auto n = static_cast<std::uint16_t>(std::min<std::uint32_t>(count, 0x1000u - inWindow));
        if (pttrans_read_block_verify(static_cast<std::uint16_t>(inWindow | base), n, out) != 0)
            return false;
        out += n;
        count = static_cast<std::uint16_t>(count - n);
        address += 2u * n;
    }
    return true;
}

// Halts a running chip for the lookup and lets it go on afterwards; one that was already stopped
// stays stopped.
bool flash::GetFirmwareId(FirmwareId& out, std::size_t capacity) {
    const bool wasRunning = pttrans_xap_stopped() == 0;
    if (wasRunning) {
        if (pttrans_xap_stop() != 0)
            return false;
        HiResClockSleepMilliSec(200);
    }
    const std::unique_ptr<CXapHelper> chip = pttrans_xap_helper();
    const bool preBc7 = ChipGenerationOf(chip->GetFF9A(), chip->GetFE81()) == ChipGeneration::PreBc7;
    std::uint16_t kept = 0;
    // Program reads on pre-BC7 chips change this window register, so its value is kept for the
    // firmware that resumes later. It is written back only if it could be read.
    const bool haveKept = preBc7 && pttrans_read_verify(0x0073, &kept) == 0;
    FlashIDSolver solver(this, chip.get());
    const bool found = solver.Solve(out, capacity) == FlashIDSolver::kFound;
    // The window goes back before the chip runs, or the firmware would continue with the lookup's
    // window.
    if (haveKept)
        pttrans_write_verify(0x0073, kept);
    if (wasRunning)
        pttrans_xap_go();
    return found;
}

}  // namespace chiputil
