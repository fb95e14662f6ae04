// The BlueCore loader's public face: give it an image, start a burn, poll IsBusy, GetProgress and
// GetErrorCode while the burn runs on its worker thread.
//
// Ownership: owns its front record, the worker and the engine; borrows the image (keep it alive
// until IsBusy() is false or the flash object is destroyed). Threads: call from one thread; the
// worker runs the engine. Destroying the object stops the worker (cooperatively) and waits for it.
// Failure: GetErrorCode() once IsBusy() is false; nonzero means failure (flash_error_t).
// Usage: flash f; f.UseImage(&img); f.flash_burn(); while (f.IsBusy()) sleep; ok = f.GetErrorCode() == 0;
#pragma once

#include "dect_updater/csr_spi_loader/include/chiputil/flashengine.h"
#include "dect_updater/csr_spi_loader/include/chiputil/flashinternal.h"
#include "dect_updater/csr_spi_loader/include/chiputil/sluttable.h"

#include <memory>
#include <string>

namespace chiputil {

class flash : public IMemoryReaderGP {
public:
    flash();
    ~flash() override;

    bool SetXapCrystalSpeedMhz(int mhz);
    int GetXapCrystalSpeedMhz() const { return front_->crystalMHz; }
    void SetFlashTarget(int target) { front_->flashTarget = target; }
    void SetTestMode(int mode) { front_->testMode = mode; }
    void SetSuppressReset(bool suppress) { front_->suppressReset = suppress; }
    void SetCallbackFn(FlashInternal::MessageFn fn) { front_->messageFn = std::move(fn); }
    void SetProgressFn(FlashInternal::ProgressFn fn) { front_->progressFn = std::move(fn); }
    void UseImage(FlashImage* image) { front_->image = image; }
    FlashImage* UsingImage() const { return front_->image; }

    bool flash_burn();
    bool flash_identify();
    void Terminate();

    bool IsBusy() const;
    std::uint32_t GetProgress() const;
    std::uint32_t GetProgressMax() const;
    int GetCurrentOperation() const { return front_->currentOperation; }
    static const char* GetOperationString(int operation);
    int GetErrorCode() const { return front_->errorCode; }
    std::string GetErrorString() const { return front_->messageText(); }
    std::int64_t flash_get_burn_time() const { return front_->haveBurned ? front_->burnTimeMs.load() : 0; }
    std::uint32_t GetFailedDevices() const { return front_->haveBurned ? front_->failedChips.load() : 0xFFFF; }

    // Firmware identity read from the chip's look-up tables (the chip is stopped meanwhile).
    bool GetFirmwareId(FirmwareId& out, std::size_t capacity);
    bool read_mem(GenericPointer where, std::uint16_t count, std::uint16_t* out) override;

private:
    std::unique_ptr<FlashInternal> front_;
};

}  // namespace chiputil
