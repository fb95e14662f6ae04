/*
 * Runs flash operations one at a time on a worker and holds what they share: the engine, the error
 * code and the latest message. StartWorker retires the previous operation through StopWorker
 * before it starts the next, and the running operation comes back here for its engine, its
 * progress and its stop request. Chip states become messages that vmessage stores, logs and passes
 * to messageFn. The engine is built when first asked for, and DestroyEngine makes the next request
 * determine the flash mode afresh.
 */
#include "dect_updater/csr_spi_loader/include/chiputil/flashinternal.h"

#include "dect_updater/csr_spi_loader/include/chiputil/flashengine.h"
#include "dect_updater/csr_spi_loader/include/chiputil/flashoperation.h"
#include "dect_updater/csr_spi_loader/include/chiputil/stop_watch.h"
#include "dect_updater/csr_spi_loader/include/chiputil/xaphelper.h"
#include "dect_updater/engine_log.h"

#include <cstdio>

namespace chiputil {
namespace {

struct ChipMessage {
    const char* text;
    int level;
    int error;  // set when the message is flagged as an error; 0: none
};
// Indexed directly by the chip_state_mess value, so the rows must stay in the order of that enum.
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
    // The worker is joined first because it may be using the engine. StopWorker may move it into
    // lastBurn_ or lastIdentify_, so those are released afterwards, and their destructors still
    // call DestroyEngine on this object.
    StopWorker();
    lastBurn_.reset();
    lastIdentify_.reset();
    engine_.reset();
}

void FlashInternal::vmessage(int level, int chip, const char* format, va_list args) {
    char body[8192];
    std::vsnprintf(body, sizeof body, format, args);
    // Chip -1 stands for no particular device; chip 3 puts "Device 3: " in front.
    std::string text = chip == -1 ? std::string(body) : "Device " + std::to_string(chip) + ": " + body;
    // Level 0 messages are neither stored nor logged; they go to messageFn alone.
    if (level >= 1) {
        {
            // The lock ends before the callback, so messageFn can call messageText() without
            // deadlock.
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

void FlashInternal::debug(const char* format, ...) {
    if (!messageFn)
        return;
    char body[8192];
    va_list args;
    va_start(args, format);
    std::vsnprintf(body, sizeof body, format, args);
    va_end(args);
    messageFn(0, errorCode, std::string("[DEBUG] ") + body);
}

void FlashInternal::title(const char* format, ...) {
    char body[8192];
    va_list args;
    va_start(args, format);
    std::vsnprintf(body, sizeof body, format, args);
    va_end(args);
    {
        std::lock_guard lock(textMutex_);
        // The level of the previous message stays, and unlike vmessage this does not write to the
        // log.
        messageText_ = body;
    }
    if (messageFn)
        messageFn(1, 0, body);
}

void FlashInternal::chipStateMessage(chip_state_mess m, int chip, std::uint32_t a, std::uint32_t b, bool error) {
    if (m == CSM_NONE)
        return;
    // Progress carries its two numbers, done and total, to progressFn and produces no text. It
    // returns here, before the table is indexed.
    if (m == CSM_PROGRESS) {
        if (progressFn)
            progressFn(a, b);
        return;
    }
    const ChipMessage& message = kChipMessages[m];
    // The code is set ahead of the message because vmessage hands errorCode to messageFn. Rows
    // with error 0 leave an earlier code in place.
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

void FlashInternal::DetermineFlashMode() {
    // "SPICLOCK" and "SPISLOW" tune a direct SPI link; through the base they have no effect.
    const char* clock = pttrans_getvar("SPICLOCK");
    pttrans_command("SPISLOW");
    // A positive flashTarget settles mode 1 without reading the chip.
    if (flashTarget > 0) {
        flashMode_ = 1;
    } else {
        flashMode_ = 0;
        std::uint16_t ff9a = 0;
        std::uint16_t fe81 = 0;
        pttrans_read_verify(0xFF9A, &ff9a);
        pttrans_read_verify(0xFE81, &fe81);
        if (ChipGenerationOf(ff9a, fe81) == ChipGeneration::PreBc7) {
            flashMode_ = 1;
            debug("BC6 or earlier, assuming boot prog");
            debug("Determined flash mode - Boot Prog");
        } else {
            if (pttrans_xap_stopped() == 0) {
                pttrans_xap_stop();
                pttrans_xap_go();
            }
            // The mode stays 0 on this path, so the next call of Engine determines it again.
            debug("Unable to determine flash mode, assuming Boot Prog");
        }
    }
    if (clock != nullptr)
        pttrans_setvar("SPICLOCK", clock);
}

// Reuses the engine only while the mode is known. In mode 0 every call replaces it, which ends the
// life of a reference from an earlier call, so an operation should fetch it once and keep it.
FlashEngine& FlashInternal::Engine() {
    if (flashMode_ != 0 && engine_)
        return *engine_;
    engine_.reset();
    DetermineFlashMode();
    // Mode 2 never comes out of the determination: the boot-program engine serves every chip.
    engine_ = std::make_unique<FlashEngineBootProg>(*this);
    return *engine_;
}

void FlashInternal::DestroyEngine() {
    engine_.reset();
    flashMode_ = 0;
}

bool FlashInternal::KeepGoing() const {
    // With no worker there is nobody to ask for a stop, so the answer is true.
    return worker_ == nullptr || worker_->KeepGoing();
}

void FlashInternal::Progress(std::uint32_t done, std::uint32_t total) {
    if (worker_)
        worker_->Progress(done, total);
}

bool FlashInternal::StartWorker(std::unique_ptr<FlashOperation> operation) {
    // An unfinished operation refuses the new one with FLASH_ERROR_BUSY. One that is complete but
    // whose thread is still winding down is merely waited for.
    if (worker_ && worker_->IsActive()) {
        if (!worker_->IsComplete()) {
            errorCode = FLASH_ERROR_BUSY;
            emucon_debug(4, -1, "Flash thread is currently running");
            return false;
        }
        worker_->WaitForStop();
    }
    // Cleared only once the start is sure: a refused start leaves the running operation's code alone.
    errorCode = FLASH_ERROR_NONE;
    // Must come before the new thread starts: retiring an operation can destroy an older one,
    // whose destructor drops the engine.
    StopWorker();
    worker_ = std::move(operation);
    return worker_->Start();
}

void FlashInternal::StopWorker() {
    if (!worker_)
        return;
    // The stop is only a request, so the wait lasts until the operation notices it or finishes.
    worker_->Stop();
    worker_->WaitForStop();
    switch (worker_->kind()) {
        case FlashOperation::Kind::Burn:
            // The latest burn is kept rather than destroyed, which also leaves its engine in place
            // for the next operation. The burn kept before it is destroyed here.
            lastBurn_ = std::move(worker_);
            break;
        case FlashOperation::Kind::Identify:
            lastIdentify_ = std::move(worker_);
            break;
        case FlashOperation::Kind::Other:
            worker_.reset();
            break;
    }
}

}  // namespace chiputil
