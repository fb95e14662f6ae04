/*
 * Runs flash jobs on threads of their own and leaves their outcome in the shared front object.
 * Start launches run, which calls ThreadFunc and through it the job's Function. Each Function
 * fetches the engine once, initialises it, does its work only if that succeeded, and sets
 * currentOperation to FLASH_OP_DONE at the end. Stop merely clears a flag, so WaitForStop is
 * needed before anything the job uses goes away.
 */
#include "dect_updater/csr_spi_loader/include/chiputil/flashoperation.h"

#include "dect_updater/csr_spi_loader/include/chiputil/flashengine.h"
#include "dect_updater/csr_spi_loader/include/chiputil/stop_watch.h"

namespace chiputil {

Threadable::~Threadable() {
    Stop();
    WaitForStop();
}

bool Threadable::Start() {
    // Held until thread_ is assigned; run takes the same mutex first, so the job cannot get ahead
    // of Start.
    std::lock_guard lock(mutex_);
    // Set before the thread exists, otherwise a very quick job could clear it first and be shown
    // as running for good.
    running_ = true;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        running_ = false;
        return false;
    }
    return true;
}

void Threadable::run() {
    {
        std::lock_guard lock(mutex_);
        started_ = true;
        // Stop and this check share the mutex. If Stop came first, even before Start, the job
        // never runs and leaves kStoppedBeforeStart; if it comes later, the job finds keepGoing_
        // false.
        if (stopBeforeStart_) {
            exitCode_ = kStoppedBeforeStart;
            running_ = false;
            return;
        }
    }
    exitCode_ = ThreadFunc();
    keepGoing_ = false;
    // Cleared after the exit code is stored, so whoever sees the thread as no longer running finds
    // the code in place.
    running_ = false;
}

void Threadable::Stop() {
    std::lock_guard lock(mutex_);
    keepGoing_ = false;
    if (!started_)
        stopBeforeStart_ = true;
}

