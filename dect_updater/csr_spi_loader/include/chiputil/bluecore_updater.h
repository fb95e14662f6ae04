// The DECT engine's BlueCore operations: the firmware update of the base's BlueCore over SPI (target
// 2), the presence query and clearing a BlueCore's DFU-mode flag. They run on the SPI worker, the
// mode-change worker or the caller's thread, never on the engine's message thread, which brings the
// replies of their synchronous requests.
//
// Ownership: owned by the engine; borrows the host (the engine) for its whole life and opens the SPI
// transport on it. Threads: workers are joined on destruction after a cooperative stop (no thread is
// cancelled); the host's status callback is called from the workers, and a job started from it runs on the
// same worker once the callback returns.
// Failure: reported as engine statuses (3 and 4/100 progress, 9 file mismatch, 11 failure, 13 done).
// Usage: BlueCoreUpdater bc(engine); bc.StartSpiUpdate("/path/fw.xpv");
#pragma once

#include "dect_updater/csr_spi_loader/include/chiputil/pttransport.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace chiputil {

class flash;

class BlueCoreHost : public QxpLink {
public:
    // The .xdv file identifies as firmware for the base's BlueCore (target 2).
    virtual bool FileFitsBlueCore(const std::string& xdvPath) = 0;
    virtual void ReportStatus(int status, int value) = 0;
};

class BlueCoreUpdater {
public:
    static constexpr std::uint8_t kSpiTarget = 2;
    static constexpr std::uint16_t kPsKeyName = 0x0108;
    static constexpr std::uint16_t kPsKeyVersion = 0x029C;
    static constexpr std::uint16_t kPsKeyBuild = 0x02A6;
    static constexpr std::uint16_t kPsKeyDfuFlag = 0x02A8;

    explicit BlueCoreUpdater(BlueCoreHost& host);
    ~BlueCoreUpdater();

    // Starts the burn on its own worker; false (with status 11) while another BlueCore job runs.
    bool StartSpiUpdate(const std::string& path);
    bool IsBluetoothPresent(char* name, std::size_t nameSize, char* version, std::size_t versionSize,
                            std::uint8_t target);
    // Clears bit 15 of the DFU-mode key; true when cleared and the chip restarted (status 11 otherwise).
    bool FwuModeChange(std::uint8_t target);
    // The same on a worker, reporting 13 when the flag was cleared and 11 otherwise.
    bool FwuModeChangeAsync(std::uint8_t target);

    // The progress poll interval on the suite's clock (2 s).
    int pollMs = 2000;

private:
    void spiUpdate(const std::string& path);
    // Waits one poll interval, or less when the burn ends or a stop is asked for.
    void waitPoll(const flash& loader) const;
    bool startWorker(std::function<void()> job);
    // Reports a job's final status (on a worker: after marking the worker free).
    void reportEnd(int status, int value);

    BlueCoreHost& host_;
    std::mutex workerMutex_;
    std::thread worker_;
    std::function<void()> next_;  // a job asked for on the worker itself, which runs it after its own
    std::atomic<bool> busy_{false};
    std::atomic<bool> keepGoing_{true};
};

}  // namespace chiputil
