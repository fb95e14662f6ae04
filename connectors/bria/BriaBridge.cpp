// BriaBridge: the connector between the maker's headsets and CounterPath Bria (Bria 4, Bria 5, X-Lite).
//
//     BriaBridge
//
// Runs on the user's session bus as "BriaAgentServer" until SIGTERM or SIGINT. It finds Bria through the
// desktop and Bria's remote-control WebSocket as connectors/README.md says.

#include "QXBriaConnector.h"
#include "QXBriaInterface.h"
#include "QXCallerIdCallManager.h"
#include "platform/app/program_front.h"

#include <memory>

extern "C" int orvikProgramMain(int argc, char** argv) {
    callerid::QXSoftPhoneCallManager::configure(callerid::Variant::bria);
    QXConnectorProgram::Application connector(briaConnector());
    return orvik::app::run(argc, argv, connector.hooks([](QXHeadSetProvider&) {
        return QXConnectorProgram::linkOf(std::make_shared<QXBriaInterface>());
    }));
}
