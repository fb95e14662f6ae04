#pragma once
// The kinds of button and device events handed to the client's event callback.

#include <cstdint>

enum t_buttonEvent : std::int32_t {
    k_buttonHook = 0,  // flag: off-hook
    k_buttonMute = 1,
    k_buttonRedial = 2,
    k_buttonReject = 3,
    k_buttonFlash = 4,
    k_buttonKey0 = 7,  // phone keys '0' to '9' are 7 to 16; not produced by the library
    k_buttonKey9 = 16,
    k_buttonKeyStar = 17,
    k_buttonKeyHash = 18,
    k_buttonKeyClear = 19,
    k_buttonLineBusy = 20,  // flag: busy
    k_buttonBusyLightState = 21,
    k_buttonBluetoothSearchResult = 22,  // value: address and name bytes
    k_buttonBluetoothSearchComplete = 23
};
