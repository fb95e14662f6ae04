// FirmwareAssistant's usage: what its front answers to --help, before anything of the program loads.

#include "platform/app/program_front.h"
#include "platform/app/usage_texts.h"

// Holds the program's help as plain data: one constant, declared in a platform header and defined
// here with this program's texts. Nothing is computed, so the statements have to be kept in step
// by hand with the code they describe, such as the arguments checkCommandLine takes. Adjacent
// literals join into one string, so a line ends only where "\n" is written, and the columns are
// lined up with spaces. The synopsis opens with an empty line, which stands for a start without
// arguments. The fields are designated initialisers and must keep the order of the struct's
// declaration.
const orvik::app::Usage orvik::app::kProgramUsage{
    .synopsis =
        "\n"
        "CommandLine [<DFU product id> [<firmware file>]]\n"
        "RunningFromZqs <dictionary>\n"
        "UpdateForHeadset [<headset name>]\n"
        "orvikfwu://update?LocIdKey=...&ProdIdKey=...",
    .description =
        "The firmware updater: lists the attached devices it can update, looks up each\n"
        "one's firmware over https or takes a .dfu file or .zip package, then writes it\n"
        "and shows when the device may be unplugged. Without arguments it opens the\n"
        "assistant's window. One copy per user.",
    .arguments =
        "CommandLine  no window and no questions: update the attached device whose\n"
        "             firmware-update-mode USB product id (decimal) is given, from the file\n"
        "             (.dfu or .zip) or the update server; waits 30 s for the device\n"
        "RunningFromZqs  as the menu bar item and the pane start it, with the device\n"
        "UpdateForHeadset  a headset behind its base, by name\n"
        "orvikfwu:   an update address, as a web page hands it over",
    .environment =
        "ORVIK_HID_VENDOR_ID          the maker's USB vendor id, hexadecimal (none: no device)\n"
        "DISPLAY, WAYLAND_DISPLAY     the display it draws on (a CommandLine run needs none)\n"
        ORVIK_USAGE_SESSION_ENVIRONMENT,
    .files = ORVIK_USAGE_FILES("FirmwareAssistant", "FirmwareAssistant") "\n"
        "/dev/hidraw*, /dev/bus/usb/*  the devices it updates",
    .bus =
        "serves \"FirmwareUpdateServer\" (com.orvik.FirmwareUpdateServer) to the device\n"
        "service \"OrvikDeviceService\", which it calls",
    .exitStatus =
        "0 when it ended as asked (a CommandLine run: once the device is back with its\n"
        "new firmware); 1 after a failure, or when another copy runs for this user",
};
