// BriaBridge's usage: what its front answers to --help, before anything of the program loads.

#include "platform/app/program_front.h"
#include "platform/app/usage_texts.h"

// Fills in the usage record that the program front declares, from literals and usage macros alone.
// The bus name, WebSocket addresses and exit codes are written out by hand, so they must change
// together with the code that uses them; "BriaAgentServer", for one, has to match the serviceName
// in briaConnector().
const orvik::app::Usage orvik::app::kProgramUsage{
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
