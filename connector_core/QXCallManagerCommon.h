#pragma once
// What every form of the call manager does the same way: the digits typed on the headset's keypad and the
// media pause when a call starts or is placed. Each form keeps its own typed digits and calls these.
//
// Main thread only (the media pause sends its requests on the session bus and waits for no player). Nothing
// here throws.
//
//     QXCallManagerCommon::phoneKeyNumber(currentPhoneKey, '7', false);   // "7" typed
//     QXCallManagerCommon::pauseiTune();

#include <QString>

namespace QXCallManagerCommon {

// A keypad key counts when it is released (pressed NO): its character is added to the typed digits.
void phoneKeyNumber(QString& typed, char key, bool pressed);
// The clear key empties the typed digits when it is released.
void phoneKeyClear(QString& typed, bool pressed);
// With "pauseITune" "TRUE" in the shared preference file, pauses every media player that is playing.
void pauseiTune();

}  // namespace QXCallManagerCommon
