// EquinoxBridge: the connector between the maker's headsets and Avaya Equinox.
//
//     EquinoxBridge [--demo]
//
// Runs on the user's session bus until SIGTERM or SIGINT. --demo runs on the simulated HID backend with one
// virtual headset and a scripted user who takes a ringing call and hangs up.

#include "QXAvayaProgram.h"
#include "QXEquinoxInterface.h"
#include "platform/app/command_line.h"

#include <memory>

namespace {

constexpr orvik::app::Option kOptions[] = {
    {"--demo", "run on a simulated headset with a scripted user who takes a ringing call"}};

constexpr orvik::app::Usage kUsage{
    .synopsis = "[--demo]",
    .description =
        "Links the maker's headsets with Avaya Equinox both ways (calls, mute, presence)\n"
        "through the Equinox SDK's local socket. Runs until SIGTERM or SIGINT.",
    .options = kOptions,
    .environment =
        "ORVIK_HID_VENDOR_ID       the maker's USB vendor id, hexadecimal (none: no device)\n"
        "DBUS_SESSION_BUS_ADDRESS  the session bus it runs on\n"
        "XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR, HOME  the user's folders\n"
        "ORVIK_SYSCONF_DIR         the installation's settings (default /etc/orvik)",
    .files =
        "~/.config/orvik/com.orvik.prefsettings.plist  the suite's shared preferences\n"
        "/etc/orvik/com.orvik.prefsettings.plist  their seed copy\n"
        "/etc/orvik/com.orvik.suite.plist  the installation's settings\n"
        "/usr/share/orvik/EquinoxBridge/  its bundle: Info.plist (trace settings), resources\n"
        "~/.local/state/orvik/EquinoxBridge.log  its trace file\n"
        "/dev/hidraw*  the headsets",
    .bus =
        "serves \"AvayaAgentServer\", or \"Avaya3AgentServer\" when OneXBridge has that\n"
        "(com.orvik.<name>), to the device service \"OrvikDeviceService\", which it calls",
    .exitStatus = "0 after SIGTERM or SIGINT; 1 without a session bus",
};

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = orvik::app::answerCommandLine(argc, argv, kUsage))
        return *status;
    return QXAvayaProgram::run(argc, argv, QXAvayaCallManager::Form::Equinox, [](QXHeadSetProvider& provider) {
        auto link = std::make_shared<equinox::QXAvayaInterface>();
        link->setDriverDelegate(&provider);
        link->initializeAvaya();
        return QXConnectorProgram::linkOf(link);
    });
}
