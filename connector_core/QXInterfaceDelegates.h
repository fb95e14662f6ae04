#pragma once
// What the call manager and the headset provider see of a device: the headset outputs, support queries
// and device lock (QXHeadSetInterfaceDelegate), and the suite-wide softphone lock
// (QXSoftphoneInterfaceDelegate). QXDeviceInterface implements both over the HID device library.
//
// The pointer arguments of the lock operations are ignored: locks are owned by this process. Despite
// their names, isHeadSetLockBy and isSPLockBy take the lock; they are not queries.
// All operations run on the main thread and never throw.

#include <QString>

#include <cstdint>

class c_QXDevice;

class QXHeadSetInterfaceDelegate {
public:
    virtual ~QXHeadSetInterfaceDelegate() = default;

    virtual bool isHeadSetlocked() = 0;                     // some process holds the device lock
    virtual bool isHeadSetlockedBy(const void* owner) = 0;  // this process holds it
    virtual bool isHeadSetSupportedCallerId() = 0;
    virtual bool isHeadSetSupportedOnHold() = 0;
    virtual bool isHeadSetLockBy(const void* owner) = 0;  // takes the device lock; YES when it is ours now
    virtual void setHeadSetCallerId(const QString& callerId) = 0;
    virtual void setHeadSetHookState(bool offHook) = 0;
    virtual void setHeadSetMicrophoneMute(bool mute) = 0;
    virtual void setHeadSetOnHold(bool onHold) = 0;
    virtual void setHeadSetRinger(bool ring) = 0;
    virtual void SetMessageWaiting(bool waiting) = 0;
    virtual void unlockHeadSet(const void* owner) = 0;
    virtual bool isHeadSetdeviceMatch(c_QXDevice* device) = 0;
    virtual void setBusyLight(bool on) = 0;
    virtual bool isSetBusyLightSupported() = 0;  // the busy light's current state, despite the name
    virtual bool isDeviceSupportedBusyLight() = 0;

    // Optional firmware-data pass-through; nothing in the connectors uses it.
    virtual std::int32_t writeFirmwareData(std::uint8_t* data, std::uint64_t length, std::uint64_t* size) {
        (void)data, (void)length;
        if (size)
            *size = 0;
        return 0;
    }
    virtual std::uint8_t* readFirmwareData(std::uint8_t* buffer, std::uint64_t length) {
        (void)buffer, (void)length;
        return nullptr;
    }
};

class QXSoftphoneInterfaceDelegate {
public:
    virtual ~QXSoftphoneInterfaceDelegate() = default;

    virtual bool isSPlocked() = 0;                     // some process holds the softphone lock
    virtual bool isSPlockedBy(const void* owner) = 0;  // this process holds it
    virtual bool isSPLockBy(const void* owner) = 0;    // takes it; YES when it is ours now
    virtual void unlockSP(const void* owner) = 0;
};
