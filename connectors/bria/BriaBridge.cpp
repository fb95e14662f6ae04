// BriaBridge: the connector between the maker's headsets and CounterPath Bria (Bria 4, Bria 5, X-Lite).
//
//     BriaBridge
//
// Runs on the user's session bus as "BriaAgentServer" until SIGTERM or SIGINT. It finds Bria through the
// desktop and Bria's remote-control WebSocket as connectors/README.md says.

#include "QXBriaConnector.h"
#include "QXBriaInterface.h"
#include "QXCallerIdCallManager.h"
#include "platform/app/command_line.h"

#include <memory>

namespace {

constexpr orvik::app::Usage kUsage{
    .synopsis = "",
    .description =
        "Links the maker's headsets with CounterPath Bria (Bria 4, Bria 5, X-Lite) both\n"
        "ways (calls, mute, presence) through Bria's WebSocket API: below Bria 4.3 at\n"
        "ws://127.0.0.1:9002/counterpath/socketapi/v1/, else at the preference\n"
        "\"BriaWebLink\". Runs until SIGTERM or SIGINT.",
    .environment =
        "ORVIK_HID_VENDOR_ID       the maker's USB vendor id, hexadecimal (none: no device)\n"
        "DBUS_SESSION_BUS_ADDRESS  the session bus it runs on\n"
        "XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR, HOME  the user's folders\n"
        "ORVIK_SYSCONF_DIR         the installation's settings (default /etc/orvik)",
    .files =
        "~/.config/orvik/com.orvik.prefsettings.plist  the suite's shared preferences\n"
        "/etc/orvik/com.orvik.prefsettings.plist  their seed copy\n"
        "/etc/orvik/com.orvik.suite.plist  the installation's settings\n"
        "/usr/share/orvik/BriaBridge/  its bundle: Info.plist (trace settings), resources\n"
        "~/.local/state/orvik/BriaBridge.log  its trace file\n"
        "/dev/hidraw*  the headsets",
    .bus =
        "serves \"BriaAgentServer\" (com.orvik.BriaAgentServer) to the device service\n"
        "\"OrvikDeviceService\", which it calls",
    .exitStatus = "0 after SIGTERM or SIGINT; 1 without a session bus",
};

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = orvik::app::answerCommandLine(argc, argv, kUsage))
        return *status;
    callerid::QXSoftPhoneCallManager::configure(callerid::Variant::bria);
    QXConnectorProgram::Application connector(briaConnector());
    return orvik::app::run(argc, argv, connector.hooks([](QXHeadSetProvider&) {
        return QXConnectorProgram::linkOf(std::make_shared<QXBriaInterface>());
    }));
}
