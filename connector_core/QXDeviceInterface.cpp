/*
 * Turns each request of the connector core into calls on one device of the library. Nearly every
 * method follows the same path: without a device it answers at once, otherwise the library call
 * runs inside guarded or guardedOutput, which turn an exception into a fallback answer. The device
 * lock and the softphone lock methods share the field isLocked, so lastLockAnswer() gives the
 * result of whichever of them ran last. Outputs are written by parameter name, the busy light may
 * be redirected to a child headset, and firmware transfers are packed into one command structure
 * after a length check.
 */
#include "QXDeviceInterface.h"

#include "QXAttachedHeadset.h"
#include "QXTrace.h"
#include "c_QXDevice.h"
#include "c_QXPInterface.h"

#include <unistd.h>
#include <exception>
#include <string>
#include <vector>

namespace {

constexpr int kCategory = 1;  // "Device Interface"
constexpr int kInfo = 6;
constexpr int kCritical = 2;
const std::string kBusyLight = "BUSY_LIGHT_STATE";

void trace(const QString& text, int severity = kInfo) {
    QXTrace::writeLine(text, kCategory, severity);
}

// Runs one library call; a library exception costs the operation, never the process.
template <typename Result, typename Body>
Result guarded(const char* operation, Result fallback, Body body) {
    try {
        return body();
    } catch (std::exception* failure) {
        trace(QStringLiteral("Exception in device Interface: %1").arg(QLatin1String(operation)), kCritical);
        trace(QStringLiteral("%1 : %2").arg(QLatin1String(operation), QString::fromUtf8(failure->what())), kCritical);
        delete failure;
        return fallback;
    }
}

// guarded needs a value to return, so the body is wrapped in a lambda that answers 0 and the
// result is dropped.
template <typename Body>
void guardedOutput(const char* operation, Body body) {
    guarded(operation, 0, [&] {
        body();
        return 0;
    });
}

// The child headsets as they are at the start of an operation.
std::vector<_attachedHeadset*> childrenOf(c_QXDevice* device) {
    return device->attachedHeadsets;
}

c_QXDevice* firstChildWithDevice(const std::vector<_attachedHeadset*>& children) {
    for (_attachedHeadset* child : children) {
        if (child && child->device)
            return child->device;
    }
    return nullptr;
}

// Entries that are null or have no device object are skipped. With the children null, A without
// the parameter and B with it, the answer is B's device; if no child has it, null.
c_QXDevice* firstChildWithBusyLight(const std::vector<_attachedHeadset*>& children) {
    for (_attachedHeadset* child : children) {
        if (child && child->device && child->device->c_QXDevice_IsParameterSupported(kBusyLight))
            return child->device;
    }
    return nullptr;
}

}  // namespace

std::int32_t DI_currentProcessId() {
    return static_cast<std::int32_t>(::getpid());
}

QXDeviceInterface::QXDeviceInterface() = default;

QXDeviceInterface::QXDeviceInterface(c_QXDevice* device) : QXDevice(device) {}

// ---- device lock ----

bool QXDeviceInterface::isHeadSetlocked() {
    // The && gives false before guarded is reached when there is no device, so isLocked is
    // refreshed on every path.
    isLocked = QXDevice && guarded("isHeadSetlocked", false, [&] { return QXDevice->c_QXDevice_IsDevicelocked(); });
    trace(QStringLiteral("isHeadSetlocked : Device locked : %1 ").arg(isLocked));
    return isLocked;
}

// The owner argument is ignored: ownership is tested by process id, so two callers in this process
// cannot be told apart and each sees the other's lock as its own.
bool QXDeviceInterface::isHeadSetlockedBy(const void*) {
    isLocked = QXDevice && guarded("isHeadSetlockedBy", false,
                                   [&] { return QXDevice->c_QXDevice_IsDevicelocked(DI_currentProcessId()); });
    trace(QStringLiteral("isHeadSetlockedBy : Device locked : %1 ").arg(isLocked));
    return isLocked;
}

// Takes the lock, unlike isHeadSetlockedBy, which only asks about it. False means that there is no
// device, that the library refused or that the call threw, so the caller must check the answer
// before it uses the headset.
bool QXDeviceInterface::isHeadSetLockBy(const void*) {
    isLocked = QXDevice && guarded("isHeadSetLockBy", false,
                                   [&] { return QXDevice->c_QXDevice_LockDevice(DI_currentProcessId()); });
    if (!QXDevice)
        trace(QStringLiteral("Device locked : %1 ").arg(isLocked));
    return isLocked;
}

void QXDeviceInterface::unlockHeadSet(const void*) {
    // Cleared before the library is called, so lastLockAnswer() gives false afterwards even if the
    // unlock throws.
    isLocked = false;
    if (!QXDevice)
        return;
    guardedOutput("unlockHeadSet", [&] { QXDevice->c_QXDevice_UnlockDevice(DI_currentProcessId()); });
    trace(QStringLiteral("Device is unlocked"));
}

