/*
 * Builds the Skype link when the shared connector wiring asks for it at launch and passes the
 * application's start and end on to that wiring. The hooks call back into this object, so it must
 * outlive the run that uses them.
 */
#include "QXSkypeSoftphoneDriverAppDelegate.h"

QXSkypeSoftphoneDriverAppDelegate::QXSkypeSoftphoneDriverAppDelegate()
    : application_({
          .serviceName = QStringLiteral("SkypeAgentServer"),
          .program = "SkypeBridge",
          .registeredAs = QStringLiteral("Skype"),
          .traceHeader = QStringLiteral(" ----------- SkypeBridge Log------------\n"),
          .terminationLine = QStringLiteral("SkypeBridge terminated successfully"),
      }) {}

QXConnectorProgram::Link QXSkypeSoftphoneDriverAppDelegate::makeLink(QXHeadSetProvider& provider) {
    auto skype = std::make_shared<QXSkypeInterface>();
    // Set before connecting, so the link already has its headset provider when Skype's first
    // answers arrive.
    skype->setDriverDelegate(&provider);
    skype->connectToSkype();
    softPhoneConnection_ = skype.get();
    auto link = QXConnectorProgram::linkOf(skype);
    // Captures the plain pointer, so this callback adds no ownership of the link.
    link.willTerminate = [skype = skype.get()] { skype->disconnectFromSkype(); };
    return link;
}

void QXSkypeSoftphoneDriverAppDelegate::applicationDidFinishLaunching() {
    application_.didFinishLaunching([this](QXHeadSetProvider& provider) { return makeLink(provider); });
}

void QXSkypeSoftphoneDriverAppDelegate::applicationWillTerminate() {
    application_.willTerminate();
}

orvik::app::Hooks QXSkypeSoftphoneDriverAppDelegate::hooks() {
    return {.didFinishLaunching = [this] { applicationDidFinishLaunching(); },
            .willTerminate = [this] { applicationWillTerminate(); }};
}
