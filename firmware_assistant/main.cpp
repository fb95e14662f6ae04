// FirmwareAssistant, the firmware updater: the user picks an attached device and updates its firmware.
//
//     FirmwareAssistant                                  the assistant, for the user
//     FirmwareAssistant CommandLine [<DFU product id> [<firmware file>]]
//     FirmwareAssistant RunningFromZqs '<dictionary>'   started by the menu bar item or the pane
//     FirmwareAssistant UpdateForHeadset [<headset name>]
//     FirmwareAssistant 'orvikfwu://update?LocIdKey=...&ProdIdKey=...'
//
// Exit status: 0 when it ended as asked (a command-line run: only after a completed update), 1 when it
// failed, was refused or found another copy of itself running, 2 for a command line it cannot read, 130
// for a command-line run interrupted (SIGINT) before its end.

#include "firmware_assistant/AppDelegate.h"
#include "firmware_assistant/QXFwuDefaultChain.h"
#include "platform/app/program_front.h"
#include "platform/app/quit_signals.h"
#include "platform/app/widgets/widgets_application.h"
#include "platform/apps/apps.h"
#include "platform/bundle/bundle.h"
#include "platform/logging/logging.h"

#include <QApplication>
#include <cstring>

extern "C" int orvikProgramMain(int argc, char** argv) {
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
         .requestedQuitStatus = [&] { return delegate ? delegate->terminationStatus(orvik::app::quitSignal()) : 0; },
         .willTerminate =
             [&](int) {
                 if (delegate)
                     delegate->applicationWillTerminate();
                 delegate.reset();
                 orvik::logging::flush();
             },
         .offscreen = argc > 1 && std::strcmp(argv[1], "CommandLine") == 0});
}