// ---- softphone lock ----

bool QXDeviceInterface::isSPlocked() {
    isLocked = QXDevice && guarded("isSPlocked", false, [&] { return QXDevice->c_QXDevice_IsSplocked(); });
    if (!QXDevice)
        trace(QStringLiteral("Softphone locked : %1 ").arg(isLocked));
    return isLocked;
}

bool QXDeviceInterface::isSPlockedBy(const void*) {
    isLocked = QXDevice &&
               guarded("isSPlockedBy", false, [&] { return QXDevice->c_QXDevice_IsSPlocked(DI_currentProcessId()); });
    trace(QStringLiteral("isSPlockedBy : Device locked : %1 ").arg(isLocked));
    return isLocked;
}

// The softphone counterpart of isHeadSetLockBy: it tries to take the lock for this process and
// overwrites isLocked, including an answer left there by a device lock call.
bool QXDeviceInterface::isSPLockBy(const void*) {
    isLocked =
        QXDevice && guarded("isSPLockBy", false, [&] { return QXDevice->c_QXDevice_LockSP(DI_currentProcessId()); });
    if (!QXDevice)
        trace(QStringLiteral("Softphone locked : %1 ").arg(isLocked));
    return isLocked;
}

void QXDeviceInterface::unlockSP(const void*) {
    isLocked = false;
    if (QXDevice)
        guardedOutput("unlockSP", [&] { QXDevice->c_QXDevice_UnlockSP(DI_currentProcessId()); });
}

// ---- support ----

bool QXDeviceInterface::isHeadSetSupportedCallerId() {
    return QXDevice && guarded("isHeadSetSupportedCallerId", false,
                               [&] { return QXDevice->c_QXDevice_IsParameterSupported(std::string("CALLER_ID")); });
}

bool QXDeviceInterface::isHeadSetSupportedOnHold() {
    return QXDevice && guarded("isHeadSetSupportedOnHold", false,
                               [&] { return QXDevice->c_QXDevice_IsParameterSupported(std::string("LED_HOLD")); });
}

// Compares the library's handles, not the object pointers, so two device objects with the same
// handle count as the same headset. Both handles are read inside the guard; if either read throws,
// the answer is no match.
bool QXDeviceInterface::isHeadSetdeviceMatch(c_QXDevice* device) {
    if (!QXDevice || !device)
        return false;
    return guarded("isHeadSetdeviceMatch", false,
                   [&] { return device->c_QXDevice_GetDeviceHandle() == QXDevice->c_QXDevice_GetDeviceHandle(); });
}

// ---- outputs ----

void QXDeviceInterface::setHeadSetHookState(bool offHook) {
    if (!QXDevice)
        return;
    guardedOutput("setHeadSetHookState", [&] {
        QXDevice->c_QXDevice_SetParameter(std::string("LED_OFF_HOOK"), offHook);
        // Traced after the write and inside the guard, so the line appears only when the write did
        // not throw. The other outputs keep the same order.
        trace(QStringLiteral("Sent command LED_OFF_HOOK"));
    });
}

void QXDeviceInterface::setHeadSetMicrophoneMute(bool mute) {
    if (!QXDevice)
        return;
    guardedOutput("setHeadSetMicrophoneMute", [&] {
        QXDevice->c_QXDevice_SetParameter(std::string("LED_MICROPHONE_MUTE"), mute);
        trace(QStringLiteral("Sent command LED_MICROPHONE_MUTE"));
    });
}

void QXDeviceInterface::setHeadSetOnHold(bool onHold) {
    if (!QXDevice)
        return;
    guardedOutput("setHeadSetOnHold", [&] {
        QXDevice->c_QXDevice_SetParameter(std::string("LED_HOLD"), onHold);
        trace(QStringLiteral("Sent command LED_HOLD"));
    });
}

void QXDeviceInterface::setHeadSetRinger(bool ring) {
    if (!QXDevice)
        return;
    guardedOutput("setHeadSetRinger", [&] {
        // The names are tried in order and only the first supported one is written; the return
        // leaves the whole lambda. A device with both gets TEL_RINGER alone, and one with neither
        // gets nothing.
        for (const char* name : {"TEL_RINGER", "LED_RING"}) {
            if (QXDevice->c_QXDevice_IsParameterSupported(std::string(name))) {
                QXDevice->c_QXDevice_SetParameter(std::string(name), ring);
                trace(QStringLiteral("Sent command %1").arg(QLatin1String(name)));
                return;
            }
        }
    });
}

void QXDeviceInterface::setHeadSetCallerId(const QString& callerId) {
    if (!QXDevice)
        return;
    guardedOutput("setHeadSetCallerId", [&] {
        QXDevice->c_QXDevice_SetParameter(std::string("CALLER_ID"), callerId.toStdString());
        trace(QStringLiteral("Caller Id is set"));
    });
}

