// OneXBridge: the connector between the maker's headsets and Avaya one-X Communicator.
//
//     OneXBridge [--demo]
//
// Runs on the user's session bus until SIGTERM or SIGINT; the machine going to sleep (logind on the system
// bus) counts as the softphone leaving until it registers again. --demo runs on the simulated HID backend
// with one virtual headset and a scripted user who takes a ringing call and hangs up.

#include "QXAvayaProgram.h"
#include "QXOneXInterface.h"

#include "platform/app/program_front.h"
#include "platform/power/power.h"

#include <memory>

namespace {

// The link and the watch of the machine's sleep that tells it.
struct SleepingLink {
    onex::QXAvayaInterface link;
    orvik::power::SleepWatcher sleep;
};

}  // namespace

extern "C" int orvikProgramMain(int argc, char** argv) {
    return QXAvayaProgram::run(argc, argv, QXAvayaCallManager::Form::OneX, [](QXHeadSetProvider& provider) {
        auto held = std::make_shared<SleepingLink>();
        held->link.setDriverDelegate(&provider);
        held->link.initializeAvaya();
        QObject::connect(&held->sleep, &orvik::power::SleepWatcher::willSleep,
                         [link = &held->link] { link->receiveSleepNotification(); });
        QXConnectorProgram::Link wired;
        wired.softphoneStatus = [link = &held->link] { return link->getSoftphoneStatus(); };
        wired.owner = std::move(held);
        return wired;
    });
}
