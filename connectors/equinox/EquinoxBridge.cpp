// EquinoxBridge: the connector between the maker's headsets and Avaya Equinox.
//
//     EquinoxBridge [--demo]
//
// Runs on the user's session bus until SIGTERM or SIGINT. --demo runs on the simulated HID backend with one
// virtual headset and a scripted user who takes a ringing call and hangs up.

#include "QXAvayaProgram.h"
#include "QXEquinoxInterface.h"
#include "platform/app/command_line.h"
#include "platform/app/usage_texts.h"

#include <memory>

namespace {

constexpr orvik::app::Option kOptions[] = {
    {"--demo", "run on a simulated headset with a scripted user who takes a ringing call"}};

constexpr orvik::app::Usage kUsage{
    .synopsis = "[--demo]",
    .description =
        "Links the maker's headsets with Avaya Equinox both ways (calls, mute, presence)\n"
        "through the Equinox SDK's local socket. Runs until SIGTERM or SIGINT.",
    .options = kOptions,
    .environment = ORVIK_USAGE_DEVICE_ENVIRONMENT ORVIK_USAGE_SESSION_ENVIRONMENT,
    .files = ORVIK_USAGE_FILES("EquinoxBridge", "EquinoxBridge") "\n"
        "/dev/hidraw*  the headsets",
    .bus =
        "serves \"AvayaAgentServer\", or \"Avaya3AgentServer\" when OneXBridge has that\n"
        "(com.orvik.<name>), to the device service \"OrvikDeviceService\", which it calls",
    .exitStatus = "0 after SIGTERM or SIGINT; 1 without a session bus",
};

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = orvik::app::answerCommandLine(argc, argv, kUsage))
        return *status;
    return QXAvayaProgram::run(argc, argv, QXAvayaCallManager::Form::Equinox, [](QXHeadSetProvider& provider) {
        auto link = std::make_shared<equinox::QXAvayaInterface>();
        link->setDriverDelegate(&provider);
        link->initializeAvaya();
        return QXConnectorProgram::linkOf(link);
    });
}
