/*
 * Burns a flash image into a BlueCore chip, reads its name and version, and clears its DFU mode
 * flag. The burn and the asynchronous mode change run as jobs on one worker thread, which
 * startWorker creates or, when asked from the worker itself, gives the next job through next_.
 * Results go to the host as status numbers, the last of a job through reportEnd. busy_ admits one
 * job at a time, and keepGoing_, cleared by the destructor, makes a running burn stop. Direct
 * calls use the same transport on the caller's thread, so they must not overlap a job.
 */
#include "dect_updater/csr_spi_loader/include/chiputil/bluecore_updater.h"

#include "dect_updater/csr_spi_loader/include/chiputil/bccmdprot.h"
#include "dect_updater/csr_spi_loader/include/chiputil/flashdll.h"
#include "dect_updater/csr_spi_loader/include/chiputil/flashimgserial.h"
#include "dect_updater/engine_log.h"
#include "platform/time/clock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace chiputil {
namespace {

constexpr int kWriting = 3;
constexpr int kVerifying = 4;
constexpr int kFileMismatch = 9;
constexpr int kDeviceError = 11;
constexpr int kRebooted = 13;
constexpr int kKeyAttempts = 5;

// Turns "fw.xpv" or "fw.XDV" into "fw.xdv"; another ending is kept, so "fw.bin" gives
// "fw.bin.xdv". A dot before the last slash belongs to a folder, as in "a.b/fw", and starts no
// extension.
std::string xdvPathOf(const std::string& path) {
    std::string base = path;
    const std::size_t slash = base.find_last_of('/');
    const std::size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        std::string extension = base.substr(dot);
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (extension == ".xpv" || extension == ".xdv")
            base.resize(dot);
    }
    return base + ".xdv";
}

}  // namespace

void BlueCoreUpdater::waitPoll(const flash& loader) const {
    // Timed by the suite's clock but never driving it: the burn's own requests wait on that clock,
    // and a poll that moved it on would make their replies late. The flags are looked at in real time.
    struct Alarm {
        std::mutex mutex;
        std::condition_variable rang;
        bool due = false;
    };
    // Shared with the callback, which may still fire after this method has returned early and its
    // locals are gone.
    auto alarm = std::make_shared<Alarm>();
    orvik::time::current().callAfter(std::chrono::milliseconds(pollMs), [alarm] {
        std::lock_guard lock(alarm->mutex);
        alarm->due = true;
        alarm->rang.notify_all();
    });
    std::unique_lock lock(alarm->mutex);
    // Neither the end of the burn nor a cleared keepGoing_ wakes this wait, so both are looked at
    // again every 10 ms or so.
    while (!alarm->due && loader.IsBusy() && keepGoing_)
        alarm->rang.wait_for(lock, std::chrono::milliseconds(10));
}

namespace {
// FwuModeChange can also run directly on a caller's thread; there reportEnd must leave busy_
// alone, as it may belong to a job on the worker.
thread_local bool onWorker = false;
}  // namespace

void BlueCoreUpdater::reportEnd(int status, int value) {
    // The worker is free again before its last word: a caller that starts the next job on hearing
    // this status must not be refused as busy.
    if (onWorker)
        busy_ = false;
    host_.ReportStatus(status, value);
}

BlueCoreUpdater::BlueCoreUpdater(BlueCoreHost& host) : host_(host) {
    pttrans_open_dev_link(&host_);
}

BlueCoreUpdater::~BlueCoreUpdater() {
    // Cleared before the join, so that waitPoll returns and spiUpdate tells the loader to
    // terminate.
    keepGoing_ = false;
    // Without the link every further request fails at once, so a worker's retries end quickly.
    pttrans_open_dev_link(nullptr);
    std::lock_guard lock(workerMutex_);
    if (worker_.joinable())
        worker_.join();
    pttrans_open_dev_link(nullptr);
}

bool BlueCoreUpdater::startWorker(std::function<void()> job) {
    std::lock_guard lock(workerMutex_);
    if (busy_)
        return false;
    if (worker_.get_id() == std::this_thread::get_id()) {
        // Asked from the status callback of the worker's own job: it cannot wait for itself to end, so it
        // takes the job on once that callback returns.
        busy_ = true;
        keepGoing_ = true;
        next_ = std::move(job);
        return true;
    }
    // busy_ can already be false while the old worker is still in its last callback. It must be
    // joined before worker_ is assigned, since assigning over a joinable thread ends the program.
    if (worker_.joinable())
        worker_.join();
    busy_ = true;
    keepGoing_ = true;
    try {
        worker_ = std::thread([this, job = std::move(job)] {
            onWorker = true;
            job();
            while (next_) {
                // Moved out and cleared first, so that this job can in turn leave a successor in
                // next_ through its own final status.
                const std::function<void()> next = std::move(next_);
                next_ = nullptr;
                next();
            }
            busy_ = false;
        });
    } catch (const std::system_error&) {
        // No thread could be made; without this every later start would be refused as busy.
        busy_ = false;
        return false;
    }
    return true;
}

