// OneXBridge: the connector between the maker's headsets and Avaya one-X Communicator.
//
//     OneXBridge [--demo]
//
// Runs on the user's session bus until SIGTERM or SIGINT; the machine going to sleep (logind on the system
// bus) counts as the softphone leaving until it registers again. --demo runs on the simulated HID backend
// with one virtual headset and a scripted user who takes a ringing call and hangs up.

#include "QXAvayaProgram.h"
#include "QXOneXInterface.h"

#include "platform/app/command_line.h"
#include "platform/app/usage_texts.h"
#include "platform/power/power.h"

#include <memory>

namespace {

constexpr orvik::app::Option kOptions[] = {
    {"--demo", "run on a simulated headset with a scripted user who takes a ringing call"}};

constexpr orvik::app::Usage kUsage{
    .synopsis = "[--demo]",
    .description =
        "Links the maker's headsets with Avaya one-X Communicator both ways (calls, mute,\n"
        "presence). The machine going to sleep counts as the softphone leaving. Runs\n"
        "until SIGTERM or SIGINT.",
    .options = kOptions,
    .environment = ORVIK_USAGE_DEVICE_ENVIRONMENT ORVIK_USAGE_SESSION_ENVIRONMENT,
    .files = ORVIK_USAGE_FILES("OneXBridge", "OneXBridge") "\n"
        "/dev/hidraw*  the headsets",
    .bus =
        "serves \"AvayaAgentServer\" (com.orvik.AvayaAgentServer) to the device service\n"
        "\"OrvikDeviceService\", which it calls; calls one-X Agent's \"ASCHeadSetConnection\";\n"
        "watches logind on the system bus for sleep",
    .exitStatus = "0 after SIGTERM or SIGINT; 1 without a session bus",
};

}  // namespace

namespace {

// The link and the watch of the machine's sleep that tells it.
struct SleepingLink {
    onex::QXAvayaInterface link;
    orvik::power::SleepWatcher sleep;
};

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = orvik::app::answerCommandLine(argc, argv, kUsage))
        return *status;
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
