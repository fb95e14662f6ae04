/*
 * Runs either Avaya bridge from one body, with the form choosing names and texts. The core's
 * application supplies the hooks, the launch hook is wrapped so that the call manager exists
 * before the core starts, and the demo wrapper gets the result before the application loop takes
 * over.
 */
#include "QXAvayaProgram.h"

#include "QXAvayaProviderForm.h"
#include "QXDemoHeadset.h"

#include "platform/app/application.h"

namespace QXAvayaProgram {

int run(int argc, char** argv, QXAvayaCallManager::Form form,
        std::function<QXConnectorProgram::Link(QXHeadSetProvider&)> makeLink) {
    const bool equinox = form == QXAvayaCallManager::Form::Equinox;
    // The trace texts are OneXBridge's in both programs, and OneXBridge ends with SkypeBridge's line.
    QXConnectorProgram::Application connector({
        .serviceName = QStringLiteral("AvayaAgentServer"),
        .program = equinox ? "EquinoxBridge" : "OneXBridge",
        .registeredAs = QStringLiteral("Avaya"),
        .tracePathLine = QStringLiteral("Trace log file path Location for OneXBridge[%1]\n"),
        .traceStatusLine = QStringLiteral("Trace log file status[%1]\n"),
        .traceHeader = QStringLiteral(" ----------- OneXBridge Log------------\n"),
        .terminationLine = equinox ? QStringLiteral("EquinoxBridge terminated successfully")
                                   : QStringLiteral("SkypeBridge terminated successfully"),
        .providerForm = avayaProviderForm(form),
        .fallbackServiceName = equinox ? QStringLiteral("Avaya3AgentServer") : QString(),
        .fallbackRegisteredLine =
            QStringLiteral("Registering to Avaya Server has failed. Registered the Avaya 3 server.\n"),
    });
    auto hooks = connector.hooks(std::move(makeLink));
    // The old hook is moved into the lambda before the lambda is assigned, so start holds the
    // core's function and not itself.
    hooks.didFinishLaunching = [form, start = std::move(hooks.didFinishLaunching)] {
        // Before the provider: every part drives this one manager.
        QXAvayaCallManager::install(form);
        start();
    };
    // The connector is a local of this function and so lives until the loop returns.
    return orvik::app::run(argc, argv, QXDemoHeadset::withDemo(argc, argv, std::move(hooks)));
}

}  // namespace QXAvayaProgram
