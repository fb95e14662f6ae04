// EquinoxBridge's usage: what its front answers to --help, before anything of the program loads.

#include "platform/app/program_front.h"
#include "platform/app/usage_texts.h"

namespace {

// Holds the usage text of EquinoxBridge as plain constant data: the option table and the record
// that refers to it.
constexpr orvik::app::Option kOptions[] = {
    {"--demo", "run on a simulated headset with a scripted user who takes a ringing call"}};

}  // namespace

// The qualified name defines an object already declared in that namespace, so the program has just
// one. Designated initializers must follow the order of the struct's members, so a new field goes
// in at its declared place.
const orvik::app::Usage orvik::app::kProgramUsage{
    .synopsis = "[--demo]",
    .description =
        "Links the maker's headsets with Avaya Equinox both ways (calls, mute, presence)\n"
        "through the Equinox SDK's local socket. Runs until SIGTERM or SIGINT.",
    .options = kOptions,
    .environment = ORVIK_USAGE_DEVICE_ENVIRONMENT ORVIK_USAGE_SESSION_ENVIRONMENT,
    .files = ORVIK_USAGE_FILES("EquinoxBridge", "EquinoxBridge") "\n"
        "/dev/hidraw*  the headsets",
    .bus =
        "serves \"AvayaAgentServer\", or \"Avaya3AgentServer\" when OneXBridge has that\n"
        "(com.orvik.<name>), to the device service \"OrvikDeviceService\", which it calls",
    .exitStatus = "0 after SIGTERM or SIGINT; 1 without a session bus",
};
