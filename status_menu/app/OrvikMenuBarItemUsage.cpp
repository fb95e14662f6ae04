// OrvikMenuBarItem's usage: what its front answers to --help, before anything of the program loads.

#include "platform/app/program_front.h"
#include "platform/app/usage_texts.h"

namespace {

// kProgramUsage takes its option list from this array, so a new switch is documented by adding a
// row. The ORVIK_DEMO entry in the environment text names the same mode and has to stay in step.
constexpr orvik::app::Option kOptions[] = {{"--demo", "print the plain menu at each rebuild and pop up the drawn one"}};

}  // namespace

// Designated initializers must keep the order in which Usage declares its members. Adjacent
// literals join with nothing between them, hence the \n inside each text.
const orvik::app::Usage orvik::app::kProgramUsage{
    .synopsis = "[--demo]",
    .description =
        "The suite's tray icon and its menu of devices, batteries, softphones and updates,\n"
        "with the update sheets. DeviceHub starts it when the preference\n"
        "\"orvikStatusMenu\" is \"TRUE\"; it draws through StatusNotifierItem or XEmbed\n"
        "trays and without one runs on. Runs until SIGTERM.",
    .options = kOptions,
    .environment =
        "ORVIK_DEMO=1                 as --demo\n"
        "DISPLAY, WAYLAND_DISPLAY     the display it draws on\n" ORVIK_USAGE_SESSION_ENVIRONMENT,
    .files = ORVIK_USAGE_FILES("Orvik menu bar item", "OrvikMenuBarItem"),
    .bus =
        "serves \"StatusAppServer\" (com.orvik.StatusAppServer) to the device service\n"
        "\"OrvikDeviceService\", which it calls",
    .exitStatus = "0 after SIGTERM",
};
