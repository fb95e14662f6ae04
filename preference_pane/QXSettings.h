#pragma once
// The Settings tab's model: the suite-wide settings of the shared preference file. Flags are stored as
// "TRUE"/"FALSE" (anything else reads as off); the preferred softphone as its name. Saving reads the
// file, changes these six keys and writes it back under one lock of the file, so keys that other
// programs wrote in the meantime survive. A plain value; main thread.
//
//     QXSettings settings; settings.initQXSettings(); settings.pauseITuneIsSelected = true; settings.saveQXSettings();

#include <QString>

struct QXSettings {
    bool checkAutoUpdateIsSelected = false;  // "AutoUpdate"
    bool pauseITuneIsSelected = false;       // "pauseITune"
    bool orvikStatusMenuIsRunning = false;   // "orvikStatusMenu"
    bool willShowBatteryPCT = false;         // "ShowBatteryStatus"
    bool isSPpresenceSet = false;            // "PresenceUpdateSelected"
    QString preferredSp;                     // "orvikpreferredSP"; null when none

    // False when the file cannot be provided or read (the first three flags are off then when missing).
    bool initQXSettings();
    // False when nothing was written.
    bool saveQXSettings();
};
