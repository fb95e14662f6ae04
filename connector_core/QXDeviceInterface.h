#pragma once
// One attached device of the HID device library as the connector core uses it: every headset output is
// one named device parameter written through the library, and the device lock and the softphone lock
// are the shared device table's, owned by this process's id.
//
// Ownership: the device is not owned (the device manager deletes it); an interface without a device
// answers NO, none or 0 to everything and writes nothing. Threads: the main thread only.
// Failure: every library exception (a pointer to std::exception) is caught here, traced and deleted; an
// output that fails is lost, a query that fails answers NO.
//
//     QXDeviceInterface headset(device);
//     if (headset.isHeadSetLockBy(nullptr)) headset.setHeadSetRinger(true);

#include "QXInterfaceDelegates.h"

#include <cstdint>

class c_QXDevice;

// This process's identifier, the owner of every lock it takes.
std::int32_t DI_currentProcessId();

class QXDeviceInterface : public QXHeadSetInterfaceDelegate, public QXSoftphoneInterfaceDelegate {
public:
    QXDeviceInterface();                             // init: no device
    explicit QXDeviceInterface(c_QXDevice* device);  // initWithQXDevice:

    c_QXDevice* device() const { return QXDevice; }
    bool lastLockAnswer() const { return isLocked; }

    // QXHeadSetInterfaceDelegate
    bool isHeadSetlocked() override;
    bool isHeadSetlockedBy(const void* owner) override;
    bool isHeadSetSupportedCallerId() override;
    bool isHeadSetSupportedOnHold() override;
    bool isHeadSetLockBy(const void* owner) override;
    void setHeadSetCallerId(const QString& callerId) override;
    void setHeadSetHookState(bool offHook) override;
    void setHeadSetMicrophoneMute(bool mute) override;
    void setHeadSetOnHold(bool onHold) override;
    void setHeadSetRinger(bool ring) override;
    void SetMessageWaiting(bool waiting) override;
    void unlockHeadSet(const void* owner) override;
    bool isHeadSetdeviceMatch(c_QXDevice* device) override;
    void setBusyLight(bool on) override;
    bool isSetBusyLightSupported() override;
    bool isDeviceSupportedBusyLight() override;
    // The length travels in 8 bits: a length above 255 is refused (0, nothing sent) rather than cut.
    std::int32_t writeFirmwareData(std::uint8_t* data, std::uint64_t length, std::uint64_t* size) override;
    std::uint8_t* readFirmwareData(std::uint8_t* buffer, std::uint64_t length) override;

    // QXSoftphoneInterfaceDelegate
    bool isSPlocked() override;
    bool isSPlockedBy(const void* owner) override;
    bool isSPLockBy(const void* owner) override;
    void unlockSP(const void* owner) override;

private:
    c_QXDevice* QXDevice = nullptr;
    bool isLocked = false;
};
