// SametimeBridge's usage: what its front answers to --help, before anything of the program loads.

#include "platform/app/program_front.h"
#include "platform/app/usage_texts.h"

// Designated initialisers must keep the order in which Usage declares its fields. The macros stand
// beside plain string literals and are joined to them at compile time with nothing in between, so
// each line break has to be written out as "\n".
const orvik::app::Usage orvik::app::kProgramUsage{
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
