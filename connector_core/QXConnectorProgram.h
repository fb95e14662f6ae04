#pragma once
// What every connector program wires the same way, so that each program is its softphone link plus a few
// lines: the device configuration and settings of its bundle, the vended object of the device service's
// protocol orvik_driver_delegate, and the registration of the connector's name.
//
// Main thread only. Nothing here throws: a missing resource or a taken name is traced and told by the
// result.
//
// Every connector program is a QXConnectorProgram::Application, which puts these pieces together in the
// usual order, given its names, its trace texts, its provider's form and a maker of its link:
//
//     QXConnectorProgram::Application connector({.serviceName = "BriaAgentServer", .program = "BriaBridge", ...});
//     return orvik::app::run(argc, argv, connector.hooks([](QXHeadSetProvider&) { return makeLink(); }));

#include "QXHeadSetProvider.h"
#include "QXStatusRecords.h"

#include "platform/app/application.h"
#include "platform/bundle/bundle.h"
#include "platform/ipc/service.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace QXConnectorProgram {

// The deciphered "DeviceParameters" of the program's bundle (else of the suite's shared resources); none
// when it is missing or does not decipher.
std::optional<QByteArray> deviceConfiguration(const orvik::Bundle& bundle);

// The user's writable copy of the bundle's "DeviceSettings.xml" ($XDG_DATA_HOME/orvik/<program>/
// DeviceSettings.xml), made from the bundle's copy when it does not exist yet; empty when neither exists.
std::string deviceSettingsPath(const std::string& program, const orvik::Bundle& bundle);

// Answers the twenty operations of orvik_driver_delegate: each a plain forward to the provider, and
// getSoftphoneInfo to the softphone link. Arguments and results are conformed to the protocol's kinds.
void vendDriverDelegate(orvik::ipc::Service& service, QXHeadSetProvider& provider,
                        std::function<QXStatusSoftphone()> softphoneStatus);
// The same for a provider found when each call is served (none yet: the call gets an error reply).
void vendDriverDelegate(orvik::ipc::Service& service, std::function<QXHeadSetProvider*()> provider,
                        std::function<QXStatusSoftphone()> softphoneStatus);

// Takes the service's name; writes "Registered the <softphone> server.\n" or "Could not register the
// server.\n" (and says so on standard error). The connector runs on either way.
bool registerConnector(orvik::ipc::Service& service, const QString& softphone);

// What a connector program is named and writes, apart from its link.
struct Description {
    QString serviceName{};      // the registered name ("BriaAgentServer")
    std::string program{};      // the bundle's program, for the user's copy of the device settings ("BriaBridge")
    QString registeredAs{};     // the softphone of "Registered the <softphone> server.\n"
    QString tracePathLine{};    // after the trace set-up, with %1 the trace file (empty: not written)
    QString traceStatusLine{};  // after the trace set-up, with %1 "1" or "0" (empty: not written)
    QString traceHeader{};      // the header line once tracing is on
    QString terminationLine{};  // written when the program quits (empty: nothing)
    QXHeadSetProviderForm providerForm{};
    // Taken when serviceName is taken by another program (empty: none), and then written instead of
    // "Registered the <softphone> server.\n".
    QString fallbackServiceName{};
    QString fallbackRegisteredLine{};
};

// The program's softphone link as the wiring holds it: kept alive until the program ends, asked for the
// softphone status by the device service, and told when the program quits.
struct Link {
    std::shared_ptr<void> owner;
    std::function<QXStatusSoftphone()> softphoneStatus;
    std::function<void()> willTerminate;
};

// The usual link: owned by the wiring, asked for getSoftphoneStatus().
template <typename SoftphoneLink>
Link linkOf(std::shared_ptr<SoftphoneLink> link) {
    Link held;
    held.softphoneStatus = [softphone = link.get()] { return softphone->getSoftphoneStatus(); };
    held.owner = std::move(link);
    return held;
}

// The application delegate every connector shares. At launch: the vended object and the registration of
// its name (calls wait in the main loop until the launch is over), the trace set-up from the bundle's
// Info.plist, the headset provider, the link (made once the provider exists) and the device service's
// reset. At the end: the link's own end;
// the provider, the link and the locks this process holds stay, for the next connector to take over.
class Application {
public:
    explicit Application(Description description);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    void didFinishLaunching(const std::function<Link(QXHeadSetProvider&)>& makeLink);
    void willTerminate();
    // The two notifications of orvik::app::run, with this link maker.
    orvik::app::Hooks hooks(std::function<Link(QXHeadSetProvider&)> makeLink);

    QXHeadSetProvider* provider() const { return provider_.get(); }

private:
    void vend(orvik::ipc::Service& service);
    void registerName();

    Description description_;
    std::unique_ptr<orvik::ipc::Service> connection_;
    std::unique_ptr<QXHeadSetProvider> provider_;
    Link link_;
};

}  // namespace QXConnectorProgram