bool BlueCoreUpdater::StartSpiUpdate(const std::string& path) {
    if (!startWorker([this, path] { spiUpdate(path); })) {
        // Reported directly, not through reportEnd: when the refusal comes on the worker thread,
        // reportEnd would clear busy_ while the current job is still running.
        host_.ReportStatus(kDeviceError, 0);
        return false;
    }
    return true;
}

void BlueCoreUpdater::spiUpdate(const std::string& path) {
    // The worker owns the transport's target while it runs: the base carries the SPI accesses.
    pttrans_set_qx_target(kSpiTarget);
    flash loader;
    loader.SetXapCrystalSpeedMhz(26);
    FlashImage image(1025);
    // The files are checked before the chip is reset and stopped, so an unusable image ends the
    // job without that.
    if (!host_.FileFitsBlueCore(xdvPathOf(path))) {
        dect::LogPrintf("ERROR: File does not fit the Bluecore");
        reportEnd(kFileMismatch, 0);
        return;
    }
    const auto reader = FlashImageSerial::Serialise(&image, path.c_str());
    if (!reader) {
        dect::LogPrintf("ERROR: Unable to read burn image");
        reportEnd(kDeviceError, 0);
        return;
    }
    if (image.GetError()) {
        dect::LogPrintf("ERROR: Flash image");
        reportEnd(kDeviceError, 0);
        return;
    }
    loader.UseImage(&image);
    if (pttrans_xap_reset_and_stop() != 0) {
        dect::LogPrintf("ERROR: Unable to reset and stop xap");
        reportEnd(kDeviceError, 0);
        return;
    }
    if (!loader.flash_burn()) {
        dect::LogPrintf("ERROR: Unable to program burn image");
        reportEnd(kDeviceError, 0);
        return;
    }
    int percent = 0;
    while (loader.IsBusy()) {
        waitPoll(loader);
        // Only asks the burn to stop. The loop goes on until the loader is no longer busy, as it
        // was given a pointer to the local image.
        if (!keepGoing_)
            loader.Terminate();
        // The added 1 prevents a division by zero and keeps 100 for the final report: 99 of 99
        // gives 99 * 100 / 100 = 99.
        percent = static_cast<int>(loader.GetProgress() * 100 / (loader.GetProgressMax() + 1));
        if (loader.IsBusy())
            host_.ReportStatus(kWriting, percent);
    }
    if (loader.GetErrorCode() != 0 || !keepGoing_) {
        dect::LogPrintf("ERROR: Unable to program burn image");
        reportEnd(kDeviceError, percent);
        return;
    }
    if (pttrans_xap_reset_and_go() != 0) {
        dect::LogPrintf("ERROR: Not able to reset and start the Bluecore %d", kSpiTarget);
        reportEnd(kDeviceError, percent);
        return;
    }
    reportEnd(kVerifying, 100);
}

// True means that BcCmdInit succeeded, even if no name or version could be read. When it fails,
// both buffers are left untouched.
bool BlueCoreUpdater::IsBluetoothPresent(char* name, std::size_t nameSize, char* version, std::size_t versionSize,
                                         std::uint8_t target) {
    if (!BcCmdInit(target))
        return false;
    if (name != nullptr && nameSize > 0)
        std::memset(name, 0, nameSize);
    if (version != nullptr && versionSize > 0)
        std::memset(version, 0, versionSize);
    if (name != nullptr && nameSize > 1) {
        const std::uint16_t size = BcCmdGetPSKeySize(kPsKeyName);
        // A word holds two characters, and one byte is kept for the terminator: with room for 10,
        // a key of 4 words fits whole, while 5 words would need 11 bytes and are cut to (10 - 1) /
        // 2 = 4.
        std::uint16_t count = (2u * size < nameSize) ? size : static_cast<std::uint16_t>((nameSize - 1) / 2);
        std::vector<std::uint16_t> words(count);
        if (count > 0 && BcCmdReadPSKey(kPsKeyName, 1, count, words.data())) {
            for (std::size_t i = 0; i < count && 2 * i + 1 < nameSize; ++i) {
                // The low byte comes first: 0x6548 gives "He".
                name[2 * i] = static_cast<char>(words[i] & 0xFF);
                name[2 * i + 1] = static_cast<char>(words[i] >> 8);
            }
            name[std::min<std::size_t>(2u * count, nameSize - 1)] = '\0';
        }
    }
    if (version != nullptr && versionSize > 16) {
        std::uint16_t words[3] = {};
        std::uint16_t count = 3;
        std::string text = "?.?.?";
        // The numbers count only if the key is exactly three words long; otherwise the question
        // marks stay, and the build text is still added after them.
        if (BcCmdGetPSKeySize(kPsKeyVersion) == 3 && BcCmdReadPSKey(kPsKeyVersion, 1, count, words) && count == 3) {
            char numbers[24];
            std::snprintf(numbers, sizeof numbers, "%d.%d.%d ", words[0], words[1], words[2]);
            text = numbers;
        }
        const std::uint16_t size = BcCmdGetPSKeySize(kPsKeyBuild);
        if (size > 0) {
            std::vector<std::uint16_t> build(size);
            std::uint16_t n = size;
            if (BcCmdReadPSKey(kPsKeyBuild, 1, n, build.data())) {
                // Unlike the name, the build text has one character in each word.
                for (std::uint16_t i = 0; i < n && text.size() < versionSize - 1; ++i) {
                    text.push_back(static_cast<char>(build[i] & 0xFF));
                }
            }
        }
        text.resize(std::min(text.size(), versionSize - 1));
        std::memcpy(version, text.c_str(), text.size() + 1);
    }
    return true;
}

