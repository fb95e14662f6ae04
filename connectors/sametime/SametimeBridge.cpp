// SametimeBridge: the connector between the maker's headsets and IBM Sametime, through the suite's plug-in.
//
//     SametimeBridge
//
// Runs on the user's session bus as "SametimeAgentServer" until SIGTERM or SIGINT. It connects to the
// plug-in on 127.0.0.1, on the port "In Port" of its Info.plist.

#include "QXCallerIdCallManager.h"
#include "QXSameTimeConnector.h"
#include "QXSameTimeInterface.h"
#include "platform/app/program_front.h"

#include <memory>

extern "C" int orvikProgramMain(int argc, char** argv) {
    callerid::QXSoftPhoneCallManager::configure(callerid::Variant::sametime);
    QXConnectorProgram::Application connector(sametimeConnector());
    return orvik::app::run(argc, argv, connector.hooks([](QXHeadSetProvider&) {
        return QXConnectorProgram::linkOf(std::make_shared<QXSameTimeInterface>());
    }));
}
