/*
 * Passes plain C calls on to one process-wide Engine held in engineInstance, with engineMutex
 * guarding that pointer. DectInit creates the engine; before that, the other calls find none and
 * return quietly, with an error value where they have a result. Paths and update lists are checked
 * and turned into strings and vectors here. Version texts come back through copyText, while
 * progress travels separately, through the callback given to DectInit.
 */
#include "dect_updater/dect_interface.h"

#include "dect_updater/engine_log.h"

#include <cstring>
#include <mutex>

namespace dect {

namespace {

std::mutex engineMutex;
std::unique_ptr<Engine> engineInstance;

// The lock covers only the read of the pointer, not the use of the engine, so callers must be done
// with the result before a ScopedEngine ends.
Engine* engineOrNull() {
    std::lock_guard lock(engineMutex);
    return engineInstance.get();
}

// Without cut, a text fits only if its terminator does too: 8 characters into size 8 give -1 and
// leave the destination alone. With cut, 7 of them and the terminator are stored. A missing text
// clears the year only in the cut form.
int copyText(const std::optional<std::string>& text, std::tm* time, char* destination, std::size_t size, bool cut) {
    if (!text) {
        if (cut && time)
            time->tm_year = 0;
        return -1;
    }
    if (!destination || size == 0)
        return -1;
    if (text->size() >= size && !cut)
        return -1;
    const std::size_t n = std::min(text->size(), size - 1);
    std::memcpy(destination, text->data(), n);
    destination[n] = '\0';
    return 0;
}

}  // namespace

Engine* currentEngine() {
    return engineOrNull();
}

ScopedEngine::ScopedEngine(orvik::usb::InterruptBackend& backend) {
    auto engine = std::make_unique<Engine>(backend);
    engine_ = engine.get();
    // The engine is built before the lock is taken, so the mutex is held only while the pointer
    // changes hands; engine_ does not own it.
    std::lock_guard lock(engineMutex);
    engineInstance = std::move(engine);
}

ScopedEngine::~ScopedEngine() {
    // Declared outside the locked block, so the engine is destroyed after the mutex is released. A
    // callback that calls back in while the threads stop then gets null instead of blocking.
    std::unique_ptr<Engine> engine;
    {
        std::lock_guard lock(engineMutex);
        engine = std::move(engineInstance);
    }
}

}  // namespace dect

using dect::copyText;
using dect::engineOrNull;

