#pragma once
// The C interface of the DECT update engine, as the firmware update manager calls it: one engine per
// process, made by the first DectInit and kept until the process ends.
//
// Threads: callers use it from one thread; statuses arrive on engine threads through the callback,
// which must be safe to call from any thread. Failure: statuses (QXFST_*) and the results below.
//
//   DectInit(self, status);
//   CreateInstance(vendorId, productId, locationId);  // statuses 14 ... 18 follow
//   FirmwareUpdate(3, "/path/base.hex");               // 1 ... 4 (100), or 8 ... 12

#include "dect_updater/dect_engine.h"

#include <cstddef>
#include <cstdint>
#include <ctime>

extern "C" {

typedef void (*DectStatusCallback)(void* context, int status, int value);

struct DectUpdateEntry {
    std::uint8_t target;
    const char* path;
};

void DectInit(void* context, DectStatusCallback callback);
void Init(int findHeadset, int logFlag, const char* logName);
void DeInit(void);
// Opens the base by vendor and product id; a non-zero location id picks the base on that USB port.
// An open device is closed first.
void CreateInstance(std::uint16_t vendorId, std::uint16_t productId, std::uint64_t locationId);
void DeleteInstance(void);
int FirmwareUpdate(std::uint8_t target, const char* path);
void FwuBootNormal(void);
// The BlueCore behind the base (target 11) or in the docked headset (13): its name (PS key 0x0108)
// and version ("%d.%d.%d " from 0x029C, or "?.?.?", then 0x02A6); false when it does not answer.
bool IsBluetoothPresent(char* name, std::size_t nameSize, char* version, std::size_t versionSize, std::uint8_t target);
// Clears the BlueCore's DFU-mode flag: status 11 on failure; the asynchronous form reports 13 when done.
void FwuModeChange(std::uint8_t target);
void FwuModeChangeAsync(std::uint8_t target);
// Copies the list; -1 for a count of 0 or less.
int DectStartUpdate(const DectUpdateEntry* list, int count, int finalBoot);
int DectGetCurrentTarget(void);
int DectFileVersion(const char* path, std::tm* time, char* destination, std::size_t size, std::uint8_t target);
int DectDeviceVersion(std::tm* time, char* destination, std::size_t size, std::uint8_t target);
// As the two above, but a text longer than the destination is cut to fit; without a version the
// time record's year becomes 0 and nothing is copied (-1).
int FileVersion(const char* path, std::tm* time, char* destination, std::size_t size, std::uint8_t target);
int DeviceVersion(std::tm* time, char* destination, std::size_t size, std::uint8_t target);
// Copies the discovered name (cut to the destination) and stores the processor's device id.
void DeviceName(char* destination, std::size_t size, std::uint8_t target, std::uint32_t* deviceId);
void DeviceConnected(int value);
void DeviceDisconnected(void);
// Sends one FWU message and waits for its confirmation (see Engine::SendGenericQxpEvent).
std::uint8_t SendGenericQxpEvent(std::size_t length, const std::uint8_t* request, std::size_t replySize,
                                 std::uint8_t* reply);
}

namespace dect {

// The engine behind the C interface, or none before DectInit.
Engine* currentEngine();

// Puts a fresh engine on the given backend behind the C interface for the life of this object, then
// stops it and leaves none: each test gets its own engine and threads.
class ScopedEngine {
public:
    explicit ScopedEngine(orvik::usb::InterruptBackend& backend);
    ~ScopedEngine();
    ScopedEngine(const ScopedEngine&) = delete;
    ScopedEngine& operator=(const ScopedEngine&) = delete;
    Engine& engine() { return *engine_; }

private:
    Engine* engine_;
};

}  // namespace dect
