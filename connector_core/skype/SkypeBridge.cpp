// SkypeBridge: the connector between the maker's headsets and Skype.
//
//     SkypeBridge [--demo]
//
// Runs on the user's session bus until SIGTERM or SIGINT. --demo runs on the simulated HID backend with one
// virtual headset (which is also the system's default audio device) and a scripted user: the hook goes off
// one second after the ringer starts and back on two seconds after the call is connected (QXDemoHeadset.h,
// which also reads "unplug", "plug" and "dect" on standard input).

#include "QXConnectorProgram.h"
#include "QXDemoHeadset.h"
#include "QXHeadSetProvider.h"
#include "QXSkypeInterface.h"
#include "QXStatusAppDO.h"
#include "QXTrace.h"

#include "platform/app/application.h"
#include "platform/bundle/bundle.h"
#include "platform/ipc/service.h"

#include <memory>

namespace {

constexpr int kApplicationCategory = 2;

void trace(const QString& text, int severity = 2) {
    QXTrace::writeLine(text, kApplicationCategory, severity);
}

// The application delegate: owns the vended connection, the headset provider and the Skype link.
class QXSkypeSoftphoneDriverAppDelegate {
public:
    void applicationDidFinishLaunching() {
        const auto bundle = orvik::Bundle::main();
        connection = std::make_unique<orvik::ipc::Service>(QStringLiteral("SkypeAgentServer"));
        QXTrace::configureFromInfo(bundle.info());
        if (QXTrace::isTraceOn())
            trace(QStringLiteral(" ----------- SkypeBridge Log------------\n"), 6);
        headSetProvider =
            std::make_unique<QXHeadSetProvider>(QXConnectorProgram::deviceConfiguration(bundle),
                                                QXConnectorProgram::deviceSettingsPath("SkypeBridge", bundle));
        trace(QStringLiteral("Initialized head set provider"));
        QXConnectorProgram::vendDriverDelegate(*connection, *headSetProvider,
                                               [this] { return softPhoneConnection->getSoftphoneStatus(); });
        // The vended object answers only once the provider and the link behind it exist.
        softPhoneConnection = std::make_unique<QXSkypeInterface>();
        softPhoneConnection->setDriverDelegate(headSetProvider.get());
        softPhoneConnection->connectToSkype();
        trace(QStringLiteral("Initialized Soft phone interface"));
        QXConnectorProgram::registerConnector(*connection, QStringLiteral("Skype"));
        QXStatusAppDO().sendResetDeviceSoftphoneInfo();
    }

    void applicationWillTerminate() {
        trace(QStringLiteral("SkypeBridge terminated successfully"));
        if (softPhoneConnection)
            softPhoneConnection->disconnectFromSkype();
        // Locks this process holds stay in the shared table, for the next connector to take over; the
        // objects are let go without their tear-down for the same reason.
        (void)softPhoneConnection.release();
        (void)headSetProvider.release();
    }

private:
    std::unique_ptr<orvik::ipc::Service> connection;
    std::unique_ptr<QXHeadSetProvider> headSetProvider;
    std::unique_ptr<QXSkypeInterface> softPhoneConnection;
};

}  // namespace

int main(int argc, char** argv) {
    QXSkypeSoftphoneDriverAppDelegate delegate;
    return orvik::app::run(
        argc, argv,
        QXDemoHeadset::withDemo(argc, argv,
                                {.didFinishLaunching = [&] { delegate.applicationDidFinishLaunching(); },
                                 .willTerminate = [&] { delegate.applicationWillTerminate(); }}));
}
