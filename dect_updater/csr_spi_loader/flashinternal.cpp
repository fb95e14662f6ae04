#include "dect_updater/csr_spi_loader/include/chiputil/flashinternal.h"

#include "dect_updater/csr_spi_loader/include/chiputil/flashengine.h"
#include "dect_updater/csr_spi_loader/include/chiputil/flashoperation.h"
#include "dect_updater/csr_spi_loader/include/chiputil/stop_watch.h"
#include "dect_updater/engine_log.h"

#include <cstdio>

namespace chiputil {
namespace {

struct ChipMessage {
    const char* text;
    int level;
    int error;  // set when the message is flagged as an error; 0: none
};
constexpr ChipMessage kChipMessages[] = {
    {"SPI error.  Removed device.", 3, FLASH_ERROR_XAP_ERROR},
    {"Timed out waiting for response.", 3, FLASH_ERROR_TIMED_OUT},
    {"Not restarted", 1, 0},
    {"Restarted", 1, 0},
    {"Failed to restart / is not connected", 2, 0},
    {"stop OK. Unused.", 1, 0},
    {"stop OK. Used.", 1, 0},
    {"Failed to stop / is not connected", 1, FLASH_ERROR_STOP_XAP},
    {"Could not stop XAP", 4, FLASH_ERROR_STOP_XAP},
    {"Boot program halted", 3, FLASH_ERROR_BOOT_PROG_HALTED},
};

}  // namespace

FlashInternal::FlashInternal() = default;

FlashInternal::~FlashInternal() {
    StopWorker();
    engine_.reset();
}

void FlashInternal::vmessage(int level, int chip, const char* format, va_list args) {
    char body[8192];
    std::vsnprintf(body, sizeof body, format, args);
    std::string text = chip == -1 ? std::string(body) : "Device " + std::to_string(chip) + ": " + body;
    if (level >= 1) {
        {
            std::lock_guard lock(textMutex_);
            messageText_ = text.substr(0, 8190);
            messageLevel_ = level;
        }
        dect::LogPrintf("%s", text.c_str());
    }
    if (messageFn)
        messageFn(level, errorCode, text);
}

void FlashInternal::emucon_debug(int level, int chip, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vmessage(level, chip, format, args);
    va_end(args);
}

void FlashInternal::title(const char* format, ...) {
    char body[8192];
    va_list args;
    va_start(args, format);
    std::vsnprintf(body, sizeof body, format, args);
    va_end(args);
    {
        std::lock_guard lock(textMutex_);
        messageText_ = body;
    }
    if (messageFn)
        messageFn(1, 0, body);
}

void FlashInternal::chipStateMessage(chip_state_mess m, int chip, std::uint32_t a, std::uint32_t b, bool error) {
    if (m == CSM_NONE)
        return;
    if (m == CSM_PROGRESS) {
        if (progressFn)
            progressFn(a, b);
        return;
    }
    const ChipMessage& message = kChipMessages[m];
    if (error && message.error != 0)
        errorCode = message.error;
    emucon_debug(message.level, chip, "%s", message.text);
}

std::string FlashInternal::messageText() const {
    std::lock_guard lock(textMutex_);
    return messageText_;
}

int FlashInternal::messageLevel() const {
    std::lock_guard lock(textMutex_);
    return messageLevel_;
}

FlashEngine& FlashInternal::Engine() {
    // Only the boot-program engine exists; the chip's generation picks its program when it loads,
    // so each operation gets a fresh engine (the flash mode is never settled for later ones).
    engine_ = std::make_unique<FlashEngineBootProg>(*this);
    return *engine_;
}

void FlashInternal::DestroyEngine() {
    engine_.reset();
}

bool FlashInternal::KeepGoing() const {
    return worker_ == nullptr || worker_->KeepGoing();
}

void FlashInternal::Progress(std::uint32_t done, std::uint32_t total) {
    if (worker_)
        worker_->Progress(done, total);
}

bool FlashInternal::StartWorker(std::unique_ptr<FlashOperation> operation) {
    if (worker_ && worker_->IsActive()) {
        if (!worker_->IsComplete()) {
            errorCode = FLASH_ERROR_BUSY;
            emucon_debug(4, -1, "Flash thread is currently running");
            return false;
        }
        worker_->WaitForStop();
    }
    StopWorker();
    worker_ = std::move(operation);
    return worker_->Start();
}

void FlashInternal::StopWorker() {
    if (!worker_)
        return;
    worker_->Stop();
    while (worker_->IsActive())
        HiResClockSleepMilliSec(250);
    worker_->WaitForStop();
    worker_.reset();
}

}  // namespace chiputil
