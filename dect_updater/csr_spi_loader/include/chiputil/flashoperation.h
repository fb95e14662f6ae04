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
#include <string>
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
    enum class Kind { Burn, Identify, Other };

    explicit FlashOperation(FlashInternal& front) : front_(front) {}
    // Destroys the front's engine if this operation ran: its end settles nothing for the next one.
    ~FlashOperation() override;
    void Progress(std::uint32_t done, std::uint32_t total);
    std::uint32_t GetProgress() const { return progress_; }
    std::uint32_t GetProgressMax() const { return progressMax_; }
    bool IsComplete() const { return complete_; }
    virtual Kind kind() const { return Kind::Other; }

protected:
    std::uint32_t ThreadFunc() override;
    virtual bool Function() = 0;
    void failedDumpHasAReason(bool result);
    FlashInternal& front_;

private:
    std::atomic<bool> ran_{false};
    std::atomic<bool> complete_{false};
    std::atomic<std::uint32_t> progress_{0};
    std::atomic<std::uint32_t> progressMax_{0};
};

struct BroadcastSettings {
    std::uint32_t chipMask = 0;
    bool eraseFirst = false;
    bool restart = true;
    bool maskedChipsOnly = false;
};

class FlashBurn : public FlashOperation {
public:
    FlashBurn(FlashInternal& front, FlashImage* image) : FlashOperation(front), image_(image) {}
    // A burn of the chips behind a multiplexer.
    FlashBurn(FlashInternal& front, FlashImage* image, BroadcastSettings settings)
        : FlashOperation(front), image_(image), broadcast_(true), settings_(settings) {}
    Kind kind() const override { return Kind::Burn; }

protected:
    bool Function() override;

private:
    FlashImage* image_;
    bool broadcast_ = false;
    BroadcastSettings settings_;
};

class FlashIdentify : public FlashOperation {
public:
    using FlashOperation::FlashOperation;
    Kind kind() const override { return Kind::Identify; }

protected:
    bool Function() override;
};

class FlashErase : public FlashOperation {
public:
    using FlashOperation::FlashOperation;

protected:
    bool Function() override;
};

class FlashVerify : public FlashOperation {
public:
    FlashVerify(FlashInternal& front, FlashImage* image) : FlashOperation(front), image_(image) {}

protected:
    bool Function() override;

private:
    FlashImage* image_;
};

// The whole flash to files (see FlashEngine::Dump for the kinds).
class FlashDump : public FlashOperation {
public:
    FlashDump(FlashInternal& front, std::string path, int kind)
        : FlashOperation(front), path_(std::move(path)), dumpKind_(kind) {}

protected:
    bool Function() override;

private:
    std::string path_;
    int dumpKind_;
};

// The flash into an image: words first up to end, or the whole flash when end is below first.
class FlashImageDump : public FlashOperation {
public:
    FlashImageDump(FlashInternal& front, FlashImage* image, std::uint32_t first, std::uint32_t end)
        : FlashOperation(front), image_(image), first_(first), end_(end) {}

protected:
    bool Function() override;

private:
    FlashImage* image_;
    std::uint32_t first_;
    std::uint32_t end_;
};

}  // namespace chiputil
