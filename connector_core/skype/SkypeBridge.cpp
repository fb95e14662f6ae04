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
#include "platform/app/command_line.h"
#include "platform/app/usage_texts.h"

#include <memory>

namespace {

constexpr orvik::app::Option kOptions[] = {
    {"--demo", "run on a simulated headset with a scripted user who takes a ringing call"}};

constexpr orvik::app::Usage kUsage{
    .synopsis = "[--demo]",
    .description =
        "Links the maker's headsets with Skype both ways (calls, mute, presence) through\n"
        "Skype's Desktop API. Runs until SIGTERM or SIGINT. With --demo it also reads\n"
        "\"unplug\", \"plug\" and \"dect\" on standard input.",
    .options = kOptions,
    .environment = ORVIK_USAGE_DEVICE_ENVIRONMENT ORVIK_USAGE_SESSION_ENVIRONMENT,
    .files = ORVIK_USAGE_FILES("SkypeBridge", "SkypeBridge") "\n"
        "/dev/hidraw*  the headsets",
    .bus =
        "serves \"SkypeAgentServer\" (com.orvik.SkypeAgentServer) to the device service\n"
        "\"OrvikDeviceService\", which it calls; calls Skype's \"com.Skype.API\"",
    .exitStatus = "0 after SIGTERM or SIGINT; 1 without a session bus",
};

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = orvik::app::answerCommandLine(argc, argv, kUsage))
        return *status;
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
