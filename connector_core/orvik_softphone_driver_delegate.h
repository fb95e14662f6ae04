#pragma once
// What a softphone link tells the headset provider about the softphone's audio device. The provider
// implements it; the link holds the provider as its driver delegate. Main thread only.

#include <QString>

class orvik_softphone_driver_delegate {
public:
    virtual ~orvik_softphone_driver_delegate() = default;

    // The softphone's audio device is now the device of this name.
    virtual void onSelectedDevice(const QString& audioDeviceName) = 0;
    // Whether an attached device of the maker has this audio device name.
    virtual bool onSelectedDeviceFound(const QString& audioDeviceName) = 0;
};
