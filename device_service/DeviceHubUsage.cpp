// DeviceHub's usage: what its front answers to --help, before anything of the program loads.

#include "platform/app/program_front.h"
#include "platform/app/usage_texts.h"

// The ORVIK_USAGE_ macros stand beside string literals, which the compiler joins into one text, so
// lines break only where \n is written; the one after ORVIK_USAGE_FILES separates its text from
// the path that follows. Designated initializers have to keep the order in which Usage declares
// its members, so a new field goes in its declared place.
const orvik::app::Usage orvik::app::kProgramUsage{
    .synopsis = "",
    .description =
        "The suite's background device service, run for the whole login: the lists of\n"
        "devices and softphones, the connector each device uses, battery levels, update\n"
        "checks, the USB watch for devices in recovery mode. It starts the menu bar item\n"
        "(orvik-menu) when the preference \"orvikStatusMenu\" is \"TRUE\".",
    .environment = ORVIK_USAGE_DEVICE_ENVIRONMENT ORVIK_USAGE_SESSION_ENVIRONMENT,
    .files = ORVIK_USAGE_FILES("DeviceHub", "DeviceHub") "\n"
        "~/.local/share/orvik/  its usage analytics, kept here and sent nowhere\n"
        "/dev/hidraw*, /dev/bus/usb/*  the devices",
    .bus =
        "serves \"OrvikDeviceService\" (com.orvik.OrvikDeviceService); calls the connectors\n"
        "(\"SkypeAgentServer\", \"BriaAgentServer\", ...), \"StatusAppServer\",\n"
        "\"QXPrefPaneServer\" and \"FirmwareUpdateServer\"",
    .exitStatus = "0 after SIGTERM or SIGINT",
};
