// FirmwareAssistant, the firmware updater: the user picks an attached device and updates its firmware.
//
//     FirmwareAssistant                                  the assistant, for the user
//     FirmwareAssistant CommandLine [<DFU product id> [<firmware file>]]
//     FirmwareAssistant RunningFromZqs '<dictionary>'   started by the menu bar item or the pane
//     FirmwareAssistant UpdateForHeadset [<headset name>]
//     FirmwareAssistant 'orvikfwu://update?LocIdKey=...&ProdIdKey=...'
//
// Exit status: 0 when it ended as asked (a command-line run: only after a completed update), 1 when it
// failed, was refused or found another copy of itself running.

#include "firmware_assistant/AppDelegate.h"
#include "firmware_assistant/QXFwuDefaultChain.h"
#include "platform/app/command_line.h"
#include "platform/app/usage_texts.h"
#include "platform/app/widgets/widgets_application.h"
#include "platform/apps/apps.h"
#include "platform/bundle/bundle.h"
#include "platform/logging/logging.h"

#include <QApplication>
#include <cstring>

namespace {

constexpr orvik::app::Usage kUsage{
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

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = orvik::app::answerCommandLine(argc, argv, kUsage))
        return *status;
    const auto info = orvik::Bundle::forProgram("FirmwareAssistant").info();
    orvik::logging::configure(AppDelegate::logFile(info), std::size_t(std::max(info.integer("Log Size").value_or(0),
                                                                               QXFwuUIController::kLeastLogSize)));

    std::unique_ptr<AppDelegate> delegate;
    const auto launch = [&] {
        delegate = std::make_unique<AppDelegate>(AppDelegate::Outside{
            .anotherInstanceRuns = [] { return !orvik::apps::otherInstances().empty(); },
            .quit = [](int status) { orvik::app::quit(status); },
            .requestQuit = [] { return orvik::app::requestQuit(); },
            .addAssistants = addDefaultAssistants,
        });
        delegate->applicationWillFinishLaunching(QApplication::arguments().mid(1));
        delegate->applicationDidFinishLaunching();
    };
    return orvik::app::runWidgets(
        argc, argv,
        {.didFinishLaunching = launch,
         .shouldTerminate = [&] { return !delegate || delegate->applicationShouldTerminate(); },
         .requestedQuitStatus = [&] { return delegate ? delegate->terminationStatus() : 0; },
         .willTerminate =
             [&](int) {
                 if (delegate)
                     delegate->applicationWillTerminate();
                 delegate.reset();
                 orvik::logging::flush();
             },
         .offscreenWithoutDisplay = argc > 1 && std::strcmp(argv[1], "CommandLine") == 0});
}
