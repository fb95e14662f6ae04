// EquinoxBridge: the connector between the maker's headsets and Avaya Equinox.
//
//     EquinoxBridge [--demo]
//
// Runs on the user's session bus until SIGTERM or SIGINT. --demo runs on the simulated HID backend with one
// virtual headset and a scripted user who takes a ringing call and hangs up.

#include "QXAvayaProgram.h"
#include "QXEquinoxInterface.h"
#include "platform/app/program_front.h"

#include <memory>

extern "C" int orvikProgramMain(int argc, char** argv) {
    return QXAvayaProgram::run(argc, argv, QXAvayaCallManager::Form::Equinox, [](QXHeadSetProvider& provider) {
        auto link = std::make_shared<equinox::QXAvayaInterface>();
        link->setDriverDelegate(&provider);
        link->initializeAvaya();
        return QXConnectorProgram::linkOf(link);
    });
}
