// orvik-settings's usage: what its front answers to --help, before anything of the program loads.

#include "platform/app/program_front.h"
#include "platform/app/usage_texts.h"

// Fills the constant record of usage texts for this program. The designated initialisers must keep
// the order in which Usage declares its members. The ORVIK_USAGE macros stand beside string
// literals and are joined with them by the compiler, so they must expand to literals. The bus
// names and the argument are restated by hand: change them together with the program.
const orvik::app::Usage orvik::app::kProgramUsage{
    .synopsis = "[<pane bundle folder>]",
    .description =
        "The suite's settings window: the preference pane \"Orvik Lumadesk\" (devices,\n"
        "softphones, settings, updates, the uninstall). One copy per user session: a\n"
        "second start brings the open window to the front and exits. It needs DeviceHub\n"
        "on the same session bus to show devices and softphones.",
    .arguments = "<pane bundle folder>  the pane to show (default: the installed one)",
    .environment =
        "DISPLAY, WAYLAND_DISPLAY     the display it draws on\n"
        ORVIK_USAGE_SESSION_ENVIRONMENT,
    .files = ORVIK_USAGE_FILES("orvik-settings", "orvik-settings") "\n"
        "/usr/share/orvik/Orvik Lumadesk/  the pane, unless a folder is given",
    .bus =
        "serves \"OrvikSettingsWindow\" (raise) and, with the pane, \"QXPrefPaneServer\";\n"
        "calls the device service \"OrvikDeviceService\"",
    .exitStatus = "0 when the window closes; 1 when the pane cannot be opened",
};
