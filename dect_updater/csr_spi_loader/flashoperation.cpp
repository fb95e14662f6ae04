#include "dect_updater/csr_spi_loader/include/chiputil/flashoperation.h"

#include "dect_updater/csr_spi_loader/include/chiputil/flashengine.h"
#include "dect_updater/csr_spi_loader/include/chiputil/stop_watch.h"

namespace chiputil {

Threadable::~Threadable() {
    Stop();
    WaitForStop();
}

bool Threadable::Start() {
    std::lock_guard lock(mutex_);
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
        if (stopBeforeStart_) {
            exitCode_ = kStoppedBeforeStart;
            running_ = false;
            return;
        }
    }
    exitCode_ = ThreadFunc();
    keepGoing_ = false;
    running_ = false;
}

void Threadable::Stop() {
    std::lock_guard lock(mutex_);
    keepGoing_ = false;
    if (!started_)
        stopBeforeStart_ = true;
}

void Threadable::WaitForStop() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

FlashOperation::~FlashOperation() {
    Stop();
    WaitForStop();
}

void FlashOperation::Progress(std::uint32_t done, std::uint32_t total) {
    progress_ = done;
    progressMax_ = total;
    if (front_.progressFn)
        front_.progressFn(done, total);
}

std::uint32_t FlashOperation::ThreadFunc() {
    complete_ = false;
    const bool result = Function();
    complete_ = true;
    progress_ = progressMax_.load();
    return result ? 1 : 0;
}

bool FlashBurn::Function() {
    const StopWatch watch;
    FlashEngine& engine = front_.Engine();
    bool result = engine.InitSingle() && engine.Burn(image_, false);
    front_.failedChips = engine.GetFailedDevs();
    front_.burnTimeMs = watch.duration();
    front_.haveBurned = true;
    // A failure always leaves a reason behind: the caller knows the outcome only by this code.
    if (!result && front_.errorCode == 0)
        front_.errorCode = FLASH_ERROR_DOWNLOAD_FAILED;
    if (result && engine.GetSectorsBurned() > 0) {
        std::string erased;
        if (engine.GetSectorsErased() > 0)
            erased = ", " + std::to_string(engine.GetSectorsErased()) + " sectors erased";
        front_.emucon_debug(1, -1, "Finished OK%s%s, %.2f seconds", erased.c_str(),
                            (", " + std::to_string(engine.GetSectorsBurned()) + " sectors flashed").c_str(),
                            static_cast<double>(watch.duration()) / 1000.0);
    }
    front_.currentOperation = FLASH_OP_DONE;
    return result;
}

bool FlashIdentify::Function() {
    const bool result = front_.Engine().InitSingle();
    front_.currentOperation = FLASH_OP_DONE;
    return result;
}

}  // namespace chiputil