// Clears the flag by reading the key, writing it back and restarting the chip. Failures are
// reported here, but success is only returned, so that FwuModeChangeAsync can report it.
bool BlueCoreUpdater::FwuModeChange(std::uint8_t target) {
    if (!BcCmdInit(target)) {
        reportEnd(kDeviceError, 0);
        dect::LogPrintf("ERROR: Not able to initialize Bluecore %d", target);
        return false;
    }
    dect::LogPrintf("INFO: Read the size of ps-key: %04X", kPsKeyDfuFlag);
    std::uint16_t size = BcCmdGetPSKeySize(kPsKeyDfuFlag);
    // Zero may also mean that the size could not be read, so at least one word is still asked for.
    size = std::clamp<std::uint16_t>(size, 1, 64);
    std::vector<std::uint16_t> words(size);
    dect::LogPrintf("INFO: Read the data of ps-key: %04X", kPsKeyDfuFlag);
    bool read = false;
    for (int attempt = 0; attempt < kKeyAttempts && !read; ++attempt) {
        // Set anew on each attempt, because a read replaces it with the number of words received.
        std::uint16_t count = size;
        // The chip says how long the key is: an empty answer holds no flag word to clear.
        read = BcCmdReadPSKey(kPsKeyDfuFlag, 1, count, words.data()) && count > 0;
        if (read)
            words.resize(count);
        else
            dect::LogPrintf("WARNING: Not able to read the data of ps-key: %04X", kPsKeyDfuFlag);
    }
    if (!read) {
        dect::LogPrintf("ERROR: Not able to read the value of ps-key: %04X", kPsKeyDfuFlag);
        reportEnd(kDeviceError, 0);
        dect::LogPrintf("ERROR: Not able to clear DFU mode flag (Bluecore %d)", target);
        return false;
    }
    std::string shown;
    for (std::uint16_t w : words) {
        char item[8];
        std::snprintf(item, sizeof item, " %04X", w);
        shown += item;
    }
    dect::LogPrintf("INFO: PS-key %04X=%s", kPsKeyDfuFlag, shown.c_str());
    // Clears bit 15 and keeps the others, so 0x8003 becomes 0x0003. The remaining words go back as
    // they were read.
    words[0] = static_cast<std::uint16_t>(words[0] & 0x7FFF);
    dect::LogPrintf("INFO: Write the data of ps-key: %04X", kPsKeyDfuFlag);
    bool written = false;
    for (int attempt = 0; attempt < kKeyAttempts && !written; ++attempt) {
        written = BcCmdWritePSKey(kPsKeyDfuFlag, 0, static_cast<std::uint16_t>(words.size()), words.data());
        if (!written)
            dect::LogPrintf("WARNING: Not able to write data to ps-key: %04X", kPsKeyDfuFlag);
    }
    if (!written) {
        dect::LogPrintf("ERROR: Not able to write ps-key: %04X", kPsKeyDfuFlag);
        reportEnd(kDeviceError, 0);
        dect::LogPrintf("ERROR: Not able to clear DFU mode flag (Bluecore %d)", target);
        return false;
    }
    if (pttrans_xap_reset_and_go() != 0) {
        reportEnd(kDeviceError, 0);
        dect::LogPrintf("ERROR: Not able to reset and start the Bluecore %d", target);
        return false;
    }
    return true;
}

bool BlueCoreUpdater::FwuModeChangeAsync(std::uint8_t target) {
    const bool started = startWorker([this, target] {
        // One outcome only: FwuModeChange reports 11 itself when it fails.
        if (FwuModeChange(target))
            reportEnd(kRebooted, 0);
    });
    if (!started)
        host_.ReportStatus(kDeviceError, 0);
    return started;
}

}  // namespace chiputil