void QXDeviceInterface::SetMessageWaiting(bool) {}

// ---- busy light ----

void QXDeviceInterface::setBusyLight(bool on) {
    if (!QXDevice)
        return;
    guardedOutput("setBusyLight", [&] {
        // The device itself must support the light even when a child will show it; otherwise its
        // children are not looked at.
        if (!QXDevice->c_QXDevice_IsParameterSupported(kBusyLight))
            return;
        const auto children = childrenOf(QXDevice);
        c_QXDevice* target = QXDevice;
        // Once there are children, the device's own light is no longer a target: if none of them
        // supports the parameter, nothing is written. The device is written only when its child
        // list is empty.
        if (!children.empty()) {
            target = firstChildWithBusyLight(children);
            if (!target)
                return;
            trace(QStringLiteral("\n setBusyLight : Event changed to child device \n"));
        }
        target->c_QXDevice_SetParameter(kBusyLight, on);
        trace(QStringLiteral("Sent command BUSY_LIGHT_STATE %1").arg(on));
    });
}

// Answers whether the light is on now, not whether there is one: a device that supports it but has
// it off gives false. The source is chosen as in setBusyLight, so the state is read from the
// device that setBusyLight writes. For support, use isDeviceSupportedBusyLight.
bool QXDeviceInterface::isSetBusyLightSupported() {
    if (!QXDevice)
        return false;
    return guarded("isSetBusyLightSupported", false, [&] {
        if (!QXDevice->c_QXDevice_IsParameterSupported(kBusyLight)) {
            trace(QStringLiteral("Sent command BUSY_LIGHT_STATE = FALSE"));
            return false;
        }
        const auto children = childrenOf(QXDevice);
        c_QXDevice* source = children.empty() ? QXDevice : firstChildWithBusyLight(children);
        const bool state = source && source->c_QXDevice_GetBooleanParameter(kBusyLight);
        trace(QStringLiteral("Current BUSY_LIGHT_STATE %1").arg(state));
        return state;
    });
}

bool QXDeviceInterface::isDeviceSupportedBusyLight() {
    if (!QXDevice)
        return false;
    return guarded("isDeviceSupportedBusyLight", false, [&] {
        const auto children = childrenOf(QXDevice);
        if (children.empty())
            return QXDevice->c_QXDevice_IsParameterSupported(kBusyLight);
        // Only the first child that has a device object is asked, not the device itself.
        c_QXDevice* child = firstChildWithDevice(children);
        return child && child->c_QXDevice_IsParameterSupported(kBusyLight);
    });
}

// ---- firmware data ----

namespace {

// The length is cut to 8 bits here, so 256 would become 0; callers must pass lengthFits first.
// Only the pointer to the data is stored, so the buffer has to stay valid during the transfer. The
// input report id is the one field that differs in kind between the callers: 0 for a write, 5 for
// a read.
t_HIDFwuCommand firmwareCommand(std::uint8_t* data, std::uint64_t length, std::uint16_t inputReportId) {
    t_HIDFwuCommand command;
    command.reserved1 = 0;
    command.reserved2 = 2;
    command.outputReportId = 4;
    command.inputReportId = inputReportId;
    command.usagePage = 12;
    command.reserved3 = 0;
    command.data = data;
    command.dataLength = static_cast<std::uint8_t>(length);
    return command;
}

bool lengthFits(std::uint64_t length, const char* operation) {
    if (length <= 0xFF)
        return true;
    trace(QStringLiteral("%1 : length %2 does not fit one transfer").arg(QLatin1String(operation)).arg(length),
          kCritical);
    return false;
}

}  // namespace

std::int32_t QXDeviceInterface::writeFirmwareData(std::uint8_t* data, std::uint64_t length, std::uint64_t* size) {
    std::int32_t result = 0;
    if (QXDevice && lengthFits(length, "writeFirmwareData")) {
        result = guarded("writeFirmwareData", 0,
                         [&] { return QXDevice->c_QXDevice_WriteFwData(firmwareCommand(data, length, 0)); });
    }
    // The size is optional and is set on every path, to 0 when nothing was sent. The result is
    // widened with its sign, so a result of -1 arrives as the largest 64-bit value and not as
    // 4294967295.
    if (size)
        *size = static_cast<std::uint64_t>(static_cast<std::int64_t>(result));
    return result;
}

std::uint8_t* QXDeviceInterface::readFirmwareData(std::uint8_t* buffer, std::uint64_t length) {
    if (!QXDevice || !lengthFits(length, "readFirmwareData"))
        return nullptr;
    // The cast gives the fallback the type of a byte pointer; a bare nullptr would make guarded
    // deduce a type that the library's result cannot convert to. Null is also the answer without a
    // device or for a length above 255.
    return guarded("readFirmwareData", static_cast<std::uint8_t*>(nullptr),
                   [&] { return QXDevice->c_QXDevice_ReadFwData(firmwareCommand(buffer, length, 5)); });
}
