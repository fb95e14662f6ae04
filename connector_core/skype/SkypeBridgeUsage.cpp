// SkypeBridge's usage: what its front answers to --help, before anything of the program loads.

#include "platform/app/program_front.h"
#include "platform/app/usage_texts.h"

namespace {

// The switch is also named in the synopsis and the description below, so renaming it means
// changing all three.
constexpr orvik::app::Option kOptions[] = {
    {"--demo", "run on a simulated headset with a scripted user who takes a ringing call"}};

}  // namespace

// The qualified name defines a constant declared in the included headers, so its name and type
// must match that declaration. Adjacent literals join into one string: the line break after
// ORVIK_USAGE_FILES gives the hidraw entry its own line.
const orvik::app::Usage orvik::app::kProgramUsage{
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
