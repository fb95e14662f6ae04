// SkypeBridge: the connector between the maker's headsets and Skype.
//
//     SkypeBridge [--demo]
//
// Runs on the user's session bus until SIGTERM or SIGINT. --demo runs on the simulated HID backend with one
// virtual headset (which is also the system's default audio device) and a scripted user: the hook goes off
// one second after the ringer starts and back on two seconds after the call is connected (QXDemoHeadset.h,
// which also reads "unplug", "plug" and "dect" on standard input).

#include "QXConnectorProgram.h"
#include "QXDemoHeadset.h"
#include "QXSkypeInterface.h"

#include "platform/app/application.h"
#include "platform/app/program_front.h"

#include <memory>

extern "C" int orvikProgramMain(int argc, char** argv) {
    // The core's own provider form and call manager; no trace file lines but the header.
    QXConnectorProgram::Application connector({
        .serviceName = QStringLiteral("SkypeAgentServer"),
        .program = "SkypeBridge",
        .registeredAs = QStringLiteral("Skype"),
        .traceHeader = QStringLiteral(" ----------- SkypeBridge Log------------\n"),
        .terminationLine = QStringLiteral("SkypeBridge terminated successfully"),
    });
    auto hooks = connector.hooks([](QXHeadSetProvider& provider) {
        auto skype = std::make_shared<QXSkypeInterface>();
        skype->setDriverDelegate(&provider);
        skype->connectToSkype();
        auto link = QXConnectorProgram::linkOf(skype);
        link.willTerminate = [skype = skype.get()] { skype->disconnectFromSkype(); };
        return link;
    });
    return orvik::app::run(argc, argv, QXDemoHeadset::withDemo(argc, argv, std::move(hooks)));
}