void Threadable::WaitForStop() {
    // A thread cannot join itself; std::thread would throw. A repeated call finds nothing joinable
    // and returns at once.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

FlashOperation::~FlashOperation() {
    Stop();
    // The join comes before ran_ is read, as the worker sets it in ThreadFunc.
    WaitForStop();
    // Only an operation that ran had the engine: a refused one must not pull it from under the
    // operation that is running.
    if (ran_)
        front_.DestroyEngine();
}

void FlashOperation::Progress(std::uint32_t done, std::uint32_t total) {
    progress_ = done;
    progressMax_ = total;
    if (front_.progressFn)
        front_.progressFn(done, total);
}

std::uint32_t FlashOperation::ThreadFunc() {
    ran_ = true;
    complete_ = false;
    const bool result = Function();
    // Means finished, not successful; success is the return value, 1 or 0. The thread still has a
    // few steps to go, which is why StartWorker waits for it even then.
    complete_ = true;
    // Progress ends at its maximum after a failure too.
    progress_ = progressMax_.load();
    return result ? 1 : 0;
}

bool FlashBurn::Function() {
    const StopWatch watch;
    FlashEngine& engine = front_.Engine();
    bool initialised = false;
    if (broadcast_) {
        initialised = engine.InitMulti(settings_.chipMask, settings_.maskedChipsOnly);
        // A zero mask leaves the choice of chips to the engine, so the devices it detected are
        // passed on.
        if (settings_.chipMask == 0)
            front_.detectedChips = engine.GetDetectedDevs();
    } else {
        initialised = engine.InitSingle();
    }
    // Stops at the first step that fails. A broadcast with eraseFirst runs Erase and then Burn; a
    // single chip goes straight to Burn whatever eraseFirst says.
    const bool result = initialised && (!settings_.eraseFirst || !broadcast_ || engine.Erase()) &&
                        engine.Burn(image_, settings_.restart);
    front_.failedChips = engine.GetFailedDevs();
    front_.burnTimeMs = watch.duration();
    front_.haveBurned = true;
    // A failure always leaves a reason behind: the caller knows the outcome only by this code.
    if (!result && front_.errorCode == 0)
        front_.errorCode = FLASH_ERROR_DOWNLOAD_FAILED;
    const double seconds = static_cast<double>(watch.duration()) / 1000.0;
    if (broadcast_ && front_.errorCode == 0) {
        front_.emucon_debug(1, -1, "Time taken %.2f seconds.", seconds);
    } else if (!broadcast_ && result && engine.GetSectorsBurned() > 0) {
        // With 3 sectors erased and 5 burned in 2.5 seconds the text is "Finished OK, 3 sectors
        // erased, 5 sectors flashed, 2.50 seconds"; with none erased that part drops out.
        std::string erased;
        if (engine.GetSectorsErased() > 0)
            erased = ", " + std::to_string(engine.GetSectorsErased()) + " sectors erased";
        front_.emucon_debug(1, -1, "Finished OK%s%s, %.2f seconds", erased.c_str(),
                            (", " + std::to_string(engine.GetSectorsBurned()) + " sectors flashed").c_str(), seconds);
    }
    // Set last, once the error code, failed chips and burn time are filled in.
    front_.currentOperation = FLASH_OP_DONE;
    return result;
}

bool FlashIdentify::Function() {
    FlashEngine& engine = front_.Engine();
    const bool result = engine.InitSingle();
    // On failure flashInfo keeps what an earlier identify left there.
    if (result) {
        flash_info_t info;
        engine.GetFlashInfo(info);
        front_.flashInfo = info;
    }
    front_.currentOperation = FLASH_OP_DONE;
    return result;
}

bool FlashErase::Function() {
    const StopWatch watch;
    FlashEngine& engine = front_.Engine();
    bool result = engine.InitSingle();
    if (result) {
        front_.currentOperation = FLASH_OP_ERASING;
        result = engine.Erase();
        front_.emucon_debug(1, -1, "Time taken %.2f seconds.", static_cast<double>(watch.duration()) / 1000.0);
        if (result) {
            front_.emucon_debug(1, -1, "Finished erasing chip, Successful");
        } else {
            // A reason given by the engine takes precedence. The code is settled before the
            // message below, which carries it to messageFn.
            if (front_.errorCode == 0)
                front_.errorCode = FLASH_ERROR_ERASE_FAILED;
            front_.emucon_debug(4, -1, "Failed to erase chip");
        }
    }
    front_.currentOperation = FLASH_OP_DONE;
    return result;
}

bool FlashVerify::Function() {
    FlashEngine& engine = front_.Engine();
    bool result = engine.InitSingle();
    if (result) {
        front_.currentOperation = FLASH_OP_VERIFYING;
        result = engine.Verify(image_);
    }
    front_.currentOperation = FLASH_OP_DONE;
    return result;
}

void FlashOperation::failedDumpHasAReason(bool result) {
    // A dump stopped midway fails without a reason of its own; the caller knows the outcome only by the
    // code, and a partial image must not pass for the whole flash.
    if (!result && front_.errorCode == FLASH_ERROR_NONE)
        front_.errorCode = FLASH_ERROR_READ_FAILED;
}

bool FlashDump::Function() {
    FlashEngine& engine = front_.Engine();
    const bool result = engine.InitSingle() && engine.Dump(path_, dumpKind_);
    failedDumpHasAReason(result);
    front_.currentOperation = FLASH_OP_DONE;
    return result;
}

bool FlashImageDump::Function() {
    FlashEngine& engine = front_.Engine();
    bool result = engine.InitSingle();
    if (result) {
        FlashDumpToImage receiver(*image_);
        // An end below the start asks for the whole flash: first 1 with end 0 does so, while 5 and
        // 5 takes the ranged Dump.
        result = end_ < first_ ? engine.Dump(receiver) : engine.Dump(first_, end_, receiver);
    }
    failedDumpHasAReason(result);
    front_.currentOperation = FLASH_OP_DONE;
    return result;
}

}  // namespace chiputil
