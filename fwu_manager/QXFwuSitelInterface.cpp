#include "fwu_manager/QXFwuSitelInterface.h"

#include "dect_updater/dect_interface.h"
#include "platform/logging/logging.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace {

// Fronts by handle. A handle is a number, never reused, so an engine status carrying the handle of a
// front that went cannot reach a new front at the same address.
std::mutex frontsMutex;
std::map<std::uintptr_t, QXFwuSitelInterface*> fronts;
std::uintptr_t nextHandle = 1;

}  // namespace

QXFwuSitelInterface::QXFwuSitelInterface(std::int32_t vendorId, std::int32_t productId, std::uint64_t locationId,
                                         QXFwuSitelLibDelegate* delegate)
    : delegate_(delegate) {
    {
        std::lock_guard lock(frontsMutex);
        const std::uintptr_t handle = nextHandle++;
        fronts[handle] = this;
        handle_ = reinterpret_cast<void*>(handle);
    }
    DectInit(handle_, &SitelFwuStatus);
    CreateInstance(static_cast<std::uint16_t>(vendorId), static_cast<std::uint16_t>(productId), locationId);
}

QXFwuSitelInterface::~QXFwuSitelInterface() {
    // Taken under the same lock as a status delivery: once this returns no status reaches this front.
    std::lock_guard lock(frontsMutex);
    fronts.erase(reinterpret_cast<std::uintptr_t>(handle_));
}

void QXFwuSitelInterface::SitelUpdate(std::uint8_t target, const std::string& path) {
    FirmwareUpdate(target, path.c_str());
}

void QXFwuSitelInterface::SitelBootNormal() {
    FwuBootNormal();
}

void QXFwuSitelInterface::SitelClose() {
    DeleteInstance();
}

bool QXFwuSitelInterface::isBluetoothPresent(std::uint8_t target) {
    // The engine asks the chip behind the base for its name and version; only whether it answers counts.
    char name[64] = {};
    char version[64] = {};
    const bool present = IsBluetoothPresent(name, sizeof name, version, sizeof version, target);
    orvik::logging::log(
        "FWU.Sitel", orvik::logging::Level::info,
        "isBluetoothPresent : target " + std::to_string(target) + (present ? " answers" : " is silent"));
    return present;
}

void SitelFwuStatus(void* context, int status, int value) {
    std::lock_guard lock(frontsMutex);
    const auto found = fronts.find(reinterpret_cast<std::uintptr_t>(context));
    if (found == fronts.end())
        return;
    if (QXFwuSitelLibDelegate* delegate = found->second->qxFwuSitelLibDelegate())
        delegate->QXFwuProgress(nullptr, static_cast<std::uint64_t>(static_cast<std::int64_t>(status)),
                                static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}
