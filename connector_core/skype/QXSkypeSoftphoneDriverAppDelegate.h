#pragma once
// SkypeBridge's application delegate: the connector wiring every connector shares (QXConnectorProgram) with
// the Skype link as its softphone link and "SkypeAgentServer" as its name. At launch it registers the
// name, sets up the trace from the bundle's Info.plist, makes the headset provider and the link, gives the
// link the provider as its driver delegate, connects to Skype and tells the device service to reset what it
// knows of this connector; at the end it only disconnects the link from Skype.
//
// Owns the provider and the link once launched; both live until the process ends. Main thread only;
// nothing here throws (a taken name or a missing resource is traced and the connector runs on).
//
//     QXSkypeSoftphoneDriverAppDelegate delegate;
//     return orvik::app::run(argc, argv, delegate.hooks());

#include "QXConnectorProgram.h"
#include "QXSkypeInterface.h"

#include "platform/app/application.h"

#include <memory>

class QXSkypeSoftphoneDriverAppDelegate {
public:
    QXSkypeSoftphoneDriverAppDelegate();
    QXSkypeSoftphoneDriverAppDelegate(const QXSkypeSoftphoneDriverAppDelegate&) = delete;
    QXSkypeSoftphoneDriverAppDelegate& operator=(const QXSkypeSoftphoneDriverAppDelegate&) = delete;

    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    // The two notifications of orvik::app::run.
    orvik::app::Hooks hooks();

    // None until the launch.
    QXHeadSetProvider* headSetProvider() const { return application_.provider(); }
    QXSkypeInterface* softPhoneConnection() const { return softPhoneConnection_; }

private:
    QXConnectorProgram::Link makeLink(QXHeadSetProvider& provider);

    QXConnectorProgram::Application application_;
    QXSkypeInterface* softPhoneConnection_ = nullptr;  // owned by the wiring's link
};
