// OneXBridge's usage: what its front answers to --help, before anything of the program loads.

#include "platform/app/program_front.h"
#include "platform/app/usage_texts.h"

namespace {

// Kept at namespace scope so the table lives as long as the program, and the usage constant below
// can refer to it at any time.
constexpr orvik::app::Option kOptions[] = {
    {"--demo", "run on a simulated headset with a scripted user who takes a ringing call"}};

}  // namespace

// Designated initialisers must keep the order in which Usage declares its fields. The ORVIK_USAGE
// macros are joined to the neighbouring literals at compile time, so the "\n" after the files
// macro is what puts /dev/hidraw* on a line of its own.
const orvik::app::Usage orvik::app::kProgramUsage{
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
