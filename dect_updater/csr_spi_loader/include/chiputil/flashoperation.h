// Flash operations on their worker thread. A stop is cooperative: the keep-going flag is cleared and
// the engine, which polls it, ends at its next poll; no thread is ever cancelled.
//
// Ownership: the front owns the running and the last operation. Threads: one worker thread each;
// Stop/KeepGoing/IsActive from any thread. Failure: the result becomes the exit code; a stop before
// the thread started gives 0xDEAD1.
// Usage: internal to the flash front.
#pragma once

#include "dect_updater/csr_spi_loader/include/chiputil/flashimg.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace chiputil {

class FlashInternal;

class Threadable {
public:
    static constexpr std::uint32_t kStoppedBeforeStart = 0xDEAD1;

    virtual ~Threadable();
    bool Start();
    virtual void Stop();
    bool KeepGoing() const { return keepGoing_; }
    bool IsActive() const { return running_; }
    void WaitForStop();
    std::uint32_t ExitCode() const { return exitCode_; }

protected:
    virtual std::uint32_t ThreadFunc() = 0;

private:
    void run();

    std::thread thread_;
    std::mutex mutex_;
    bool started_ = false;
    bool stopBeforeStart_ = false;
    std::atomic<bool> keepGoing_{true};
    std::atomic<bool> running_{false};
    std::atomic<std::uint32_t> exitCode_{0};
};

class FlashOperation : public Threadable {
public:
    explicit FlashOperation(FlashInternal& front) : front_(front) {}
    ~FlashOperation() override;
    void Progress(std::uint32_t done, std::uint32_t total);
    std::uint32_t GetProgress() const { return progress_; }
    std::uint32_t GetProgressMax() const { return progressMax_; }
    bool IsComplete() const { return complete_; }

protected:
    std::uint32_t ThreadFunc() override;
    virtual bool Function() = 0;
    FlashInternal& front_;

private:
    std::atomic<bool> complete_{false};
    std::atomic<std::uint32_t> progress_{0};
    std::atomic<std::uint32_t> progressMax_{0};
};

class FlashBurn : public FlashOperation {
public:
    FlashBurn(FlashInternal& front, FlashImage* image) : FlashOperation(front), image_(image) {}

protected:
    bool Function() override;

private:
    FlashImage* image_;
};

class FlashIdentify : public FlashOperation {
public:
    using FlashOperation::FlashOperation;

protected:
    bool Function() override;
};

}  // namespace chiputil
