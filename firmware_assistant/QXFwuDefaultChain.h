#pragma once
// The program's chain of assistants for a launch: the device selection, then the update step, set up from
// what the launch decided (the suite's local firmware file, the command line's DFU product id, the headset
// of headset mode). The device selection makes the configure step itself when a package leaves a choice.
//
// Main thread, before the controller runs its chain; the controller owns the assistants. An assistant the
// controller refuses is logged and left out, and the run that follows reports the empty chain.
//
//     AppDelegate delegate({.quit = ..., .requestQuit = ..., .addAssistants = addDefaultAssistants});

#include "firmware_assistant/QXFwuLaunchRecord.h"

class QXFwuUIController;

void addDefaultAssistants(const QXFwuLaunchRecord& record, QXFwuUIController& controller);
