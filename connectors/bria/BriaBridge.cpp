// BriaBridge: the connector between the maker's headsets and CounterPath Bria (Bria 4, Bria 5, X-Lite).
//
//     BriaBridge
//
// Runs on the user's session bus as "BriaAgentServer" until SIGTERM or SIGINT. It finds Bria through the
// desktop and Bria's remote-control WebSocket as connectors/README.md says.

#include "QXBriaConnector.h"
#include "QXBriaInterface.h"
#include "QXCallerIdCallManager.h"
#include "platform/app/command_line.h"
#include "platform/app/usage_texts.h"

#include <memory>

namespace {

constexpr orvik::app::Usage kUsage{
    .synopsis = "",
    .description =
        "Links the maker's headsets with CounterPath Bria (Bria 4, Bria 5, X-Lite) both\n"
        "ways (calls, mute, presence) through Bria's WebSocket API: below Bria 4.3 at\n"
        "ws://127.0.0.1:9002/counterpath/socketapi/v1/, else at the preference\n"
        "\"BriaWebLink\". Runs until SIGTERM or SIGINT.",
    .environment = ORVIK_USAGE_DEVICE_ENVIRONMENT ORVIK_USAGE_SESSION_ENVIRONMENT,
    .files = ORVIK_USAGE_FILES("BriaBridge", "BriaBridge") "\n"
        "/dev/hidraw*  the headsets",
    .bus =
        "serves \"BriaAgentServer\" (com.orvik.BriaAgentServer) to the device service\n"
        "\"OrvikDeviceService\", which it calls",
    .exitStatus = "0 after SIGTERM or SIGINT; 1 without a session bus",
};

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = orvik::app::answerCommandLine(argc, argv, kUsage))
        return *status;
    callerid::QXSoftPhoneCallManager::configure(callerid::Variant::bria);
    QXConnectorProgram::Application connector(briaConnector());
    return orvik::app::run(argc, argv, connector.hooks([](QXHeadSetProvider&) {
        return QXConnectorProgram::linkOf(std::make_shared<QXBriaInterface>());
    }));
}
