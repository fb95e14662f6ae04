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
    // On a given stream (behind the base a stream does what the default one does); the
    // default-stream marker is refused: every operation then fails with error 6.
    explicit flash(int stream);
    ~flash() override;

    void Init() { front_->crystalMHz = 26; }
    bool SetXapCrystalSpeedMhz(int mhz);
    int GetXapCrystalSpeedMhz() const { return front_->crystalMHz; }
    void SetFlashTarget(int target) { front_->flashTarget = target; }
    void SetBroadcastDelays(int delays) { front_->broadcastDelays = delays; }
    int GetBroadcastDelays() const { return front_->broadcastDelays; }
    void SetTestMode(int mode) { front_->testMode = mode; }
    void SetSuppressReset(bool suppress) { front_->suppressReset = suppress; }
    void SetLPCIndex(std::uint8_t index) { front_->lpcIndex = index; }
    std::uint8_t GetLPCIndex() const { return front_->lpcIndex; }
    std::uint8_t GetLPCCount();
    // False (and nothing changed) for the default-stream marker.
    bool SetStream(int stream);
    void SetCallbackFn(FlashInternal::MessageFn fn) { front_->messageFn = std::move(fn); }
    void SetProgressFn(FlashInternal::ProgressFn fn) { front_->progressFn = std::move(fn); }
    void UseImage(FlashImage* image) { front_->image = image; }
    FlashImage* UsingImage() const { return front_->image; }

    // Each starts its operation on the worker; false when it could not start (error code set).
    bool flash_burn();
    bool flash_broadcast_burn(std::uint32_t chipMask, bool eraseFirst, bool restart, bool maskedChipsOnly);
    bool flash_identify();
    bool flash_erase();
    bool flash_verify();
    // The whole flash to files; kinds as FlashEngine::Dump.
    bool flash_dump(const std::string& path, int kind);
    // The whole flash, or words first up to end, into the image in use.
    bool flash_dump_to_image();
    bool flash_dump_to_image_partial(std::uint32_t first, std::uint32_t end);
    void Terminate();

    bool IsBusy() const;
    std::uint32_t GetProgress() const;
    std::uint32_t GetProgressMax() const;
    int GetCurrentOperation() const { return front_->currentOperation; }
    static const char* GetOperationString(int operation);
    int GetErrorCode() const { return front_->errorCode; }
    std::string GetErrorString() const { return front_->messageText(); }
    std::int64_t flash_get_burn_time() const { return front_->haveBurned ? front_->burnTimeMs.load() : 0; }
    std::uint32_t GetDetectedDevices() const { return front_->haveBurned ? front_->detectedChips.load() : 0; }
    std::uint32_t GetFailedDevices() const { return front_->haveBurned ? front_->failedChips.load() : 0xFFFF; }
    // From the last identification; false before one succeeded.
    bool GetFlashInfo(flash_info_t& info) const;

    // Firmware identity read from the chip's look-up tables (the chip is stopped meanwhile).
    bool GetFirmwareId(FirmwareId& out, std::size_t capacity);
    bool read_mem(GenericPointer where, std::uint16_t count, std::uint16_t* out) override;

private:
    bool start(std::unique_ptr<FlashOperation> operation);
    bool needImage();

    std::unique_ptr<FlashInternal> front_;
};

}  // namespace chiputil
