// The flash front's record: settings, the last message and error code, the worker and the engine.
// The engine reports through it; the flash front (flashdll.h) drives it.
//
// Ownership: owned by its `flash`; owns the engine and the operations; borrows the image.
// Threads: the caller's thread starts and polls; the worker thread runs the engine and writes the
// progress fields and the error code (atomics), read by the caller without a lock.
// Failure: error codes (flash_error_t) and messages; see flashdll.h.
// Usage: internal by the front and the engine only.
#pragma once

#include "dect_updater/csr_spi_loader/include/chiputil/boot_prog.h"
#include "dect_updater/csr_spi_loader/include/chiputil/chipstate.h"
#include "dect_updater/csr_spi_loader/include/chiputil/flashimg.h"
#include "dect_updater/csr_spi_loader/include/chiputil/pttransport.h"

#include <atomic>
#include <cstdarg>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace chiputil {

enum flash_error_t {
    FLASH_ERROR_NONE = 0,
    FLASH_ERROR_DOWNLOAD_FAILED = 1,
    FLASH_ERROR_VERIFY_FAILED = 2,
    FLASH_ERROR_TIMED_OUT = 3,
    FLASH_ERROR_CRC_FAILED = 4,
    FLASH_ERROR_BOOT_PROG = 6,
    FLASH_ERROR_STOP_XAP = 7,
    FLASH_ERROR_BOOT_PROG_HALTED = 8,
    FLASH_ERROR_ERASE_FAILED = 9,
    FLASH_ERROR_XAP_ERROR = 10,
    FLASH_ERROR_INCONSISTENT_CHIPS = 12,
    FLASH_ERROR_OPEN_FILE = 13,
    FLASH_ERROR_NO_IMAGE = 14,
    FLASH_ERROR_BUSY = 15,
    FLASH_ERROR_NO_FLASH = 16,
    FLASH_ERROR_UNSUPPORTED_FLASH = 18,
    FLASH_ERROR_READ_FAILED = 19,
};

enum flash_op_t {
    FLASH_OP_DONE = 0,
    FLASH_OP_DUMPING,
    FLASH_OP_DOWNLOADING_BOOT,
    FLASH_OP_WRITING,
    FLASH_OP_VERIFYING,
    FLASH_OP_ERASING,
    FLASH_OP_ACQUIRING_SPI
};

class FlashEngine;
class FlashOperation;

struct flash_info_t {
    int valid = 0;
    std::uint32_t sectors = 0;
    int flashType = 0;
    int manufacturerId = -1;
    int deviceId = -1;
};

class FlashInternal {
public:
    using MessageFn = std::function<void(int level, int error, const std::string& text)>;
    using ProgressFn = std::function<void(std::uint32_t done, std::uint32_t total)>;

    FlashInternal();
    ~FlashInternal();

    // Settings.
    int crystalMHz = 26;
    int flashTarget = 0;
    int testMode = 0;
    bool suppressReset = false;
    int broadcastDelays = 1;
    std::uint8_t lpcIndex = 0;
    std::uint8_t lpcCount = 0;
    int stream = PTTRANS_STREAM_INVALID;  // the default stream
    bool streamGiven = false;             // a caller named the stream (the marker is then refused)
    FlashImage* image = nullptr;
    MessageFn messageFn;
    ProgressFn progressFn;

    // Results of the last operation.
    std::atomic<int> errorCode{0};
    std::atomic<int> currentOperation{FLASH_OP_DONE};
    std::atomic<std::int64_t> burnTimeMs{0};
    std::atomic<std::uint32_t> detectedChips{0};
    std::atomic<std::uint32_t> failedChips{0xFFFF};
    bool haveBurned = false;
    flash_info_t flashInfo;  // of the last identification; valid 0 before one

    void emucon_debug(int level, int chip, const char* format, ...) __attribute__((format(printf, 4, 5)));
    // Level 0: to the message callback only, prefixed "[DEBUG] ".
    void debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void title(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void chipStateMessage(chip_state_mess m, int chip, std::uint32_t a, std::uint32_t b, bool error);
    std::string messageText() const;
    int messageLevel() const;

    // 0 undetermined, 1 boot program (2, another mode, is never chosen here).
    int flashMode() const { return flashMode_; }
    void DetermineFlashMode();
    // The engine for the next operation: kept while the flash mode is settled, else made afresh.
    FlashEngine& Engine();
    void DestroyEngine();

    // The worker: starts an operation on its own thread; false with code 15 when one is running.
    bool StartWorker(std::unique_ptr<FlashOperation> operation);
    void StopWorker();
    FlashOperation* worker() const { return worker_.get(); }
    bool KeepGoing() const;
    void Progress(std::uint32_t done, std::uint32_t total);

private:
    void vmessage(int level, int chip, const char* format, va_list args);

    mutable std::mutex textMutex_;
    std::string messageText_;
    int messageLevel_ = 0;
    std::unique_ptr<FlashEngine> engine_;
    std::atomic<int> flashMode_{0};
    std::unique_ptr<FlashOperation> worker_;
    // Burn and identify operations stay after they end, for their results.
    std::unique_ptr<FlashOperation> lastBurn_;
    std::unique_ptr<FlashOperation> lastIdentify_;
};

}  // namespace chiputil