extern "C" {

void DectInit(void* context, DectStatusCallback callback) {
    dect::Dp("LinuxPort: DectInit\n");
    dect::Engine* engine;
    {
        // Check and creation share one lock, so two first calls cannot make two engines. A later
        // call keeps the engine and only replaces context and callback.
        std::lock_guard lock(dect::engineMutex);
        if (!dect::engineInstance)
            dect::engineInstance = std::make_unique<dect::Engine>(orvik::usb::libusbInterruptBackend());
        engine = dect::engineInstance.get();
    }
    engine->setEvents(context, callback);
}

void Init(int findHeadset, int logFlag, const char* logName) {
    if (auto* engine = engineOrNull())
        engine->Init(findHeadset != 0, logFlag != 0, logName);
}

// Leaves the engine in place, so a later DectInit finds the same one.
void DeInit(void) {}

void CreateInstance(std::uint16_t vendorId, std::uint16_t productId, std::uint64_t locationId) {
    if (auto* engine = engineOrNull())
        engine->CreateInstance(vendorId, productId, static_cast<std::uint32_t>(locationId));
}

void DeleteInstance(void) {
    if (auto* engine = engineOrNull())
        engine->DeleteInstance();
}

int FirmwareUpdate(std::uint8_t target, const char* path) {
    if (auto* engine = engineOrNull(); engine && path)
        return engine->FirmwareUpdate(target, path);
    return 1;
}

void FwuBootNormal(void) {
    if (auto* engine = engineOrNull())
        engine->FwuBootNormal();
}

bool IsBluetoothPresent(char* name, std::size_t nameSize, char* version, std::size_t versionSize, std::uint8_t target) {
    auto* engine = engineOrNull();
    return engine && engine->IsBluetoothPresent(name, nameSize, version, versionSize, target);
}

void FwuModeChange(std::uint8_t target) {
    if (auto* engine = engineOrNull())
        engine->FwuModeChange(target);
}

void FwuModeChangeAsync(std::uint8_t target) {
    if (auto* engine = engineOrNull())
        engine->FwuModeChangeAsync(target);
}

int DectStartUpdate(const DectUpdateEntry* list, int count, int finalBoot) {
    auto* engine = engineOrNull();
    if (!engine || !list || count <= 0)
        return -1;
    std::vector<dect::UpdateEntry> copy;
    // A null path becomes an empty string, because std::string must not be built from null; the
    // entries keep their count and order.
    for (int i = 0; i < count; ++i)
        copy.push_back({list[i].target, list[i].path ? list[i].path : ""});
    return engine->DectStartUpdate(copy, finalBoot != 0);
}

int DectGetCurrentTarget(void) {
    auto* engine = engineOrNull();
    return engine ? engine->DectGetCurrentTarget() : -1;
}

int DectFileVersion(const char* path, std::tm* time, char* destination, std::size_t size, std::uint8_t target) {
    auto* engine = engineOrNull();
    if (!engine || !path || !time)
        return -1;
    return copyText(engine->FwuFileTimestamp(path, *time, target), time, destination, size, false);
}

int DectDeviceVersion(std::tm* time, char* destination, std::size_t size, std::uint8_t target) {
    auto* engine = engineOrNull();
    if (!engine || !time)
        return -1;
    return copyText(engine->FwuDeviceTimestamp(*time, target), time, destination, size, false);
}

int FileVersion(const char* path, std::tm* time, char* destination, std::size_t size, std::uint8_t target) {
    auto* engine = engineOrNull();
    if (!engine || !path || !time)
        return -1;
    return copyText(engine->FwuFileTimestamp(path, *time, target), time, destination, size, true);
}

int DeviceVersion(std::tm* time, char* destination, std::size_t size, std::uint8_t target) {
    auto* engine = engineOrNull();
    if (!engine || !time)
        return -1;
    return copyText(engine->FwuDeviceTimestamp(*time, target), time, destination, size, true);
}

void DeviceName(char* destination, std::size_t size, std::uint8_t target, std::uint32_t* deviceId) {
    auto* engine = engineOrNull();
    if (!engine)
        return;
    const std::string name = engine->FwuDeviceName(target);
    // An empty name leaves the destination untouched, without even a terminator, so the caller
    // should preset it. The device id is stored either way.
    if (destination && size > 0 && !name.empty()) {
        const std::size_t n = std::min(name.size(), size - 1);
        std::memcpy(destination, name.data(), n);
        destination[n] = '\0';
    }
    if (deviceId)
        *deviceId = engine->GetFwuDeviceId(target);
}

void DeviceConnected(int value) {
    // Posted to the runtime instead of calling the callback here, so the status does not arrive
    // inside the caller's own call.
    if (auto* engine = engineOrNull())
        engine->runtime().PostMessage(dect::kMsgForwardStatus, dect::QXFST_DEVICE_CONNECTED,
                                      static_cast<std::uintptr_t>(value));
}

void DeviceDisconnected(void) {
    if (auto* engine = engineOrNull())
        engine->runtime().PostMessage(dect::kMsgForwardStatus, dect::QXFST_DEVICE_DISCONNECTED, 0);
}

std::uint8_t SendGenericQxpEvent(std::size_t length, const std::uint8_t* request, std::size_t replySize,
                                 std::uint8_t* reply) {
    auto* engine = engineOrNull();
    if (!engine || !request)
        return 2;
    // A null reply becomes an empty span whatever replySize says. The number of bytes copied is
    // not handed back to the C caller.
    return static_cast<std::uint8_t>(engine->SendGenericQxpEvent(
        {request, length}, reply ? std::span<std::uint8_t>(reply, replySize) : std::span<std::uint8_t>()));
}

}  // extern "C"
