// SkypeBridge: the connector between the maker's headsets and Skype.
//
//     SkypeBridge [--demo]
//
// Runs on the user's session bus until SIGTERM or SIGINT. --demo runs on the simulated HID backend with one
// virtual headset (which is also the system's default audio device) and a scripted user: the hook goes off
// one second after the ringer starts and back on two seconds after the call is connected (QXDemoHeadset.h,
// which also reads "unplug", "plug", "dect" and "corvane" on standard input).

#include "QXDemoHeadset.h"
#include "QXSkypeSoftphoneDriverAppDelegate.h"

#include "platform/app/application.h"
#include "platform/app/program_front.h"

extern "C" int orvikProgramMain(int argc, char** argv) {
    // The core's own provider form and call manager; no trace file lines but the header.
    QXSkypeSoftphoneDriverAppDelegate delegate;
    return orvik::app::run(argc, argv, QXDemoHeadset::withDemo(argc, argv, delegate.hooks()));
}
