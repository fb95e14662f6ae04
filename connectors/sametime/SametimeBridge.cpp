// SametimeBridge: the connector between the maker's headsets and IBM Sametime, through the suite's plug-in.
//
//     SametimeBridge
//
// Runs on the user's session bus as "SametimeAgentServer" until SIGTERM or SIGINT. It connects to the
// plug-in on 127.0.0.1, on the port "In Port" of its Info.plist.

#include "QXCallerIdCallManager.h"
#include "QXSameTimeConnector.h"
#include "QXSameTimeInterface.h"
#include "platform/app/command_line.h"
#include "platform/app/usage_texts.h"

#include <memory>

namespace {

constexpr orvik::app::Usage kUsage{
    .synopsis = "",
    .description =
        "Links the maker's headsets with IBM Sametime both ways (calls, mute, presence)\n"
        "through the suite's plug-in on 127.0.0.1, at the port \"In Port\" of its\n"
        "Info.plist. Runs until SIGTERM or SIGINT.",
    .environment = ORVIK_USAGE_DEVICE_ENVIRONMENT ORVIK_USAGE_SESSION_ENVIRONMENT,
    .files = ORVIK_USAGE_FILES("SametimeBridge", "SametimeBridge") "\n"
        "/dev/hidraw*  the headsets",
    .bus =
        "serves \"SametimeAgentServer\" (com.orvik.SametimeAgentServer) to the device\n"
        "service \"OrvikDeviceService\", which it calls",
    .exitStatus = "0 after SIGTERM or SIGINT; 1 without a session bus",
};

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = orvik::app::answerCommandLine(argc, argv, kUsage))
        return *status;
    callerid::QXSoftPhoneCallManager::configure(callerid::Variant::sametime);
    QXConnectorProgram::Application connector(sametimeConnector());
    return orvik::app::run(argc, argv, connector.hooks([](QXHeadSetProvider&) {
        return QXConnectorProgram::linkOf(std::make_shared<QXSameTimeInterface>());
    }));
}
